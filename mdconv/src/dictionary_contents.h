// What a dictionary holds, object by object, in the form in which two dictionaries (of either
// generation) are compared: every object named by its names ("field ORDERS.AMOUNT", "right of
// alice on column PAY.SALARY"), with its facts ("size" 8), and never by the identifiers a
// dictionary hands out afresh. Reading goes through the metadata component, as the conversion
// reads; nothing is written.
//
// What is left out of the contents, because every dictionary makes it for itself: the X$File rows
// of the dictionary's own 13 tables (Xf$Flags 16) with their fields and index parts, and the
// identifiers (Xf$Id, Xe$Id, Xa$Id, Xd$Trigger, Xu$Id, Xv$Id, Xp$Id), which are compared through
// what they name. A reference that names nothing is shown as "<no file 14>".
//
// One thread; throws nothing (failures come back as a status and a reason).
#ifndef MDCONV_SRC_DICTIONARY_CONTENTS_H_
#define MDCONV_SRC_DICTIONARY_CONTENTS_H_

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mdconv {

enum class FactKind {
  kNumber,    // decimal digits
  kName,      // the name of another object, as shown
  kText,      // text bytes (names, locations, definitions)
  kPassword,  // a stored password record of the dictionary's generation; never shown
};

struct Fact {
  const char* name;  // "size"
  FactKind kind;
  std::string value;
};

// An object's place in the comparison: the rank of its kind (the order in which the lines come)
// and its name in words.
using ObjectKey = std::pair<int, std::string>;

struct DictionaryContents {
  std::map<ObjectKey, std::vector<Fact>> objects;
};

// Reads the dictionary of generation `gen` in `dir` (narrow bytes, the default encoding).
// 0, or a negative status with *why in words when it cannot be read whole (no X$File, a table
// that is present but does not open or read to its end).
int32_t readDictionary(const std::string& dir, int32_t gen, DictionaryContents* contents,
                       std::string* why);

// `bytes` (a name or text of a dictionary) safe to show on one line: control characters and
// backslashes written as \xNN, the rest as it is.
std::string shownBytes(const std::string& bytes);

}  // namespace mdconv

#endif  // MDCONV_SRC_DICTIONARY_CONTENTS_H_
