// Basic types shared by every part of the runtime: result codes, interface ids and the local
// time record. Plain C layout, usable from C and C++.
#ifndef QX_TYPES_H_
#define QX_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes are signed 32-bit: 0 success, positive success with information, negative failure.
typedef int32_t QXRESULT;

#define QX_S_OK ((QXRESULT)0)
#define QX_S_FALSE ((QXRESULT)1)
#define QX_E_FAIL ((QXRESULT)0x80004005)
#define QX_E_NOTIMPL ((QXRESULT)0x80004001)
#define QX_E_NOINTERFACE ((QXRESULT)0x80004002)
#define QX_E_POINTER ((QXRESULT)0x80004003)
#define QX_E_OUTOFMEMORY ((QXRESULT)0x8007000E)
#define QX_E_INVALIDARG ((QXRESULT)0x80070057)
#define QX_E_NOTFOUND ((QXRESULT)0x80070002)
#define QX_E_ACCESSDENIED ((QXRESULT)0x80070005)
#define QX_E_CLASSNOTREG ((QXRESULT)0x80040154)
#define QX_E_BUFFERTOOSMALL ((QXRESULT)0x8007007A)
// Refused: a file or folder of the runtime owned or writable by another user (qx/trust.h).
#define QX_E_UNTRUSTED ((QXRESULT)0x800704EC)
// The file system has no room left: no free blocks or no free inodes (or the user's quota).
#define QX_E_DISKFULL ((QXRESULT)0x80070070)
// The file system is mounted read-only.
#define QX_E_READONLYFS ((QXRESULT)0x80070013)
// Stored data that does not decode: a damaged record or file.
#define QX_E_DAMAGED ((QXRESULT)0x80070570)
#define QX_FAILED(r) ((QXRESULT)(r) < 0)
#define QX_SUCCEEDED(r) ((QXRESULT)(r) >= 0)

// A 16-byte interface id. Compared by value (all 16 bytes).
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} _GUID;

typedef _GUID QXIID;

// Local time as eight unsigned 16-bit fields.
typedef struct QXTIME {
  uint16_t wYear;
  uint16_t wMonth;      // 1 to 12
  uint16_t wDayOfWeek;  // 0 = Sunday; not read by the utilities
  uint16_t wDay;        // 1 to 31
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} QXTIME;

#ifdef __cplusplus
}  // extern "C"

inline bool operator==(const _GUID& a, const _GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const _GUID& a, const _GUID& b) { return !(a == b); }
#endif

#endif  // QX_TYPES_H_
