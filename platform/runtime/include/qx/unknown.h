// IQXUnknown: the base of every interface of the system. Its three operations come first, in
// this order, in every interface: QueryInterface, AddRef, Release.
//
// Ownership: a reference obtained from QueryInterface or from component creation is owned by the
// caller, who gives it back with Release. AddRef/Release return the new count (for diagnostics
// only).
#ifndef QX_UNKNOWN_H_
#define QX_UNKNOWN_H_

#include "qx/types.h"

// {00000000-0000-0000-C000-000000000046}
inline constexpr _GUID IID_IQXUnknown = {0x00000000, 0x0000, 0x0000,
                                         {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IQXUnknown {
 public:
  virtual QXRESULT QueryInterface(const _GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IQXUnknown() = default;  // objects are destroyed through Release, never through an interface
};

#endif  // QX_UNKNOWN_H_
