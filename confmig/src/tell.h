// Lines for the administrator who watches a run, on standard error: apart from the report,
// which may go to a log file, and from standard output, whose texts stay as they are.
#ifndef CONFMIG_TELL_H_
#define CONFMIG_TELL_H_

#include <string>

#include "qx/string.h"
#include "qx/types.h"

class IniFile;
class IniFileException;

// Writes "confmig: ", `text` and a line end to standard error at once. A character the locale
// cannot show is written as '?'. Throws nothing; a line that cannot be written is lost.
void tellStandardError(const qx::String& text);

// What the reading rules left out of `file`, or could not use, named `what` ("the migration
// list", "the source", "the target"): everything after a line that ends the reading, the first
// line longer than the reader's pieces, lines holding a NUL byte, lines that end in CR alone.
void tellPartialReading(const wchar_t* what, const IniFile& file);
// Why a file could not be opened, when the exception knows more than its report line says.
void tellCannotOpen(const IniFileException& e);
// "<path>: <why it was not followed or opened>" of a file refused by the planted-link rule.
qx::String unsafeDescription(const IniFileException& e);
// The source setting `name` exists but cannot be read; `status` says why, and `reason` when the
// registry knows more.
void tellUnreadableSource(const qx::String& name, QXRESULT status, const std::wstring& reason);
// The target setting `name` was not written, and why.
void tellNotWritten(const qx::String& name, const std::wstring& why);
// The entries `first` and `second` both name the target setting `name`; `kept` is the one whose
// value the setting keeps.
void tellConflict(const qx::String& first, const qx::String& second, const qx::String& name,
                  const qx::String& kept);

#endif  // CONFMIG_TELL_H_
