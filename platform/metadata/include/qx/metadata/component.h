// The metadata manager component "Corvane.MetaDataMgr": dictionary tables read and written
// through the xdo interfaces (xdo/interfaces.h).
//
// What callers can rely on:
//   - IMetaDataMgr::GetOpenDataSet gives an opener; all openers and data sets of one component
//     object share one open file per table file.
//   - IOpenDataSet::Open takes the named values "DdfPath", "TableName", "Version", "Create",
//     "Migrate" (matched by name; "Migrate" is accepted and has no effect). 0 and one
//     XDO_VT_DATASET cell; QX_E_NOTFOUND for a missing table without "Create";
//     kStatusBadFile for a file that is not a sound table file of that table and generation;
//     QX_E_INVALIDARG for missing or malformed parameters or an unknown table name. Creating
//     X$File also creates X$Field and X$Index and enters the dictionary's 13 tables with their
//     columns as system rows (Xf$Flags 16).
//   - IDataSet::Fetch from BMK_BOF (or BMK_DATA of a row), then with a null position: 0 and one
//     XDO_VT_DATAITEM per row; 0x00700001 after the last row. Forward only.
//   - IDataSet::NewItem: a row of default values (0, empty texts and blocks, an empty stream)
//     whose identifier column holds the next free identifier and, in a child data set, whose
//     parent column holds the parent row's identifier. GetCount: the number of rows.
//   - IDataItem::GetValues / SetValues (by position, names checked when given); Insert refuses
//     a duplicate key with QX_E_FAIL and an XDO_VT_XDOERROR of application error 5, storing
//     nothing; a value that does not fit its column gives QX_E_INVALIDARG (application error 0).
//   - IDataItem::OpenChild "@@X$Field" (of an X$File row), "@@X$Index" (of an X$Field row),
//     "@@X$Rights" (of an X$User row).
//   - IPropertySet (QueryInterface on a data set): property 6, the dictionary's security flag,
//     read as one XDO_VT_ULONG (0/1) and set from a bool or integer. Property 7, set with any
//     value: commits every table written through this component object and gives the first
//     failure (a table made by the component is written in one transaction until then; see
//     store.h). A writer sets it and checks the status before it lets anyone read what it wrote.
//   - Properties of the table file behind a data set (the whole file, also for a child data set),
//     read only: 8, the file's owner, group and permission bits (three XDO_VT_ULONG cells), from
//     the file opened, never looked up by its name again; 9, whether the file changed since this
//     component object opened it for reading (one XDO_VT_ULONG, 0/1: its size, time of last write
//     or commit counter moved); 10, the digest of the rows it holds now, and 11, of the rows stored
//     through this component object (each one XDO_VT_BINARY cell: the rows, and two sums of a
//     64-bit digest of each row; equal cells, the same rows).
//   - Stream columns hold an xdo::IStream with Write, Read, GetSize, Rewind, Reset.
// No operation throws. Not thread-safe: one thread per component object.
#ifndef QX_METADATA_COMPONENT_H_
#define QX_METADATA_COMPONENT_H_

#include "qx/types.h"

inline constexpr const wchar_t* kMetaDataMgrProgId = L"Corvane.MetaDataMgr";
// The property of a data set that holds the dictionary's security flag.
inline constexpr uint32_t kPropertySecured = 6;
// The property that commits what was written (set only).
inline constexpr uint32_t kPropertyCommit = 7;
// Properties of the table file (read only; see above).
inline constexpr uint32_t kPropertyFileStatus = 8;
inline constexpr uint32_t kPropertyFileChanged = 9;
inline constexpr uint32_t kPropertyStoredDigest = 10;
inline constexpr uint32_t kPropertyWrittenDigest = 11;

extern "C" {
// Creates a new component object and hands out one reference for `iid` (IID_IMetaDataMgr or
// IID_IQXUnknown). QX_E_NOINTERFACE for another iid.
QXRESULT QXMetaDataMgrCreate(const _GUID& iid, void** out);
}

#endif  // QX_METADATA_COMPONENT_H_
