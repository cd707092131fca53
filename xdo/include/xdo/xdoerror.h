// xdo::XdoError: an error code with the application's own error code, over an _XdoError record.
//
// It is the exception type of every data-value class (thrown and caught by value, with the code
// in errorCode and 0 in appError), and it also reads the XDO_VT_XDOERROR cells a component puts
// into a value (Value::getXdoError attaches one to such a cell).
//
// Ownership: the object embeds one record and works on the active record: its own, or an outside
// one it was attached to (XdoError(_XdoError*), attach). Attaching never copies; nothing is ever
// released. A copy (construction) always has its own record. Not thread-safe.
#ifndef XDO_XDOERROR_H_
#define XDO_XDOERROR_H_

#include "xdo/types.h"

namespace xdo {

class XdoError {
 public:
  XdoError() { initialize(); }
  explicit XdoError(int errorCode) : XdoError(errorCode, 0) {}
  XdoError(int errorCode, int appError);
  // Attaches to `record` (not copied, not owned); null keeps the own record.
  explicit XdoError(_XdoError* record);
  // Own record with both codes copied.
  XdoError(const XdoError& other);
  // Copies both codes into the active record.
  XdoError& operator=(const XdoError& other);

  int getErrorCode() const { return m_pData->errorCode; }
  int getAppError() const { return m_pData->appError; }
  void setErrorCode(long code) { m_pData->errorCode = static_cast<int32_t>(code); }
  void setAppError(int code) { m_pData->appError = code; }

  // Copies both codes into the active record.
  void copy(const XdoError& other);
  // Sets both codes of the active record to 0.
  void clear();
  // Makes the own record active and clears it.
  void initialize();
  // Makes `record` active (null: the own record); detach makes the own record active again.
  void attach(_XdoError* record);
  void detach() { m_pData = &m_data; }

  _XdoError* getRecord() { return m_pData; }
  const _XdoError* getRecord() const { return m_pData; }

 private:
  _XdoError m_data;
  _XdoError* m_pData;
};

}  // namespace xdo

#endif  // XDO_XDOERROR_H_
