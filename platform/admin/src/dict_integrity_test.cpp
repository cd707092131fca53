/*
 * Feeds small JSON dictionaries to checkIntegrity and compares the complete list of printed
 * findings, so a missing, additional or reordered finding fails the case. The cases hold only the
 * tables and columns they need, because the checker passes over absent ones.
 */
#include "dict_integrity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The dictionary's own row of X$File, as the component writes it (generation 2 here).
const char* const kOwnFile = R"({"Xf$Id": 1, "Xf$Name": "X$File", "Xf$Flags": 16})";

// Joins row and finding as dict check prints them, but without the escaping. Malformed JSON in a
// case makes parse throw, which fails the test.
std::vector<std::string> found(const std::string& tables, int gen) {
  std::vector<std::string> lines;
  for (const qxadm::IntegrityFinding& f : qxadm::checkIntegrity(qxadm::json::parse(tables), gen))
    lines.push_back(qxadm::rowText(f) + ": " + f.what);
  return lines;
}

// The rules the whole-program tests do not reach: references of generation 2 (a right names a
// file, procedure or view by its kind), zeros that mean none, a repeated identifier, and the
// dictionary's own rows.
TEST(CheckIntegrity, ReferencesKeysAndTheDictionarysOwnRows) {
  // A new rule needs only another entry here; `what` serves solely to identify the case in a
  // failure.
  struct Case {
    const char* what;
    int gen;
    std::string tables;
    // In the first case rows 1 to 4 are valid. Row 5 holds 14, which is a file, but type 4 makes
    // the checker look among the views. In row 7 the file exists, so only user and column are
    // reported, the user first because the parent check comes first. In the last case field row 2
    // repeats the pair of Xe$File and Xe$Name despite its own Xe$Id, and row 3 uses a column name
    // of another table.
    std::vector<std::string> expected;
  } const cases[] = {
      {"rights of each kind", 2,
       R"({"X$File": [{"Xf$Id": 14, "Xf$Name": "F"}],
           "X$Proc": [{"Xp$Name": "P", "Xp$Id": 3}], "X$View": [{"Xv$Name": "V", "Xv$Id": 9}],
           "X$User": [{"Xu$Id": 1, "Xu$Name": "u"}],
           "X$Rights": [{"Xr$User": 1, "Xr$Object": 14, "Xr$Type": 0, "Xr$Column": 0},
                        {"Xr$User": 1, "Xr$Object": 0, "Xr$Type": 0, "Xr$Column": 0},
                        {"Xr$User": 1, "Xr$Object": 3, "Xr$Type": 3, "Xr$Column": 0},
                        {"Xr$User": 1, "Xr$Object": 9, "Xr$Type": 4, "Xr$Column": 0},
                        {"Xr$User": 1, "Xr$Object": 14, "Xr$Type": 4, "Xr$Column": 0},
                        {"Xr$User": 1, "Xr$Object": 14, "Xr$Type": 2, "Xr$Column": 0},
                        {"Xr$User": 7, "Xr$Object": 14, "Xr$Type": 1, "Xr$Column": 5}]})",
       {"X$Rights row 5: Xr$Object holds 14, which names no view of the dictionary",
        "X$Rights row 6: Xr$Type holds 2, which is no kind of object",
        "X$Rights row 7: Xr$User holds 7, which names no user of the dictionary",
        "X$Rights row 7: Xr$Column holds 5, which names no field of the dictionary"}},
      {"occurs: 0 means none where it may", 1,
       R"({"X$File": [{"Xf$Id": 14, "Xf$Name": "F"}],
           "X$Occurs": [{"Xo$FileId": 14, "Xo$ParentId": 0, "Xo$MappingIndex": 0},
                        {"Xo$FileId": 0, "Xo$ParentId": 15, "Xo$MappingIndex": 0}]})",
       {"X$Occurs row 2: Xo$FileId holds 0, which names no file of the dictionary",
        "X$Occurs row 2: Xo$ParentId holds 15, which names no file of the dictionary"}},
      {"a repeated identifier", 1,
       R"({"X$File": [{"Xf$Id": 14, "Xf$Name": "A"}, {"Xf$Id": 14, "Xf$Name": "B"}]})",
       {"X$File row 2 (B): its key (Xf$Id 14) is also that of row 1 (A)"}},
      {"the dictionary's own rows", 2,
       std::string(R"({"X$File": [)") + kOwnFile + R"(,
                      {"Xf$Id": 20, "Xf$Name": "X$View", "Xf$Flags": 0}],
           "X$Field": [{"Xe$Id": 1, "Xe$File": 1, "Xe$Name": "Xf$Id"},
                       {"Xe$Id": 2, "Xe$File": 1, "Xe$Name": "Xf$Id"},
                       {"Xe$Id": 3, "Xe$File": 1, "Xe$Name": "Xr$Table"}]})",
       {"X$File row 2 (X$View): named as the dictionary's own table X$View, but not flagged as one "
        "(Xf$Flags 0)",
        "X$Field row 2 (Xf$Id): its key (Xe$File 1, Xe$Name Xf$Id) is also that of row 1 (Xf$Id)",
        "X$Field row 3 (Xr$Table): a field of the dictionary's own table X$File, which has no "
        "column of that name"}},
  };
  for (const Case& k : cases) {
    // The cases share one assertion, so its line alone would not tell which of them failed.
    SCOPED_TRACE(k.what);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure.
    EXPECT_EQ(found(k.tables, k.gen), k.expected);
  }
}

}  // namespace
