// Helpers shared by the C functions of libqxdbmgmt: the checks of names and passwords, and the
// guard that turns every exception into a status at the library's boundary.
#ifndef QX_DBMGMT_GUARD_H_
#define QX_DBMGMT_GUARD_H_

#include <stdint.h>
#include <string.h>

#include <new>

#include "qx/dbmgmt.h"

namespace qx::dbmgmt {

// A database or user name of 1 to KR_MAX_NAME bytes.
inline bool validName(const char* name) {
  if (!name) return false;
  const size_t n = strnlen(name, KR_MAX_NAME + 1);
  return n > 0 && n <= KR_MAX_NAME;
}

// 0 for a password of KR_MIN_PASSWORD to KR_MAX_PASSWORD bytes, with *length set; else
// KR_E_SHORTPASSWORD or KR_E_INVALIDARG.
inline int16_t checkPassword(const char* password, size_t* length) {
  if (!password) return KR_E_INVALIDARG;
  *length = strnlen(password, KR_MAX_PASSWORD + 1);
  if (*length > KR_MAX_PASSWORD) return KR_E_INVALIDARG;
  return *length < KR_MIN_PASSWORD ? KR_E_SHORTPASSWORD : 0;
}

// Runs `body`, turning any exception into a status.
template <typename F>
int16_t guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KR_E_NOMEM;
  } catch (...) {
    return KR_E_STORE;
  }
}

}  // namespace qx::dbmgmt

#endif  // QX_DBMGMT_GUARD_H_
