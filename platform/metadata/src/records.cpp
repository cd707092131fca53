/*
 * Builds, reads and frees value records whose cells share one type tag. An append goes through
 * appendCell, which checks the kind and finds room, then fills the cell and calls commitCell to
 * count it. The setters first ask soleCell for a cell to overwrite in place, and fall back to
 * reserveCells plus an append. clearRecord undoes it all by switching on the record's type, so the
 * way a cell is allocated here must match the way it is freed there. The readers at the end change
 * nothing in the record and report a missing cell or an unsuitable kind by returning false.
 */
#include "records.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "qx/text.h"

namespace qx::metadata {
namespace {

constexpr uint32_t kGrowBy = 10;  // cells added when an array is full, as the value class does

}  // namespace

void reserveCells(_Value* v, uint32_t cells) {
  if (!v) throw RecordError{QX_E_POINTER};
  // An existing array is kept even if it is smaller than asked, so this is a starting size and not
  // a guarantee of room; appendCell still checks the capacity.
  if (v->cells || cells == 0) return;
  v->cells = static_cast<_ValueCell*>(std::calloc(cells, sizeof(_ValueCell)));
  if (!v->cells) throw std::bad_alloc();
  v->capacity = cells;
}

_ValueCell* appendCell(_Value* v, xdo::XDO_VALUE_TYPE kind) {
  if (!v) throw RecordError{QX_E_POINTER};
  // An empty record takes any kind; after that the type is fixed until the record is emptied,
  // because one tag describes all its cells.
  if (v->type != xdo::XDO_VT_EMPTY && v->type != kind) throw RecordError{xdo::XDO_E_TYPEMISMATCH};
  if (v->count == v->capacity) {
    // Growth is by a fixed step: a record reserved with 1 cell goes to 11 on its second append and
    // to 21 on its twelfth. The new array is obtained before anything in the record changes, so a
    // failed allocation leaves the record as it was. calloc zeroes the cells beyond the copied
    // ones.
    auto* cells = static_cast<_ValueCell*>(std::calloc(v->capacity + kGrowBy, sizeof(_ValueCell)));
    if (!cells) throw std::bad_alloc();
    if (v->cells) {
      std::memcpy(cells, v->cells, v->capacity * sizeof(_ValueCell));
      std::free(v->cells);
    }
    v->cells = cells;
    v->capacity += kGrowBy;
  }
  v->type = kind;
  return &v->cells[v->count];  // the caller fills it, then the count grows (below)
}

namespace {
// Called last in an append. If an allocation throws before it, the count does not cover the
// unfinished cell and clearRecord does not visit it.
void commitCell(_Value* v) {
  ++v->count;
}
}  // namespace

void appendNumber(_Value* v, xdo::XDO_VALUE_TYPE kind, uint32_t bits) {
  _ValueCell* c = appendCell(v, kind);
  c->data.u32 = bits;
  commitCell(v);
}

void appendNarrow(_Value* v, const std::string& text) {
  size_t n = std::strlen(text.c_str());
  _ValueCell* c = appendCell(v, xdo::XDO_VT_ASTRING);
  char* s = new char[n + 1];
  std::memcpy(s, text.c_str(), n);
  s[n] = 0;
  c->data.p = s;
  commitCell(v);
}

void appendWide(_Value* v, const std::wstring& text) {
  size_t n = text.size();
  _ValueCell* c = appendCell(v, xdo::XDO_VT_WSTRING);
  wchar_t* s = new wchar_t[n + 1];
  std::wmemcpy(s, text.data(), n);
  s[n] = 0;
  c->data.p = s;
  commitCell(v);
}

void appendBinary(_Value* v, const std::string& bytes) {
  _ValueCell* c = appendCell(v, xdo::XDO_VT_BINARY);
  // An empty block still gets one byte of storage; the cell's length of 0 is what marks it as
  // empty.
  uint8_t* b = new uint8_t[bytes.size() ? bytes.size() : 1];
  std::memcpy(b, bytes.data(), bytes.size());
  c->data.p = b;
  c->length = static_cast<uint32_t>(bytes.size());
  commitCell(v);
}

void appendInterface(_Value* v, xdo::XDO_VALUE_TYPE kind, IQXUnknown* ref) {
  // Checked before appendCell, which would otherwise already have set the record's type to the
  // wrong kind.
  if (!xdo::isInterfaceKind(kind)) throw RecordError{xdo::XDO_E_TYPEMISMATCH};
  _ValueCell* c = appendCell(v, kind);
  c->data.p = ref;
  // This reference is the one clearRecord releases. A null pointer is stored as a counted cell and
  // skipped on release.
  if (ref) ref->AddRef();
  commitCell(v);
}

void appendError(_Value* v, int32_t errorCode, int32_t appError) {
  _ValueCell* c = appendCell(v, xdo::XDO_VT_XDOERROR);
  auto* e = new _XdoError{errorCode, appError};
  c->data.p = e;
  commitCell(v);
}

_Value* appendNamed(_Value* v, const std::wstring& name) {
  _ValueCell* c = appendCell(v, xdo::XDO_VT_NAMEDVALUE);
  auto* value = new _Value{};
  // The nothrow form gives the chance to delete `value`, which nothing else owns yet, before
  // reporting the failure.
  auto* nv = new (std::nothrow) _NamedValue{};
  if (!nv) {
    delete value;
    throw std::bad_alloc();
  }
  nv->value = value;
  c->data.p = nv;
  commitCell(v);  // from here the record owns both; the name follows
  reserveCells(value, 1);
  wchar_t* s = new wchar_t[name.size() + 1];
  std::wmemcpy(s, name.data(), name.size());
  s[name.size()] = 0;
  nv->name = s;
  // clearRecord picks the array type to delete from nameKind, so it has to be set together with
  // the name.
  nv->nameKind = xdo::XDO_NAME_WIDE;
  return value;
}

// Nested records are cleared by recursion. The record itself is not freed, only what it holds, so
// the nested cases delete their record after clearing it. Clearing an already empty record does no
// harm.
void clearRecord(_Value* v) {
  if (!v) return;
  for (uint32_t i = 0; i < v->count && v->cells; ++i) {
    _ValueCell& c = v->cells[i];
    switch (v->type) {
      case xdo::XDO_VT_ASTRING:
        delete[] static_cast<char*>(c.data.p);
        break;
      case xdo::XDO_VT_WSTRING:
        delete[] static_cast<wchar_t*>(c.data.p);
        break;
      case xdo::XDO_VT_VALUE: {
        auto* nested = static_cast<_Value*>(c.data.p);
        clearRecord(nested);
        delete nested;
        break;
      }
      case xdo::XDO_VT_XDOERROR:
        delete static_cast<_XdoError*>(c.data.p);
        break;
      case xdo::XDO_VT_BOOKMARK: {
        auto* b = static_cast<_Bookmark*>(c.data.p);
        // Only a bookmark larger than the inline size has its data in a heap block; a smaller one
        // has nothing further to free.
        if (b && b->size > xdo::kBookmarkInlineSize) delete[] b->data.heap;
        delete b;
        break;
      }
      case xdo::XDO_VT_NAMEDVALUE: {
        auto* nv = static_cast<_NamedValue*>(c.data.p);
        if (nv) {
          if (nv->nameKind == xdo::XDO_NAME_NARROW)
            delete[] static_cast<char*>(nv->name);
          else if (nv->nameKind == xdo::XDO_NAME_WIDE)
            delete[] static_cast<wchar_t*>(nv->name);
          if (nv->typeInstance) reinterpret_cast<IQXUnknown*>(nv->typeInstance)->Release();
          clearRecord(nv->value);
          delete nv->value;
          delete nv;
        }
        break;
      }
      case xdo::XDO_VT_BINARY:
        delete[] static_cast<uint8_t*>(c.data.p);
        break;
      default:
        // Number kinds also arrive here and own nothing.
        if (xdo::isInterfaceKind(v->type) && c.data.p)
          static_cast<IQXUnknown*>(c.data.p)->Release();
        break;
    }
    c.data.p = nullptr;
    c.length = 0;
  }
  std::free(v->cells);
  v->cells = nullptr;
  v->count = 0;
  v->capacity = 0;
  v->type = xdo::XDO_VT_EMPTY;
  // Other flag bits are left as they are.
  v->flags &= ~xdo::XDO_VALUE_FLAG0;
}

namespace {

// The one cell of `v` when it holds exactly one of `kind`; otherwise empties it (an empty record
// keeps its cell array) and gives null.
_ValueCell* soleCell(_Value* v, xdo::XDO_VALUE_TYPE kind) {
  if (!v) throw RecordError{QX_E_POINTER};
  if (v->type == kind && v->count == 1 && v->cells) return &v->cells[0];
  // An append that threw can leave a type set with no cells counted. Resetting it lets the next
  // append use another kind, and the kept array makes the setter's reserveCells call a no-op.
  if (v->count == 0)
    v->type = xdo::XDO_VT_EMPTY;
  else
    clearRecord(v);
  return nullptr;
}

}  // namespace

void setNumber(_Value* v, xdo::XDO_VALUE_TYPE kind, uint32_t bits) {
  if (_ValueCell* c = soleCell(v, kind)) {
    c->data.u32 = bits;
    return;
  }
  reserveCells(v, 1);
  appendNumber(v, kind, bits);
}

void setNarrow(_Value* v, const std::string& text) {
  if (_ValueCell* c = soleCell(v, xdo::XDO_VT_ASTRING)) {
    auto* s = static_cast<char*>(c->data.p);
    const size_t n = std::strlen(text.c_str());
    // The array's real size is not stored, so the old text's length stands in as a lower bound.
    // After "abcdef", "xyz" is written in place; a following "abcd" is then measured against 3
    // characters and gets a new array.
    if (s && std::strlen(s) >= n) {  // the old text's array holds the new one and its zero
      std::memcpy(s, text.c_str(), n);
      s[n] = 0;
      return;
    }
    clearRecord(v);
  }
  reserveCells(v, 1);
  appendNarrow(v, text);
}

void setBinary(_Value* v, const std::string& bytes) {
  if (_ValueCell* c = soleCell(v, xdo::XDO_VT_BINARY)) {
    // Only an equal size is reused, so c->length stays correct without being rewritten.
    if (c->data.p && c->length == bytes.size() && !bytes.empty()) {
      std::memcpy(c->data.p, bytes.data(), bytes.size());
      return;
    }
    clearRecord(v);
  }
  reserveCells(v, 1);
  appendBinary(v, bytes);
}

bool holdsNamed(const _Value* v, const std::vector<std::wstring>& names) {
  if (!v || v->type != xdo::XDO_VT_NAMEDVALUE || v->count != names.size() || !v->cells)
    return false;
  for (uint32_t i = 0; i < v->count; ++i) {
    const auto* nv = static_cast<const _NamedValue*>(v->cells[i].data.p);
    // The comparison is exact and case-sensitive, and a narrow name fails even if it spells the
    // same text.
    if (!nv || !nv->value || nv->typeInstance || nv->nameKind != xdo::XDO_NAME_WIDE || !nv->name ||
        std::wcscmp(static_cast<const wchar_t*>(nv->name), names[i].c_str()) != 0)
      return false;
  }
  return true;
}

bool integerOf(const _Value* v, uint32_t index, int64_t* out) {
  if (!v || index >= v->count || !v->cells) return false;
  const _ValueCell& c = v->cells[index];
  // The kind decides how the low bits are cut and signed: bits 0xFF read as 255 for UCHAR but -1
  // for CHAR, and 0xFFFFFFFF as 4294967295 for ULONG but -1 for LONG.
  switch (v->type) {
    case xdo::XDO_VT_BOOL:
    case xdo::XDO_VT_UCHAR:
      *out = static_cast<uint8_t>(c.data.u32);
      return true;
    case xdo::XDO_VT_CHAR:
      *out = static_cast<int8_t>(c.data.u32);
      return true;
    case xdo::XDO_VT_SHORT:
      *out = static_cast<int16_t>(c.data.u32);
      return true;
    case xdo::XDO_VT_USHORT:
      *out = static_cast<uint16_t>(c.data.u32);
      return true;
    case xdo::XDO_VT_LONG:
      *out = c.data.i32;
      return true;
    case xdo::XDO_VT_ULONG:
      *out = c.data.u32;
      return true;
    default:
      return false;
  }
}

bool nameOf(const _NamedValue* nv, std::wstring* out) {
  if (!nv || !nv->name) return false;
  if (nv->nameKind == xdo::XDO_NAME_WIDE) {
    *out = static_cast<const wchar_t*>(nv->name);
    return true;
  }
  if (nv->nameKind == xdo::XDO_NAME_NARROW) {
    const char* s = static_cast<const char*>(nv->name);
    out->assign(s, s + std::strlen(s));
    return true;
  }
  return false;
}

// A string cell with a null pointer gives an empty text and true, so false means no such cell or
// not a string.
bool textOf(const _Value* v, uint32_t index, std::string* out) {
  if (!v || index >= v->count || !v->cells) return false;
  const void* p = v->cells[index].data.p;
  if (v->type == xdo::XDO_VT_ASTRING) {
    *out = p ? static_cast<const char*>(p) : "";
    return true;
  }
  if (v->type == xdo::XDO_VT_WSTRING) {
    const wchar_t* w = p ? static_cast<const wchar_t*>(p) : L"";
    *out = qx::encode(w, std::wcslen(w), nullptr);
    return true;
  }
  return false;
}

bool wideTextOf(const _Value* v, uint32_t index, std::wstring* out) {
  if (!v || index >= v->count || !v->cells) return false;
  const void* p = v->cells[index].data.p;
  if (v->type == xdo::XDO_VT_WSTRING) {
    *out = p ? static_cast<const wchar_t*>(p) : L"";
    return true;
  }
  if (v->type == xdo::XDO_VT_ASTRING) {
    const char* s = p ? static_cast<const char*>(p) : "";
    *out = qx::decode(s, std::strlen(s), nullptr);
    return true;
  }
  return false;
}

}  // namespace qx::metadata
