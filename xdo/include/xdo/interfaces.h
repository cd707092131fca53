// The interfaces of the metadata component and the other interface types that value cells hold
// (kinds 17 to 28), with their interface ids.
//
// Every interface begins with the three operations of IQXUnknown (QueryInterface, AddRef,
// Release); its own operations follow in the order declared here, which is fixed: callers and the
// component meet on these slots. Operations marked "not implemented yet" are reserved slots; an
// implementation answers them with QX_E_NOTIMPL (0x80004001) until something needs them.
//
// Conventions of every operation:
//   - the result is a QXRESULT: 0 success, negative failure, other positive codes as documented;
//   - results come back in a caller's _Value record (`result`): the operation appends its cells
//     to the record, which the caller owns and releases (xdo::Value::clear); cells are allocated
//     with the families of xdo/types.h;
//   - an interface reference handed out in a result cell or an out parameter carries one counted
//     reference owned by the caller;
//   - input records (`const _Value*`) are only read;
//   - `flags` arguments are reserved: callers pass 0, implementations ignore them.
// No operation throws: a component catches everything at its boundary and returns a code.
//
// Objects are destroyed through Release, never through an interface pointer.
#ifndef XDO_INTERFACES_H_
#define XDO_INTERFACES_H_

#include <stdint.h>

#include "qx/types.h"
#include "qx/unknown.h"
#include "xdo/types.h"

// {5A2E84F7-0405-46E3-8233-5C302EC87CC8}
inline constexpr _GUID IID_IMetaDataMgr = {
    0x5A2E84F7, 0x0405, 0x46E3, {0x82, 0x33, 0x5C, 0x30, 0x2E, 0xC8, 0x7C, 0xC8}};
// {6B47000D-B0FF-41F5-92F3-EC6515B942A9}
inline constexpr _GUID IID_XDO_IOpenDataSet = {
    0x6B47000D, 0xB0FF, 0x41F5, {0x92, 0xF3, 0xEC, 0x65, 0x15, 0xB9, 0x42, 0xA9}};
// {02439363-1A2E-486F-9041-82C6E8A9B95C}
inline constexpr _GUID IID_XDO_IDataSet = {
    0x02439363, 0x1A2E, 0x486F, {0x90, 0x41, 0x82, 0xC6, 0xE8, 0xA9, 0xB9, 0x5C}};
// {0AF5E0EF-B206-45B4-A920-BEB40F4AAF14}
inline constexpr _GUID IID_XDO_IDataItem = {
    0x0AF5E0EF, 0xB206, 0x45B4, {0xA9, 0x20, 0xBE, 0xB4, 0x0F, 0x4A, 0xAF, 0x14}};
// {3660DC0E-6104-4FDF-9C56-56F850081AA8}
inline constexpr _GUID IID_XDO_IPropertySet = {
    0x3660DC0E, 0x6104, 0x4FDF, {0x9C, 0x56, 0x56, 0xF8, 0x50, 0x08, 0x1A, 0xA8}};
// {7D62E487-6592-4961-BBCB-64BE8E84799A}
inline constexpr _GUID IID_XDO_INavigate = {
    0x7D62E487, 0x6592, 0x4961, {0xBB, 0xCB, 0x64, 0xBE, 0x8E, 0x84, 0x79, 0x9A}};
// {543D9921-0115-4A3E-9120-8944077D8337}
inline constexpr _GUID IID_XDO_ICursor = {
    0x543D9921, 0x0115, 0x4A3E, {0x91, 0x20, 0x89, 0x44, 0x07, 0x7D, 0x83, 0x37}};
// {2F85AECE-B2F1-4128-8CCE-262219F69E30}
inline constexpr _GUID IID_XDO_INamedValues = {
    0x2F85AECE, 0xB2F1, 0x4128, {0x8C, 0xCE, 0x26, 0x22, 0x19, 0xF6, 0x9E, 0x30}};
// {10CD456D-5867-42EE-AB42-A91920219F0D}
inline constexpr _GUID IID_XDO_ICreateFilter = {
    0x10CD456D, 0x5867, 0x42EE, {0xAB, 0x42, 0xA9, 0x19, 0x20, 0x21, 0x9F, 0x0D}};
// {33882E0E-2669-499F-A9BE-89855EC74F05}
inline constexpr _GUID IID_XDO_IApplyFilter = {
    0x33882E0E, 0x2669, 0x499F, {0xA9, 0xBE, 0x89, 0x85, 0x5E, 0xC7, 0x4F, 0x05}};
// {C50ADC58-DC16-4227-A700-AB5D42A494D0}
inline constexpr _GUID IID_XDO_IFilter = {
    0xC50ADC58, 0xDC16, 0x4227, {0xA7, 0x00, 0xAB, 0x5D, 0x42, 0xA4, 0x94, 0xD0}};
// {4EE62333-97CF-47C4-8F26-F887B839DD6D}
inline constexpr _GUID IID_XDO_IType = {
    0x4EE62333, 0x97CF, 0x47C4, {0x8F, 0x26, 0xF8, 0x87, 0xB8, 0x39, 0xDD, 0x6D}};
// {EB4FB4CA-AEB4-4AA9-8896-FDC60C731F0E}
inline constexpr _GUID IID_XDO_IStream = {
    0xEB4FB4CA, 0xAEB4, 0x4AA9, {0x88, 0x96, 0xFD, 0xC6, 0x0C, 0x73, 0x1F, 0x0E}};
// {5FB15948-5C72-4646-BF1F-759BCB2D4F10}
inline constexpr _GUID IID_XDO_ITypeInstance = {
    0x5FB15948, 0x5C72, 0x4646, {0xBF, 0x1F, 0x75, 0x9B, 0xCB, 0x2D, 0x4F, 0x10}};

namespace xdo {

// Interface types held by value cells only; the system calls none of their own operations.
class INavigate : public IQXUnknown {
 protected:
  ~INavigate() = default;
};
class ICursor : public IQXUnknown {
 protected:
  ~ICursor() = default;
};
class INamedValues : public IQXUnknown {
 protected:
  ~INamedValues() = default;
};
class ICreateFilter : public IQXUnknown {
 protected:
  ~ICreateFilter() = default;
};
class IApplyFilter : public IQXUnknown {
 protected:
  ~IApplyFilter() = default;
};
class IFilter : public IQXUnknown {
 protected:
  ~IFilter() = default;
};
class IType : public IQXUnknown {
 protected:
  ~IType() = default;
};

// A table opened by IOpenDataSet::Open: a forward cursor over its rows.
class IDataSet : public IQXUnknown {
 public:
  // 1. Not implemented yet: appends the number of rows as one XDO_VT_ULONG cell.
  virtual QXRESULT GetCount(_Value* result) = 0;
  // 2. Not implemented yet: appends the position of the current row as one XDO_VT_BOOKMARK cell.
  virtual QXRESULT GetPosition(_Value* result) = 0;
  // 3. Not implemented yet: makes `position` the current position without fetching.
  virtual QXRESULT Seek(const _Bookmark* position) = 0;
  // 4. Not implemented yet: appends the row at `position` as one reference of interface `iid`.
  virtual QXRESULT GetItem(const _Bookmark* position, const _GUID& iid, _Value* result) = 0;
  // 5. Not implemented yet: deletes the row at `position`.
  virtual QXRESULT DeleteItem(const _Bookmark* position) = 0;
  // 6. Fetches rows. Starting at `position` (a bookmark record such as the BMK_BOF record of
  // xdo::Bookmark::getSpecialBmk) or, when null, at the current position, moves `direction`
  // (1 forward, -1 backward) past `skip` rows, then fetches up to `count` rows in that direction,
  // appending each as one reference of interface `iid` (IID_XDO_IDataItem: XDO_VT_DATAITEM
  // cells). The last fetched row becomes the current position.
  // Returns 0 when at least one row was fetched, XDO_S_ENDOFDATA (0x00700001) when there is no
  // further row (nothing appended), negative on failure.
  // Callers read a table with Fetch(BMK_BOF record, 1, 0, 1, IID_XDO_IDataItem, result), then
  // Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, result) for each next row.
  virtual QXRESULT Fetch(const _Bookmark* position, int32_t direction, int32_t skip, uint32_t count,
                         const _GUID& iid, _Value* result) = 0;
  // 7. Not implemented yet: appends one XDO_VT_NAMEDVALUE cell per column describing the columns.
  virtual QXRESULT GetColumns(_Value* result) = 0;
  // 8. Not implemented yet: re-reads the table from its store.
  virtual QXRESULT Refresh() = 0;
  // 9. Makes a new, empty row of the table (not stored until IDataItem::Insert) and appends it as
  // one reference of interface `iid` (IID_XDO_IDataItem: one XDO_VT_DATAITEM cell).
  virtual QXRESULT NewItem(uint32_t flags, const _GUID& iid, _Value* result) = 0;

 protected:
  ~IDataSet() = default;
};

// One row of a table.
class IDataItem : public IQXUnknown {
 public:
  // 1. Not implemented yet: appends the table of this row as one reference of interface `iid`.
  virtual QXRESULT GetDataSet(const _GUID& iid, _Value* result) = 0;
  // 2. Opens the child table `name` (one XDO_VT_WSTRING cell, e.g. "X$Field") restricted to the
  // rows that belong to this row, and appends it as one reference of interface `iid`
  // (IID_XDO_IDataSet: one XDO_VT_DATASET cell). Non-zero when there is no such child.
  virtual QXRESULT OpenChild(const _Value* name, const _GUID& iid, _Value* result,
                             uint32_t flags) = 0;
  // 3. Stores this (new) row in its table. On failure returns a negative code and appends one
  // XDO_VT_XDOERROR cell to `error` whose appError gives the reason (5: the row is refused).
  virtual QXRESULT Insert(_Value* error) = 0;
  // 4. Not implemented yet: writes the changed columns of this stored row back; errors as Insert.
  virtual QXRESULT Update(_Value* error) = 0;
  // 5. Not implemented yet: deletes this row from its table; errors as Insert.
  virtual QXRESULT Delete(_Value* error) = 0;
  // 6. Not implemented yet: appends the position of this row as one XDO_VT_BOOKMARK cell.
  virtual QXRESULT GetBookmark(_Value* result) = 0;
  // 7. Fills `result` with one XDO_VT_NAMEDVALUE cell per column, in column order, each with a
  // wide name and the column's value (a stream column holds one XDO_VT_STREAM reference). What
  // `result` held is replaced; when it holds the columns of a row of the same table (an earlier
  // GetValues), their records are filled in place, so a caller reading row after row with one
  // value makes no new records. On failure `result` is left empty.
  virtual QXRESULT GetValues(_Value* result) = 0;
  // 8. Takes the column values of `values` (XDO_VT_NAMEDVALUE cells as GetValues gives them,
  // matched by position) into this row.
  virtual QXRESULT SetValues(const _Value* values) = 0;

 protected:
  ~IDataItem() = default;
};

// Properties of a data set, reached by QueryInterface(IID_XDO_IPropertySet) on it.
class IPropertySet : public IQXUnknown {
 public:
  // 1. Appends the value of property `id` (one XDO_VT_ULONG cell) to `result`. Negative when the
  // property does not exist or cannot be read.
  virtual QXRESULT GetProperty(const _Value* id, _Value* result, uint32_t flags) = 0;
  // 2. Sets property `id` to `value`.
  virtual QXRESULT SetProperty(const _Value* id, const _Value* value, uint32_t flags) = 0;

 protected:
  ~IPropertySet() = default;
};

// A byte stream held by a column (XDO_VT_STREAM cell).
class IStream : public IQXUnknown {
 public:
  // 1. Appends `length` bytes at the end of the stream.
  virtual QXRESULT Write(const void* bytes, uint32_t length) = 0;
  // 2. Copies up to `size` bytes from the read position into `buffer`, advances the read position
  // and stores the number of bytes copied in `*read` (0 at the end). `read` may be null.
  virtual QXRESULT Read(void* buffer, uint32_t size, uint32_t* read) = 0;
  // 3. Stores the number of bytes in the stream in `*size`.
  virtual QXRESULT GetSize(uint32_t* size) = 0;
  // 4. Moves the read position back to the first byte.
  virtual QXRESULT Rewind() = 0;
  // 5. Empties the stream (and rewinds it).
  virtual QXRESULT Reset() = 0;

 protected:
  ~IStream() = default;
};

// The type of one column of a row; supplies the column's name when a named value has none.
class ITypeInstance : public IQXUnknown {
 public:
  // 1. Not implemented yet: appends the column's type as one reference of interface `iid`.
  virtual QXRESULT GetType(const _GUID& iid, _Value* result) = 0;
  // 2. Not implemented yet: stores the column's size in bytes in `*size`.
  virtual QXRESULT GetSize(uint32_t* size) = 0;
  // 3. Not implemented yet: stores the column's attribute flags in `*flags`.
  virtual QXRESULT GetFlags(uint32_t* flags) = 0;
  // 4. Appends the column's name as one XDO_VT_WSTRING (or XDO_VT_ASTRING) cell to `result`.
  virtual QXRESULT GetName(_Value* result) = 0;

 protected:
  ~ITypeInstance() = default;
};

// Opens tables of a dictionary.
class IOpenDataSet : public IQXUnknown {
 public:
  // 1. Not implemented yet: appends the open parameters this opener understands, as
  // XDO_VT_NAMEDVALUE cells with their default values.
  virtual QXRESULT GetParameters(_Value* result) = 0;
  // 2. Opens a table. `parameters` holds XDO_VT_NAMEDVALUE cells: "DdfPath" (XDO_VT_WSTRING, the
  // dictionary directory), "TableName" (XDO_VT_WSTRING), "Version" (XDO_VT_LONG, generation 1 or
  // 2), "Create" (XDO_VT_BOOL, make the table when absent), "Migrate" (XDO_VT_BOOL). On success
  // returns 0 and appends the table as one reference of interface `iid` (IID_XDO_IDataSet: one
  // XDO_VT_DATASET cell); non-zero when the table is absent or cannot be made.
  virtual QXRESULT Open(const _Value* parameters, uint32_t flags, const _GUID& iid,
                        _Value* result) = 0;

 protected:
  ~IOpenDataSet() = default;
};

}  // namespace xdo

// The metadata manager component ("Corvane.MetaDataMgr"), created for IID_IMetaDataMgr.
class IMetaDataMgr : public IQXUnknown {
 public:
  // 1. Stores a new table opener in `*opener` (one reference owned by the caller).
  virtual QXRESULT GetOpenDataSet(xdo::IOpenDataSet** opener) = 0;

 protected:
  ~IMetaDataMgr() = default;
};

namespace xdo {

// The value kind that holds references of interface `iid` (17 to 28), or XDO_VT_EMPTY when `iid`
// is none of them. Ids are compared by value.
XDO_VALUE_TYPE kindOfInterface(const _GUID& iid);

}  // namespace xdo

#endif  // XDO_INTERFACES_H_
