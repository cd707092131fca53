// Private helpers shared by the stream, bundle and registry code of the runtime.
#ifndef QX_RUNTIME_SRC_IO_INTERNAL_H_
#define QX_RUNTIME_SRC_IO_INTERNAL_H_

#include <string>

#include "qx/exception.h"
#include "qx/string.h"
#include "qx/types.h"

namespace qx::internal {

// A file path (narrow bytes) as text for messages: decoded in the default encoding, or, when it
// is not text there, one character per byte.
String pathText(const std::string& path);

// Throws qx::Exception with `code` and the description `text`, after writing "qx: " and the text
// on standard error, once per process for the same text: for what goes wrong with the runtime
// home and what the runtime refuses to trust, whose words would otherwise be lost by the callers
// that turn the exception into a status code.
[[noreturn]] void throwReported(const std::string& text, QXRESULT code);

// qx::resultFromErrno (qx/exception.h), as the runtime's files have always called it.
using ::qx::resultFromErrno;

}  // namespace qx::internal

#endif  // QX_RUNTIME_SRC_IO_INTERNAL_H_
