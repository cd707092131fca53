// xdo::Value: the variant through which rows, column values, parameters and object references
// travel to and from the metadata component.
//
// A value is a homogeneous array: one kind (XDO_VALUE_TYPE) and zero or more cells of that kind,
// stored in a _Value record (xdo/types.h). The first add fixes the kind of an empty value; adding
// a cell of another kind throws. `clear` empties it again.
//
// Ownership: a value works on its active record: its own embedded record, or an outside record it
// was attached to (Value(_Value*), attach), which is never copied. A record owns its cell array
// and everything its cells point to (strings, byte blocks, nested records, one counted reference
// per interface cell; allocation families in xdo/types.h). Copying is deep, except for interface
// references, which are shared with one more reference. `clear` releases what the active record
// owns, so clearing an attached value empties the outside record; destruction makes the own
// record active again first and never touches an attached record.
//
// Accessors: getValue, getXdoError, getBookmark and getNamedValue return objects owned by the
// value, made once and re-attached to the asked-for cell on each call (so reading allocates
// nothing after the first read). One accessor is kept per record kind (13, 14, 15): asking for a
// bookmark after a nested value does not invalidate the nested-value accessor. Named-value
// accessors are kept one per cell index, for every index (ten fixed slots, then a growing list).
// An accessor shows the record in its cell until the cell is released (clear, copy, destruction).
//
// Errors: thrown as xdo::XdoError by value (XDO_E_TYPEMISMATCH, XDO_E_WRONGTYPE, XDO_E_BADINDEX,
// XDO_E_OUTOFMEMORY); over-long strings and byte blocks throw qx::Exception. A failing add leaves
// the value as it was.
//
// Thread-safety: one thread at a time per value; only the lazy creation of named-value accessors
// is locked (m_lock).
#ifndef XDO_VALUE_H_
#define XDO_VALUE_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "qx/unknown.h"
#include "xdo/interfaces.h"
#include "xdo/rwlock.h"
#include "xdo/types.h"
#include "xdo/xdoerror.h"

namespace xdo {

class Bookmark;
class NamedValue;

// A pointer to one of the records _Value, _XdoError, _Bookmark, _NamedValue.
typedef const void* STRUCT_PTR;

// Narrow strings keep at most 4095 characters, wide strings 16383, byte blocks 4096 bytes.
inline constexpr uint32_t kMaxAStringSize = 4096;   // characters including the terminator
inline constexpr uint32_t kMaxWStringSize = 16384;  // characters including the terminator
inline constexpr uint32_t kMaxBinarySize = 4096;    // bytes
// Cells added to the array each time it is full.
inline constexpr uint32_t kValueGrowBy = 10;
// Named-value accessors kept in fixed slots; higher indexes use a growing list.
inline constexpr unsigned kNamedValueSlots = 10;

// The kind that holds references of interface T.
template <typename T>
struct InterfaceKind;
template <>
struct InterfaceKind<IQXUnknown> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_UNKNOWN;
};
template <>
struct InterfaceKind<INavigate> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_NAVIGATE;
};
template <>
struct InterfaceKind<IDataSet> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_DATASET;
};
template <>
struct InterfaceKind<IDataItem> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_DATAITEM;
};
template <>
struct InterfaceKind<ICursor> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_CURSOR;
};
template <>
struct InterfaceKind<INamedValues> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_NAMEDVALUES;
};
template <>
struct InterfaceKind<ICreateFilter> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_CREATEFILTER;
};
template <>
struct InterfaceKind<IApplyFilter> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_APPLYFILTER;
};
template <>
struct InterfaceKind<IFilter> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_FILTER;
};
template <>
struct InterfaceKind<IStream> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_STREAM;
};
template <>
struct InterfaceKind<IType> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_TYPE;
};
template <>
struct InterfaceKind<ITypeInstance> {
  static constexpr XDO_VALUE_TYPE value = XDO_VT_TYPEINSTANCE;
};

class Value {
 public:
  Value();
  explicit Value(bool v);
  explicit Value(char v);
  explicit Value(unsigned char v);
  explicit Value(short v);
  explicit Value(unsigned short v);
  explicit Value(int v);
  // Kind XDO_VT_LONG: the low 32 bits where long is wider.
  explicit Value(long v);
  explicit Value(unsigned int v);
  // Kind XDO_VT_ULONG: the low 32 bits where unsigned long is wider.
  explicit Value(unsigned long v);
  explicit Value(float v);
  explicit Value(double v);
  // One string cell; length -1 means up to the terminator, otherwise a prefix of that many
  // characters (the copy still stops at a terminator).
  explicit Value(const char* text, int length = -1);
  explicit Value(const wchar_t* text, int length = -1);
  explicit Value(const NamedValue& v);  // one XDO_VT_NAMEDVALUE cell (deep copy)
  explicit Value(const Bookmark& v);    // one XDO_VT_BOOKMARK cell
  explicit Value(const XdoError& v);    // one XDO_VT_XDOERROR cell
  Value(const Value& other);            // deep copy
  // Attach: `record` becomes the active record; not copied, not owned. Null keeps the own record.
  explicit Value(_Value* record);
  explicit Value(const _Value* record);
  // One interface cell holding one more reference (a null reference is a null cell).
  explicit Value(IQXUnknown* p);
  explicit Value(INavigate* p);
  explicit Value(IDataSet* p);
  explicit Value(IDataItem* p);
  explicit Value(ICursor* p);
  explicit Value(INamedValues* p);
  explicit Value(ICreateFilter* p);
  explicit Value(IApplyFilter* p);
  explicit Value(IFilter* p);
  explicit Value(IStream* p);
  explicit Value(IType* p);
  explicit Value(ITypeInstance* p);
  virtual ~Value();

  // clear, then append of `other`.
  Value& operator=(const Value& other);
  void copy(const Value& other);

  // Makes `record` the active record without copying it (null: the own record again).
  void attach(_Value* record);
  void attach(const _Value* record) { attach(const_cast<_Value*>(record)); }
  void detach() { m_pData = &m_data; }
  bool isAttached() const { return m_pData != &m_data; }

  // The active record, to hand to a component operation.
  _Value* getRecord() { return m_pData; }
  const _Value* getRecord() const { return m_pData; }
  XDO_VALUE_TYPE getType() const { return m_pData->type; }
  unsigned getCount() const { return m_pData->count; }
  bool isNull() const { return m_pData->type == XDO_VT_NULL; }

  // Appends one primitive cell (kinds 2 to 12 and 29). `data` points at the scalar, or is the
  // string or the byte block; `length` is the character count (-1: to the terminator) for kinds
  // 11 and 12 and the byte count for 29. A null string is taken as empty.
  // Throws XDO_E_TYPEMISMATCH for another kind than the value's or a non-primitive kind, and
  // qx::Exception for a string or block over its limit or a negative length.
  void addPrimitive(const void* data, XDO_VALUE_TYPE kind, int length);
  // Makes this value the one number `data` of `kind` (kinds 2 to 10), as clear and addPrimitive
  // would; a value that holds one number of that kind takes it in its cell, keeping its array.
  // Throws XDO_E_TYPEMISMATCH for another kind.
  void setNumber(const void* data, XDO_VALUE_TYPE kind);
  // Appends one interface cell (kinds 17 to 28); `reference` must point to the kind's interface
  // type. Takes one reference; null is stored as a null cell.
  void addInterface(void* reference, XDO_VALUE_TYPE kind);
  // Appends `reference` with the kind of interface `iid`; an id of no xdo interface appends
  // nothing. Throws XDO_E_TYPEMISMATCH when the object is not of that interface type.
  void addInterface(IQXUnknown* reference, const _GUID& iid);
  // Appends a deep copy of a record of kind 13 (_Value), 14 (_XdoError), 15 (_Bookmark) or
  // 16 (_NamedValue).
  void addObject(STRUCT_PTR record, XDO_VALUE_TYPE kind);
  // Appends all cells of `other` in index order. Appending a null value makes this value null;
  // an empty one changes nothing. Throws XDO_E_WRONGTYPE for a kind of 30 or more.
  void append(const Value& other);
  // Releases every cell's contents and the cell array; kind 0, count 0, flags bit 0 reset.
  void clear();

  // Accessors of record cells (see the header comment). Throw XDO_E_BADINDEX for an index not
  // below the count and XDO_E_WRONGTYPE for a value of another kind.
  Value& getValue(unsigned index);
  XdoError& getXdoError(unsigned index);
  Bookmark& getBookmark(unsigned index);
  NamedValue& getNamedValue(unsigned index);

  // Typed readers: throw XDO_E_BADINDEX for an index not below the count and XDO_E_WRONGTYPE for
  // a value of another kind.
  const _ValueCell& cellOf(unsigned index, XDO_VALUE_TYPE kind) const {
    if (index >= m_pData->count) throw XdoError(XDO_E_BADINDEX);
    if (m_pData->type != kind) throw XdoError(XDO_E_WRONGTYPE);
    return m_pData->cells[index];
  }
  bool getBool(unsigned i) const { return (cellOf(i, XDO_VT_BOOL).data.u32 & 0xFF) != 0; }
  int8_t getChar(unsigned i) const { return static_cast<int8_t>(cellOf(i, XDO_VT_CHAR).data.u32); }
  int16_t getShort(unsigned i) const {
    return static_cast<int16_t>(cellOf(i, XDO_VT_SHORT).data.u32);
  }
  int32_t getLong(unsigned i) const { return cellOf(i, XDO_VT_LONG).data.i32; }
  uint8_t getUChar(unsigned i) const {
    return static_cast<uint8_t>(cellOf(i, XDO_VT_UCHAR).data.u32);
  }
  uint16_t getUShort(unsigned i) const {
    return static_cast<uint16_t>(cellOf(i, XDO_VT_USHORT).data.u32);
  }
  uint32_t getULong(unsigned i) const { return cellOf(i, XDO_VT_ULONG).data.u32; }
  float getFloat(unsigned i) const { return cellOf(i, XDO_VT_FLOAT).data.f; }
  double getDouble(unsigned i) const { return cellOf(i, XDO_VT_DOUBLE).data.d; }
  const char* getAString(unsigned i) const {
    return static_cast<const char*>(cellOf(i, XDO_VT_ASTRING).data.p);
  }
  const wchar_t* getWString(unsigned i) const {
    return static_cast<const wchar_t*>(cellOf(i, XDO_VT_WSTRING).data.p);
  }
  // The block and, when `length` is not null, its byte count.
  const uint8_t* getBinary(unsigned i, uint32_t* length) const {
    const _ValueCell& cell = cellOf(i, XDO_VT_BINARY);
    if (length) *length = cell.length;
    return static_cast<const uint8_t*>(cell.data.p);
  }
  // The reference in an interface cell of T's kind (not AddRef'd; owned by the value).
  template <typename T>
  T* getInterface(unsigned i) const {
    return static_cast<T*>(cellOf(i, InterfaceKind<T>::value).data.p);
  }

 protected:
  void initialize();
  void finalize() {}
  void preAdd(XDO_VALUE_TYPE kind);
  void increaseArray();
  void clearArrayMembers();
  void deleteArrays();

 private:
  friend class NamedValue;

  _Value m_data;
  _Value* m_pData;
  // One accessor per record kind, each made on first use.
  Value* m_pValueAccessor;
  XdoError* m_pErrorAccessor;
  Bookmark* m_pBookmarkAccessor;
  // Named-value accessors for cells 0 to 9 (tested without the lock, made under it) and, under
  // the lock, for cells 10 and above.
  std::atomic<NamedValue*> m_namedValues[kNamedValueSlots];
  std::vector<NamedValue*> m_moreNamedValues;
  uint16_t m_hasNamedValues;
  CRWLock m_lock;
};

}  // namespace xdo

#endif  // XDO_VALUE_H_
