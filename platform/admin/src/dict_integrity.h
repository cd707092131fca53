// What `qxadm dict check` and `dict load` find wrong or unusual in a dictionary's rows, and which
// rows are the dictionary's own (the rows the metadata component writes about its 13 tables,
// which `dict dump` leaves out and `dict load` makes again).
//
// The rows are those `dict dump` reads: per table name, in stored order, each row an object of
// its columns in the JSON shape of dump (numbers, texts, {"hex": ...}); the dictionary's own rows
// included. Found:
//   - a row whose parent does not exist (a field of no file, an index part of no field, a right
//     of no user), and a reference that names nothing (a trigger, occurs or variant of no file,
//     a relation's file, a right's file, view, procedure or column, an occurs row's field);
//   - a row whose unique key another row has too;
//   - an X$File row named as one of the dictionary's own tables but not flagged as one, an X$File
//     row flagged as one (Xf$Flags 16) whose name is none of them, and a field of one of the
//     dictionary's own tables that is none of its columns.
// Pure functions of their arguments; throw nothing but std::bad_alloc.
#ifndef QX_ADMIN_DICT_INTEGRITY_H_
#define QX_ADMIN_DICT_INTEGRITY_H_

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qx/metadata/layout.h"

namespace qxadm {

using json = nlohmann::ordered_json;

struct IntegrityFinding {
  qx::metadata::Table table;
  size_t row = 0;    // among the table's rows, from 0
  std::string name;  // the row's name (its first "...$Name" column), or ""
  std::string what;  // "Xe$File holds 999, which names no file of the dictionary"
};

// The findings of the rows `tables` ({"X$File": [...], ...}) of a generation-`gen` dictionary, by
// table in catalogue order and within a table by row.
std::vector<IntegrityFinding> checkIntegrity(const json& tables, int gen);

// "X$Field row 7 (AMOUNT)": the finding's row counted from 1 after the first `skipped` rows of
// its table.
std::string rowText(const IntegrityFinding& finding, size_t skipped = 0);

// The dictionary's own tables among the X$File rows `files`: by identifier, the table each
// describes (an X$File row flagged as a table of the dictionary and named as one).
std::map<int64_t, qx::metadata::Table> ownFiles(const json& files);
// Whether the X$File row `file` is one of the dictionary's own rows.
bool isOwnFile(const json& file);
// Whether the X$Field row `field` is one of the dictionary's own rows: a field of one of its own
// tables (`own`, from ownFiles) named as one of that table's columns in generation `gen`.
bool isOwnField(const json& field, const std::map<int64_t, qx::metadata::Table>& own, int gen);

}  // namespace qxadm

#endif  // QX_ADMIN_DICT_INTEGRITY_H_
