// Rights masks and permission sets.
//
// A stored rights mask is 32 bits; in code it is a permission set (IQXPermissions) that holds,
// for each known right, whether it is granted, denied or not mentioned. The known rights are
// twelve single bits and the all-rights value -1, in the order of CCsiPermissions::s_rights,
// which is also the order of enumeration.
//
// Errors: the interface operations return result codes (QXPERM_E_NOTARIGHT for a value that is
// not a known right, QX_E_FAIL for a right that is not mentioned, QXPERM_E_ENUMEND at the end of
// an enumeration). PermissionsToMask throws qx::ResultException. A permission set is reference
// counted and used by one thread at a time.
#ifndef SECURITY_PERMISSIONS_H_
#define SECURITY_PERMISSIONS_H_

#include <stddef.h>
#include <stdint.h>

#include "qx/object.h"
#include "qx/types.h"
#include "qx/unknown.h"

// A value that is not a known right.
#define QXPERM_E_NOTARIGHT ((QXRESULT)0x80532AFE)
// No further mentioned right in an enumeration.
#define QXPERM_E_ENUMEND ((QXRESULT)0x80070026)

// {2D667D66-2157-4926-AB78-83A45628F875}
inline constexpr _GUID IID_IQXPermissions = {
    0x2D667D66, 0x2157, 0x4926, {0xAB, 0x78, 0x83, 0xA4, 0x56, 0x28, 0xF8, 0x75}};

class IQXPermissions : public IQXUnknown {
 public:
  /// Grants (granted != 0) or denies a right.
  virtual QXRESULT Set(int right, short granted) = 0;
  /// Makes a right not mentioned.
  virtual QXRESULT Remove(int right) = 0;
  /// Whether a mentioned right is granted (1) or denied (0); *granted is untouched on failure.
  virtual QXRESULT Get(int right, short* granted) const = 0;
  /// Starts an enumeration of the mentioned rights; the handle is freed by CloseEnum.
  virtual QXRESULT OpenEnum(unsigned long* handle) const = 0;
  /// The next mentioned right, or QXPERM_E_ENUMEND.
  virtual QXRESULT GetNext(unsigned long handle, int* right) const = 0;
  virtual QXRESULT CloseEnum(unsigned long handle) const = 0;

 protected:
  ~IQXPermissions() = default;
};

class CCsiPermissions : public qx::Object, public IQXPermissions {
 public:
  static constexpr size_t kRightCount = 13;
  static constexpr int kAllRights = -1;
  // The known rights in entry order.
  static const int s_rights[kRightCount];
  // Entry values.
  static constexpr int32_t kNotMentioned = -1;
  static constexpr int32_t kDenied = 0;
  static constexpr int32_t kGranted = 1;

  /// A set with every right not mentioned, holding one reference for its creator.
  CCsiPermissions();

  QX_UNKNOWN_IMPL()

  QXRESULT Set(int right, short granted) override;
  QXRESULT Remove(int right) override;
  QXRESULT Get(int right, short* granted) const override;
  QXRESULT OpenEnum(unsigned long* handle) const override;
  QXRESULT GetNext(unsigned long handle, int* right) const override;
  QXRESULT CloseEnum(unsigned long handle) const override;

  const char* getClass() const override { return "CCsiPermissions"; }

 protected:
  ~CCsiPermissions() override;
  void* getInterface(const _GUID& iid) override;

 private:
  int32_t m_entries[kRightCount];
};

/// A new permission set for a mask: every known right mentioned, granted when its bit is set;
/// -1 granted only for the mask 0xFFFFFFFF. The caller holds the only reference.
qx::Ref<IQXPermissions> MaskToPermissions(unsigned long mask);
/// The mask of any permission set: the granted rights OR-ed (a granted -1 sets all 32 bits).
/// Throws qx::ResultException when OpenEnum or Get fails, or with QXPERM_E_NOTARIGHT when an
/// unknown right is granted.
unsigned long PermissionsToMask(IQXPermissions* set);

#endif  // SECURITY_PERMISSIONS_H_
