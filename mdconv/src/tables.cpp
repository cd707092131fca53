// The dictionary's tables as the conversion reaches them: through the metadata component's
// objects, by the component's catalogue of tables, with the database's security told to each.
#include <string>
#include <vector>

#include "conversion_internal.h"
#include "findings.h"
#include "mdconv/conversion.h"
#include "messages.h"
#include "qx/component.h"
#include "qx/exception.h"
#include "qx/metadata/build.h"
#include "qx/metadata/component.h"
#include "qx/metadata/open_parameters.h"

namespace mdconv {

namespace {

const wchar_t kMetaDataMgrProgId[] = L"Corvane.MetaDataMgr";

}  // namespace

// Built once, on the first call. The order matters: wideTableName indexes its names by the
// enumerator's value, so the table with value 3 must stand at position 3, as counting up from 0
// ensures.
const std::vector<qx::metadata::Table>& dictionaryTables() {
  static const std::vector<qx::metadata::Table> tables = [] {
    std::vector<qx::metadata::Table> all;
    for (int t = 0; t < qx::metadata::kTableCount; ++t)
      all.push_back(static_cast<qx::metadata::Table>(t));
    return all;
  }();
  return tables;
}

// Widens each name character by character, with no decoding. The pointer leads into a static list,
// so callers may keep it and must not free it. A value outside the catalogue makes at() throw
// std::out_of_range.
const wchar_t* wideTableName(qx::metadata::Table table) {
  static const std::vector<std::wstring> names = [] {
    std::vector<std::wstring> all;
    for (qx::metadata::Table t : dictionaryTables()) {
      const std::string_view name = qx::metadata::tableName(t);
      all.emplace_back(name.begin(), name.end());
    }
    return all;
  }();
  return names.at(static_cast<size_t>(table)).c_str();
}

// Writes *rows only on success. A positive status from GetCount is also a failure here and becomes
// QX_E_FAIL, so a caller never takes a half-answered count for a number of rows.
int32_t countRows(xdo::IDataSet* set, uint64_t* rows) {
  xdo::Value count;
  const int32_t status = set->GetCount(count.getRecord());
  if (status != 0) return status < 0 ? status : QX_E_FAIL;
  unsigned n = 0;
  if (!castValToUInt(count, 0, &n)) return QX_E_FAIL;
  *rows = n;
  return 0;
}

// Asks the table's property set, not its rows. An interface query that succeeds but yields null
// becomes QX_E_NOINTERFACE, and a positive status from GetProperty is returned as 0, so callers
// need only test for nonzero.
int32_t tableFileProperty(xdo::IDataSet* set, uint32_t id, xdo::Value* value) {
  qx::Ref<xdo::IPropertySet> properties;
  int32_t status = set->QueryInterface(IID_XDO_IPropertySet, properties.putVoid());
  if (QX_FAILED(status) || !properties) return QX_FAILED(status) ? status : QX_E_NOINTERFACE;
  value->clear();
  xdo::Value which(static_cast<unsigned int>(id));
  status = properties->GetProperty(which.getRecord(), value->getRecord(), 0);
  return status < 0 ? status : 0;
}

// The commit is made by setting a property to true on the data set itself; as in
// tableFileProperty, a positive status counts as done.
int32_t commitWrites(xdo::IDataSet* set) {
  qx::Ref<xdo::IPropertySet> properties;
  int32_t status = set->QueryInterface(IID_XDO_IPropertySet, properties.putVoid());
  if (QX_FAILED(status) || !properties) return QX_FAILED(status) ? status : QX_E_NOINTERFACE;
  xdo::Value id(static_cast<unsigned int>(kCommitProperty));
  xdo::Value on(true);
  status = properties->SetProperty(id.getRecord(), on.getRecord(), 0);
  return status < 0 ? status : 0;
}

// The manager comes first because it hands out the opener. Failures leave as exceptions, not as a
// status, so a function that must not throw has to catch around this call, as dictionarySecured
// and keyDDFExists do.
MetaData createMetaData() {
  MetaData meta;
  QXRESULT status = QXComCreateObjectByProgID(kMetaDataMgrProgId, nullptr, IID_IMetaDataMgr,
                                              meta.manager.putVoid());
  if (QX_FAILED(status)) throw qx::ResultException(status);
  status = meta.manager->GetOpenDataSet(meta.opener.put());
  if (QX_FAILED(status)) throw qx::ResultException(status);
  if (!meta.opener) throw qx::ResultException(QX_E_POINTER);
  return meta;
}

xdo::IDataSet* dataSetOf(const xdo::Value& v) { return v.getInterface<xdo::IDataSet>(0); }
xdo::IDataItem* dataItemOf(const xdo::Value& v) { return v.getInterface<xdo::IDataItem>(0); }

// Opens with migrate set to 1, then passes on the security. A return of 0 speaks for the open
// alone: a table that has no property set, or refuses the property, is still returned as opened.
int32_t getDataSet(xdo::IOpenDataSet* opener, const wchar_t* dir, const wchar_t* table,
                   int32_t gen, int16_t create, xdo::Value& result, bool secured) {
  int32_t status = openTable(opener, dir, table, gen, create, result, 1);
  if (status != 0) return status;
  xdo::IDataSet* set = dataSetOf(result);

  // Tell the table whether the database is secured.
  qx::Ref<xdo::IPropertySet> properties;
  if (set && QX_SUCCEEDED(set->QueryInterface(IID_XDO_IPropertySet, properties.putVoid())) &&
      properties) {
    xdo::Value id(static_cast<unsigned int>(kSecuredProperty));
    xdo::Value scratch;
    // The read is a probe: only a table that answers for the property gets it written. The value
    // read is dropped, and `secured` is written when false as well as when true.
    if (QX_SUCCEEDED(properties->GetProperty(id.getRecord(), scratch.getRecord(), 0))) {
      scratch.clear();
      scratch = xdo::Value(secured);
      properties->SetProperty(id.getRecord(), scratch.getRecord(), 0);
    }
  }
  return 0;
}

// Any nonzero status is handed back as it came, positive ones included, so callers compare with 0
// and not just with QX_FAILED. Besides the status, an exception is possible when the result holds
// no data set.
int32_t openTable(xdo::IOpenDataSet* opener, const wchar_t* dir, const wchar_t* table,
                  int32_t gen, int16_t create, xdo::Value& result, int16_t migrate) {
  xdo::Value parameters = qx::metadata::tableOpenParameters(dir, table, static_cast<int>(gen),
                                                            create != 0, migrate != 0);
  int32_t status = opener->Open(parameters.getRecord(), 0, IID_XDO_IDataSet, result.getRecord());
  if (status != 0) return status;
  dataSetOf(result);  // throws when the open gave no data set
  return 0;
}

// Reads the flag from the dictionary's own X$File table, opened without creating it. *secured is
// set only just before the return of 0; on any earlier return it keeps the caller's value.
int32_t securityFlag(int32_t gen, const qx::String& dir, bool* secured) {
  MetaData meta = createMetaData();
  xdo::Value table;
  int32_t status = openTable(meta.opener.get(), dir.getData(), L"X$File", gen, 0, table, 1);
  if (status != 0) return status;
  qx::Ref<xdo::IPropertySet> properties;
  status = dataSetOf(table)->QueryInterface(IID_XDO_IPropertySet, properties.putVoid());
  if (QX_FAILED(status)) return status;
  xdo::Value id(static_cast<unsigned int>(kSecuredProperty));
  xdo::Value value;
  status = properties->GetProperty(id.getRecord(), value.getRecord(), 0);
  if (QX_FAILED(status)) return status;
  unsigned flag = 0;
  // An empty value skips the cast and leaves the flag 0, which reads as not secured.
  if (value.getCount() != 0) castValToUInt(value, 0, &flag);
  *secured = flag != 0;
  return 0;
}

// The length is counted in bytes after conversion, not in characters. A directory of exactly
// kMaxDirectoryBytes fits; one byte more is reported with both numbers.
bool directoryFits(const qx::String& dir, Findings& findings) {
  // A directory whose build directory's files would have paths longer than the system takes.
  size_t length = 0;
  try {
    length = dir.toBytes().size();
  } catch (...) {
    return true;  // not text in the default encoding: opening it says so
  }
  if (length <= qx::metadata::kMaxDirectoryBytes) return true;
  findings.reportFailure(kMsgDirectoryTooLong,
                         {numberText(length), numberText(qx::metadata::kMaxDirectoryBytes)});
  return false;
}

}  // namespace mdconv

// False means that the answer could not be had, not that the database is unsecured: look at
// *secured only after true.
bool dictionarySecured(int32_t gen, const qx::String& dir, bool* secured) {
  try {
    return mdconv::securityFlag(gen, dir, secured) == 0;
  } catch (...) {
    return false;
  }
}

bool dictionaryDirectoryFits(const qx::String& dir) {
  // Before a conversion: no row is held back, and no one asks whether the failure was told.
  mdconv::Findings findings;
  return mdconv::directoryFits(dir, findings);
}

// Stops at the first of the three tables that does not open. Each is opened with create 0, and its
// result is released before the next one is tried. An exception also gives false.
bool keyDDFExists(int32_t gen, const qx::String& dir) {
  try {
    mdconv::MetaData meta = mdconv::createMetaData();
    for (const wchar_t* table : {L"X$File", L"X$Field", L"X$Index"}) {
      xdo::Value result;
      if (mdconv::getDataSet(meta.opener.get(), dir.getData(), table, gen, 0, result,
                             isSecure != 0) != 0)
        return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}
