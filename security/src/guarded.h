// Turns exceptions into result codes at the edge of the credential functions.
#ifndef SECURITY_GUARDED_H_
#define SECURITY_GUARDED_H_

#include <new>

#include "qx/exception.h"
#include "qx/types.h"

namespace qx::security {

// Runs body; a runtime exception gives its code (QX_E_FAIL when that is not a failure), an
// allocation failure QX_E_OUTOFMEMORY, anything else QX_E_FAIL.
template <typename Body>
QXRESULT guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return qx::resultOfException();
  }
}

}  // namespace qx::security

#endif  // SECURITY_GUARDED_H_
