// Helpers of the metadata component's tests: one component object and its opener, and rows
// fetched, read by column name and inserted through the component's interfaces.
#ifndef QX_METADATA_COMPONENT_TESTING_H_
#define QX_METADATA_COMPONENT_TESTING_H_

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "qx/metadata/component.h"
#include "qx/metadata/open_parameters.h"
#include "qx/testsupport.h"
#include "xdo/xdo.h"

namespace qx::metadata::component_testing {

inline std::wstring wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// One component object and its opener: made by the component's entry, or `mgr`, made by the
// caller, whose reference it takes over.
class Component {
 public:
  Component() {
    EXPECT_EQ(QXMetaDataMgrCreate(IID_IMetaDataMgr, reinterpret_cast<void**>(&m_mgr)), 0);
    EXPECT_EQ(m_mgr->GetOpenDataSet(&m_opener), 0);
  }
  explicit Component(IMetaDataMgr* mgr) : m_mgr(mgr) {
    EXPECT_EQ(m_mgr->GetOpenDataSet(&m_opener), 0);
  }
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  ~Component() {
    m_opener->Release();
    m_mgr->Release();
  }
  QXRESULT open(const std::string& dir, const char* table, int gen, bool create,
                xdo::Value& result) {
    std::wstring d = wide(dir), t = wide(table);
    xdo::Value params = qx::metadata::tableOpenParameters(d.c_str(), t.c_str(), gen, create);
    return m_opener->Open(params.getRecord(), 0, IID_XDO_IDataSet, result.getRecord());
  }
  // Opens and returns the data set (the value keeps the reference).
  xdo::IDataSet* table(const std::string& dir, const char* name, int gen, bool create,
                       xdo::Value& holder) {
    QXRESULT r = open(dir, name, gen, create, holder);
    EXPECT_EQ(r, 0) << name;
    return r == 0 ? holder.getInterface<xdo::IDataSet>(0) : nullptr;
  }

 private:
  IMetaDataMgr* m_mgr = nullptr;
  xdo::IOpenDataSet* m_opener = nullptr;
};

// All rows of a data set, each as its GetValues value.
inline std::vector<xdo::Value> fetchAll(xdo::IDataSet* set, QXRESULT* end = nullptr) {
  std::vector<xdo::Value> rows;
  const _Bookmark* pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
  for (;;) {
    xdo::Value row;
    QXRESULT r = set->Fetch(pos, 1, 0, 1, IID_XDO_IDataItem, row.getRecord());
    pos = nullptr;
    if (r != 0) {
      if (end) *end = r;
      break;
    }
    xdo::Value values;
    EXPECT_EQ(row.getInterface<xdo::IDataItem>(0)->GetValues(values.getRecord()), 0);
    rows.push_back(values);
  }
  return rows;
}

inline xdo::Value& column(xdo::Value& values, const wchar_t* name) {
  for (unsigned i = 0; i < values.getCount(); ++i)
    if (std::wstring(values.getNamedValue(i).getName()) == name)
      return values.getNamedValue(i).getValue();
  throw std::runtime_error("no column");
}

// A new row of `set` with the given columns changed, inserted; returns the insert status and
// the error's application code.
struct InsertResult {
  QXRESULT status;
  int appError;
};
inline InsertResult insertRow(xdo::IDataSet* set, const std::map<std::wstring, xdo::Value>& changes,
                       xdo::Value* newValues = nullptr) {
  xdo::Value item;
  EXPECT_EQ(set->NewItem(0, IID_XDO_IDataItem, item.getRecord()), 0);
  auto* row = item.getInterface<xdo::IDataItem>(0);
  xdo::Value values;
  EXPECT_EQ(row->GetValues(values.getRecord()), 0);
  if (newValues) *newValues = values;
  for (const auto& [name, v] : changes) column(values, name.c_str()).copy(v);
  QXRESULT r = row->SetValues(values.getRecord());
  if (r != 0) return {r, -1};
  xdo::Value error;
  r = row->Insert(error.getRecord());
  return {r, error.getCount() ? error.getXdoError(0).getAppError() : 0};
}

inline xdo::Value text(const char* s) {
  return xdo::Value(s);
}

inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : qx::test::listDir(dir))
    files[name] = qx::test::readFile(dir + "/" + name);
  return files;
}

}  // namespace qx::metadata::component_testing

#endif  // QX_METADATA_COMPONENT_TESTING_H_
