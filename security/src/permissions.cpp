// Permission sets and their conversion from and to stored rights masks.
#include "security/permissions.h"

#include <new>

#include "qx/exception.h"

namespace {

constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// Entry of a right, or -1 when the value is not a known right.
int entryOf(int right) {
  // The index found here serves both s_rights and a set's m_entries, which run in parallel.
  for (size_t i = 0; i < CCsiPermissions::kRightCount; ++i)
    if (CCsiPermissions::s_rights[i] == right) return static_cast<int>(i);
  return -1;
}

// The enumeration cursor behind a handle.
size_t* cursorOf(unsigned long handle) {
  // The handle is the address of a heap-allocated index, so unsigned long must be wide enough for
  // a pointer, as it is on 64-bit Linux.
  return reinterpret_cast<size_t*>(handle);
}

}  // namespace

// This order is also the order of enumeration, so 0x200 and 0x100 come before 0x10. Reordering
// changes what callers of GetNext see.
const int CCsiPermissions::s_rights[kRightCount] = {0x1,  0x2,  0x4,  0x8,   0x200, 0x100,     0x10,
                                                    0x20, 0x40, 0x80, 0x400, 0x800, kAllRights};

CCsiPermissions::CCsiPermissions() {
  for (auto& entry : m_entries) entry = kNotMentioned;
}

CCsiPermissions::~CCsiPermissions() = default;

void* CCsiPermissions::getInterface(const _GUID& iid) {
  // The cast selects the IQXPermissions base; once the pointer is a void*, the compiler can no
  // longer adjust it.
  if (iid == IID_IQXPermissions) return static_cast<IQXPermissions*>(this);
  return qx::Object::getInterface(iid);
}

QXRESULT CCsiPermissions::Set(int right, short granted) {
  int entry = entryOf(right);
  if (entry < 0) return QXPERM_E_NOTARIGHT;
  m_entries[entry] = granted != 0 ? kGranted : kDenied;
  return QX_S_OK;
}

QXRESULT CCsiPermissions::Remove(int right) {
  int entry = entryOf(right);
  if (entry < 0) return QXPERM_E_NOTARIGHT;
  if (m_entries[entry] == kNotMentioned) return QX_E_FAIL;
  m_entries[entry] = kNotMentioned;
  return QX_S_OK;
}

QXRESULT CCsiPermissions::Get(int right, short* granted) const {
  int entry = entryOf(right);
  if (entry < 0) return QXPERM_E_NOTARIGHT;
  // Tested before the null check, so a right that is not mentioned gives QX_E_FAIL even when
  // granted is null.
  if (m_entries[entry] == kNotMentioned) return QX_E_FAIL;
  if (granted == nullptr) return QX_E_POINTER;
  *granted = m_entries[entry] == kGranted ? 1 : 0;
  return QX_S_OK;
}

QXRESULT CCsiPermissions::OpenEnum(unsigned long* handle) const {
  if (handle == nullptr) return QX_E_POINTER;
  try {
    *handle = reinterpret_cast<unsigned long>(new size_t(0));
    return QX_S_OK;
  } catch (...) {
    return qx::resultOfException();
  }
}

QXRESULT CCsiPermissions::GetNext(unsigned long handle, int* right) const {
  if (handle == 0) return QX_E_INVALIDARG;
  if (right == nullptr) return QX_E_POINTER;
  size_t& cursor = *cursorOf(handle);
  // Entries are looked up at each call, so changes ahead of the cursor show up in an open
  // enumeration. At the end the cursor stays at kRightCount and further calls give the same
  // result.
  for (; cursor < kRightCount; ++cursor) {
    if (m_entries[cursor] != kNotMentioned) {
      *right = s_rights[cursor++];
      return QX_S_OK;
    }
  }
  return QXPERM_E_ENUMEND;
}

QXRESULT CCsiPermissions::CloseEnum(unsigned long handle) const {
  if (handle == 0) return QX_E_INVALIDARG;
  // Frees the cursor, so a handle must come from OpenEnum and be closed once, with no use
  // afterwards.
  delete cursorOf(handle);
  return QX_S_OK;
}

qx::Ref<IQXPermissions> MaskToPermissions(unsigned long mask) {
  const uint32_t bits = static_cast<uint32_t>(mask);
  qx::Ref<CCsiPermissions> set = qx::adopt(new CCsiPermissions);
  for (size_t i = 0; i < CCsiPermissions::kRightCount; ++i) {
    int right = CCsiPermissions::s_rights[i];
    // All rights needs all 32 bits. A plain AND would grant it for any non-zero mask, such as 0x5.
    bool granted = right == CCsiPermissions::kAllRights
                       ? bits == kAllBits
                       : (bits & static_cast<uint32_t>(right)) != 0;
    set->Set(right, granted ? 1 : 0);
  }
  // The returned reference takes its own count before set drops the first one, so the caller ends
  // up holding the only one.
  return qx::Ref<IQXPermissions>(static_cast<IQXPermissions*>(set.get()));
}

unsigned long PermissionsToMask(IQXPermissions* set) {
  if (set == nullptr) throw qx::ResultException(QX_E_POINTER);
  unsigned long handle = 0;
  qx::ResultCheck(set->OpenEnum(&handle));
  // The enumeration is closed on every path, the throwing ones included.
  struct Closer {
    IQXPermissions* set;
    unsigned long handle;
    // Closer is built after OpenEnum has succeeded, so a failed open is not followed by a close.
    ~Closer() { set->CloseEnum(handle); }
  } closer{set, handle};

  uint32_t mask = 0;
  int right = 0;
  for (QXRESULT next = set->GetNext(handle, &right); QX_SUCCEEDED(next);
       next = set->GetNext(handle, &right)) {
    short granted = 0;
    qx::ResultCheck(set->Get(right, &granted));
    if (granted == 0) continue;
    // Comes after the test for denied rights, so an unknown right raises an error only when it is
    // granted.
    if (entryOf(right) < 0) throw qx::ResultException(QXPERM_E_NOTARIGHT);
    // All rights is -1, which converts to 0xFFFFFFFF and fills the mask whatever else is granted.
    mask |= static_cast<uint32_t>(right);
  }
  return mask;
}
