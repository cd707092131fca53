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

// qx::resultFromErrno (qx/exception.h), as the runtime's files have always called it.
using ::qx::resultFromErrno;

}  // namespace qx::internal

#endif  // QX_RUNTIME_SRC_IO_INTERNAL_H_
