// The metadata component through its interfaces, as the conversion and the admin tool use it.
#include "qx/component.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include "component_testing.h"
#include "qx/metadata/component.h"
#include "qx/metadata/layout.h"
#include "qx/metadata/store.h"
#include "qx/testsupport.h"
#include "xdo/xdo.h"

namespace qx::metadata {
namespace {

using namespace qx::metadata::component_testing;

// Every TEST_P below runs twice, with the table generation as parameter. The generations differ in
// file names, in the width of row numbers (16 bits against 32) and in the size of a password
// record, so expectations branch on gen(). gtest builds a new fixture for each run, so each starts
// with an empty directory of its own.
class ComponentTest : public ::testing::TestWithParam<int> {
 protected:
  int gen() const { return GetParam(); }
  qx::test::TempDir dir;
};

// Opening without create must leave no trace: the status says not found, the holder stays empty
// and no file appears in the directory.
TEST_P(ComponentTest, MissingTableWithoutCreateIsNotFoundAndMakesNothing) {
  Component c;
  xdo::Value r;
  EXPECT_EQ(c.open(dir.path(), "X$File", gen(), false, r), QX_E_NOTFOUND);
  EXPECT_EQ(r.getCount(), 0u);
  EXPECT_TRUE(qx::test::listDir(dir.path()).empty());
}

// Making X$File alone brings X$Field and X$Index with it, because the new dictionary describes its
// own tables: 13 rows, each flagged as a system row.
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
  // Starts at 0 so that the check sees the status that stopped the reading. A reading that failed
  // midway would leave a negative status here, not the end of data.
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
  // The third argument is the number of rows to skip: from the beginning, 11 skipped rows make the
  // twelfth the one fetched.
  ASSERT_EQ(files->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 11, 1, IID_XDO_IDataItem,
                         item.getRecord()),
            0);
  xdo::Value values;
  item.getInterface<xdo::IDataItem>(0)->GetValues(values.getRecord());
  EXPECT_STREQ(column(values, L"Xf$Name").getAString(0), "X$User");
  xdo::Value child;
  // The child set holds just the X$Field rows of the file whose item opened it, here the four
  // columns of X$User; index 2 is the password.
  ASSERT_EQ(item.getInterface<xdo::IDataItem>(0)->OpenChild(xdo::Value(L"@@X$Field").getRecord(),
                                                            IID_XDO_IDataSet, child.getRecord(), 0),
            0);
  auto fields = fetchAll(child.getInterface<xdo::IDataSet>(0));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_STREQ(column(fields[2], L"Xe$Name").getAString(0), "Xu$Password");
  EXPECT_EQ(column(fields[2], L"Xe$Size").getType(),
            gen() == 1 ? xdo::XDO_VT_USHORT : xdo::XDO_VT_ULONG);
}

// A row gets its number when the item is made, before the insert is tried. A refused duplicate
// therefore uses up a number without adding a row: its item carries 15 while the count stays at
// 14.
TEST_P(ComponentTest, NewItemNumbersRowsAndInsertRefusesDuplicatesWithAppError5) {
  Component c;
  xdo::Value h;
  auto* files = c.table(dir.path(), "X$File", gen(), true, h);
  xdo::Value first;
  auto r = insertRow(files, {{L"Xf$Name", text("CUSTOMER")}}, &first);
  EXPECT_EQ(r.status, 0);
  // Reads the row number with the getter for its kind, which is USHORT in generation 1 and ULONG
  // in generation 2.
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
  // The count comes back as a ULONG in both generations, unlike the row numbers.
  ASSERT_EQ(files->GetCount(count.getRecord()), 0);
  EXPECT_EQ(count.getULong(0), 14u);  // nothing stored by the refused insert
  // The refusal must not spoil the open set: another name still goes in afterwards.
  EXPECT_EQ(insertRow(files, {{L"Xf$Name", text("ORDERS")}}).status, 0);
}

// Uniqueness of a child's name counts within its parent. NAME is accepted once under CUSTOMER and
// once under ORDERS, but a second NAME under the same file is a duplicate.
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
  // Skipping the 13 system rows lands on CUSTOMER, row 14. The null bookmark in the next fetch
  // goes on from there with nothing skipped, which gives ORDERS, row 15.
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
    // The caller names no parent, so the Xe$File value checked next can come from nowhere but the
    // item that opened the child set: 14 for the first pass, 15 for the second.
    EXPECT_EQ(insertRow(fields, {{L"Xe$Name", text("NAME")}}, &nv).status, 0);
    auto& parent = column(nv, L"Xe$File");
    EXPECT_EQ(gen() == 1 ? parent.getUShort(0) : parent.getULong(0), 14u + f);
    auto dup = insertRow(fields, {{L"Xe$Name", text("NAME")}});
    EXPECT_EQ(dup.appError, kAppErrorDuplicate);
    // On the second pass X$Field already holds the NAME of the first file, so a count of 1 also
    // shows that the child set leaves out other parents' rows.
    EXPECT_EQ(fetchAll(fields).size(), 1u);
    // The field's indexes.
    xdo::Value fieldItem;
    // An item fetched from a child set can open children itself, which takes the test down a
    // second level, from file to field to index.
    ASSERT_EQ(fields->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                            fieldItem.getRecord()),
              0);
    xdo::Value ih;
    ASSERT_EQ(fieldItem.getInterface<xdo::IDataItem>(0)->OpenChild(
                  xdo::Value(L"@@X$Index").getRecord(), IID_XDO_IDataSet, ih.getRecord(), 0),
              0);
    xdo::Value iv;
    // No column is given at all: the row's own number and the preset parent are enough for an
    // index row to be stored.
    EXPECT_EQ(insertRow(ih.getInterface<xdo::IDataSet>(0), {}, &iv).status, 0);
    xdo::Value fv;
    fieldItem.getInterface<xdo::IDataItem>(0)->GetValues(fv.getRecord());
    // Compared with the number the field really got, not with a constant, since X$Field numbers
    // its rows independently of X$File.
    auto& xeId = column(fv, L"Xe$Id");
    auto& xiField = column(iv, L"Xi$Field");
    if (gen() == 1)
      EXPECT_EQ(xiField.getUShort(0), xeId.getUShort(0));
    else
      EXPECT_EQ(xiField.getULong(0), xeId.getULong(0));
  }
  // A child name that does not belong to this table.
  xdo::Value none;
  // X$Rights hangs from rows of X$User, so an X$File row must refuse to open it even though the
  // name is that of a real table.
  EXPECT_NE(items[0].getInterface<xdo::IDataItem>(0)->OpenChild(
                xdo::Value(L"@@X$Rights").getRecord(), IID_XDO_IDataSet, none.getRecord(), 0),
            0);
}

// Passwords are records of a fixed size per generation, and a right belongs to the user whose item
// opened the X$Rights child. X$Rights is made first, so its table exists when alice's child set is
// opened.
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
  // The second alice comes without a password, and the answer is still the duplicate error.
  EXPECT_EQ(insertRow(users, {{L"Xu$Name", text("alice")}}).appError, kAppErrorDuplicate);
  // A password record of the other generation's size does not fit.
  std::string other(gen() == 1 ? kLongPasswordSize : kTraditionalPasswordSize, 'x');
  xdo::Value wrong;
  wrong.addPrimitive(other.data(), xdo::XDO_VT_BINARY, static_cast<int>(other.size()));
  EXPECT_EQ(insertRow(users, {{L"Xu$Name", text("bob")}, {L"Xu$Password", wrong}}).status,
            QX_E_INVALIDARG);
  auto rows = fetchAll(users);
  // One row proves that neither the second alice nor bob, whose password had the wrong size, was
  // stored.
  ASSERT_EQ(rows.size(), 1u);
  uint32_t len = 0;
  // The length is taken from the stored value, so the comparison below covers the size as well as
  // the bytes.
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
  // Inserted with no columns given: Xr$User must come from alice's item, and is compared with her
  // Xu$Id below.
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
  // Names too long for the column: 20 characters are already refused in generation 1, 128 in
  // generation 2.
  const std::string longName(gen() == 1 ? 20 : 128, 'N');
  struct Case {
    const wchar_t* column;
    xdo::Value value;
  };
  std::vector<Case> cases;
  cases.push_back({L"Xf$Name", xdo::Value(longName.c_str())});
  // A number where the column wants text; the next case is the reverse, text where it wants a
  // number.
  cases.push_back({L"Xf$Name", xdo::Value(7)});
  cases.push_back({L"Xf$Flags", xdo::Value("sixteen")});
  // Xf$Flags is a USHORT in both generations, so 70000 is of a fitting kind but above the 65,535
  // that 16 bits can hold.
  cases.push_back({L"Xf$Flags", xdo::Value(70000)});
  for (auto& k : cases) {
    SCOPED_TRACE(std::string(k.column, k.column + wcslen(k.column)));
    EXPECT_EQ(insertRow(files, {{k.column, k.value}}).status, QX_E_INVALIDARG);
  }
  xdo::Value count;
  files->GetCount(count.getRecord());
  // Just the 13 system rows: none of the refused values left a row behind.
  EXPECT_EQ(count.getULong(0), 13u);

  // A refused SetValues leaves the row as it was, even when the values before the refused one
  // would fit.
  xdo::Value item;
  // This item is not inserted; the rest of the test concerns the values it holds in memory.
  ASSERT_EQ(files->NewItem(0, IID_XDO_IDataItem, item.getRecord()), 0);
  auto* row = item.getInterface<xdo::IDataItem>(0);
  xdo::Value values;
  ASSERT_EQ(row->GetValues(values.getRecord()), 0);
  column(values, L"Xf$Name").copy(text("kept"));
  ASSERT_EQ(row->SetValues(values.getRecord()), 0);
  // This value would fit, and its column stands before Xf$Flags. A SetValues that applied columns
  // one by one and stopped at the bad one would leave "lost" in the row.
  column(values, L"Xf$Name").copy(text("lost"));
  column(values, L"Xf$Flags").copy(xdo::Value("sixteen"));
  EXPECT_EQ(row->SetValues(values.getRecord()), QX_E_INVALIDARG);
  // Read into a fresh value, because `values` still holds the caller's own "lost".
  xdo::Value after;
  ASSERT_EQ(row->GetValues(after.getRecord()), 0);
  EXPECT_STREQ(column(after, L"Xf$Name").getAString(0), "kept");
}

// End of data is a status of its own, neither 0 nor a failure. It comes at once on a set without
// rows, repeats on further fetches, and adds nothing to the holder.
TEST_P(ComponentTest, FetchEndsWithEndOfDataAndStaysThere) {
  Component c;
  xdo::Value h;
  auto* set = c.table(dir.path(), "X$View", gen(), true, h);
  xdo::Value row;
  EXPECT_EQ(set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                       row.getRecord()),
            xdo::XDO_S_ENDOFDATA);
  ASSERT_EQ(insertRow(set, {{L"Xv$Name", text("v1")}}).status, 0);
  // Starting again from the beginning finds the row inserted after the set had already reported
  // its end.
  ASSERT_EQ(set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                       row.getRecord()),
            0);
  EXPECT_EQ(row.getCount(), 1u);
  EXPECT_EQ(set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord()), xdo::XDO_S_ENDOFDATA);
  EXPECT_EQ(set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord()), xdo::XDO_S_ENDOFDATA);
  EXPECT_EQ(row.getCount(), 1u);  // nothing appended at the end
}

TEST_P(ComponentTest, SecurityFlagIsPropertySix) {
  // X$User opened (made when `create`) by a component of its own: its properties and property 6.
  const auto withProperties = [&](bool create, const auto& body) {
    Component c;
    xdo::Value h;
    auto* set = c.table(dir.path(), "X$User", gen(), create, h);
    xdo::IPropertySet* props = nullptr;
    // QueryInterface hands over a reference, which the Release after the body gives back while the
    // set is still open.
    ASSERT_EQ(set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props)), 0);
    xdo::Value id(6u), v;
    // Read before the body runs, so `v` is the flag as it was found, not as the body sets it.
    ASSERT_EQ(props->GetProperty(id.getRecord(), v.getRecord(), 0), 0);
    body(props, id, v);
    props->Release();
  };
  // On a new table the flag reads 0. It is then set, and property 5 is asked for to show that
  // another number is refused.
  withProperties(true, [](xdo::IPropertySet* props, xdo::Value& id, xdo::Value& v) {
    EXPECT_EQ(v.getULong(0), 0u);
    EXPECT_EQ(props->SetProperty(id.getRecord(), xdo::Value(true).getRecord(), 0), 0);
    xdo::Value other(5u), none;
    EXPECT_LT(props->GetProperty(other.getRecord(), none.getRecord(), 0), 0);
  });
  // A new component opens the table without create and reads 1, so the flag set above was kept in
  // the file and not just in the first component.
  withProperties(false, [](xdo::IPropertySet*, xdo::Value&, xdo::Value& v) {
    EXPECT_EQ(v.getULong(0), 1u);
  });
}

// Both generations have Xvar$Pdf as the third column, but generation 1 gives it as text and
// generation 2 as a stream, so the write and read that follow apply to generation 2.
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
  // Goes back to the start, so the next write replaces "old". Without it the stream would hold 3 +
  // 4 = 7 bytes, not the 4 checked below.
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
  // Asking for 8 bytes when 4 are stored is no error: the status is 0 and `got` tells how many
  // came. At the end the status stays 0 and `got` is 0.
  ASSERT_EQ(stored->Read(buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 4u);
  // The length is given on both sides because a string built from the plain literal would stop at
  // the zero byte.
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
    // Goes through all elements of a column, so one left over from an earlier content shows up as
    // extra text, and an emptied column shows nothing after the "=".
    for (unsigned k = 0; k < v.getCount(); ++k) {
      switch (v.getType()) {
        case xdo::XDO_VT_ASTRING: out += v.getAString(k); break;
        case xdo::XDO_VT_UCHAR: out += std::to_string(v.getUChar(k)); break;
        case xdo::XDO_VT_USHORT: out += std::to_string(v.getUShort(k)); break;
        case xdo::XDO_VT_ULONG: out += std::to_string(v.getULong(k)); break;
        // Other kinds show one "?" per element: their kind and number are compared, their content
        // is not.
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
  // The reference for the loop below, read beforehand into separate values: 13 system rows and the
  // 4 inserted here.
  std::vector<xdo::Value> expected = fetchAll(files);  // the dictionary's own rows, then ours
  ASSERT_GE(expected.size(), 4u);
  std::vector<xdo::Value> fieldRows = fetchAll(fields);
  ASSERT_FALSE(fieldRows.empty());

  // What the value holds before each row is read.
  enum Before { kSomethingElse, kPreviousRow, kKindChanged, kEmptied, kOtherTable };
  const Before befores[] = {kSomethingElse, kPreviousRow, kKindChanged, kEmptied, kOtherTable};
  xdo::Value values(L"not columns");
  const _Bookmark* pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
  // Two passes, so that each row is read over two different earlier contents.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < expected.size(); ++i) {
      // Shifting by the pass gives row 0 kSomethingElse first and kPreviousRow second. Row 16,
      // "d-longer-than-c", is read over the shorter "c-medium" in the first pass, as 16 % 5 is 1.
      // kKindChanged and kEmptied come after a row read in the step before, so the columns they
      // alter are there. kPreviousRow needs no branch: the value is left alone.
      const Before before = befores[(i + pass) % 5];
      SCOPED_TRACE(::testing::Message() << "row " << i << ", before " << before);
      if (before == kKindChanged) {
        const uint32_t number = 7;
        column(values, L"Xf$Name").clear();
        column(values, L"Xf$Name").addPrimitive(&number, xdo::XDO_VT_ULONG, 0);
        column(values, L"Xf$Flags").clear();
        // Two texts in a column that should hold one number: GetValues must put right the number
        // of elements as well as the kind.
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
      // From here on each fetch continues after the last row; the end of the pass sets the
      // beginning again.
      pos = nullptr;
      ASSERT_EQ(row.getInterface<xdo::IDataItem>(0)->GetValues(values.getRecord()), 0);
      EXPECT_EQ(shown(values), shown(expected[i]));
    }
    pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
  }
}

// Create means "make it if it is missing". The second opening finds 13 system rows and CUSTOMER,
// 14 in all; filling the table again would show as more.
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

// A source dictionary must survive being read. The snapshot is taken after the writing component
// has let go, and compared after the reading one has, so anything written on closing would show
// too.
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
      // Reports success on a table opened without create, yet the snapshot at the end requires
      // that the files have not changed.
      EXPECT_EQ(props->SetProperty(id.getRecord(), xdo::Value(true).getRecord(), 0), 0);
      props->Release();
      const _Bookmark* pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
      xdo::Value row;
      // Ends at the first status other than 0, which includes the end of data.
      while (set->Fetch(pos, 1, 0, 1, IID_XDO_IDataItem, row.getRecord()) == 0) {
        pos = nullptr;
        xdo::Value child;
        // The holder is not cleared between fetches and each fetch appends its item, so the
        // current row is the last one.
        row.getInterface<xdo::IDataItem>(row.getCount() - 1)
            ->OpenChild(xdo::Value(L"@@X$Field").getRecord(), IID_XDO_IDataSet, child.getRecord(),
                        0);
        // The status of OpenChild is not looked at; an empty holder means that no child set was
        // given.
        if (child.getCount()) fetchAll(child.getInterface<xdo::IDataSet>(0));
      }
    }
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Supplies the two generations and ends the test names in Gen1 or Gen2, so a failure tells which
// one it concerns.
INSTANTIATE_TEST_SUITE_P(Generations, ComponentTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Gen" + std::to_string(info.param); });

}  // namespace
}  // namespace qx::metadata
