// qxadm dict check: the tables of a dictionary, their rows counted and looked through, and a
// warning for each table file that others may write.
#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "dict_integrity.h"
#include "dict_shared.h"
#include "qx/text.h"

namespace qxadm::dict {
namespace {

// Warns about each table file of the generation in `dir` that its group or others may write:
// whoever may write one can change the dictionary, rights and password records included.
void warnWritableFiles(const std::string& dir, int gen, Io& io) {
  for (int t = 0; t < md::kTableCount; ++t) {
    const std::string path =
        dir + "/" + std::string(md::layoutOf(static_cast<md::Table>(t), gen).fileName);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string shown = qx::escapeControls(std::string_view(path));
    io.out << "Warning: " << shown << " may be written by its group or others (mode " << mode
           << "): they can change the dictionary, rights and passwords included. Take their "
              "write permission away: chmod go-w "
           << shown << "\n";
  }
}

}  // namespace

int check(const Args& args, Io& io) {
  int gen = 0;
  if (const int refused = readerArguments(args, "check", io, &gen)) return refused;
  Dictionary dict(args[1], gen);
  bool ok = true, whole = true;
  json tables = json::object();
  for (int t = 0; t < md::kTableCount; ++t) {
    const md::Table table = static_cast<md::Table>(t);
    const md::TableLayout& layout = md::layoutOf(table, gen);
    const bool key =
        table == md::Table::File || table == md::Table::Field || table == md::Table::Index;
    std::string name(layout.name);
    name += " (" + std::string(layout.fileName) + ")";
    TableRead read = readTable(dict, table, gen);
    if (read.status == QX_E_NOTFOUND) {
      io.out << name << ": " << statusText(read.status) << "\n";
      ok = ok && !key;
      continue;
    }
    if (read.status < 0) {
      // A table that is there but does not open, or whose rows cannot all be read.
      io.out << name << ": " << statusText(read.status);
      if (!read.rows.empty()) io.out << " after " << read.rows.size() << " rows";
      io.out << "\n";
      ok = whole = false;
      continue;
    }
    io.out << name << ": " << read.rows.size() << " rows\n";
    tables[std::string(layout.name)] = std::move(read.rows);
  }
  // The rows are looked through only when every table could be read: without one, its children
  // would all seem to have no parent.
  if (whole) {
    for (const IntegrityFinding& f : checkIntegrity(tables, gen)) {
      // The rows' names and values are shown escaped: each finding stays on its line.
      io.out << qx::escapeControls(rowText(f) + ": " + f.what) << "\n";
      ok = false;
    }
  }
  warnWritableFiles(args[1], gen, io);
  return ok ? kExitOk : kExitFailure;
}

}  // namespace qxadm::dict
