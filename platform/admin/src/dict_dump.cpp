// qxadm dict dump: a dictionary as JSON, without the rows it writes about itself.
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "dict_integrity.h"
#include "dict_shared.h"

namespace qxadm::dict {

int dump(const Args& args, Io& io) {
  int gen = 0;
  if (const int refused = readerArguments(args, "dump", io, &gen)) return refused;
  Dictionary dict(args[1], gen);
  json doc;
  doc["generation"] = gen;
  doc["secured"] = false;
  json tables = json::object();
  std::map<int64_t, md::Table> own;
  std::set<std::pair<int64_t, std::string>> ownFieldsSeen;
  for (int t = 0; t < md::kTableCount; ++t) {
    // Catalogue order with X$File first, so the dictionary's own tables are known before X$Field.
    const md::Table table = static_cast<md::Table>(t);
    const std::string name(md::tableName(table));
    TableRead read = readTable(dict, table, gen);
    if (read.status == QX_E_NOTFOUND && table == md::Table::File)
      return failure(io, args[1] + " holds no generation-" + std::to_string(gen) + " dictionary");
    if (read.status == QX_E_NOTFOUND) continue;
    // A table that is there but cannot be read fails the dump: a backup without it would lose it.
    if (read.status < 0)
      return failure(io, name + " (" + std::string(md::fileNameOf(table, gen)) +
                             "): " + statusText(read.status) + "; nothing was dumped");
    if (table == md::Table::File) {
      doc["secured"] = read.secured;
      own = ownFiles(read.rows);
    }
    // The dictionary's own rows are left out: load makes them again. Anything else is dumped,
    // also an unusual row (a field of an own table that is none of its columns).
    json rows = json::array();
    for (json& row : read.rows) {
      if (table == md::Table::File && isOwnFile(row)) continue;
      if (table == md::Table::Field && isOwnField(row, own, gen) &&
          ownFieldsSeen.emplace(row["Xe$File"].get<int64_t>(), row["Xe$Name"].get<std::string>())
              .second)
        continue;
      rows.push_back(std::move(row));
    }
    tables[name] = std::move(rows);
  }
  doc["tables"] = std::move(tables);
  io.out << doc.dump(2) << "\n";
  return kExitOk;
}

}  // namespace qxadm::dict
