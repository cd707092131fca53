// Private helpers shared by the stream, bundle and registry code of the runtime.
#ifndef QX_RUNTIME_SRC_IO_INTERNAL_H_
#define QX_RUNTIME_SRC_IO_INTERNAL_H_

#include <string>

#include "qx/string.h"
#include "qx/types.h"

namespace qx::internal {

// A file path (narrow bytes) as text for messages: decoded in the default encoding, or, when it
// is not text there, one character per byte.
String pathText(const std::string& path);

// The result code for an errno value: the common causes get their own code, the rest E_FAIL.
QXRESULT resultFromErrno(int error);

}  // namespace qx::internal

#endif  // QX_RUNTIME_SRC_IO_INTERNAL_H_
