// The dictionary conversion as the driver sees it, and the process-wide switches of krmdconv.
//
// convertData converts the dictionary of generation `sourceGen` in `dir` into a new dictionary of
// generation `targetGen` in the same directory; it returns 0 or a negative result code, and sets
// isTargetIncomplete to 1 when it stops with the target dictionary partly written. The form with
// `rowsLeftOut` also gives the number of source rows it left out of the new dictionary (each named
// in the log).
// keyDDFExists tells whether the key tables (X$File, X$Field, X$Index) of generation `gen` open
// in `dir`. None of these throws.
//
// The switches are plain globals: one run, one thread.
#ifndef MDCONV_CONVERSION_H_
#define MDCONV_CONVERSION_H_

#include <stdint.h>

#include "qx/string.h"

int32_t convertData(int32_t sourceGen, int32_t targetGen, const qx::String& dir);
int32_t convertData(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                    uint64_t* rowsLeftOut);
bool keyDDFExists(int32_t gen, const qx::String& dir);
// The security flag that the dictionary of generation `gen` in `dir` keeps itself (read without
// changing it); false when its X$File does not open.
bool dictionarySecured(int32_t gen, const qx::String& dir, bool* secured);
// False, after message -77 naming the limit, when the path of `dir` is longer than dictionaries
// are read and built in (qx/metadata/build.h: kMaxDirectoryBytes).
bool dictionaryDirectoryFits(const qx::String& dir);

// 1 when the engine says the database is secured, 0 when not (starts at 0).
extern int16_t isSecure;
// 1 when rows are printed during the copy (switch "print").
extern int16_t isPrint;
// Nesting depth of the row printout.
extern int32_t printLevel;
// Identifier of the parent row being copied, for the row printout.
extern int16_t currentParentId;
// 1 when the conversion stopped with the target dictionary partly written (starts at 0).
extern int16_t isTargetIncomplete;

#endif  // MDCONV_CONVERSION_H_
