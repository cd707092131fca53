// xdo::Value: construction, destruction and the accessors of record cells. What a cell owns,
// and adding, appending, copying and releasing cells, are in value_cells.cpp.
#include "xdo/value.h"

#include <cstdlib>
#include <cstring>

#include "records.h"
#include "xdo/bookmark.h"
#include "xdo/namedvalue.h"

namespace xdo {

// ---- construction ----

Value::Value() : m_lock("xdo::Value::m_lock") {
  initialize();
}

// Leaves the value empty and looking at its own record, m_data; attach() can later point m_pData
// elsewhere.
void Value::initialize() {
  std::memset(&m_data, 0, sizeof(m_data));
  m_data.type = XDO_VT_EMPTY;
  m_pData = &m_data;
  m_pValueAccessor = nullptr;
  m_pErrorAccessor = nullptr;
  m_pBookmarkAccessor = nullptr;
  // Relaxed order is enough because no other thread can see an object still under construction.
  for (auto& slot : m_namedValues) slot.store(nullptr, std::memory_order_relaxed);
  m_hasNamedValues = 0;
}

// Delegating to Value() gives the add calls a valid empty record. It also means the destructor
// runs if the body throws, since the object then counts as constructed.
Value::Value(bool v) : Value() {
  uint8_t b = v ? 1 : 0;
  addPrimitive(&b, XDO_VT_BOOL, 0);
}
Value::Value(char v) : Value() {
  addPrimitive(&v, XDO_VT_CHAR, 0);
}
Value::Value(unsigned char v) : Value() {
  addPrimitive(&v, XDO_VT_UCHAR, 0);
}
Value::Value(short v) : Value() {
  addPrimitive(&v, XDO_VT_SHORT, 0);
}
Value::Value(unsigned short v) : Value() {
  addPrimitive(&v, XDO_VT_USHORT, 0);
}
Value::Value(int v) : Value() {
  int32_t x = v;
  addPrimitive(&x, XDO_VT_LONG, 0);
}
Value::Value(long v) : Value() {
  // XDO_VT_LONG cells hold 32 bits, so where long has 64 the upper half is dropped: 4294967297 is
  // stored as 1.
  int32_t x = static_cast<int32_t>(v);
  addPrimitive(&x, XDO_VT_LONG, 0);
}
Value::Value(unsigned int v) : Value() {
  uint32_t x = v;
  addPrimitive(&x, XDO_VT_ULONG, 0);
}
Value::Value(unsigned long v) : Value() {
  uint32_t x = static_cast<uint32_t>(v);
  addPrimitive(&x, XDO_VT_ULONG, 0);
}
Value::Value(float v) : Value() {
  addPrimitive(&v, XDO_VT_FLOAT, 0);
}
Value::Value(double v) : Value() {
  addPrimitive(&v, XDO_VT_DOUBLE, 0);
}
Value::Value(const char* text, int length) : Value() {
  addPrimitive(text, XDO_VT_ASTRING, length);
}
Value::Value(const wchar_t* text, int length) : Value() {
  addPrimitive(text, XDO_VT_WSTRING, length);
}
Value::Value(const NamedValue& v) : Value() {
  // addObject() stores a deep copy, so the argument may be changed or destroyed afterwards.
  addObject(v.getRecord(), XDO_VT_NAMEDVALUE);
}
Value::Value(const Bookmark& v) : Value() {
  addObject(v.getRecord(), XDO_VT_BOOKMARK);
}
Value::Value(const XdoError& v) : Value() {
  addObject(v.getRecord(), XDO_VT_XDOERROR);
}
Value::Value(const Value& other) : Value() {
  copy(other);
}
Value::Value(_Value* record) : Value() {
  // Borrows the record without copying it; the caller must keep it alive while this value uses it.
  attach(record);
}
Value::Value(const _Value* record) : Value() {
  attach(record);
}
Value::Value(IQXUnknown* p) : Value() {
  // The cell takes its own reference through AddRef; the caller keeps the one it had. A null
  // pointer is stored as a null cell.
  addInterface(p, XDO_VT_UNKNOWN);
}
Value::Value(INavigate* p) : Value() {
  addInterface(p, XDO_VT_NAVIGATE);
}
Value::Value(IDataSet* p) : Value() {
  addInterface(p, XDO_VT_DATASET);
}
Value::Value(IDataItem* p) : Value() {
  addInterface(p, XDO_VT_DATAITEM);
}
Value::Value(ICursor* p) : Value() {
  addInterface(p, XDO_VT_CURSOR);
}
Value::Value(INamedValues* p) : Value() {
  addInterface(p, XDO_VT_NAMEDVALUES);
}
Value::Value(ICreateFilter* p) : Value() {
  addInterface(p, XDO_VT_CREATEFILTER);
}
Value::Value(IApplyFilter* p) : Value() {
  addInterface(p, XDO_VT_APPLYFILTER);
}
Value::Value(IFilter* p) : Value() {
  addInterface(p, XDO_VT_FILTER);
}
Value::Value(IStream* p) : Value() {
  addInterface(p, XDO_VT_STREAM);
}
Value::Value(IType* p) : Value() {
  addInterface(p, XDO_VT_TYPE);
}
Value::Value(ITypeInstance* p) : Value() {
  addInterface(p, XDO_VT_TYPEINSTANCE);
}

Value::~Value() {
  m_pData = &m_data;  // an attached record is never touched by destruction
  clear();
  deleteArrays();
  finalize();
}

void Value::attach(_Value* record) {
  // Null switches back to the value's own record, whose cells were left alone in the meantime.
  m_pData = record ? record : &m_data;
}

// Frees the cell array but not what the cells own, so clear() has to run first, as it does in the
// destructor.
void Value::deleteArrays() {
  if (m_pData->cells) std::free(m_pData->cells);
  m_pData->cells = nullptr;
  m_pData->capacity = 0;
  delete m_pValueAccessor;
  delete m_pErrorAccessor;
  delete m_pBookmarkAccessor;
  m_pValueAccessor = nullptr;
  m_pErrorAccessor = nullptr;
  m_pBookmarkAccessor = nullptr;
  // The flag spares the walk over the slots when no named value accessor was ever made.
  if (m_hasNamedValues) {
    for (auto& slot : m_namedValues) delete slot.exchange(nullptr);
    for (NamedValue*& accessor : m_moreNamedValues) {
      delete accessor;
      accessor = nullptr;
    }
  }
}

// ---- accessors ----

Value& Value::getValue(unsigned index) {
  const _ValueCell& cell = cellOf(index, XDO_VT_VALUE);
  // Made on first use; building it in the constructor would recurse without end. The one accessor
  // serves all indexes, so a reference from getValue(0) looks at cell 1 after getValue(1).
  if (!m_pValueAccessor) m_pValueAccessor = new Value();
  m_pValueAccessor->attach(static_cast<_Value*>(cell.data.p));
  return *m_pValueAccessor;
}

XdoError& Value::getXdoError(unsigned index) {
  const _ValueCell& cell = cellOf(index, XDO_VT_XDOERROR);
  if (!m_pErrorAccessor) m_pErrorAccessor = new XdoError();
  // The accessor works on the cell's own record, not on a copy, and is moved by the next call.
  m_pErrorAccessor->attach(static_cast<_XdoError*>(cell.data.p));
  return *m_pErrorAccessor;
}

Bookmark& Value::getBookmark(unsigned index) {
  const _ValueCell& cell = cellOf(index, XDO_VT_BOOKMARK);
  if (!m_pBookmarkAccessor) m_pBookmarkAccessor = new Bookmark();
  m_pBookmarkAccessor->attach(static_cast<const _Bookmark*>(cell.data.p));
  return *m_pBookmarkAccessor;
}

// Unlike the other accessors, this one is kept per index, so references to two different columns
// can be held at the same time.
NamedValue& Value::getNamedValue(unsigned index) {
  const _ValueCell& cell = cellOf(index, XDO_VT_NAMEDVALUE);
  NamedValue* accessor;
  if (index < kNamedValueSlots) {
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished object, and needs no lock.
    accessor = m_namedValues[index].load(std::memory_order_acquire);
    if (!accessor) {
      qx::sync::Guard guard(m_lock);
      // Looked up again under the lock, as another thread may have made the accessor since the
      // first check.
      accessor = m_namedValues[index].load(std::memory_order_relaxed);
      if (!accessor) {
        m_hasNamedValues = 1;
        accessor = new NamedValue();
        m_namedValues[index].store(accessor, std::memory_order_release);
      }
    }
  } else {
    // The lock covers the lookup too, because growing the vector can move its storage.
    qx::sync::Guard guard(m_lock);
    const size_t slot = index - kNamedValueSlots;
    // Growing moves only the pointers, so accessors already handed out stay where they are. Index
    // kNamedValueSlots + 2 needs size 3, and skipped slots stay null until used.
    if (m_moreNamedValues.size() <= slot) m_moreNamedValues.resize(slot + 1, nullptr);
    accessor = m_moreNamedValues[slot];
    if (!accessor) {
      m_hasNamedValues = 1;
      accessor = new NamedValue();
      m_moreNamedValues[slot] = accessor;
    }
  }
  // Attached on each call, since the cell may hold a different record than when the accessor was
  // made.
  accessor->attach(static_cast<_NamedValue*>(cell.data.p));
  return *accessor;
}

}  // namespace xdo
