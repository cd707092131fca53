/*
 * Checks a value whose cells all share one kind, both through its typed calls and through the raw
 * record behind it. A test typically builds a value with a constructor or an add, reads it back by
 * index, and then inspects count, capacity, flags or cell pointers in the record. Failing calls
 * are compared by error code through xdoCode, and several tests also check that the value is
 * unchanged afterwards. Interface ownership is followed through the reference count of a
 * FakeTypeInstance, so those tests depend on their exact order of constructing, copying and
 * clearing. A last test runs two threads against CRWLock.
 */
#include "xdo/value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qx/exception.h"
#include "test_doubles.h"
#include "xdo/bookmark.h"
#include "xdo/namedvalue.h"

namespace xdo {
namespace {

using testing::FakeTypeInstance;

// Runs `action` and returns the code of the XdoError it throws (0 when it throws none); a value
// never sets an application code.
int xdoCode(const std::function<void()>& action) {
  int appError = 0;
  // The qualified name is needed: the local xdoCode takes only the action and would hide the
  // two-argument helper.
  const int code = testing::xdoCode(action, &appError);
  // An ASSERT cannot be used in a function that returns a value, so a wrong application code is
  // reported and the error code is still returned.
  EXPECT_EQ(appError, 0);
  return code;
}

// A narrow signed number is stored with its own bits and zeros above them, not sign-extended over
// the word: char -5 becomes 0xFB and short -2 becomes 0xFFFE, while int -7 fills all 32 bits as
// 0xFFFFFFF9. Number cells keep a length of 0.
TEST(ValueTest, ScalarConstructorsStoreTheKindAndTheWidenedWord) {
  struct Case {
    const char* name;
    std::function<Value()> make;
    XDO_VALUE_TYPE kind;
    uint32_t word;  // cell word 0
  };
  // Each lambda fixes the argument type, so overload resolution picks the constructor under test.
  // int and long share one kind, as do unsigned int and unsigned long.
  const Case cases[] = {
      {"bool", [] { return Value(true); }, XDO_VT_BOOL, 1},
      {"char", [] { return Value(static_cast<char>(-5)); }, XDO_VT_CHAR, 0xFB},
      {"uchar", [] { return Value(static_cast<unsigned char>(200)); }, XDO_VT_UCHAR, 200},
      {"short", [] { return Value(static_cast<short>(-2)); }, XDO_VT_SHORT, 0xFFFE},
      {"ushort", [] { return Value(static_cast<unsigned short>(65535)); }, XDO_VT_USHORT, 0xFFFF},
      {"int", [] { return Value(-7); }, XDO_VT_LONG, 0xFFFFFFF9},
      {"long", [] { return Value(-7L); }, XDO_VT_LONG, 0xFFFFFFF9},
      {"uint", [] { return Value(7u); }, XDO_VT_ULONG, 7},
      {"ulong", [] { return Value(0xFFFFFFFFul); }, XDO_VT_ULONG, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = c.make();
    EXPECT_EQ(v.getType(), c.kind);
    // Stops the test here on a wrong count, before cells[0] is read.
    ASSERT_EQ(v.getCount(), 1u);
    EXPECT_EQ(v.getRecord()->cells[0].data.u32, c.word);
    EXPECT_EQ(v.getRecord()->cells[0].length, 0u);
  }
}

// The reader restores the sign that the stored word no longer shows: 0xFB read as a char is -5
// again, while an unsigned char of 200 stays 200.
TEST(ValueTest, TypedReadersReturnTheCellWithTheKindsSignedness) {
  EXPECT_TRUE(Value(true).getBool(0));
  EXPECT_EQ(Value(static_cast<char>(-5)).getChar(0), -5);
  EXPECT_EQ(Value(static_cast<unsigned char>(200)).getUChar(0), 200);
  EXPECT_EQ(Value(static_cast<short>(-2)).getShort(0), -2);
  EXPECT_EQ(Value(static_cast<unsigned short>(65535)).getUShort(0), 65535);
  EXPECT_EQ(Value(-7).getLong(0), -7);
  // 4000000000 is above 2147483647, the largest signed 32-bit number, so a signed read would show
  // up as a negative result.
  EXPECT_EQ(Value(4000000000u).getULong(0), 4000000000u);
  EXPECT_FLOAT_EQ(Value(1.5f).getFloat(0), 1.5f);
  EXPECT_DOUBLE_EQ(Value(-2.25).getDouble(0), -2.25);
  EXPECT_STREQ(Value("abc").getAString(0), "abc");
  EXPECT_STREQ(Value(L"w\u00e9").getWString(0), L"w\u00e9");
}

// The index is checked before the kind. An empty value has no cells, so even index 0 gives
// XDO_E_BADINDEX there and the kind is never reached.
TEST(ValueTest, ReadersThrowBadIndexThenWrongType) {
  // One cell, so 0 is the only valid index; index 1 tests the exact boundary and index 3 combines
  // a bad index with a wrong kind.
  Value longs(5);
  Value empty;
  struct Case {
    const char* name;
    std::function<void()> read;
    int code;
  };
  const Case cases[] = {
      {"index at count", [&] { longs.getLong(1); }, XDO_E_BADINDEX},
      {"empty value", [&] { empty.getLong(0); }, XDO_E_BADINDEX},
      {"bad index wins over kind", [&] { longs.getULong(3); }, XDO_E_BADINDEX},
      {"other kind", [&] { longs.getULong(0); }, XDO_E_WRONGTYPE},
      {"string of a long", [&] { longs.getWString(0); }, XDO_E_WRONGTYPE},
      {"interface of a long", [&] { longs.getInterface<IDataSet>(0); }, XDO_E_WRONGTYPE},
      {"binary of a long", [&] { longs.getBinary(0, nullptr); }, XDO_E_WRONGTYPE},
      {"bookmark of nothing", [&] { empty.getBookmark(0); }, XDO_E_BADINDEX},
      {"bookmark of a long", [&] { longs.getBookmark(0); }, XDO_E_WRONGTYPE},
      {"value of a long", [&] { longs.getValue(0); }, XDO_E_WRONGTYPE},
      {"error of a long", [&] { longs.getXdoError(0); }, XDO_E_WRONGTYPE},
      {"named value of a long", [&] { longs.getNamedValue(0); }, XDO_E_WRONGTYPE},
      {"named value past count", [&] { longs.getNamedValue(12); }, XDO_E_BADINDEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xdoCode(c.read), c.code);
  }
}

// The first cell fixes the kind of the whole value. A later add of another kind must fail before
// it touches the type, the count or the cells.
TEST(ValueTest, AddingAnotherKindThrowsTypeMismatchAndKeepsTheValue) {
  Value v(1);
  uint32_t u = 2;
  EXPECT_EQ(xdoCode([&] { v.addPrimitive(&u, XDO_VT_ULONG, 0); }), XDO_E_TYPEMISMATCH);
  EXPECT_EQ(v.getType(), XDO_VT_LONG);
  EXPECT_EQ(v.getCount(), 1u);
  EXPECT_EQ(v.getLong(0), 1);
}

// The value is empty, so there is no earlier kind to clash with: the refusal comes from the add
// call's own check. That check has to run before the kind is set, or a failed add would leave a
// typed value without cells.
TEST(ValueTest, AddsRejectKindsTheyDoNotTakeWithoutFixingTheKind) {
  Value v;
  int32_t x = 1;
  const Bookmark bookmark(BMK_BOF);
  struct Case {
    const char* name;
    std::function<void()> add;
  };
  const Case cases[] = {
      {"primitive of a record kind", [&] { v.addPrimitive(&x, XDO_VT_VALUE, 0); }},
      {"primitive of an interface kind", [&] { v.addPrimitive(&x, XDO_VT_DATASET, 0); }},
      {"primitive of null", [&] { v.addPrimitive(&x, XDO_VT_NULL, 0); }},
      {"primitive of kind 30", [&] { v.addPrimitive(&x, XDO_VALUE_TYPE(30), 0); }},
      {"interface of a long", [&] { v.addInterface(nullptr, XDO_VT_LONG); }},
      {"interface of kind 29", [&] { v.addInterface(nullptr, XDO_VT_BINARY); }},
      {"object of an interface kind", [&] { v.addObject(bookmark.getRecord(), XDO_VT_UNKNOWN); }},
      {"object of a long", [&] { v.addObject(bookmark.getRecord(), XDO_VT_LONG); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xdoCode(c.add), XDO_E_TYPEMISMATCH);
    EXPECT_EQ(v.getType(), XDO_VT_EMPTY);
    EXPECT_EQ(v.getCount(), 0u);
  }
}

// Capacity rises in steps of ten: adds 1 to 10 give 10, the 11th gives 20 and the 21st gives 30.
// Twenty-one adds therefore cross two growth steps, and the final loop shows that the earlier
// cells came through both.
TEST(ValueTest, ArrayGrowsTenCellsAtATimeAndKeepsItsCells) {
  Value v;
  // A new value has no array until its first add, so code that reads the record must expect cells
  // to be null.
  EXPECT_EQ(v.getRecord()->capacity, 0u);
  EXPECT_EQ(v.getRecord()->cells, nullptr);
  for (int32_t i = 0; i < 21; ++i) {
    v.addPrimitive(&i, XDO_VT_LONG, 0);
    const uint32_t expected = i < 10 ? 10 : (i < 20 ? 20 : 30);
    EXPECT_EQ(v.getRecord()->capacity, expected) << "after cell " << i + 1;
  }
  ASSERT_EQ(v.getCount(), 21u);
  for (int32_t i = 0; i < 21; ++i) EXPECT_EQ(v.getLong(i), i);
}

// Each pair holds the longest length that fits and the first that does not. The string limits
// leave room for a terminator, 4095 + 1 = 4096 narrow and 16383 + 1 = 16384 wide characters, while
// a block has none and may use all 4096 bytes.
TEST(ValueTest, StringAndBlockLimits) {
  struct Case {
    const char* name;
    XDO_VALUE_TYPE kind;
    size_t length;
    bool fits;
  };
  const Case cases[] = {
      {"narrow 4095", XDO_VT_ASTRING, 4095, true}, {"narrow 4096", XDO_VT_ASTRING, 4096, false},
      {"wide 16383", XDO_VT_WSTRING, 16383, true}, {"wide 16384", XDO_VT_WSTRING, 16384, false},
      {"block 4096", XDO_VT_BINARY, 4096, true},   {"block 4097", XDO_VT_BINARY, 4097, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string narrow(c.length, 'n');
    const std::wstring wide(c.length, L'w');
    // A cell already there must survive a failing add.
    Value v;
    // The block cases borrow the bytes of the narrow string.
    const void* data = c.kind == XDO_VT_WSTRING ? static_cast<const void*>(wide.c_str())
                                                : static_cast<const void*>(narrow.c_str());
    // Strings pass -1, which means up to the terminator; a block must state its size.
    const int length = c.kind == XDO_VT_BINARY ? static_cast<int>(c.length) : -1;
    // This first cell uses a tiny length, 1 for a block and 0 for a string, so it fits even where
    // the full length does not.
    v.addPrimitive(data, c.kind, c.kind == XDO_VT_BINARY ? 1 : 0);
    if (c.fits) {
      v.addPrimitive(data, c.kind, length);
      ASSERT_EQ(v.getCount(), 2u);
      if (c.kind == XDO_VT_ASTRING) {
        EXPECT_EQ(std::strlen(v.getAString(1)), c.length);
      }
      if (c.kind == XDO_VT_WSTRING) {
        EXPECT_EQ(std::wcslen(v.getWString(1)), c.length);
      }
      if (c.kind == XDO_VT_BINARY) {
        uint32_t size = 0;
        EXPECT_EQ(std::memcmp(v.getBinary(1, &size), data, c.length), 0);
        EXPECT_EQ(size, c.length);
        // A block keeps its size in the cell, unlike a number, whose cell length is 0.
        EXPECT_EQ(v.getRecord()->cells[1].length, c.length);
      }
    } else {
      // Data that is too long is expected as a qx::Exception, so it is not checked through xdoCode
      // as a kind error is.
      EXPECT_THROW(v.addPrimitive(data, c.kind, length), qx::Exception);
      EXPECT_EQ(v.getCount(), 1u);
    }
  }
}

// The length is an upper bound: 3 of "abcdef" gives "abc", but 5 of "ab" stops at the terminator.
// -1 takes the whole string, a null pointer reads back as an empty string, and -2 is refused.
TEST(ValueTest, StringLengthTakesAPrefixAndStopsAtTheTerminator) {
  EXPECT_STREQ(Value("abcdef", 3).getAString(0), "abc");
  EXPECT_STREQ(Value(L"abcdef", 3).getWString(0), L"abc");
  EXPECT_STREQ(Value("ab", 5).getAString(0), "ab");
  EXPECT_STREQ(Value("", -1).getAString(0), "");
  // The cast selects the narrow string constructor; a bare nullptr would fit several pointer
  // overloads.
  EXPECT_STREQ(Value(static_cast<const char*>(nullptr)).getAString(0), "");
  EXPECT_THROW(Value("abc", -2), qx::Exception);
  // A block has no terminator to search for, so -1 is refused here although strings accept it.
  EXPECT_THROW(Value().addPrimitive("abc", XDO_VT_BINARY, -1), qx::Exception);
}

TEST(ValueTest, AppendFollowsTheKindOfTheOtherValue) {
  Value longs;
  for (int32_t i = 0; i < 3; ++i) longs.addPrimitive(&i, XDO_VT_LONG, 0);

  Value null;
  // The kind is written straight into the record because addPrimitive refuses XDO_VT_NULL.
  null.getRecord()->type = XDO_VT_NULL;
  Value target(longs);
  // Appending null is not a kind mismatch: it drops the three cells and makes the target null.
  target.append(null);
  EXPECT_EQ(target.getType(), XDO_VT_NULL);
  EXPECT_EQ(target.getCount(), 0u);
  EXPECT_TRUE(target.isNull());

  Value unchanged(longs);
  // Appending an empty value changes nothing, so the target keeps both its kind and its cells.
  unchanged.append(Value());
  EXPECT_EQ(unchanged.getCount(), 3u);

  Value doubled(longs);
  // The source grows while it is being read, so append must stop at the original three cells. The
  // result is 0, 1, 2, 0, 1, 2, which puts 2 at index 5.
  doubled.append(doubled);
  ASSERT_EQ(doubled.getCount(), 6u);
  EXPECT_EQ(doubled.getLong(5), 2);

  Value strings("one");
  strings.append(Value("two"));
  EXPECT_STREQ(strings.getAString(1), "two");
  EXPECT_EQ(xdoCode([&] { strings.append(longs); }), XDO_E_TYPEMISMATCH);
  EXPECT_EQ(strings.getCount(), 2u);

  // A record whose kind append does not know gives XDO_E_WRONGTYPE, whereas a known kind that
  // differs from the target's gives XDO_E_TYPEMISMATCH. Neither adds a cell.
  _Value unknownKind{};
  unknownKind.type = XDO_VALUE_TYPE(30);
  EXPECT_EQ(xdoCode([&] { strings.append(Value(&unknownKind)); }), XDO_E_WRONGTYPE);
  EXPECT_EQ(strings.getCount(), 2u);
}

TEST(ValueTest, CopyIsDeep) {
  Value source("text");
  source.append(Value("more"));
  Value copy(source);
  // Different addresses show that the text itself was duplicated, which is why copy can still be
  // read after source is cleared.
  EXPECT_NE(copy.getAString(0), source.getAString(0));
  source.clear();
  EXPECT_STREQ(copy.getAString(1), "more");

  Value nested;
  nested.addObject(copy.getRecord(), XDO_VT_VALUE);
  Value nestedCopy;
  // The copy must reach into the nested record too, since nested is cleared before the inner text
  // is read.
  nestedCopy = nested;
  nested.clear();
  EXPECT_STREQ(nestedCopy.getValue(0).getAString(0), "text");

  // Assigning a value from a record inside itself.
  nestedCopy = nestedCopy.getValue(0);
  // The assigned value lived in a cell that the assignment replaces, so its contents must be
  // secured before the old cells are released. Both strings have to arrive.
  EXPECT_EQ(nestedCopy.getType(), XDO_VT_ASTRING);
  EXPECT_STREQ(nestedCopy.getAString(1), "more");
}

// Numbers copied over numbers of the same kind reuse the array the value has: the result must
// be the source's cells exactly, whatever either held before.
// A value of XDO_VT_USHORT cells.
Value ushorts(const std::vector<uint16_t>& cells) {
  // An empty list yields a value of kind XDO_VT_EMPTY, because no add ever fixes the kind.
  Value v;
  for (uint16_t c : cells) v.addPrimitive(&c, XDO_VT_USHORT, 0);
  return v;
}

TEST(ValueTest, CopyOfNumbersOverNumbersGivesTheSourceCells) {
  struct Case {
    std::vector<uint16_t> before, source;
  };
  // The cases cover the same size, a shorter source, a longer source and an empty one.
  const Case cases[] = {
      {{1}, {7}}, {{1, 2, 3}, {7}}, {{1}, {7, 8, 9}}, {{1, 2}, {}},
  };
  for (const Case& c : cases) {
    Value target = ushorts(c.before), source = ushorts(c.source);
    // Set on the target only, so the check below proves that copy does not leave the old flag
    // behind.
    target.getRecord()->flags |= XDO_VALUE_FLAG0;
    target.copy(source);
    ASSERT_EQ(target.getCount(), c.source.size());
    // Copying an empty source also gives up the target's old kind.
    EXPECT_EQ(target.getType(), c.source.empty() ? XDO_VT_EMPTY : XDO_VT_USHORT);
    for (unsigned i = 0; i < c.source.size(); ++i) EXPECT_EQ(target.getUShort(i), c.source[i]);
    EXPECT_EQ(target.getRecord()->flags & XDO_VALUE_FLAG0, 0u);
    if (!c.source.empty()) {
      const uint16_t other = 99;
      source.clear();
      source.addPrimitive(&other, XDO_VT_USHORT, 0);
      // c.source is the plain vector, which the changes to the Value named source do not touch.
      EXPECT_EQ(target.getUShort(0), c.source[0]);  // not shared with the source
    }
  }
  // Another kind of number replaces the kind.
  Value target = ushorts({1, 2});
  target.copy(Value(5u));
  EXPECT_EQ(target.getType(), XDO_VT_ULONG);
  EXPECT_EQ(target.getCount(), 1u);
  EXPECT_EQ(target.getULong(0), 5u);
}

// setNumber leaves the value as clear and addPrimitive would, whatever it held: one number of
// the kind, flag 0 reset; a value holding one number of that kind keeps its cell array.
TEST(ValueTest, SetNumberGivesOneNumberOfTheKind) {
  struct Case {
    const char* what;
    Value before;
    // False means that the address is not checked, not that it must differ: a new array may land
    // where the old one was.
    bool sameArray;
  };
  // Not const, since setNumber changes the values in the table.
  Case cases[] = {
      {"empty", Value(), false},
      {"one of the kind", ushorts({1}), true},
      {"two of the kind", ushorts({1, 2}), false},
      {"another kind", Value(5u), false},
      {"a text", Value("text"), false},
  };
  const uint16_t seven = 7;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before.getRecord()->flags |= XDO_VALUE_FLAG0;
    const _ValueCell* array = c.before.getRecord()->cells;
    c.before.setNumber(&seven, XDO_VT_USHORT);
    ASSERT_EQ(c.before.getType(), XDO_VT_USHORT);
    ASSERT_EQ(c.before.getCount(), 1u);
    EXPECT_EQ(c.before.getUShort(0), 7);
    EXPECT_EQ(c.before.getRecord()->flags & XDO_VALUE_FLAG0, 0u);
    if (c.sameArray) {
      EXPECT_EQ(c.before.getRecord()->cells, array);
    }
  }
  Value v;
  // A text is not a number, so setNumber refuses the kind even on an empty value.
  EXPECT_THROW(v.setNumber("text", XDO_VT_ASTRING), XdoError);
}

TEST(ValueTest, CopyOfNamedValuesMakesIndependentRecords) {
  Value source;
  // The NamedValue is a temporary that ends with this statement, so the cell needs its own copy of
  // the record.
  source.addObject(NamedValue("Xf$Id", Value(static_cast<unsigned short>(3))).getRecord(),
                   XDO_VT_NAMEDVALUE);
  source.addObject(NamedValue(L"Xf$Name", Value(L"people")).getRecord(), XDO_VT_NAMEDVALUE);
  Value copy(source);
  ASSERT_EQ(copy.getCount(), 2u);
  // Separate record addresses are the first sign of independence; the reads after source.clear()
  // confirm it for the names and the inner values.
  EXPECT_NE(copy.getRecord()->cells[0].data.p, source.getRecord()->cells[0].data.p);
  EXPECT_NE(copy.getRecord()->cells[1].data.p, source.getRecord()->cells[1].data.p);
  source.clear();
  EXPECT_STREQ(copy.getNamedValue(0).getAName(false), "Xf$Id");
  EXPECT_EQ(copy.getNamedValue(0).getValue().getUShort(0), 3);
  EXPECT_STREQ(copy.getNamedValue(1).getName(), L"Xf$Name");
  EXPECT_STREQ(copy.getNamedValue(1).getValue().getWString(0), L"people");
}

// An attached value works directly on the outside record, and its destructor leaves the cells
// there.
TEST(ValueTest, AttachedRecordSurvivesDestructionAndClearEmptiesIt) {
  _Value outside{};
  {
    Value attached(&outside);
    attached.addPrimitive("kept", XDO_VT_ASTRING, -1);
    attached.addPrimitive("too", XDO_VT_ASTRING, -1);
    EXPECT_TRUE(attached.isAttached());
  }
  ASSERT_EQ(outside.count, 2u);
  EXPECT_EQ(outside.type, XDO_VT_ASTRING);
  EXPECT_STREQ(static_cast<const char*>(outside.cells[0].data.p), "kept");

  // Bits 0 and 1 are set; clear drops bit 0 and keeps bit 1, which leaves 0x2.
  outside.flags = 0x3;
  Value again(&outside);
  // This also releases the cells that the first attached value left behind, since destroying an
  // attached value does not.
  again.clear();
  EXPECT_EQ(outside.count, 0u);
  EXPECT_EQ(outside.capacity, 0u);
  EXPECT_EQ(outside.cells, nullptr);
  EXPECT_EQ(outside.type, XDO_VT_EMPTY);
  EXPECT_EQ(outside.flags, 0x2u);
}

// The count is traced from the owner's 1: v makes it 2, the copy 3 and the append 4. Clearing the
// copy gives back two references, and the end of the block returns the count to 1.
TEST(ValueTest, InterfaceCellsHoldOneCountedReferenceEach) {
  auto instance = qx::adopt(new FakeTypeInstance(FakeTypeInstance::Writes::kWide));
  ASSERT_EQ(instance->refCount(), 1u);
  {
    Value v(static_cast<ITypeInstance*>(instance.get()));
    EXPECT_EQ(v.getType(), XDO_VT_TYPEINSTANCE);
    EXPECT_EQ(v.getInterface<ITypeInstance>(0), instance.get());
    EXPECT_EQ(instance->refCount(), 2u);
    Value copy(v);
    copy.append(v);
    EXPECT_EQ(instance->refCount(), 4u);
    copy.clear();
    EXPECT_EQ(instance->refCount(), 2u);
    Value attached(v.getRecord());  // attaching takes no reference
    EXPECT_EQ(instance->refCount(), 2u);
  }
  EXPECT_EQ(instance->refCount(), 1u);

  // A null pointer still makes a cell, and its kind comes from the static type of the pointer.
  Value nullCell(static_cast<IDataSet*>(nullptr));
  EXPECT_EQ(nullCell.getType(), XDO_VT_DATASET);
  ASSERT_EQ(nullCell.getCount(), 1u);
  EXPECT_EQ(nullCell.getInterface<IDataSet>(0), nullptr);
}

TEST(ValueTest, AddInterfaceByIdChoosesTheKind) {
  auto instance = qx::adopt(new FakeTypeInstance(FakeTypeInstance::Writes::kWide));
  IQXUnknown* generic = static_cast<qx::Object*>(instance.get());

  Value typed;
  typed.addInterface(generic, IID_XDO_ITypeInstance);
  EXPECT_EQ(typed.getType(), XDO_VT_TYPEINSTANCE);
  // The cell must hold the ITypeInstance pointer rather than the generic one passed in, as the two
  // can be different addresses under multiple inheritance.
  EXPECT_EQ(typed.getInterface<ITypeInstance>(0), static_cast<ITypeInstance*>(instance.get()));
  EXPECT_EQ(instance->refCount(), 2u);

  Value unknown;
  unknown.addInterface(generic, IID_IQXUnknown);
  EXPECT_EQ(unknown.getType(), XDO_VT_UNKNOWN);
  // typed is still alive, so the count is the owner's reference plus one for each of the two
  // values.
  EXPECT_EQ(instance->refCount(), 3u);

  const _GUID none = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  Value untouched;
  // An id without a kind is ignored silently: no exception, no cell and no reference.
  untouched.addInterface(generic, none);
  EXPECT_EQ(untouched.getType(), XDO_VT_EMPTY);
  EXPECT_EQ(untouched.getCount(), 0u);

  // The object is no data set: nothing is stored and no reference is taken.
  Value wrong;
  EXPECT_EQ(xdoCode([&] { wrong.addInterface(generic, IID_XDO_IDataSet); }), XDO_E_TYPEMISMATCH);
  EXPECT_EQ(wrong.getCount(), 0u);
  // Still the three references from before, so a failed add must not keep one.
  EXPECT_EQ(instance->refCount(), 3u);

  Value nullRef;
  // With no object to ask, the id alone decides the kind, and a null cell is added.
  nullRef.addInterface(static_cast<IQXUnknown*>(nullptr), IID_XDO_IStream);
  EXPECT_EQ(nullRef.getType(), XDO_VT_STREAM);
  EXPECT_EQ(nullRef.getCount(), 1u);
}

// The last three ids have no kind of their own and map to XDO_VT_EMPTY, which is what tells a
// caller that such an interface cannot be stored under its id.
TEST(ValueTest, InterfaceIdsMapToTheirKinds) {
  const struct {
    const _GUID* iid;
    XDO_VALUE_TYPE kind;
  } cases[] = {
      {&IID_XDO_IDataSet, XDO_VT_DATASET},
      {&IID_XDO_IDataItem, XDO_VT_DATAITEM},
      {&IID_XDO_ICursor, XDO_VT_CURSOR},
      {&IID_XDO_INamedValues, XDO_VT_NAMEDVALUES},
      {&IID_XDO_ICreateFilter, XDO_VT_CREATEFILTER},
      {&IID_XDO_IApplyFilter, XDO_VT_APPLYFILTER},
      {&IID_XDO_IFilter, XDO_VT_FILTER},
      {&IID_XDO_IType, XDO_VT_TYPE},
      {&IID_XDO_ITypeInstance, XDO_VT_TYPEINSTANCE},
      {&IID_XDO_IStream, XDO_VT_STREAM},
      {&IID_XDO_INavigate, XDO_VT_NAVIGATE},
      {&IID_IQXUnknown, XDO_VT_UNKNOWN},
      {&IID_IMetaDataMgr, XDO_VT_EMPTY},
      {&IID_XDO_IOpenDataSet, XDO_VT_EMPTY},
      {&IID_XDO_IPropertySet, XDO_VT_EMPTY},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOfInterface(*c.iid), c.kind) << c.kind;
}

// Compares single fields with literal numbers, because a test that uses only the id symbols would
// not notice a changed id.
TEST(ValueTest, InterfaceIdsAreTheFixedOnes) {
  EXPECT_EQ(IID_XDO_IDataSet.Data1, 0x02439363u);
  EXPECT_EQ(IID_XDO_IDataSet.Data4[7], 0x5C);
  EXPECT_EQ(IID_XDO_IDataItem.Data2, 0xB206);
  EXPECT_EQ(IID_XDO_IPropertySet.Data3, 0x4FDF);
  EXPECT_EQ(IID_XDO_IOpenDataSet.Data4[0], 0x92);
  EXPECT_EQ(IID_IMetaDataMgr.Data4[7], 0xC8);
}

TEST(ValueTest, RecordCellsAreCopiedAndReadThroughAccessors) {
  Value errors(XdoError(-5, 5));
  errors.addObject(XdoError(-6, 7).getRecord(), XDO_VT_XDOERROR);
  // The fields of first are read before the next getXdoError call, because that call moves the
  // shared accessor to cell 1 and first then shows the second error.
  XdoError& first = errors.getXdoError(0);
  EXPECT_EQ(first.getErrorCode(), -5);
  EXPECT_EQ(first.getAppError(), 5);
  XdoError& second = errors.getXdoError(1);
  EXPECT_EQ(&first, &second);  // one accessor, re-attached
  EXPECT_EQ(second.getAppError(), 7);
  second.setAppError(9);  // writes the cell
  EXPECT_EQ(static_cast<_XdoError*>(errors.getRecord()->cells[1].data.p)->appError, 9);

  const unsigned char bytes[20] = {1, 2, 3};
  Value marks(Bookmark(bytes, sizeof(bytes)));
  EXPECT_EQ(marks.getBookmark(0).getSize(), 20u);
  EXPECT_EQ(marks.getBookmark(0), Bookmark(bytes, sizeof(bytes)));
  // A different address shows that the bookmark bytes were copied rather than pointed to.
  EXPECT_NE(marks.getBookmark(0).getData(), bytes);
}

// The accessor's address outlives clear and a change to another record kind. Its contents do not:
// it has to be fetched again after the cells change.
TEST(ValueTest, OneAccessorPerRecordKindStaysValid) {
  Value v;
  v.addObject(Value(1).getRecord(), XDO_VT_VALUE);
  Value* valueAccessor = &v.getValue(0);
  EXPECT_EQ(valueAccessor->getLong(0), 1);
  v.clear();
  v.addObject(Bookmark(BMK_EOF).getRecord(), XDO_VT_BOOKMARK);
  Bookmark* bookmarkAccessor = &v.getBookmark(0);
  EXPECT_EQ(bookmarkAccessor->getKind(), BMK_EOF);
  v.clear();
  v.addObject(Value(2).getRecord(), XDO_VT_VALUE);
  // This call attaches the old accessor to the new cell, so the read through valueAccessor on the
  // next line gives 2.
  EXPECT_EQ(&v.getValue(0), valueAccessor);
  EXPECT_EQ(valueAccessor->getLong(0), 2);
}

// Named values get an accessor for each index, unlike the other record kinds, so several columns
// can be held and compared together.
TEST(ValueTest, NamedValueAccessorsOnePerIndexBeyondTheFixedSlots) {
  Value row;
  for (int i = 0; i < 13; ++i) {
    std::string name = "col" + std::to_string(i);
    row.addObject(NamedValue(name.c_str(), Value(i)).getRecord(), XDO_VT_NAMEDVALUE);
  }
  NamedValue* first = &row.getNamedValue(0);
  EXPECT_EQ(&row.getNamedValue(0), first);
  EXPECT_NE(&row.getNamedValue(1), first);
  // The names follow the index, not the position: eleventh is index 11, the twelfth cell.
  NamedValue* eleventh = &row.getNamedValue(11);
  NamedValue* twelfth = &row.getNamedValue(12);
  EXPECT_NE(eleventh, twelfth);
  EXPECT_EQ(&row.getNamedValue(11), eleventh);
  EXPECT_STREQ(eleventh->getAName(false), "col11");
  EXPECT_EQ(twelfth->getValue().getLong(0), 12);
  // Accessors for different cells are held at once.
  EXPECT_STREQ(first->getAName(false), "col0");

  // Editing through an accessor edits the cell.
  NamedValue& column = row.getNamedValue(10);
  // The column holds a long, so it must be cleared before a wide string can be added; otherwise
  // the add fails with XDO_E_TYPEMISMATCH.
  column.getValue().clear();
  column.getValue().addPrimitive(L"edited", XDO_VT_WSTRING, -1);
  // The copy is made from the cells, so finding the new text in it proves that the edit reached
  // the record.
  Value copy(row);
  EXPECT_STREQ(copy.getNamedValue(10).getValue().getWString(0), L"edited");
}

TEST(ValueTest, NamedValueAccessorsAreMadeOnceUnderConcurrentFirstUse) {
  Value row;
  for (int i = 0; i < 10; ++i)
    row.addObject(NamedValue("c", Value(i)).getRecord(), XDO_VT_NAMEDVALUE);
  // Each thread makes the accessors of its own cells; the creations interleave.
  NamedValue* seen[10] = {};
  // One thread takes the even indexes and the other the odd ones, so no element of seen is written
  // by both; only the row itself is shared.
  auto work = [&](int from) {
    for (int i = from; i < 10; i += 2) seen[i] = &row.getNamedValue(i);
  };
  std::thread a(work, 0), b(work, 1);
  // Both joins must come before seen is read.
  a.join();
  b.join();
  for (int i = 0; i < 10; ++i) {
    // A later call must return the pointer the thread got, and the inner loop checks that no two
    // cells share an accessor.
    EXPECT_EQ(seen[i], &row.getNamedValue(i));
    for (int j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]);
  }
}

// Copying a named value record adds a reference to its type instance instead of cloning it: column
// makes the count 2, row 3 and rows 4, and clearing rows takes one back.
TEST(ValueTest, NamedValueCellsShareTheTypeInstance) {
  auto instance = qx::adopt(new FakeTypeInstance(FakeTypeInstance::Writes::kWide));
  {
    NamedValue column(Value(1), instance.get());
    EXPECT_EQ(instance->refCount(), 2u);
    Value row(column);
    EXPECT_EQ(instance->refCount(), 3u);
    Value rows(row);
    EXPECT_EQ(instance->refCount(), 4u);
    // No name was passed to column, so this one comes by way of the type instance.
    EXPECT_STREQ(rows.getNamedValue(0).getName(), L"Xf$Name");
    rows.clear();
    EXPECT_EQ(instance->refCount(), 3u);
  }
  EXPECT_EQ(instance->refCount(), 1u);
}

TEST(ValueTest, ClearResetsFlagBitZeroOnly) {
  Value v(1);
  // 0x5 sets bits 0 and 2; only bit 2 is left after clear, giving 0x4.
  v.getRecord()->flags = 0x5;
  v.clear();
  EXPECT_EQ(v.getRecord()->flags, 0x4u);
  EXPECT_EQ(v.getType(), XDO_VT_EMPTY);
  v.addPrimitive("now text", XDO_VT_ASTRING, -1);  // the kind is free again
  EXPECT_EQ(v.getType(), XDO_VT_ASTRING);
}

TEST(RWLockTest, WaitExcludesOtherThreads) {
  CRWLock lock("test");
  // On a free lock this returns false and must not leave it held, or the threads below could never
  // enter.
  EXPECT_FALSE(lock.tryWait());
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 5000; ++i) {
      lock.wait();
      // The read and the write are kept apart by a yield to provoke lost updates: without
      // exclusion both threads could read 41 and both write 42. With it, 2 x 5000 rounds give
      // exactly 10000.
      long seen = counter;
      std::this_thread::yield();
      counter = seen + 1;
      lock.signal();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 10000);
}

}  // namespace
}  // namespace xdo
