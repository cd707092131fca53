// Turns exceptions into result codes at the edge of a component or a C interface, where no
// exception may pass.
#ifndef QX_GUARDED_H_
#define QX_GUARDED_H_

#include "qx/exception.h"
#include "qx/types.h"

namespace qx {

// Runs body and returns what it returns; a runtime exception gives its code (QX_E_FAIL when that
// is not a failure), an allocation failure QX_E_OUTOFMEMORY, anything else QX_E_FAIL.
template <typename Body>
QXRESULT guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return resultOfException();
  }
}

}  // namespace qx

#endif  // QX_GUARDED_H_
