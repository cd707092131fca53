// xdo::Value's cells: what a cell of each kind owns, and adding, appending, copying and
// releasing them. Construction and the accessors are in value.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "qx/exception.h"
#include "records.h"
#include "xdo/bookmark.h"
#include "xdo/namedvalue.h"
#include "xdo/value.h"

namespace xdo {
namespace {

// The interface type a reference of `kind` is stored as: returns use(std::type_identity<I>{})
// for that type I, or null for a kind that holds no reference.
template <typename Result, typename Use>
Result forInterfaceOf(int32_t kind, const Use& use) {
  switch (kind) {
    case XDO_VT_UNKNOWN:
      return use(std::type_identity<IQXUnknown>{});
    case XDO_VT_NAVIGATE:
      return use(std::type_identity<INavigate>{});
    case XDO_VT_DATASET:
      return use(std::type_identity<IDataSet>{});
    case XDO_VT_DATAITEM:
      return use(std::type_identity<IDataItem>{});
    case XDO_VT_CURSOR:
      return use(std::type_identity<ICursor>{});
    case XDO_VT_NAMEDVALUES:
      return use(std::type_identity<INamedValues>{});
    case XDO_VT_CREATEFILTER:
      return use(std::type_identity<ICreateFilter>{});
    case XDO_VT_APPLYFILTER:
      return use(std::type_identity<IApplyFilter>{});
    case XDO_VT_FILTER:
      return use(std::type_identity<IFilter>{});
    case XDO_VT_STREAM:
      return use(std::type_identity<IStream>{});
    case XDO_VT_TYPE:
      return use(std::type_identity<IType>{});
    case XDO_VT_TYPEINSTANCE:
      return use(std::type_identity<ITypeInstance>{});
    default:
      return nullptr;
  }
}

// The IQXUnknown of a reference stored for `kind` (the pointer is of the kind's interface type).
IQXUnknown* unknownOf(void* p, int32_t kind) {
  return forInterfaceOf<IQXUnknown*>(kind, [p](auto type) -> IQXUnknown* {
    return static_cast<typename decltype(type)::type*>(p);
  });
}

// A generic reference as a pointer of the interface type of `kind` (checked), or null when the
// object is not of that type.
void* castToKind(IQXUnknown* p, int32_t kind) {
  return forInterfaceOf<void*>(
      kind, [p](auto type) -> void* { return dynamic_cast<typename decltype(type)::type*>(p); });
}

// A new[] copy of `text`: up to the terminator (length -1) or a prefix of `length` characters,
// the copy stopping at a terminator either way. Throws qx::Exception when the size with the
// terminator exceeds `limit` or the length is below -1.
template <typename C>
C* copyString(const C* text, int length, uint32_t limit) {
  if (length < -1) throw qx::Exception();
  size_t size;
  if (length == -1)
    size = (text ? std::char_traits<C>::length(text) : 0) + 1;
  else
    size = static_cast<size_t>(length) + 1;
  if (size > limit) throw qx::Exception();
  C* copy = new C[size];
  size_t i = 0;
  if (text)
    for (; i + 1 < size && text[i] != 0; ++i) copy[i] = text[i];
  for (; i < size; ++i) copy[i] = 0;
  return copy;
}

// Releases what `record` (if any) owns with `clear`, then the record itself.
template <typename Record>
void deleteRecord(Record* record, void (*clear)(Record*)) {
  if (!record) return;
  clear(record);
  delete record;
}

// Releases what one cell of `kind` owns and nulls the cell.
void releaseCell(_ValueCell& cell, int32_t kind) {
  void* p = cell.data.p;
  switch (kind) {
    case XDO_VT_ASTRING:
      delete[] static_cast<char*>(p);
      break;
    case XDO_VT_WSTRING:
      delete[] static_cast<wchar_t*>(p);
      break;
    case XDO_VT_VALUE:
      deleteRecord(static_cast<_Value*>(p), detail::clearValueRecord);
      break;
    case XDO_VT_XDOERROR:
      delete static_cast<_XdoError*>(p);
      break;
    case XDO_VT_BOOKMARK:
      deleteRecord(static_cast<_Bookmark*>(p), detail::clearBookmarkRecord);
      break;
    case XDO_VT_NAMEDVALUE:
      if (p) {
        auto* named = static_cast<_NamedValue*>(p);
        detail::clearNamedValueRecord(named);
        _Value* value = named->value;
        delete named;
        delete value;
      }
      break;
    case XDO_VT_BINARY:
      delete[] static_cast<uint8_t*>(p);
      cell.length = 0;
      break;
    default:
      if (isInterfaceKind(kind) && p) unknownOf(p, kind)->Release();
      return;  // scalars own nothing; their word is left as it was
  }
  cell.data.p = nullptr;
}

// Runs `step` for a cell being made; when it throws, releases what the cell owns and passes the
// exception on, so that a cell that never reaches the array leaks nothing.
template <typename Step>
void releasingOnFailure(_ValueCell& cell, int32_t kind, const Step& step) {
  try {
    step();
  } catch (...) {
    releaseCell(cell, kind);
    throw;
  }
}

// A cell of `kind` owning `record` (new), filled by `fill(record)`; when filling throws, what the
// cell owns is released and the exception passed on.
template <typename Record, typename Fill>
_ValueCell ownedCell(int32_t kind, Record* record, const Fill& fill) {
  _ValueCell cell{};
  cell.data.p = record;
  releasingOnFailure(cell, kind, [&] { fill(record); });
  return cell;
}

// The body of clear: releases the cells in use and the cell array.
void releaseArray(_Value* record) {
  if (record->cells) {
    for (uint32_t i = 0; i < record->count && i < record->capacity; ++i)
      releaseCell(record->cells[i], record->type);
    std::free(record->cells);
  }
  record->cells = nullptr;
  record->count = 0;
  record->capacity = 0;
}

}  // namespace

namespace detail {

void clearValueRecord(_Value* record) {
  releaseArray(record);
  record->type = XDO_VT_EMPTY;
  record->flags &= ~XDO_VALUE_FLAG0;
}

}  // namespace detail

// ---- adding cells ----

void Value::preAdd(XDO_VALUE_TYPE kind) {
  const bool wasEmpty = m_pData->type == XDO_VT_EMPTY;
  if (wasEmpty)
    m_pData->type = kind;
  else if (m_pData->type != kind)
    throw XdoError(XDO_E_TYPEMISMATCH);
  if (m_pData->count >= m_pData->capacity) {
    try {
      increaseArray();
    } catch (...) {
      if (wasEmpty && m_pData->count == 0) m_pData->type = XDO_VT_EMPTY;
      throw;
    }
  }
}

void Value::increaseArray() {
  const uint32_t capacity = m_pData->capacity;
  if (capacity > UINT32_MAX - kValueGrowBy) throw XdoError(XDO_E_OUTOFMEMORY);
  auto* cells = static_cast<_ValueCell*>(std::calloc(capacity + kValueGrowBy, sizeof(_ValueCell)));
  if (!cells) throw XdoError(XDO_E_OUTOFMEMORY);
  if (m_pData->cells) {
    std::memcpy(cells, m_pData->cells, capacity * sizeof(_ValueCell));
    std::free(m_pData->cells);
  }
  m_pData->cells = cells;
  m_pData->capacity = capacity + kValueGrowBy;
}

namespace {

// The cell of the number `data` of number kind `kind`: narrow kinds widened to 32 bits.
_ValueCell numberCell(const void* data, XDO_VALUE_TYPE kind) {
  if (!data) throw qx::Exception();
  _ValueCell cell{};
  if (kind == XDO_VT_BOOL || kind == XDO_VT_CHAR || kind == XDO_VT_UCHAR) {
    uint8_t v;
    std::memcpy(&v, data, sizeof(v));
    cell.data.u32 = v;
  } else if (kind == XDO_VT_SHORT || kind == XDO_VT_USHORT) {
    uint16_t v;
    std::memcpy(&v, data, sizeof(v));
    cell.data.u32 = v;
  } else if (kind == XDO_VT_DOUBLE) {
    std::memcpy(&cell.data.d, data, sizeof(double));
  } else {
    std::memcpy(&cell.data.u32, data, sizeof(uint32_t));
  }
  return cell;
}

}  // namespace

void Value::setNumber(const void* data, XDO_VALUE_TYPE kind) {
  if (!isNumberKind(kind)) throw XdoError(XDO_E_TYPEMISMATCH);
  if (m_pData->type == kind && m_pData->count == 1 && m_pData->cells) {
    m_pData->cells[0] = numberCell(data, kind);
    m_pData->flags &= ~XDO_VALUE_FLAG0;
    return;
  }
  clear();
  addPrimitive(data, kind, 0);
}

void Value::addPrimitive(const void* data, XDO_VALUE_TYPE kind, int length) {
  if (!isPrimitiveKind(kind)) throw XdoError(XDO_E_TYPEMISMATCH);
  if (m_pData->type != XDO_VT_EMPTY && m_pData->type != kind) throw XdoError(XDO_E_TYPEMISMATCH);
  _ValueCell cell{};
  switch (kind) {
    case XDO_VT_ASTRING:
      cell.data.p = copyString(static_cast<const char*>(data), length, kMaxAStringSize);
      break;
    case XDO_VT_WSTRING:
      cell.data.p = copyString(static_cast<const wchar_t*>(data), length, kMaxWStringSize);
      break;
    case XDO_VT_BINARY: {
      if (length < 0 || static_cast<uint32_t>(length) > kMaxBinarySize) throw qx::Exception();
      auto* block = new uint8_t[length]();
      if (data && length > 0) std::memcpy(block, data, length);
      cell.data.p = block;
      cell.length = static_cast<uint32_t>(length);
      break;
    }
    default:
      cell = numberCell(data, kind);
      break;
  }
  releasingOnFailure(cell, kind, [&] { preAdd(kind); });
  m_pData->cells[m_pData->count++] = cell;
}

void Value::addInterface(void* reference, XDO_VALUE_TYPE kind) {
  if (!isInterfaceKind(kind)) throw XdoError(XDO_E_TYPEMISMATCH);
  preAdd(kind);
  _ValueCell& cell = m_pData->cells[m_pData->count];
  std::memset(&cell, 0, sizeof(cell));
  cell.data.p = reference;
  if (reference) unknownOf(reference, kind)->AddRef();
  ++m_pData->count;
}

void Value::addInterface(IQXUnknown* reference, const _GUID& iid) {
  const XDO_VALUE_TYPE kind = kindOfInterface(iid);
  if (kind == XDO_VT_EMPTY) return;
  void* typed = nullptr;
  if (reference) {
    typed = castToKind(reference, kind);
    if (!typed) throw XdoError(XDO_E_TYPEMISMATCH);
  }
  addInterface(typed, kind);
}

void Value::addObject(STRUCT_PTR record, XDO_VALUE_TYPE kind) {
  if (!isRecordKind(kind)) throw XdoError(XDO_E_TYPEMISMATCH);
  if (m_pData->type != XDO_VT_EMPTY && m_pData->type != kind) throw XdoError(XDO_E_TYPEMISMATCH);
  // The copy is made first and stored only when the cell is ready; a null record copies as an
  // empty one.
  _ValueCell cell{};
  switch (kind) {
    case XDO_VT_VALUE:
      cell = ownedCell(kind, new _Value{}, [&](_Value* copy) {
        Value target(copy);
        if (record) target.append(Value(static_cast<const _Value*>(record)));
      });
      break;
    case XDO_VT_XDOERROR:
      cell = ownedCell(kind, new _XdoError{}, [&](_XdoError* copy) {
        if (record) *copy = *static_cast<const _XdoError*>(record);
      });
      break;
    case XDO_VT_BOOKMARK:
      cell = ownedCell(kind, new _Bookmark{}, [&](_Bookmark* copy) {
        copy->kind = BMK_NONE;
        Bookmark target(copy);
        if (record) target.copy(Bookmark(static_cast<const _Bookmark*>(record)));
      });
      break;
    case XDO_VT_NAMEDVALUE:
      cell = ownedCell(kind, new _NamedValue{}, [&](_NamedValue* copy) {
        copy->value = new _Value{};
        if (!record) return;
        NamedValue target;
        target.attach(copy);
        NamedValue source;
        source.attach(const_cast<_NamedValue*>(static_cast<const _NamedValue*>(record)));
        target.copy(source);
      });
      break;
    default:
      break;
  }
  releasingOnFailure(cell, kind, [&] { preAdd(kind); });
  m_pData->cells[m_pData->count++] = cell;
}

void Value::append(const Value& other) {
  const _Value* source = other.m_pData;
  const int32_t kind = source->type;
  if (kind == XDO_VT_EMPTY) return;
  if (kind == XDO_VT_NULL) {
    clear();
    m_pData->type = XDO_VT_NULL;
    return;
  }
  if (kind < 0 || kind >= XDO_VT_LIMIT) throw XdoError(XDO_E_WRONGTYPE);
  const auto type = static_cast<XDO_VALUE_TYPE>(kind);
  // Taken once: appending a value to itself copies the cells it had.
  const uint32_t count = source->cells ? source->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Re-read each time: the source may be this value, whose array moves as it grows.
    const _ValueCell cell = source->cells[i];
    if (kind == XDO_VT_ASTRING || kind == XDO_VT_WSTRING) {
      addPrimitive(cell.data.p, type, -1);
    } else if (kind == XDO_VT_BINARY) {
      addPrimitive(cell.data.p, type, static_cast<int>(std::min<uint32_t>(cell.length, INT32_MAX)));
    } else if (kind == XDO_VT_BOOL || kind == XDO_VT_CHAR || kind == XDO_VT_UCHAR) {
      const auto v = static_cast<uint8_t>(cell.data.u32);
      addPrimitive(&v, type, 0);
    } else if (kind == XDO_VT_SHORT || kind == XDO_VT_USHORT) {
      const auto v = static_cast<uint16_t>(cell.data.u32);
      addPrimitive(&v, type, 0);
    } else if (isPrimitiveKind(kind)) {
      addPrimitive(&cell.data, type, 0);  // 32-bit words and the double, read whole
    } else if (isRecordKind(kind)) {
      addObject(cell.data.p, type);
    } else {
      addInterface(cell.data.p, type);
    }
  }
}

void Value::copy(const Value& other) {
  // Numbers own nothing: their cells are copied into the array this value has when it is large
  // enough (a row's column copied into a column of the same kind, the usual case).
  const _Value* source = other.m_pData;
  if (source != m_pData && isNumberKind(source->type) && m_pData->type == source->type &&
      source->count > 0 && source->cells && m_pData->cells && m_pData->capacity >= source->count) {
    std::memcpy(m_pData->cells, source->cells, source->count * sizeof(_ValueCell));
    m_pData->count = source->count;
    m_pData->flags &= ~XDO_VALUE_FLAG0;
    return;
  }
  // Built aside first: `other` may be this value or a record inside it.
  Value built;
  built.append(other);
  clear();
  m_pData->type = built.m_data.type;
  m_pData->count = built.m_data.count;
  m_pData->capacity = built.m_data.capacity;
  m_pData->cells = built.m_data.cells;
  built.m_data.type = XDO_VT_EMPTY;
  built.m_data.count = 0;
  built.m_data.capacity = 0;
  built.m_data.cells = nullptr;
}

Value& Value::operator=(const Value& other) {
  copy(other);
  return *this;
}

void Value::clear() {
  clearArrayMembers();
  m_pData->type = XDO_VT_EMPTY;
  m_pData->flags &= ~XDO_VALUE_FLAG0;
}

void Value::clearArrayMembers() {
  releaseArray(m_pData);
}

}  // namespace xdo
