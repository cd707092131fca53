// Reference-counted objects and the base interface map.
#include "qx/object.h"

#include <cstdint>
#include <cstdio>

#include "qx/exception.h"

namespace qx {

uint32_t ComObject::releaseCount() {
  // The new count is kept in a local because the member is gone after delete this.
  uint32_t count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

QXRESULT Object::QueryInterface(const _GUID& iid, void** out) {
  if (out == nullptr) return QX_E_POINTER;
  *out = getInterface(iid);
  if (*out == nullptr) return QX_E_NOINTERFACE;
  // The caller gets a reference of its own and must release it; a refused interface returns
  // earlier, with *out null and the count unchanged.
  AddRef();
  return QX_S_OK;
}

void* Object::getInterface(const _GUID& iid) {
  if (iid == IID_IQXUnknown) return static_cast<IQXUnknown*>(this);
  return nullptr;
}

Object* Object::clone() const {
  throw Exception(String(L"object cannot be cloned"), QX_E_NOTIMPL);
}

int Object::compareTo(const Object* other) const {
  // Plain objects have no value: order them by identity.
  auto a = reinterpret_cast<uintptr_t>(this);
  auto b = reinterpret_cast<uintptr_t>(other);
  return a < b ? -1 : (a > b ? 1 : 0);
}

uint32_t Object::hashCode() const {
  auto p = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
  // Folds the upper half of the address into the lower: 0x7f0012345678 gives 0x12345678 ^ 0x7f00 =
  // 0x12342978.
  return static_cast<uint32_t>(p ^ (p >> 32));
}

String Object::toString() const {
  char text[128];
  std::snprintf(text, sizeof text, "%s@%p", getClass(), static_cast<const void*>(this));
  String result;
  // Going through unsigned char keeps bytes above 0x7f from turning into negative, sign-extended
  // values.
  for (const char* p = text; *p; ++p)
    result += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return result;
}

}  // namespace qx
