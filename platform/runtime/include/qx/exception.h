// The runtime's exception family. Every member carries a result code (getResult), so a catcher
// can always turn it into a code at a component boundary.
//
//   qx::Exception          a failure with an optional description; result defaults to E_FAIL
//   qx::ResultException    a failing result code turned into an exception
//   qx::ResultCheck        throws a ResultException for a negative code, does nothing otherwise
#ifndef QX_EXCEPTION_H_
#define QX_EXCEPTION_H_

#include <exception>

#include "qx/string.h"
#include "qx/types.h"

namespace qx {

class Exception : public std::exception {
 public:
  Exception() : m_result(QX_E_FAIL) {}
  explicit Exception(const String& description, QXRESULT result = QX_E_FAIL)
      : m_description(description), m_result(result) {}
  ~Exception() override = default;

  const String& getDescription() const { return m_description; }
  QXRESULT getResult() const { return m_result; }
  // Narrow form of the description (default encoding), for std::exception users.
  const char* what() const noexcept override;

 protected:
  String m_description;
  QXRESULT m_result;
};

class ResultException : public Exception {
 public:
  explicit ResultException(QXRESULT code);
  ResultException(QXRESULT code, const String& description) : Exception(description, code) {}
};

// Usage: qx::ResultCheck(code);  or  qx::ResultCheck rc; rc = call();
class ResultCheck {
 public:
  ResultCheck() = default;
  explicit ResultCheck(QXRESULT code) { *this = code; }
  ResultCheck& operator=(QXRESULT code) {
    m_code = code;
    if (code < 0) throw ResultException(code);
    return *this;
  }
  operator QXRESULT() const { return m_code; }

 private:
  QXRESULT m_code = 0;
};

// The result code of the exception being handled; call it only inside a catch handler:
//   try { ... } catch (...) { return qx::resultOfException(); }
// A member of the qx::Exception family gives its code (QX_E_FAIL when that is not a failure),
// std::bad_alloc QX_E_OUTOFMEMORY, anything else QX_E_FAIL.
QXRESULT resultOfException() noexcept;

// The result code for an errno value: the common causes (not found, access denied, a full or
// read-only file system, out of memory, invalid argument) get their own code, the rest QX_E_FAIL.
// The one translation of errno into a result code, for the runtime and the components.
QXRESULT resultFromErrno(int error);

// The words of a result code, without the code ("permission denied", "no space or no inodes left
// on the file system"); null for a code it does not know (a component's own). The one table of
// the runtime's result codes; a component adds the words of its own codes in front of it.
const char* resultWords(QXRESULT code) noexcept;

}  // namespace qx

#endif  // QX_EXCEPTION_H_
