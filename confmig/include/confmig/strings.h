// CCMStrings: the texts confmig prints. They live for the whole process.
#ifndef CONFMIG_STRINGS_H_
#define CONFMIG_STRINGS_H_

#include "qx/string.h"

namespace CCMStrings {

extern const qx::String STR_CONFIGURATION_MIGRATION;
extern const qx::String STR_INVALID_ARGUMENTS;
extern const qx::String STR_INI_FILE_OPTION_NOT_PRESENT;
extern const qx::String STR_USAGE_INI;
extern const qx::String STR_UNABLE_TO_CREATE_OUTPUT_STREAM;
extern const qx::String STR_NEW_ENTRY_CREATED;
extern const qx::String STR_FAIL_TO_CREATE_NEW_ENTRY;
extern const qx::String STR_NAME;
extern const qx::String STR_VALUE;
// Reported, followed by the entry's key, for a migration entry whose text does not fit.
extern const qx::String STR_ENTRY_TOO_LONG;
// Told on standard error after "Invalid arguments.", each followed by the argument as written:
// an option that is not defined, an option without the value it takes, a word that is neither,
// an option with a value given more than once.
extern const qx::String STR_UNKNOWN_OPTION;
extern const qx::String STR_OPTION_WITHOUT_VALUE;
extern const qx::String STR_STRAY_WORD;
extern const qx::String STR_OPTION_REPEATED;

// The second line of the banner (narrow text).
extern const char* const STR_COPYRIGHT;

}  // namespace CCMStrings

#endif  // CONFMIG_STRINGS_H_
