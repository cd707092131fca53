// Private helpers shared by the stream, bundle and registry code of the runtime.
#ifndef QX_RUNTIME_SRC_IO_INTERNAL_H_
#define QX_RUNTIME_SRC_IO_INTERNAL_H_

#include "qx/types.h"

namespace qx::internal {

// The result code for an errno value: the common causes get their own code, the rest E_FAIL.
QXRESULT resultFromErrno(int error);

}  // namespace qx::internal

#endif  // QX_RUNTIME_SRC_IO_INTERNAL_H_
