// Counting test doubles for the interface cells of values, and what an action throws.
#ifndef XDO_SRC_TEST_DOUBLES_H_
#define XDO_SRC_TEST_DOUBLES_H_

#include <functional>
#include <string>

#include "qx/object.h"
#include "xdo/interfaces.h"
#include "xdo/value.h"
#include "xdo/xdoerror.h"

namespace xdo::testing {

// Runs `action` and returns the code of the XdoError it throws (0 when it throws none), and its
// application code in `appError` when asked.
inline int xdoCode(const std::function<void()>& action, int* appError = nullptr) {
  try {
    action();
  } catch (const XdoError& e) {
    if (appError) *appError = e.getAppError();
    return e.getErrorCode();
  }
  return 0;
}

// A type instance whose GetName writes a wide name, a narrow name, or nothing. Its reference
// count (refCount) shows what the values hold.
class FakeTypeInstance : public qx::Object, public ITypeInstance {
 public:
  enum class Writes { kWide, kNarrow, kNothing };
  explicit FakeTypeInstance(Writes writes, std::wstring name = L"Xf$Name")
      : m_writes(writes), m_name(std::move(name)) {}

  QX_UNKNOWN_IMPL()

  QXRESULT GetType(const _GUID&, _Value*) override { return QX_E_NOTIMPL; }
  QXRESULT GetSize(uint32_t*) override { return QX_E_NOTIMPL; }
  QXRESULT GetFlags(uint32_t*) override { return QX_E_NOTIMPL; }
  QXRESULT GetName(_Value* result) override {
    ++nameCalls;
    Value out(result);
    if (m_writes == Writes::kWide) out.addPrimitive(m_name.c_str(), XDO_VT_WSTRING, -1);
    if (m_writes == Writes::kNarrow) out.addPrimitive("narrow", XDO_VT_ASTRING, -1);
    return m_writes == Writes::kNothing ? QX_E_FAIL : QX_S_OK;
  }

  int nameCalls = 0;

 protected:
  void* getInterface(const _GUID& iid) override {
    if (iid == IID_XDO_ITypeInstance) return static_cast<ITypeInstance*>(this);
    return qx::Object::getInterface(iid);
  }

 private:
  Writes m_writes;
  std::wstring m_name;
};

}  // namespace xdo::testing

#endif  // XDO_SRC_TEST_DOUBLES_H_
