/*
 * Checks how NamedValue converts, copies and releases its name, and how it works on a record owned
 * elsewhere. Failures are compared as error codes through xdoCode, where 0 means nothing was
 * thrown. A counting fake type instance shows how often a name is asked for and how many
 * references the values hold.
 */
#include "xdo/namedvalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "qx/text.h"
#include "test_doubles.h"

namespace xdo {
namespace {

using testing::FakeTypeInstance;
using testing::xdoCode;

// The steps share one column and depend on their order: a conversion replaces the stored form, so
// after getWName(true) the narrow getter throws until getAName(true) turns the name back.
TEST(NamedValueTest, NarrowNameConvertsToWideOnlyWhenAsked) {
  NamedValue column("Xu$Password");
  EXPECT_STREQ(column.getAName(false), "Xu$Password");
  EXPECT_EQ(xdoCode([&] { column.getWName(false); }), XDO_E_TYPEMISMATCH);
  EXPECT_STREQ(column.getWName(true), L"Xu$Password");
  EXPECT_EQ(column.getNameKind(), XDO_NAME_WIDE);
  EXPECT_STREQ(column.getName(), L"Xu$Password");
  EXPECT_EQ(xdoCode([&] { column.getAName(false); }), XDO_E_TYPEMISMATCH);
  EXPECT_STREQ(column.getAName(true), "Xu$Password");
  EXPECT_EQ(column.getNameKind(), XDO_NAME_NARROW);
}

TEST(NamedValueTest, WideNameWithNonAsciiConvertsWhole) {
  wchar_t encoding[64];
  // The expected bytes below hold only for UTF-8, so another default encoding skips the test
  // instead of failing it.
  ASSERT_EQ(QXGetDefaultCharEncoding(encoding, 64), 0);
  if (std::wstring(encoding) != L"UTF-8") GTEST_SKIP() << "default encoding is not UTF-8";
  // Five characters become seven bytes. The expected literal is split before its last letter
  // because the hex escape would otherwise take the e as another digit.
  NamedValue column(L"Gr\u00f6\u00dfe");
  // Two characters take two bytes each, so the text needs more than one byte per character.
  EXPECT_STREQ(column.getAName(true),
               "Gr\xc3\xb6\xc3\x9f"
               "e");
  EXPECT_STREQ(column.getWName(true), L"Gr\u00f6\u00dfe");
}

TEST(NamedValueTest, NameFromTheTypeInstance) {
  struct Case {
    const char* name;
    FakeTypeInstance::Writes writes;
    // Codes expected from getName() and from getAName(true); 0 stands for success.
    int wideCode;
    int narrowCode;
  };
  const Case cases[] = {
      {"wide name", FakeTypeInstance::Writes::kWide, 0, XDO_E_WRONGTYPE},
      {"narrow name", FakeTypeInstance::Writes::kNarrow, XDO_E_WRONGTYPE, 0},
      {"no name", FakeTypeInstance::Writes::kNothing, XDO_E_BADINDEX, XDO_E_BADINDEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = qx::adopt(new FakeTypeInstance(c.writes, L"Xe$Name"));
    NamedValue column(instance.get());
    column.setName("ignored");  // the type instance supplies the name
    EXPECT_EQ(column.getRecord()->name, nullptr);
    // When getName() throws, the string check inside the action is never reached, so the text is
    // compared only in the case that succeeds.
    EXPECT_EQ(xdoCode([&] {
                const wchar_t* name = column.getName();
                EXPECT_STREQ(name, L"Xe$Name");
              }),
              c.wideCode);
    // Asking for conversion makes no difference here: a wide name from the type instance still
    // gives XDO_E_WRONGTYPE.
    EXPECT_EQ(xdoCode([&] {
                const char* name = column.getAName(true);
                EXPECT_STREQ(name, "narrow");
              }),
              c.narrowCode);
    // Each call asks again and sees only its own answer.
    EXPECT_EQ(instance->nameCalls, 2);
  }
}

TEST(NamedValueTest, NoNameAndNoTypeInstanceThrowsNoName) {
  NamedValue nameless;
  EXPECT_EQ(xdoCode([&] { nameless.getName(); }), XDO_E_NONAME);
  EXPECT_EQ(xdoCode([&] { nameless.getAName(true); }), XDO_E_NONAME);
  // The cast picks the narrow constructor. The kind is then narrow although there is no text, and
  // converting reports the missing name.
  NamedValue nullName(static_cast<const char*>(nullptr));
  EXPECT_EQ(nullName.getNameKind(), XDO_NAME_NARROW);
  EXPECT_EQ(xdoCode([&] { nullName.getWName(true); }), XDO_E_NONAME);
}

TEST(NamedValueTest, TypeInstanceReferences) {
  auto first = qx::adopt(new FakeTypeInstance(FakeTypeInstance::Writes::kWide));
  auto second = qx::adopt(new FakeTypeInstance(FakeTypeInstance::Writes::kWide));
  {
    NamedValue column(L"name");
    column.setTypeInstance(first.get());
    EXPECT_EQ(column.getRecord()->name, nullptr);  // the stored name is dropped
    // One reference is the test's own, the other the column's.
    EXPECT_EQ(first->refCount(), 2u);
    column.setTypeInstance(first.get());  // the same one again
    EXPECT_EQ(first->refCount(), 2u);
    column.setTypeInstance(second.get());
    EXPECT_EQ(first->refCount(), 1u);
    EXPECT_EQ(second->refCount(), 2u);
    // The copy shares the type instance and takes its own reference, which its clear() gives back
    // without touching the column's.
    NamedValue copy(column);
    EXPECT_EQ(second->refCount(), 3u);
    copy.clear();
    EXPECT_EQ(second->refCount(), 2u);
    EXPECT_EQ(copy.getTypeInstance(), nullptr);
  }
  EXPECT_EQ(second->refCount(), 1u);
}

TEST(NamedValueTest, CopyKeepsTheNameFormAndCopiesTheValueDeeply) {
  NamedValue source("Xf$Loc", Value("file.mkd"));
  NamedValue copy(source);
  EXPECT_EQ(copy.getNameKind(), XDO_NAME_NARROW);
  // Separate name buffers let the copy outlive the clearing of its source.
  EXPECT_NE(copy.getRecord()->name, source.getRecord()->name);
  source.clear();
  EXPECT_EQ(source.getValue().getCount(), 0u);
  EXPECT_STREQ(copy.getAName(false), "Xf$Loc");
  EXPECT_STREQ(copy.getValue().getAString(0), "file.mkd");

  NamedValue wide(L"Xe$Name", Value(L"Id"));
  copy = wide;  // replaces what the target held
  EXPECT_STREQ(copy.getName(), L"Xe$Name");
  EXPECT_STREQ(copy.getValue().getWString(0), L"Id");
  EXPECT_EQ(copy.getValue().getCount(), 1u);
}

TEST(NamedValueTest, ValueFollowsTheActiveRecord) {
  NamedValue column("c", Value(1));
  // Both pointers must be the same record, so that edits through getValue() reach the column
  // itself.
  EXPECT_EQ(column.getRecord()->value, column.getValue().getRecord());
  EXPECT_EQ(column.getValue().getLong(0), 1);
}

TEST(NamedValueTest, AttachedRecordSurvivesDestruction) {
  Value row(NamedValue(L"Xu$Name", Value("admin")));
  // Borrowed from the row's first cell: the row made this record as a deep copy and frees it.
  auto* record = static_cast<_NamedValue*>(row.getRecord()->cells[0].data.p);
  {
    NamedValue attached;
    attached.attach(record);
    EXPECT_STREQ(attached.getName(), L"Xu$Name");
    attached.getValue().clear();
    attached.getValue().addPrimitive("guest", XDO_VT_ASTRING, -1);
    attached.detach();
    // Once detached, the wrapper no longer sees the row's name and has none of its own.
    EXPECT_EQ(xdoCode([&] { attached.getName(); }), XDO_E_NONAME);
    // Attached again so that the destructor runs while the wrapper still points at the row's
    // record.
    attached.attach(record);
  }
  ASSERT_NE(record->name, nullptr);
  EXPECT_STREQ(static_cast<const wchar_t*>(record->name), L"Xu$Name");
  EXPECT_STREQ(row.getNamedValue(0).getValue().getAString(0), "guest");
}

}  // namespace
}  // namespace xdo
