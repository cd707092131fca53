// Lines for the administrator who watches a run, on standard error: apart from the report,
// which may go to a log file, and from standard output, whose texts stay as they are.
#ifndef CONFMIG_TELL_H_
#define CONFMIG_TELL_H_

#include "qx/string.h"

// Writes "confmig: ", `text` and a line end to standard error at once. A character the locale
// cannot show is written as '?'. Throws nothing; a line that cannot be written is lost.
void tellStandardError(const qx::String& text);

#endif  // CONFMIG_TELL_H_
