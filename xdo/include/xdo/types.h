// The plain records of the data values and their numbers: value kinds, bookmark kinds, error
// codes, and the records _Value, _ValueCell, _NamedValue, _Bookmark and _XdoError that cross the
// component boundary.
//
// This header needs none of the value classes: a component that fills records includes it alone.
//
// Ownership of what hangs from a record (the rules xdo::Value::clear applies when it releases a
// record, so whoever fills a record allocates with the same families):
//   - the cell array of a _Value: calloc (zeroed), released with free;
//   - strings (kinds 11 and 12), byte blocks (kind 29), the characters of a _NamedValue name and
//     the heap block of a _Bookmark longer than 16 bytes: new[] of char / wchar_t / uint8_t,
//     released with delete[];
//   - nested records (_Value, _XdoError, _Bookmark, _NamedValue, and the _Value a _NamedValue
//     points at): new, released with delete;
//   - interface cells (kinds 17 to 28) and _NamedValue::typeInstance: one counted reference each,
//     given back with Release.
//
// Layout: on the 32-bit platform every field is 32 bits wide and the sizes are _Value 20 bytes,
// _ValueCell 16, _NamedValue 16, _Bookmark 24, _XdoError 8 (checked below). On a 64-bit build the
// pointer fields widen to 64 bits, so _Value becomes 32 bytes and _NamedValue 32 bytes (the others
// keep their sizes); that layout is checked too, so it cannot change unnoticed.
#ifndef XDO_TYPES_H_
#define XDO_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#include "qx/types.h"

namespace xdo {

class ITypeInstance;

// The kind of every cell of a value (32 bits; numbers fixed).
enum XDO_VALUE_TYPE : int32_t {
  XDO_VT_EMPTY = 0,          // no kind yet, no cells
  XDO_VT_NULL = 1,           // the null value, no cells
  XDO_VT_BOOL = 2,           // one byte, 0 or 1
  XDO_VT_CHAR = 3,           // signed 8-bit
  XDO_VT_SHORT = 4,          // signed 16-bit
  XDO_VT_LONG = 5,           // signed 32-bit
  XDO_VT_UCHAR = 6,          // unsigned 8-bit
  XDO_VT_USHORT = 7,         // unsigned 16-bit
  XDO_VT_ULONG = 8,          // unsigned 32-bit
  XDO_VT_FLOAT = 9,          // 32-bit IEEE float
  XDO_VT_DOUBLE = 10,        // 64-bit IEEE double
  XDO_VT_ASTRING = 11,       // owned narrow string (char[])
  XDO_VT_WSTRING = 12,       // owned wide string (wchar_t[])
  XDO_VT_VALUE = 13,         // owned nested _Value
  XDO_VT_XDOERROR = 14,      // owned _XdoError
  XDO_VT_BOOKMARK = 15,      // owned _Bookmark
  XDO_VT_NAMEDVALUE = 16,    // owned _NamedValue (and the _Value it points at)
  XDO_VT_UNKNOWN = 17,       // IQXUnknown reference
  XDO_VT_NAVIGATE = 18,      // xdo::INavigate reference
  XDO_VT_DATASET = 19,       // xdo::IDataSet reference
  XDO_VT_DATAITEM = 20,      // xdo::IDataItem reference
  XDO_VT_CURSOR = 21,        // xdo::ICursor reference
  XDO_VT_NAMEDVALUES = 22,   // xdo::INamedValues reference
  XDO_VT_CREATEFILTER = 23,  // xdo::ICreateFilter reference
  XDO_VT_APPLYFILTER = 24,   // xdo::IApplyFilter reference
  XDO_VT_FILTER = 25,        // xdo::IFilter reference
  XDO_VT_STREAM = 26,        // xdo::IStream reference
  XDO_VT_TYPE = 27,          // xdo::IType reference
  XDO_VT_TYPEINSTANCE = 28,  // xdo::ITypeInstance reference
  XDO_VT_BINARY = 29,        // owned byte block (uint8_t[]) with its length
};

// Kinds beginning at this number are unknown to the value classes.
inline constexpr int32_t XDO_VT_LIMIT = 30;

// Kinds 2 to 10: a number held in the cell itself.
inline constexpr bool isNumberKind(int32_t kind) {
  return kind >= XDO_VT_BOOL && kind <= XDO_VT_DOUBLE;
}
inline constexpr bool isPrimitiveKind(int32_t kind) {
  return (kind >= XDO_VT_BOOL && kind <= XDO_VT_WSTRING) || kind == XDO_VT_BINARY;
}
inline constexpr bool isRecordKind(int32_t kind) {
  return kind >= XDO_VT_VALUE && kind <= XDO_VT_NAMEDVALUE;
}
inline constexpr bool isInterfaceKind(int32_t kind) {
  return kind >= XDO_VT_UNKNOWN && kind <= XDO_VT_TYPEINSTANCE;
}

// The kind of a bookmark (32 bits; numbers fixed).
enum BOOKMARK_VALUE : int32_t {
  BMK_DATA = 0,     // a data bookmark: `size` bytes
  BMK_BOF = 1,      // before the first row
  BMK_EOF = 2,      // after the last row
  BMK_NONE = 3,     // no position: a new or cleared bookmark
  BMK_CURRENT = 4,  // the current row
};

// Error codes carried by xdo::XdoError.
inline constexpr QXRESULT XDO_E_TYPEMISMATCH = static_cast<QXRESULT>(0x807000F1);
inline constexpr QXRESULT XDO_E_WRONGTYPE = static_cast<QXRESULT>(0x807000F2);
inline constexpr QXRESULT XDO_E_BADINDEX = static_cast<QXRESULT>(0x807000F3);
inline constexpr QXRESULT XDO_E_BADBOOKMARK = static_cast<QXRESULT>(0x807000F5);
inline constexpr QXRESULT XDO_E_OUTOFMEMORY = static_cast<QXRESULT>(0x807000F7);
inline constexpr QXRESULT XDO_E_NONAME = static_cast<QXRESULT>(0x807000FA);

// The status a data set's Fetch returns when there are no more rows (a success code).
inline constexpr QXRESULT XDO_S_ENDOFDATA = static_cast<QXRESULT>(0x00700001);

// Bit 0 of _Value::flags; reset by clear. No other bit is interpreted by the value classes.
inline constexpr uint32_t XDO_VALUE_FLAG0 = 0x1;

// The kinds of name a _NamedValue holds.
inline constexpr uint32_t XDO_NAME_NONE = 0;
inline constexpr uint32_t XDO_NAME_NARROW = 1;
inline constexpr uint32_t XDO_NAME_WIDE = 2;

// Bookmark bytes kept inside the record; longer bookmarks live in a heap block.
inline constexpr uint32_t kBookmarkInlineSize = 16;

}  // namespace xdo

struct _Value;

// One cell of a value. Word 0 (offset 0) holds the scalar of kinds 2 to 8 widened with zeros to
// 32 bits, the float of kind 9, or the pointer of kinds 11 to 29; the double of kind 10 takes
// words 0 and 1. Word 2 is reserved (zero); word 3 (offset 12) is the byte count of kind 29.
struct _ValueCell {
  union {
    uint32_t u32;
    int32_t i32;
    float f;
    double d;
    void* p;
  } data;
  uint32_t reserved;
  uint32_t length;
};

// A homogeneous array of cells of one kind.
struct _Value {
  xdo::XDO_VALUE_TYPE type;  // kind of all cells
  uint32_t count;            // cells in use
  uint32_t capacity;         // cells allocated
  _ValueCell* cells;         // calloc'd array, or null
  uint32_t flags;            // bit 0 reset by clear
};

// A value with a name. `name` is char[] when nameKind is 1, wchar_t[] when 2.
struct _NamedValue {
  xdo::ITypeInstance* typeInstance;  // one counted reference, or null
  uint32_t nameKind;                 // XDO_NAME_NONE / _NARROW / _WIDE
  void* name;                        // owned characters, zero-terminated, or null
  _Value* value;                     // the value record
};

// A cursor position. `data` holds the bytes when size <= 16; otherwise its first pointer-sized
// bytes hold a pointer to an owned heap block of `size` bytes.
struct _Bookmark {
  union {
    uint8_t bytes[xdo::kBookmarkInlineSize];
    uint8_t* heap;
  } data;
  uint32_t size;             // number of bookmark bytes
  xdo::BOOKMARK_VALUE kind;  // BMK_DATA for data bookmarks
};

// An error code with the application's own error code.
struct _XdoError {
  int32_t errorCode;
  int32_t appError;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(_Value) == 20 && offsetof(_Value, count) == 4 &&
              offsetof(_Value, capacity) == 8 && offsetof(_Value, cells) == 12 &&
              offsetof(_Value, flags) == 16);
static_assert(sizeof(_NamedValue) == 16 && offsetof(_NamedValue, nameKind) == 4 &&
              offsetof(_NamedValue, name) == 8 && offsetof(_NamedValue, value) == 12);
#else
static_assert(sizeof(void*) == 8, "a 32-bit or 64-bit target is expected");
static_assert(sizeof(_Value) == 32 && offsetof(_Value, count) == 4 &&
              offsetof(_Value, capacity) == 8 && offsetof(_Value, cells) == 16 &&
              offsetof(_Value, flags) == 24);
static_assert(sizeof(_NamedValue) == 32 && offsetof(_NamedValue, nameKind) == 8 &&
              offsetof(_NamedValue, name) == 16 && offsetof(_NamedValue, value) == 24);
#endif
static_assert(sizeof(_ValueCell) == 16 && offsetof(_ValueCell, reserved) == 8 &&
              offsetof(_ValueCell, length) == 12);
static_assert(sizeof(_Bookmark) == 24 && offsetof(_Bookmark, size) == 16 &&
              offsetof(_Bookmark, kind) == 20);
static_assert(sizeof(_XdoError) == 8 && offsetof(_XdoError, appError) == 4);
static_assert(sizeof(xdo::XDO_VALUE_TYPE) == 4 && sizeof(xdo::BOOKMARK_VALUE) == 4);

#endif  // XDO_TYPES_H_
