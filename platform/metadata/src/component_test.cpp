// The metadata component through its interfaces, as the conversion and the admin tool use it.
#include "qx/component.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "qx/metadata/component.h"
#include "qx/metadata/layout.h"
#include "qx/metadata/store.h"
#include "qx/testsupport.h"
#include "xdo/xdo.h"

namespace qx::metadata {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// One component object and its opener.
class Component {
 public:
  Component() {
    EXPECT_EQ(QXMetaDataMgrCreate(IID_IMetaDataMgr, reinterpret_cast<void**>(&m_mgr)), 0);
    EXPECT_EQ(m_mgr->GetOpenDataSet(&m_opener), 0);
  }
  ~Component() {
    m_opener->Release();
    m_mgr->Release();
  }
  QXRESULT open(const std::string& dir, const char* table, int gen, bool create,
                xdo::Value& result) {
    std::wstring d = wide(dir), t = wide(table);
    xdo::Value params;
    params.append(xdo::Value(xdo::NamedValue(L"DdfPath", xdo::Value(d.c_str()))));
    params.append(xdo::Value(xdo::NamedValue(L"TableName", xdo::Value(t.c_str()))));
    params.append(xdo::Value(xdo::NamedValue(L"Version", xdo::Value(gen))));
    params.append(xdo::Value(xdo::NamedValue(L"Create", xdo::Value(create))));
    params.append(xdo::Value(xdo::NamedValue(L"Migrate", xdo::Value(true))));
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
std::vector<xdo::Value> fetchAll(xdo::IDataSet* set, QXRESULT* end = nullptr) {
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

xdo::Value& column(xdo::Value& values, const wchar_t* name) {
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
InsertResult insertRow(xdo::IDataSet* set, const std::map<std::wstring, xdo::Value>& changes,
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

xdo::Value text(const char* s) {
  return xdo::Value(s);
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : qx::test::listDir(dir))
    files[name] = qx::test::readFile(dir + "/" + name);
  return files;
}

class ComponentTest : public ::testing::TestWithParam<int> {
 protected:
  int gen() const { return GetParam(); }
  qx::test::TempDir dir;
};

TEST_P(ComponentTest, MissingTableWithoutCreateIsNotFoundAndMakesNothing) {
  Component c;
  xdo::Value r;
  EXPECT_EQ(c.open(dir.path(), "X$File", gen(), false, r), QX_E_NOTFOUND);
  EXPECT_EQ(r.getCount(), 0u);
  EXPECT_TRUE(qx::test::listDir(dir.path()).empty());
}

TEST_P(ComponentTest, NewXFileDescribesTheDictionary) {
  Component c;
  xdo::Value h;
  auto* files = c.table(dir.path(), "X$File", gen(), true, h);
  ASSERT_NE(files, nullptr);
  auto names = qx::test::listDir(dir.path());
  std::vector<std::string> expected =
      gen() == 1 ? std::vector<std::string>{"FIELD.DDF", "FILE.DDF", "INDEX.DDF"}
                 : std::vector<std::string>{"KRFIELD.DDF", "KRFILE.DDF", "KRINDEX.DDF"};
  EXPECT_EQ(names, expected);
  QXRESULT end = 0;
  auto rows = fetchAll(files, &end);
  EXPECT_EQ(end, xdo::XDO_S_ENDOFDATA);
  ASSERT_EQ(rows.size(), 13u);
  for (auto& row : rows) {
    EXPECT_STREQ(row.getNamedValue(0).getName(), L"Xf$Id");
    EXPECT_EQ(row.getNamedValue(0).getValue().getType(),
              gen() == 1 ? xdo::XDO_VT_USHORT : xdo::XDO_VT_ULONG);
    EXPECT_EQ(column(row, L"Xf$Flags").getUShort(0), kFileFlagSystem);
  }
  // X$User's row lists its columns, the password third.
  xdo::Value item;
  ASSERT_EQ(files->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 11, 1, IID_XDO_IDataItem,
                         item.getRecord()),
            0);
  xdo::Value values;
  item.getInterface<xdo::IDataItem>(0)->GetValues(values.getRecord());
  EXPECT_STREQ(column(values, L"Xf$Name").getAString(0), "X$User");
  xdo::Value child;
  ASSERT_EQ(item.getInterface<xdo::IDataItem>(0)->OpenChild(xdo::Value(L"@@X$Field").getRecord(),
                                                            IID_XDO_IDataSet, child.getRecord(), 0),
            0);
  auto fields = fetchAll(child.getInterface<xdo::IDataSet>(0));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_STREQ(column(fields[2], L"Xe$Name").getAString(0), "Xu$Password");
  EXPECT_EQ(column(fields[2], L"Xe$Size").getType(),
            gen() == 1 ? xdo::XDO_VT_USHORT : xdo::XDO_VT_ULONG);
}

TEST_P(ComponentTest, NewItemNumbersRowsAndInsertRefusesDuplicatesWithAppError5) {
  Component c;
  xdo::Value h;
  auto* files = c.table(dir.path(), "X$File", gen(), true, h);
  xdo::Value first;
  auto r = insertRow(files, {{L"Xf$Name", text("CUSTOMER")}}, &first);
  EXPECT_EQ(r.status, 0);
  auto id = [&](xdo::Value& v) -> uint32_t {
    auto& x = column(v, L"Xf$Id");
    return gen() == 1 ? x.getUShort(0) : x.getULong(0);
  };
  EXPECT_EQ(id(first), 14u);  // after the 13 system rows
  xdo::Value second;
  r = insertRow(files, {{L"Xf$Name", text("CUSTOMER")}}, &second);
  EXPECT_LT(r.status, 0);
  EXPECT_EQ(r.appError, kAppErrorDuplicate);
  EXPECT_EQ(id(second), 15u);
  xdo::Value count;
  ASSERT_EQ(files->GetCount(count.getRecord()), 0);
  EXPECT_EQ(count.getULong(0), 14u);  // nothing stored by the refused insert
  EXPECT_EQ(insertRow(files, {{L"Xf$Name", text("ORDERS")}}).status, 0);
}

TEST_P(ComponentTest, ChildTablesPresetTheParentAndKeepKeysPerParent) {
  Component c;
  xdo::Value h;
  auto* files = c.table(dir.path(), "X$File", gen(), true, h);
  ASSERT_EQ(insertRow(files, {{L"Xf$Name", text("CUSTOMER")}}).status, 0);
  ASSERT_EQ(insertRow(files, {{L"Xf$Name", text("ORDERS")}}).status, 0);
  auto rows = fetchAll(files);
  ASSERT_EQ(rows.size(), 15u);
  // Re-fetch the two user rows as items.
  std::vector<xdo::Value> items(2);
  xdo::Value skipped;
  ASSERT_EQ(files->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 13, 1, IID_XDO_IDataItem,
                         items[0].getRecord()),
            0);
  ASSERT_EQ(files->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, items[1].getRecord()), 0);
  for (int f = 0; f < 2; ++f) {
    auto* file = items[f].getInterface<xdo::IDataItem>(0);
    xdo::Value fh;
    ASSERT_EQ(
        file->OpenChild(xdo::Value(L"@@X$Field").getRecord(), IID_XDO_IDataSet, fh.getRecord(), 0),
        0);
    auto* fields = fh.getInterface<xdo::IDataSet>(0);
    xdo::Value nv;
    EXPECT_EQ(insertRow(fields, {{L"Xe$Name", text("NAME")}}, &nv).status, 0);
    auto& parent = column(nv, L"Xe$File");
    EXPECT_EQ(gen() == 1 ? parent.getUShort(0) : parent.getULong(0), 14u + f);
    auto dup = insertRow(fields, {{L"Xe$Name", text("NAME")}});
    EXPECT_EQ(dup.appError, kAppErrorDuplicate);
    EXPECT_EQ(fetchAll(fields).size(), 1u);
    // The field's indexes.
    xdo::Value fieldItem;
    ASSERT_EQ(fields->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                            fieldItem.getRecord()),
              0);
    xdo::Value ih;
    ASSERT_EQ(fieldItem.getInterface<xdo::IDataItem>(0)->OpenChild(
                  xdo::Value(L"@@X$Index").getRecord(), IID_XDO_IDataSet, ih.getRecord(), 0),
              0);
    xdo::Value iv;
    EXPECT_EQ(insertRow(ih.getInterface<xdo::IDataSet>(0), {}, &iv).status, 0);
    xdo::Value fv;
    fieldItem.getInterface<xdo::IDataItem>(0)->GetValues(fv.getRecord());
    auto& xeId = column(fv, L"Xe$Id");
    auto& xiField = column(iv, L"Xi$Field");
    if (gen() == 1)
      EXPECT_EQ(xiField.getUShort(0), xeId.getUShort(0));
    else
      EXPECT_EQ(xiField.getULong(0), xeId.getULong(0));
  }
  // A child name that does not belong to this table.
  xdo::Value none;
  EXPECT_NE(items[0].getInterface<xdo::IDataItem>(0)->OpenChild(
                xdo::Value(L"@@X$Rights").getRecord(), IID_XDO_IDataSet, none.getRecord(), 0),
            0);
}

TEST_P(ComponentTest, UsersAndRights) {
  Component c;
  xdo::Value rh, uh;
  c.table(dir.path(), "X$Rights", gen(), true, rh);
  auto* users = c.table(dir.path(), "X$User", gen(), true, uh);
  const uint32_t pwSize = gen() == 1 ? kTraditionalPasswordSize : kLongPasswordSize;
  std::string pw(pwSize, '\x5a');
  xdo::Value password;
  password.addPrimitive(pw.data(), xdo::XDO_VT_BINARY, static_cast<int>(pw.size()));
  xdo::Value nv;
  ASSERT_EQ(insertRow(users, {{L"Xu$Name", text("alice")}, {L"Xu$Password", password}}, &nv).status,
            0);
  EXPECT_STREQ(nv.getNamedValue(2).getName(), L"Xu$Password");
  EXPECT_EQ(insertRow(users, {{L"Xu$Name", text("alice")}}).appError, kAppErrorDuplicate);
  // A password record of the other generation's size does not fit.
  std::string other(gen() == 1 ? kLongPasswordSize : kTraditionalPasswordSize, 'x');
  xdo::Value wrong;
  wrong.addPrimitive(other.data(), xdo::XDO_VT_BINARY, static_cast<int>(other.size()));
  EXPECT_EQ(insertRow(users, {{L"Xu$Name", text("bob")}, {L"Xu$Password", wrong}}).status,
            QX_E_INVALIDARG);
  auto rows = fetchAll(users);
  ASSERT_EQ(rows.size(), 1u);
  uint32_t len = 0;
  const uint8_t* stored = column(rows[0], L"Xu$Password").getBinary(0, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored), len), pw);

  xdo::Value item;
  ASSERT_EQ(users->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                         item.getRecord()),
            0);
  xdo::Value ch;
  ASSERT_EQ(item.getInterface<xdo::IDataItem>(0)->OpenChild(xdo::Value(L"@@X$Rights").getRecord(),
                                                            IID_XDO_IDataSet, ch.getRecord(), 0),
            0);
  xdo::Value rv;
  ASSERT_EQ(insertRow(ch.getInterface<xdo::IDataSet>(0), {}, &rv).status, 0);
  auto& user = column(rv, L"Xr$User");
  auto& uid = column(rows[0], L"Xu$Id");
  if (gen() == 1)
    EXPECT_EQ(user.getUShort(0), uid.getUShort(0));
  else
    EXPECT_EQ(user.getULong(0), uid.getULong(0));
}

TEST_P(ComponentTest, SetValuesRefusesValuesThatDoNotFit) {
  Component c;
  xdo::Value h;
  auto* files = c.table(dir.path(), "X$File", gen(), true, h);
  const std::string longName(gen() == 1 ? 20 : 128, 'N');
  struct Case {
    const wchar_t* column;
    xdo::Value value;
  };
  std::vector<Case> cases;
  cases.push_back({L"Xf$Name", xdo::Value(longName.c_str())});
  cases.push_back({L"Xf$Name", xdo::Value(7)});
  cases.push_back({L"Xf$Flags", xdo::Value("sixteen")});
  cases.push_back({L"Xf$Flags", xdo::Value(70000)});
  for (auto& k : cases) {
    SCOPED_TRACE(std::string(k.column, k.column + wcslen(k.column)));
    EXPECT_EQ(insertRow(files, {{k.column, k.value}}).status, QX_E_INVALIDARG);
  }
  xdo::Value count;
  files->GetCount(count.getRecord());
  EXPECT_EQ(count.getULong(0), 13u);

  // A refused SetValues leaves the row as it was, even when the values before the refused one
  // would fit.
  xdo::Value item;
  ASSERT_EQ(files->NewItem(0, IID_XDO_IDataItem, item.getRecord()), 0);
  auto* row = item.getInterface<xdo::IDataItem>(0);
  xdo::Value values;
  ASSERT_EQ(row->GetValues(values.getRecord()), 0);
  column(values, L"Xf$Name").copy(text("kept"));
  ASSERT_EQ(row->SetValues(values.getRecord()), 0);
  column(values, L"Xf$Name").copy(text("lost"));
  column(values, L"Xf$Flags").copy(xdo::Value("sixteen"));
  EXPECT_EQ(row->SetValues(values.getRecord()), QX_E_INVALIDARG);
  xdo::Value after;
  ASSERT_EQ(row->GetValues(after.getRecord()), 0);
  EXPECT_STREQ(column(after, L"Xf$Name").getAString(0), "kept");
}

TEST_P(ComponentTest, FetchEndsWithEndOfDataAndStaysThere) {
  Component c;
  xdo::Value h;
  auto* set = c.table(dir.path(), "X$View", gen(), true, h);
  xdo::Value row;
  EXPECT_EQ(set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                       row.getRecord()),
            xdo::XDO_S_ENDOFDATA);
  ASSERT_EQ(insertRow(set, {{L"Xv$Name", text("v1")}}).status, 0);
  ASSERT_EQ(set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                       row.getRecord()),
            0);
  EXPECT_EQ(row.getCount(), 1u);
  EXPECT_EQ(set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord()), xdo::XDO_S_ENDOFDATA);
  EXPECT_EQ(set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord()), xdo::XDO_S_ENDOFDATA);
  EXPECT_EQ(row.getCount(), 1u);  // nothing appended at the end
}

TEST_P(ComponentTest, SecurityFlagIsPropertySix) {
  {
    Component c;
    xdo::Value h;
    auto* set = c.table(dir.path(), "X$User", gen(), true, h);
    xdo::IPropertySet* props = nullptr;
    ASSERT_EQ(set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props)), 0);
    xdo::Value id(6u), v;
    ASSERT_EQ(props->GetProperty(id.getRecord(), v.getRecord(), 0), 0);
    EXPECT_EQ(v.getULong(0), 0u);
    EXPECT_EQ(props->SetProperty(id.getRecord(), xdo::Value(true).getRecord(), 0), 0);
    xdo::Value other(5u), none;
    EXPECT_LT(props->GetProperty(other.getRecord(), none.getRecord(), 0), 0);
    props->Release();
  }
  Component c;
  xdo::Value h;
  auto* set = c.table(dir.path(), "X$User", gen(), false, h);
  xdo::IPropertySet* props = nullptr;
  ASSERT_EQ(set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props)), 0);
  xdo::Value id(6u), v;
  ASSERT_EQ(props->GetProperty(id.getRecord(), v.getRecord(), 0), 0);
  EXPECT_EQ(v.getULong(0), 1u);
  props->Release();
}

TEST_P(ComponentTest, VariantDefinitionKeepsItsPositionAndIsAStreamInGenerationTwo) {
  Component c;
  xdo::Value h;
  auto* set = c.table(dir.path(), "X$Variant", gen(), true, h);
  xdo::Value item;
  ASSERT_EQ(set->NewItem(0, IID_XDO_IDataItem, item.getRecord()), 0);
  auto* row = item.getInterface<xdo::IDataItem>(0);
  xdo::Value values;
  ASSERT_EQ(row->GetValues(values.getRecord()), 0);
  EXPECT_STREQ(values.getNamedValue(2).getName(), L"Xvar$Pdf");
  if (gen() == 1) {
    EXPECT_EQ(values.getNamedValue(2).getValue().getType(), xdo::XDO_VT_ASTRING);
    return;
  }
  auto* stream = values.getNamedValue(2).getValue().getInterface<xdo::IStream>(0);
  ASSERT_EQ(stream->Write("old", 3), 0);
  ASSERT_EQ(stream->Reset(), 0);
  ASSERT_EQ(stream->Write("ABC", 4), 0);  // with its terminating zero
  ASSERT_EQ(row->SetValues(values.getRecord()), 0);
  xdo::Value error;
  ASSERT_EQ(row->Insert(error.getRecord()), 0);
  auto rows = fetchAll(set);
  ASSERT_EQ(rows.size(), 1u);
  auto* stored = rows[0].getNamedValue(2).getValue().getInterface<xdo::IStream>(0);
  uint32_t size = 0;
  ASSERT_EQ(stored->GetSize(&size), 0);
  EXPECT_EQ(size, 4u);
  char buf[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(stored->Read(buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), std::string("ABC\0", 4));
  EXPECT_EQ(stored->Read(buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
}

// The columns of a GetValues value as text: name, kind and content of each.
std::string shown(xdo::Value& values) {
  std::string out;
  for (unsigned i = 0; i < values.getCount(); ++i) {
    xdo::NamedValue& column = values.getNamedValue(i);
    xdo::Value& v = column.getValue();
    const std::wstring name = column.getName();
    out += std::string(name.begin(), name.end()) + "/" + std::to_string(v.getType()) + "=";
    for (unsigned k = 0; k < v.getCount(); ++k) {
      switch (v.getType()) {
        case xdo::XDO_VT_ASTRING: out += v.getAString(k); break;
        case xdo::XDO_VT_UCHAR: out += std::to_string(v.getUChar(k)); break;
        case xdo::XDO_VT_USHORT: out += std::to_string(v.getUShort(k)); break;
        case xdo::XDO_VT_ULONG: out += std::to_string(v.getULong(k)); break;
        default: out += "?"; break;
      }
    }
    out += ";";
  }
  return out;
}

// A caller that reads row after row into one value gets each row's columns exactly, whatever the
// value held before: the previous row (texts longer or shorter, a column the caller changed to
// another kind or emptied), another table's columns, or something else entirely.
TEST_P(ComponentTest, GetValuesIntoOneValueGivesEachRowWhateverItHeld) {
  Component c;
  xdo::Value fileHolder, fieldHolder;
  auto* files = c.table(dir.path(), "X$File", gen(), true, fileHolder);
  auto* fields = c.table(dir.path(), "X$Field", gen(), true, fieldHolder);
  ASSERT_TRUE(files && fields);
  for (const char* name : {"a-rather-long-name", "b", "c-medium", "d-longer-than-c"})
    ASSERT_EQ(insertRow(files, {{L"Xf$Name", text(name)}}).status, 0);
  ASSERT_EQ(insertRow(fields, {{L"Xe$Name", text("field")}}).status, 0);
  std::vector<xdo::Value> expected = fetchAll(files);  // the dictionary's own rows, then ours
  ASSERT_GE(expected.size(), 4u);
  std::vector<xdo::Value> fieldRows = fetchAll(fields);
  ASSERT_FALSE(fieldRows.empty());

  // What the value holds before each row is read.
  enum Before { kSomethingElse, kPreviousRow, kKindChanged, kEmptied, kOtherTable };
  const Before befores[] = {kSomethingElse, kPreviousRow, kKindChanged, kEmptied, kOtherTable};
  xdo::Value values(L"not columns");
  const _Bookmark* pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < expected.size(); ++i) {
      const Before before = befores[(i + pass) % 5];
      SCOPED_TRACE(::testing::Message() << "row " << i << ", before " << before);
      if (before == kKindChanged) {
        const uint32_t number = 7;
        column(values, L"Xf$Name").clear();
        column(values, L"Xf$Name").addPrimitive(&number, xdo::XDO_VT_ULONG, 0);
        column(values, L"Xf$Flags").clear();
        column(values, L"Xf$Flags").addPrimitive("words", xdo::XDO_VT_ASTRING, -1);
        column(values, L"Xf$Flags").addPrimitive("more", xdo::XDO_VT_ASTRING, -1);
      } else if (before == kEmptied) {
        column(values, L"Xf$Loc").clear();
      } else if (before == kOtherTable) {
        values = fieldRows[0];
      } else if (before == kSomethingElse) {
        values = xdo::Value(L"not columns");
      }
      xdo::Value row;
      ASSERT_EQ(files->Fetch(pos, 1, 0, 1, IID_XDO_IDataItem, row.getRecord()), 0);
      pos = nullptr;
      ASSERT_EQ(row.getInterface<xdo::IDataItem>(0)->GetValues(values.getRecord()), 0);
      EXPECT_EQ(shown(values), shown(expected[i]));
    }
    pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
  }
}

TEST_P(ComponentTest, CreateOnAnExistingTableKeepsItsRows) {
  {
    Component c;
    xdo::Value h;
    auto* files = c.table(dir.path(), "X$File", gen(), true, h);
    ASSERT_EQ(insertRow(files, {{L"Xf$Name", text("CUSTOMER")}}).status, 0);
  }
  Component c;
  xdo::Value h;
  auto* files = c.table(dir.path(), "X$File", gen(), true, h);
  EXPECT_EQ(fetchAll(files).size(), 14u);  // no second set of system rows, the user row kept
}

TEST_P(ComponentTest, ReadingLeavesTheDictionaryByteForByteAndNoSideFiles) {
  {
    Component c;
    xdo::Value fh, uh, rh;
    auto* files = c.table(dir.path(), "X$File", gen(), true, fh);
    ASSERT_EQ(insertRow(files, {{L"Xf$Name", text("CUSTOMER")}}).status, 0);
    c.table(dir.path(), "X$Rights", gen(), true, rh);
    c.table(dir.path(), "X$User", gen(), true, uh);
  }
  auto before = snapshot(dir.path());
  EXPECT_EQ(before.size(), 5u);  // the five table files, no journal
  {
    Component c;
    for (const char* t : {"X$File", "X$User", "X$Rights"}) {
      xdo::Value h;
      auto* set = c.table(dir.path(), t, gen(), false, h);
      ASSERT_NE(set, nullptr);
      // What the conversion does to a source table: read every row and its children, and set
      // the security flag to another value.
      xdo::IPropertySet* props = nullptr;
      ASSERT_EQ(set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props)), 0);
      xdo::Value id(6u), v;
      EXPECT_EQ(props->GetProperty(id.getRecord(), v.getRecord(), 0), 0);
      EXPECT_EQ(props->SetProperty(id.getRecord(), xdo::Value(true).getRecord(), 0), 0);
      props->Release();
      const _Bookmark* pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
      xdo::Value row;
      while (set->Fetch(pos, 1, 0, 1, IID_XDO_IDataItem, row.getRecord()) == 0) {
        pos = nullptr;
        xdo::Value child;
        row.getInterface<xdo::IDataItem>(row.getCount() - 1)
            ->OpenChild(xdo::Value(L"@@X$Field").getRecord(), IID_XDO_IDataSet, child.getRecord(),
                        0);
        if (child.getCount()) fetchAll(child.getInterface<xdo::IDataSet>(0));
      }
    }
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Generations, ComponentTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Gen" + std::to_string(info.param); });

// Files a careless administrator or a broken disk leaves behind.
class DamagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Component c;
    xdo::Value h;
    auto* files = c.table(dir.path(), "X$File", 1, true, h);
    for (int i = 0; i < 300; ++i)
      insertRow(files, {{L"Xf$Name", text(("F" + std::to_string(i)).c_str())}});
  }
  qx::test::TempDir dir;
};

TEST_F(DamagedFileTest, RefusedWithAStatusAndLeftAsTheyAre) {
  const std::string good = qx::test::readFile(dir.file("FILE.DDF"));
  const std::string field = qx::test::readFile(dir.file("FIELD.DDF"));
  ASSERT_GT(good.size(), 3u * 4096);
  std::string corrupt = good;
  for (size_t i = 4096 + 8; i < 4096 + 200; ++i) corrupt[i] = '\xff';  // a b-tree page header
  struct Case {
    const char* what;
    std::string file;   // written as the file
    const char* name;   // under this name
    const char* table;  // opened as
    int gen;
  };
  const Case cases[] = {
      {"empty", "", "FILE.DDF", "X$File", 1},
      {"text", "just some text\n", "FILE.DDF", "X$File", 1},
      {"another table", field, "FILE.DDF", "X$File", 1},
      {"another generation", good, "KRFILE.DDF", "X$File", 2},
      {"truncated", good.substr(0, good.size() / 2), "FILE.DDF", "X$File", 1},
      {"truncated odd", good.substr(0, 5000), "FILE.DDF", "X$File", 1},
      {"corrupt", corrupt, "FILE.DDF", "X$File", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qx::test::TempDir d;
    qx::test::writeFile(d.file(k.name), k.file);
    for (bool create : {false, true}) {
      Component c;
      xdo::Value h;
      QXRESULT r = c.open(d.path(), k.table, k.gen, create, h);
      if (r == 0) {
        // Damage deeper in the file shows when its rows are read.
        QXRESULT end = 0;
        fetchAll(h.getInterface<xdo::IDataSet>(0), &end);
        EXPECT_LT(end, 0);
      } else {
        EXPECT_LT(r, 0);
      }
    }
    EXPECT_EQ(qx::test::readFile(d.file(k.name)), k.file);
    EXPECT_EQ(qx::test::listDir(d.path()).size(), k.name == std::string("FILE.DDF") ? 1u : 1u);
  }
}

// A file known sound (found so by an open, or built here in a build directory) is checked again
// when it is opened after any change, even one that keeps its size, its SQLite header and its
// time of modification.
TEST_F(DamagedFileTest, DamageAfterAnOpenOrABuildIsFoundAtTheNextOpen) {
  const std::string build = dir.path() + "/.qxddf-build1-Ab3dEf";
  ASSERT_EQ(::mkdir(build.c_str(), 0700), 0);
  {
    Component c;
    xdo::Value h;
    auto* files = c.table(build, "X$File", 1, true, h);
    ASSERT_NE(files, nullptr);
    for (int i = 0; i < 300; ++i)
      insertRow(files, {{L"Xf$Name", text(("F" + std::to_string(i)).c_str())}});
  }  // committed when the component lets go
  for (const std::string& where : {dir.path(), build}) {
    SCOPED_TRACE(where);
    const std::string path = where + "/FILE.DDF";
    const std::string good = qx::test::readFile(path);
    {
      Component c;
      xdo::Value h;
      ASSERT_EQ(c.open(where, "X$File", 1, false, h), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // The last page (rows or keys), which opening reads only through the integrity check.
    ASSERT_GT(good.size(), 4u * 4096);
    const size_t page = good.size() - 4096;
    std::string corrupt = good;
    for (size_t i = page + 8; i < page + 200; ++i) corrupt[i] = '\xff';
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.write(corrupt.data(), static_cast<std::streamsize>(corrupt.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    Component c;
    xdo::Value h;
    EXPECT_EQ(c.open(where, "X$File", 1, false, h), kStatusBadFile);
  }
}

TEST_F(DamagedFileTest, AForeignSqliteDatabaseIsRefused) {
  qx::test::TempDir d;
  // A SQLite database of someone else, made through the store of another table and renamed.
  fs::copy_file(dir.file("INDEX.DDF"), d.file("FILE.DDF"));
  Component c;
  xdo::Value h;
  EXPECT_EQ(c.open(d.path(), "X$File", 1, false, h), kStatusBadFile);
}

TEST(ComponentParameters, BadParametersAreRefused) {
  qx::test::TempDir dir;
  Component c;
  xdo::Value h;
  EXPECT_EQ(c.open(dir.path(), "X$Nothing", 1, true, h), QX_E_INVALIDARG);
  EXPECT_EQ(c.open(dir.path(), "X$File", 3, true, h), QX_E_INVALIDARG);
  EXPECT_EQ(c.open(dir.file("missing"), "X$File", 1, true, h), QX_E_NOTFOUND);
  EXPECT_EQ(h.getCount(), 0u);
}

TEST(ComponentModule, RefusesAnotherInterface) {
  IMetaDataMgr* mgr = nullptr;
  ASSERT_EQ(QXMetaDataMgrCreate(IID_XDO_IDataSet, reinterpret_cast<void**>(&mgr)),
            QX_E_NOINTERFACE);
  EXPECT_EQ(mgr, nullptr);
}

}  // namespace
}  // namespace qx::metadata

namespace qx::metadata {
namespace {

// The conversion creates the component by prog id from its module.
TEST(ComponentModule, CreatedByProgIdFromItsModule) {
  qx::test::ScopedHome home;
  qx::test::TempDir dir;
  IMetaDataMgr* mgr = nullptr;
  ASSERT_EQ(QXComCreateObjectByProgID(kMetaDataMgrProgId, nullptr, IID_IMetaDataMgr,
                                      reinterpret_cast<void**>(&mgr)),
            0);
  xdo::IOpenDataSet* opener = nullptr;
  ASSERT_EQ(mgr->GetOpenDataSet(&opener), 0);
  std::wstring d = wide(dir.path());
  xdo::Value params, result;
  params.append(xdo::Value(xdo::NamedValue(L"DdfPath", xdo::Value(d.c_str()))));
  params.append(xdo::Value(xdo::NamedValue(L"TableName", xdo::Value(L"X$User"))));
  params.append(xdo::Value(xdo::NamedValue(L"Version", xdo::Value(2))));
  params.append(xdo::Value(xdo::NamedValue(L"Create", xdo::Value(true))));
  params.append(xdo::Value(xdo::NamedValue(L"Migrate", xdo::Value(true))));
  EXPECT_EQ(opener->Open(params.getRecord(), 0, IID_XDO_IDataSet, result.getRecord()), 0);
  EXPECT_EQ(result.getType(), xdo::XDO_VT_DATASET);
  result.clear();
  opener->Release();
  mgr->Release();
  EXPECT_TRUE(qx::test::fileExists(dir.file("KRUSER.DDF")));
}

}  // namespace
}  // namespace qx::metadata
