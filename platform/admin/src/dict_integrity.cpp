/*
 * Looks through a dictionary's rows, held as JSON, for references that lead nowhere, unique keys
 * that repeat, and misuse of the names and flag of the dictionary's own tables. checkIntegrity
 * makes a Checker for one pass: it walks the tables in catalogue order and gives each row to
 * checkRow, which runs the single checks. Identifier sets, own tables and keys already seen are
 * gathered in the Checker along the way, so the rows must not change meanwhile. The own-row
 * functions at the end need no Checker, but isOwnField needs the map that ownFiles builds.
 */
#include "dict_integrity.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

namespace qxadm {
namespace {

namespace md = qx::metadata;

// Compared for equality, not as a bit mask: a file with this flag and another one set does not
// count as the dictionary's own.
constexpr int64_t kSystemFlags = md::kFileFlagSystem;

// Where a reference column of a table leads: the identifier column of `target`. `zeroIsNone`: 0
// means "none" or "every" and names nothing.
struct Reference {
  md::Table table;
  const char* column;
  md::Table target;
  bool zeroIsNone;
};

// Xr$Object names a file, a procedure or a view by the right's Xr$Type: handled on its own.
const Reference kReferences[] = {
    {md::Table::Relate, "Xr$PId", md::Table::File, false},
    {md::Table::Relate, "Xr$FId", md::Table::File, false},
    {md::Table::Trigger, "Xt$File", md::Table::File, false},
    {md::Table::Occurs, "Xo$FileId", md::Table::File, false},
    {md::Table::Occurs, "Xo$ParentId", md::Table::File, true},
    {md::Table::Occurs, "Xo$MappingIndex", md::Table::Field, true},
    {md::Table::Variant, "Xvar$FileId", md::Table::File, false},
    {md::Table::Rights, "Xr$Table", md::Table::File, true},
    {md::Table::Rights, "Xr$Column", md::Table::Field, true},
};

// Kinds of a right (Xr$Type) whose Xr$Object names a procedure or a view.
constexpr int64_t kRightOnProcedure = 3;
constexpr int64_t kRightOnView = 4;

// Completes the message "which names no ... of the dictionary"; a target without a word of its own
// is called a row.
const char* wordFor(md::Table table) {
  switch (table) {
    case md::Table::File: return "file";
    case md::Table::Field: return "field";
    case md::Table::User: return "user";
    case md::Table::Proc: return "procedure";
    case md::Table::View: return "view";
    default: return "row";
  }
}

// A column's value as text: a number, a text, or the hex digits of one that is not UTF-8.
std::string valueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  if (value.is_object() && value.contains("hex")) return "0x" + value["hex"].get<std::string>();
  // Reached by null, which checkKeys puts in for a missing column and which is shown as "null".
  return value.dump();
}

// A missing column and a value that is no integer both read as 0. A caller that must tell them
// from a real 0 has to ask contains first, as reference does.
int64_t numberOf(const json& row, const char* column) {
  auto it = row.find(column);
  return it != row.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// The JSON type keeps columns in insertion order, so the first match is the first in the row. For
// "Xf$Name" the comparison starts at position 2.
std::string nameOf(const json& row) {
  for (auto it = row.begin(); it != row.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() > 5 && key.compare(key.size() - 5, 5, "$Name") == 0)
      return valueText(it.value());
  }
  return {};
}

// Returns a reference, so an absent table needs an empty array that outlives the call; hence the
// static one.
const json& rowsOf(const json& tables, md::Table table) {
  static const json kNone = json::array();
  auto it = tables.find(std::string(md::tableName(table)));
  return it != tables.end() && it->is_array() ? *it : kNone;
}

// The identifiers of the rows of `table` (its identifier column); none for a table without one.
std::unordered_set<int64_t> identifiers(const json& tables, md::Table table, int gen) {
  std::unordered_set<int64_t> ids;
  const md::TableLayout& layout = md::layoutOf(table, gen);
  if (layout.idColumn < 0) return ids;
  const std::string column(layout.columns[layout.idColumn].name);
  for (const json& row : rowsOf(tables, table)) ids.insert(numberOf(row, column.c_str()));
  return ids;
}

// Good for one run: it refers to the caller's rows without copying them, and run gives its
// findings away.
class Checker {
 public:
  Checker(const json& tables, int gen) : m_tables(tables), m_gen(gen) {}

  std::vector<IntegrityFinding> run() {
    for (int t = 0; t < md::kTableCount; ++t) {
      const md::Table table = static_cast<md::Table>(t);
      const json& rows = rowsOf(m_tables, table);
      for (size_t i = 0; i < rows.size(); ++i) checkRow(table, i, rows[i]);
    }
    // A member is not moved implicitly on return; without the move the list would be copied.
    return std::move(m_found);
  }

 private:
  // Builds a table's set at the first lookup and keeps it, so the rows are not scanned again for
  // each reference. The returned reference stays valid when other tables are added, as
  // unordered_map does not move its elements.
  const std::unordered_set<int64_t>& idsOf(md::Table table) {
    auto it = m_ids.find(static_cast<int>(table));
    if (it == m_ids.end())
      it = m_ids.emplace(static_cast<int>(table), identifiers(m_tables, table, m_gen)).first;
    return it->second;
  }

  void add(md::Table table, size_t row, const json& values, std::string what) {
    m_found.push_back({table, row, nameOf(values), std::move(what)});
  }

  // `column` of `row` names a row of `target`, unless it holds 0 and that means none.
  void reference(md::Table table, size_t i, const json& row, const std::string& column,
                 md::Table target, bool zeroIsNone) {
    // Without this test a missing column would read as 0 and be reported as holding it.
    if (!row.contains(column)) return;
    const int64_t value = numberOf(row, column.c_str());
    // An Xo$ParentId of 0 passes here, while an Xo$FileId of 0 is looked up like any other number
    // and reported if no file has it.
    if ((zeroIsNone && value == 0) || idsOf(target).count(value)) return;
    add(table, i, row,
        column + " holds " + std::to_string(value) + ", which names no " + wordFor(target) +
            " of the dictionary");
  }

  // The checks are independent, so one row can yield several findings; their order here is the
  // order in which they are printed.
  void checkRow(md::Table table, size_t i, const json& row) {
    const md::TableLayout& layout = md::layoutOf(table, m_gen);
    if (layout.parentColumn >= 0) {
      // The layout says which column holds the parent, the child links say which table it leads
      // to.
      for (const md::ChildLink& link : md::childLinks())
        if (link.child == table)
          reference(table, i, row, std::string(layout.columns[layout.parentColumn].name),
                    link.parent, false);
    }
    for (const Reference& r : kReferences)
      if (r.table == table) reference(table, i, row, r.column, r.target, r.zeroIsNone);
    if (table == md::Table::Rights && row.contains("Xr$Object")) {
      const int64_t type = numberOf(row, "Xr$Type");
      // Also taken when Xr$Type is missing, since that reads as 0. For a file, an object of 0 is
      // accepted; for a procedure or view it must name a row.
      if (type <= 1)
        reference(table, i, row, "Xr$Object", md::Table::File, true);
      else if (type == kRightOnProcedure || type == kRightOnView)
        reference(table, i, row, "Xr$Object",
                  type == kRightOnProcedure ? md::Table::Proc : md::Table::View, false);
      else
        add(table, i, row, "Xr$Type holds " + std::to_string(type) + ", which is no kind of object");
    }
    // Worked out once for both checkFile and checkKeys, so that a file with a borrowed name is
    // reported by the first and not again by the second.
    const bool ownName = table == md::Table::File && ownTableName(row);
    if (table == md::Table::File) checkFile(i, row, ownName);
    if (table == md::Table::Field) checkOwnField(i, row);
    checkKeys(table, layout, i, row, ownName);
  }

  bool ownTableName(const json& file) const {
    // The contains test is required: operator[] on a const object must not be given a missing key.
    const json& name = file.contains("Xf$Name") ? file["Xf$Name"] : json();
    md::Table t;
    return name.is_string() && md::tableByName(name.get<std::string>(), &t);
  }

  void checkFile(size_t i, const json& row, bool ownName) {
    const int64_t flags = numberOf(row, "Xf$Flags");
    if (ownName && flags != kSystemFlags)
      add(md::Table::File, i, row,
          "named as the dictionary's own table " + valueText(row["Xf$Name"]) +
              ", but not flagged as one (Xf$Flags " + std::to_string(flags) + ")");
    if (!ownName && flags == kSystemFlags)
      add(md::Table::File, i, row,
          "flagged as a table of the dictionary itself (Xf$Flags 16), but the dictionary has no "
          "table of that name");
  }

  void checkOwnField(size_t i, const json& row) {
    // The flag is needed because an empty map is a valid result and cannot mean "not read yet".
    if (!m_ownFilesRead) {
      m_ownFiles = ownFiles(rowsOf(m_tables, md::Table::File));
      m_ownFilesRead = true;
    }
    auto own = m_ownFiles.find(numberOf(row, "Xe$File"));
    // Fields of ordinary files leave at the first condition, genuine own fields at the second.
    if (own == m_ownFiles.end() || isOwnField(row, m_ownFiles, m_gen)) return;
    add(md::Table::Field, i, row,
        "a field of the dictionary's own table " + std::string(md::tableName(own->second)) +
            ", which has no column of that name");
  }

  // A unique key that an earlier row has too. A file named as one of the dictionary's own tables
  // shares its name with the dictionary's own row: said above.
  void checkKeys(md::Table table, const md::TableLayout& layout, size_t i, const json& row,
                 bool ownName) {
    for (size_t k = 0; k < layout.uniqueKeys.size(); ++k) {
      const std::vector<int>& key = layout.uniqueKeys[k];
      // Only the key made of the name alone is passed over; a repeated identifier of the same row
      // is still found.
      if (ownName && key.size() == 1 && layout.columns[key[0]].name == "Xf$Name") continue;
      // The dumped array is the lookup key and keeps types apart: the number 14 gives [14], the
      // text "14" gives ["14"]. A missing column counts as null.
      json values = json::array();
      std::string shown;
      for (int c : key) {
        const std::string column(layout.columns[c].name);
        values.push_back(row.contains(column) ? row[column] : json());
        shown += (shown.empty() ? "" : ", ") + column + " " + valueText(values.back());
      }
      auto& seen = m_keys[{static_cast<int>(table), k}];
      // emplace leaves an existing entry alone, so a third row with the same key is also reported
      // against the first.
      auto [it, fresh] = seen.emplace(values.dump(), i);
      if (fresh) continue;
      const json& first = rowsOf(m_tables, table)[it->second];
      const std::string firstName = nameOf(first);
      add(table, i, row,
          "its key (" + shown + ") is also that of row " + std::to_string(it->second + 1) +
              (firstName.empty() ? "" : " (" + firstName + ")"));
    }
  }

  const json& m_tables;
  const int m_gen;
  std::vector<IntegrityFinding> m_found;
  std::unordered_map<int, std::unordered_set<int64_t>> m_ids;
  // By table and position of the key in the layout: each dumped key value and the index, from 0,
  // of the first row that has it.
  std::map<std::pair<int, size_t>, std::unordered_map<std::string, size_t>> m_keys;
  std::map<int64_t, md::Table> m_ownFiles;
  bool m_ownFilesRead = false;
};

}  // namespace

std::vector<IntegrityFinding> checkIntegrity(const json& tables, int gen) {
  return Checker(tables, gen).run();
}

// With row 9 and skipped 3 the result is 9 + 1 - 3 = 7. The finding must lie after the skipped
// rows, or the unsigned subtraction goes wrong.
std::string rowText(const IntegrityFinding& finding, size_t skipped) {
  std::string text = std::string(md::tableName(finding.table)) + " row " +
                     std::to_string(finding.row + 1 - skipped);
  if (!finding.name.empty()) text += " (" + finding.name + ")";
  return text;
}

bool isOwnFile(const json& file) {
  md::Table t;
  return numberOf(file, "Xf$Flags") == kSystemFlags && file.contains("Xf$Name") &&
         file["Xf$Name"].is_string() && md::tableByName(file["Xf$Name"].get<std::string>(), &t);
}

// If two own rows share an identifier, the first one stays in the map.
std::map<int64_t, md::Table> ownFiles(const json& files) {
  std::map<int64_t, md::Table> own;
  for (const json& file : files) {
    md::Table t;
    if (isOwnFile(file) && md::tableByName(file["Xf$Name"].get<std::string>(), &t))
      own.emplace(numberOf(file, "Xf$Id"), t);
  }
  return own;
}

// If `own` maps 1 to X$File, a field with Xe$File 1 is own when named Xf$Id, but not when named
// Xr$Table.
bool isOwnField(const json& field, const std::map<int64_t, md::Table>& own, int gen) {
  auto file = own.find(numberOf(field, "Xe$File"));
  if (file == own.end() || !field.contains("Xe$Name") || !field["Xe$Name"].is_string())
    return false;
  return md::layoutOf(file->second, gen).columnIndex(field["Xe$Name"].get<std::string>()) >= 0;
}

}  // namespace qxadm
