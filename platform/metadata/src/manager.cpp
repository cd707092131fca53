// The component object and its table opener.
#include <cwchar>

#include "objects.h"
#include "qx/object.h"
#include "qx/text.h"

namespace qx::metadata {
namespace {

// The decoded arguments of Opener::Open. The have flags tell a parameter that was not given from
// one given as 0 or as empty text; create needs none, because leaving it out means the same as 0.
struct OpenParameters {
  std::wstring directory;
  std::wstring table;
  int64_t version = 0;
  int64_t create = 0;
  bool haveDirectory = false, haveTable = false, haveVersion = false;
};

// Reads an array of named values into `p`, which may be partly filled when this fails. Names are
// compared exactly, so a required one in different case counts as unknown and the call then fails
// for lack of it.
QXRESULT parseParameters(const _Value* parameters, OpenParameters* p) {
  if (!parameters || parameters->type != xdo::XDO_VT_NAMEDVALUE || !parameters->cells)
    return QX_E_INVALIDARG;
  for (uint32_t i = 0; i < parameters->count; ++i) {
    const auto* nv = static_cast<const _NamedValue*>(parameters->cells[i].data.p);
    std::wstring name;
    if (!nv || !nameOf(nv, &name)) return QX_E_INVALIDARG;
    const _Value* v = nv->value;
    if (name == L"DdfPath") {
      if (!wideTextOf(v, 0, &p->directory)) return QX_E_INVALIDARG;
      p->haveDirectory = true;
    } else if (name == L"TableName") {
      if (!wideTextOf(v, 0, &p->table)) return QX_E_INVALIDARG;
      p->haveTable = true;
    } else if (name == L"Version") {
      if (!integerOf(v, 0, &p->version)) return QX_E_INVALIDARG;
      p->haveVersion = true;
    } else if (name == L"Create") {
      if (!integerOf(v, 0, &p->create)) return QX_E_INVALIDARG;
    }
    // "Migrate" and unknown names are accepted and change nothing.
  }
  // An empty table name passes here and is refused later by tableByName; the range of the version
  // is likewise left to Open.
  if (!p->haveDirectory || !p->haveTable || !p->haveVersion || p->directory.empty())
    return QX_E_INVALIDARG;
  return QX_S_OK;
}

// The type entered in Xe$DataType for a dictionary column. The default takes the unsigned kinds,
// which include identifiers, as build has already turned those into UShort or ULong.
uint32_t dataTypeOf(ColumnKind k) {
  switch (k) {
    case ColumnKind::Long:
      return kDataTypeInteger;
    case ColumnKind::Text:
    case ColumnKind::Binary:
      return kDataTypeString;
    case ColumnKind::Stream:
      return kDataTypeBlob;
    default:
      return kDataTypeUnsigned;
  }
}

}  // namespace

// Both files must be of the same generation, since it is read from `files` alone. The first
// failure is returned at once, and rows inserted before it are not taken back here.
QXRESULT addSystemRows(TableFile& files, TableFile& fields) {
  const TableLayout& fl = files.layout();
  const TableLayout& el = fields.layout();
  const int gen = fl.generation;
  for (int t = 0; t < kTableCount; ++t) {
    const TableLayout& table = layoutOf(static_cast<Table>(t), gen);
    Row file = defaultRow(fl);
    uint32_t fileId = 0;
    // The number is needed beyond this row: each field row below stores it in Xe$File to point to
    // its table.
    QXRESULT r = files.nextFreeId(&fileId);
    if (r < 0) return r;
    file.cells[fl.columnIndex("Xf$Id")].number = fileId;
    file.cells[fl.columnIndex("Xf$Name")].bytes = std::string(table.name);
    file.cells[fl.columnIndex("Xf$Loc")].bytes = std::string(table.fileName);
    file.cells[fl.columnIndex("Xf$Flags")].number = kFileFlagSystem;
    if ((r = files.insert(&file, nullptr)) < 0) return r;
    // Columns lie back to back, so each offset is the sum of the sizes before it. For X$File the
    // offsets are 0, 2, 21 and 85 in generation 1, and 0, 4, 131 and 381 in generation 2.
    uint32_t offset = 0;
    for (const Column& c : table.columns) {
      // Xe$Dec and Xe$Flags are not set below and keep the values of defaultRow.
      Row field = defaultRow(el);
      uint32_t fieldId = 0;
      if ((r = fields.nextFreeId(&fieldId)) < 0) return r;
      field.cells[el.columnIndex("Xe$Id")].number = fieldId;
      field.cells[el.columnIndex("Xe$File")].number = fileId;
      field.cells[el.columnIndex("Xe$Name")].bytes = std::string(c.name);
      field.cells[el.columnIndex("Xe$DataType")].number = dataTypeOf(c.kind);
      field.cells[el.columnIndex("Xe$Offset")].number = offset;
      field.cells[el.columnIndex("Xe$Size")].number = c.size;
      if ((r = fields.insert(&field, nullptr)) < 0) return r;
      offset += c.size;
    }
  }
  return QX_S_OK;
}

// On success the caller owns one more reference and must release it; for an unknown interface *out
// is null.
QXRESULT Opener::QueryInterface(const _GUID& iid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  if (iid != IID_IQXUnknown && iid != IID_XDO_IOpenDataSet) return QX_E_NOINTERFACE;
  *out = static_cast<xdo::IOpenDataSet*>(this);
  addRef();
  return QX_S_OK;
}

// Checks every argument before it opens a file, so a bad call creates nothing. Files come from the
// session's cache, which all openers of one manager share.
QXRESULT Opener::Open(const _Value* parameters, uint32_t, const _GUID& iid, _Value* result) {
  return guarded([&]() -> QXRESULT {
    if (!result) return QX_E_POINTER;
    if (iid != IID_XDO_IDataSet && iid != IID_IQXUnknown) return QX_E_NOINTERFACE;
    OpenParameters p;
    QXRESULT r = parseParameters(parameters, &p);
    if (r < 0) return r;
    // The version arrives with 64 bits. The second test refuses values that change when narrowed:
    // 4294967297 would otherwise pass for 1.
    if (!validGeneration(static_cast<int>(p.version)) || p.version != static_cast<int>(p.version))
      return QX_E_INVALIDARG;
    const int gen = static_cast<int>(p.version);
    Table table;
    std::string tableName = qx::encode(p.table.data(), p.table.size(), nullptr);
    if (!tableByName(tableName, &table)) return QX_E_INVALIDARG;
    std::string directory = qx::encode(p.directory.data(), p.directory.size(), nullptr);
    const bool create = p.create != 0;

    std::shared_ptr<TableFile> file;
    bool created = false;
    r = m_session->files.open(directory, layoutOf(table, gen), create, &file, &created);
    if (r < 0) return r;
    auto* set = new DataSet(m_session, directory, file, -1, 0);
    // A new object starts with a count of 1; `hold` takes over that reference, so the early
    // returns below free the data set.
    qx::Ref<DataSet> hold = qx::adopt(set);
    if (table == Table::File && create) {
      // The key tables come together; a new X$File describes the dictionary's own tables.
      std::shared_ptr<TableFile> fields, indexes;
      bool fieldsCreated = false;
      if ((r = m_session->files.open(directory, layoutOf(Table::Field, gen), true, &fields,
                                     &fieldsCreated)) < 0)
        return r;
      if ((r = m_session->files.open(directory, layoutOf(Table::Index, gen), true, &indexes,
                                     nullptr)) < 0)
        return r;
      // Only a newly made X$File is filled; opening an existing one with Create set must not enter
      // the system tables a second time.
      if (created) {
        // `file` is already in use through the data set, but no data set exists for `fields`, so
        // its use is taken here. It is ended before `r` is tested, so that a failed addSystemRows
        // ends it too, and that earlier error is the one returned.
        fields->beginUse();
        r = addSystemRows(*file, *fields);
        QXRESULT c = fields->endUse();
        if (r < 0) return r;
        if (c < 0) return c;
      }
    }
    appendInterface(result, iid == IID_XDO_IDataSet ? xdo::XDO_VT_DATASET : xdo::XDO_VT_UNKNOWN,
                    static_cast<xdo::IDataSet*>(set));
    return QX_S_OK;
  });
}

QXRESULT Manager::QueryInterface(const _GUID& iid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  if (iid != IID_IQXUnknown && iid != IID_IMetaDataMgr) return QX_E_NOINTERFACE;
  *out = static_cast<IMetaDataMgr*>(this);
  addRef();
  return QX_S_OK;
}

// The new opener's initial reference passes to the caller.
QXRESULT Manager::GetOpenDataSet(xdo::IOpenDataSet** opener) {
  return guarded([&]() -> QXRESULT {
    if (!opener) return QX_E_POINTER;
    *opener = new Opener(m_session);
    return QX_S_OK;
  });
}

}  // namespace qx::metadata

extern "C" QXRESULT QXMetaDataMgrCreate(const _GUID& iid, void** out) {
  return qx::metadata::guarded([&]() -> QXRESULT {
    if (!out) return QX_E_POINTER;
    *out = nullptr;
    auto* m = new qx::metadata::Manager();
    QXRESULT r = m->QueryInterface(iid, out);
    // Drops the reference from construction. After a successful query the caller's one remains;
    // after a failed one the count reaches zero and the manager deletes itself.
    m->Release();
    return r;
  });
}
