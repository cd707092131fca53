// Two dictionaries compared by name: what each holds, object by object (the security flag, files,
// fields, index parts, attributes, relations, triggers, occurs, variants, views, procedures,
// dependencies, users, rights), each object named by its names and never by the identifiers
// that every dictionary hands out afresh. Passwords are compared decoded, in memory, and never
// shown. The dictionary's own rows (its 13 tables in X$File, with their fields) are not
// compared.
//
//   mdconv::DictionaryComparison result;
//   if (mdconv::compareGenerations("/srv/qx/sales", &result) != 0) puts(result.failure.c_str());
//   for (const mdconv::Difference& d : result.differences) puts(d.text.c_str());
//
// Used by `qxadm dict diff` (the two generations of a directory side by side) and by krmdconv
// -V (is the target what a conversion of the dictionary in use gives now?). Not thread-safe (it
// runs the conversion's code, which uses process-wide switches); throws nothing.
#ifndef MDCONV_COMPARE_H_
#define MDCONV_COMPARE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace mdconv {

// One difference. Texts are UTF-8; a byte of a name that is no text is shown as \xNN.
struct Difference {
  std::string object;  // "field ORDERS.AMOUNT", "user alice", "dictionary"
  int onlyIn = 0;      // 1 or 2: the object is only in that dictionary; 0: in both
  std::string fact;    // with onlyIn 0: the fact that differs ("size", "password")
  // With onlyIn 0: the fact's value in each dictionary as shown ("8", "10", "\"cust.dat\"");
  // empty for a password and for a text too long to show.
  std::string first, second;
  // The line in words: "field ORDERS.AMOUNT: size 8 in generation 1, 10 in generation 2",
  // "file ORDERS: only in generation 2", "user alice: password differs".
  std::string text;
};

struct DictionaryComparison {
  std::vector<Difference> differences;  // by kind of object, then by name
  std::string failure;  // why it cannot be told (UTF-8); then the status is negative
};

// A dictionary to compare: generation `generation` in `dir` (narrow bytes, the default
// encoding), called `label` in the lines ("generation 1", "the target dictionary").
struct DictionarySide {
  std::string dir;
  int32_t generation = 0;
  std::string label;
};

// Compares two dictionaries. 0 with the differences (none: they hold the same), or a negative
// status with the reason in result->failure.
int32_t compareDictionaries(const DictionarySide& first, const DictionarySide& second,
                            DictionaryComparison* result);

// The generation-1 and generation-2 dictionaries in `dir`, labelled "generation 1" and
// "generation 2".
int32_t compareGenerations(const std::string& dir, DictionaryComparison* result);

// Whether the dictionary of generation `targetGen` in `dir` holds what a conversion of the
// dictionary of the other generation there (the one in use) gives now: the conversion's own code
// is run, as for a database that is `secured` or not, into a scratch directory outside `dir`,
// which is removed on every path, and its result compared with the target. What the conversion
// leaves out or adds itself is thus no difference. Labels: "the dictionary in use" (as converted
// now) and "the target dictionary". 0 with the differences (none: the target is current), or a
// negative status with the reason.
int32_t compareWithConversion(int32_t targetGen, const std::string& dir, bool secured,
                              DictionaryComparison* result);

}  // namespace mdconv

#endif  // MDCONV_COMPARE_H_
