#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "conversion_internal.h"
#include "findings.h"
#include "mdconv/conversion.h"

namespace mdconv {
namespace {

// A row held in memory: GetValues hands out a copy of its columns, SetValues takes them.
class FakeItem : public xdo::IDataItem {
 public:
  explicit FakeItem(xdo::Value columns) : m_columns(std::move(columns)) {}
  QXRESULT QueryInterface(const _GUID&, void**) override { return QX_E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QXRESULT GetDataSet(const _GUID&, _Value*) override { return QX_E_NOTIMPL; }
  QXRESULT OpenChild(const _Value*, const _GUID&, _Value*, uint32_t) override { return QX_E_NOTIMPL; }
  QXRESULT Insert(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT Update(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT Delete(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT GetBookmark(_Value*) override { return QX_E_NOTIMPL; }
  QXRESULT GetValues(_Value* result) override {
    xdo::Value(result).append(m_columns);
    return 0;
  }
  QXRESULT SetValues(const _Value* values) override {
    ++sets;
    m_columns = xdo::Value(values);
    return 0;
  }
  xdo::Value& columns() { return m_columns; }
  int sets = 0;

 private:
  xdo::Value m_columns;
};

template <typename T>
xdo::Value scalar(T v, xdo::XDO_VALUE_TYPE kind) {
  xdo::Value value;
  value.addPrimitive(&v, kind, 0);
  return value;
}

xdo::Value row(std::vector<std::pair<const wchar_t*, xdo::Value>> columns) {
  xdo::Value r;
  for (auto& [name, value] : columns) {
    xdo::NamedValue column(name, value);
    r.addObject(column.getRecord(), xdo::XDO_VT_NAMEDVALUE);
  }
  return r;
}

// The state of the conversion the rows of these tests belong to, kept from test to test as one
// conversion keeps it from row to row.
ConversionState& conversion() {
  static ConversionState state(1, 2, false, false);
  return state;
}

int32_t copyItem(xdo::IDataItem* source, xdo::IDataItem* target) {
  return mdconv::copyItem(conversion(), source, target);
}

TEST(CastValToUInt, IntegerKinds) {
  struct Case {
    xdo::Value value;
    unsigned expected;
  } const cases[] = {
      {scalar<int8_t>(-1, xdo::XDO_VT_CHAR), 0xFFFFFFFFu},
      {scalar<int16_t>(-1, xdo::XDO_VT_SHORT), 0xFFFFFFFFu},
      {scalar<uint8_t>(200, xdo::XDO_VT_UCHAR), 200u},
      {scalar<uint16_t>(65535, xdo::XDO_VT_USHORT), 65535u},
      {scalar<int32_t>(-2, xdo::XDO_VT_LONG), 0xFFFFFFFEu},
      {scalar<uint32_t>(4000000000u, xdo::XDO_VT_ULONG), 4000000000u},
  };
  for (const Case& c : cases) {
    xdo::Value v(c.value);
    unsigned out = 7;
    EXPECT_TRUE(castValToUInt(v, 0, &out)) << v.getType();
    EXPECT_EQ(out, c.expected) << v.getType();
  }
  xdo::Value text("12");
  unsigned out = 7;
  EXPECT_FALSE(castValToUInt(text, 0, &out));
  EXPECT_EQ(out, 7u);
  xdo::Value one = scalar<uint16_t>(1, xdo::XDO_VT_USHORT);
  try {
    castValToUInt(one, 1, &out);
    FAIL() << "no exception";
  } catch (const xdo::XdoError& e) {
    EXPECT_EQ(e.getErrorCode(), xdo::XDO_E_BADINDEX);
  }
}

// Columns of the same name change width in the target's kind.
TEST(CopyItem, WidthChangesKeepTheTargetKind) {
  FakeItem source(row({{L"A", scalar<int32_t>(65535, xdo::XDO_VT_LONG)},
                       {L"B", scalar<int16_t>(-1, xdo::XDO_VT_SHORT)},
                       {L"C", scalar<uint16_t>(255, xdo::XDO_VT_USHORT)},
                       {L"D", xdo::Value("text")}}));
  FakeItem target(row({{L"A", scalar<uint16_t>(0, xdo::XDO_VT_USHORT)},
                       {L"B", scalar<uint32_t>(0, xdo::XDO_VT_ULONG)},
                       {L"C", scalar<uint8_t>(0, xdo::XDO_VT_UCHAR)},
                       {L"D", scalar<uint16_t>(9, xdo::XDO_VT_USHORT)},
                       {L"E", scalar<uint16_t>(5, xdo::XDO_VT_USHORT)}}));
  ASSERT_EQ(copyItem(&source, &target), 0);
  xdo::Value& c = target.columns();
  EXPECT_EQ(c.getNamedValue(0).getValue().getUShort(0), 65535);
  EXPECT_EQ(c.getNamedValue(1).getValue().getULong(0), 4294967295u);
  EXPECT_EQ(c.getNamedValue(2).getValue().getUChar(0), 255);
  EXPECT_EQ(c.getNamedValue(3).getValue().getUShort(0), 0);  // not an integer: 0
  EXPECT_EQ(c.getNamedValue(4).getValue().getUShort(0), 5);  // absent from the source
}

// A number that does not fit a narrower column would become another number: the row is left out
// (and reported) instead, and the target row is given nothing.
TEST(CopyItem, NumbersTooLargeForANarrowerColumnLeaveTheRowOut) {
  const struct {
    xdo::Value source;
    xdo::Value target;
  } cases[] = {
      {scalar<int32_t>(70000, xdo::XDO_VT_LONG), scalar<uint16_t>(0, xdo::XDO_VT_USHORT)},
      {scalar<uint32_t>(65536, xdo::XDO_VT_ULONG), scalar<uint16_t>(0, xdo::XDO_VT_USHORT)},
      {scalar<uint16_t>(256, xdo::XDO_VT_USHORT), scalar<uint8_t>(0, xdo::XDO_VT_UCHAR)},
  };
  for (const auto& c : cases) {
    FakeItem source(row({{L"Xe$Offset", c.source}}));
    FakeItem target(row({{L"Xe$Offset", c.target}}));
    EXPECT_EQ(copyItem(&source, &target), kRowNotRepresentable);
    EXPECT_EQ(target.sets, 0);
  }
}

TEST(CopyItem, SequenceMovesIntoTheIdentifierBeforeIt) {
  FakeItem source(row({{L"Xv$Name", xdo::Value("V")},
                       {L"Xv$Id", scalar<uint16_t>(7, xdo::XDO_VT_USHORT)},
                       {L"Xv$Sequence", scalar<uint16_t>(2, xdo::XDO_VT_USHORT)},
                       {L"C", scalar<uint16_t>(1, xdo::XDO_VT_USHORT)}}));
  FakeItem target(row({{L"Xv$Name", xdo::Value("")},
                       {L"Xv$Id", scalar<uint16_t>(0, xdo::XDO_VT_USHORT)},
                       {L"C", scalar<uint16_t>(0, xdo::XDO_VT_USHORT)}}));
  ASSERT_EQ(copyItem(&source, &target), 0);
  xdo::Value& id = target.columns().getNamedValue(1).getValue();
  ASSERT_EQ(id.getCount(), 1u);
  EXPECT_EQ(id.getUShort(0), 2);
}

TEST(CopyItem, RightsOfOtherObjectsCannotBeRepresented) {
  FakeItem source(row({{L"Xr$Type", scalar<uint8_t>(4, xdo::XDO_VT_UCHAR)}}));
  FakeItem target(row({{L"Xr$Rights", scalar<uint16_t>(0, xdo::XDO_VT_USHORT)}}));
  EXPECT_EQ(copyItem(&source, &target), kRowNotRepresentable);
  EXPECT_EQ(target.sets, 0);
}

// Text to stream and back is shown on real rows by the whole-program tests.
TEST(CopyItem, VariantDefinitionOfAnotherKindIsRefused) {
  FakeItem source(row({{L"Xvar$Pdf", scalar<uint16_t>(1, xdo::XDO_VT_USHORT)}}));
  FakeItem target(row({{L"Xvar$Pdf", xdo::Value("")}}));
  try {
    copyItem(&source, &target);
    FAIL() << "no exception";
  } catch (const xdo::XdoError& e) {
    EXPECT_EQ(e.getErrorCode(), xdo::XDO_E_WRONGTYPE);
  }
}

// A mapped column takes the new identifier of the same object; 0 stays 0 where it means "none".
// A value the map does not know (0 too, where it names no file) leaves the row out: it never
// keeps the old value or takes the parent's identifier, either of which could name another file.
TEST(CopyItem, MappedColumnsFollowTheirObjectOrLeaveTheRowOut) {
  conversion().fileIdMap = matchIdLists({{12, "CUSTOMER"}, {13, "ORDERS"}}, {{40, "CUSTOMER"}});
  conversion().fieldIdMap = IdMap();
  conversion().parentId = 33;
  struct Case {
    uint16_t fileId, parentId;
    int32_t result;
    uint32_t newFileId, newParentId;
  } const cases[] = {
      {12, 0, 0, 40, 0},                         // mapped; no parent file
      {12, 12, 0, 40, 40},                       // both mapped
      {12, 13, kRowNotRepresentable, 0, 0},      // ORDERS has no new identifier
      {0, 0, kRowNotRepresentable, 0, 0},        // occurs of no file
      {99, 0, kRowNotRepresentable, 0, 0},       // a file the source does not hold
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.fileId) + "/" + std::to_string(k.parentId));
    FakeItem source(row({{L"Xo$FileId", scalar<uint16_t>(k.fileId, xdo::XDO_VT_USHORT)},
                         {L"Xo$ParentId", scalar<uint16_t>(k.parentId, xdo::XDO_VT_USHORT)},
                         {L"Xo$MappingIndex", scalar<uint16_t>(0, xdo::XDO_VT_USHORT)}}));
    FakeItem target(row({{L"Xo$FileId", scalar<uint32_t>(0, xdo::XDO_VT_ULONG)},
                         {L"Xo$ParentId", scalar<uint32_t>(0, xdo::XDO_VT_ULONG)},
                         {L"Xo$MappingIndex", scalar<uint32_t>(9, xdo::XDO_VT_ULONG)}}));
    ASSERT_EQ(copyItem(&source, &target), k.result);
    if (k.result != 0) {
      EXPECT_EQ(target.sets, 0);
      continue;
    }
    xdo::Value& c = target.columns();
    EXPECT_EQ(c.getNamedValue(0).getValue().getULong(0), k.newFileId);
    EXPECT_EQ(c.getNamedValue(1).getValue().getULong(0), k.newParentId);
    EXPECT_EQ(c.getNamedValue(2).getValue().getULong(0), 0u);
  }
  conversion().findings = Findings();  // the rows left out are not told
  conversion().parentId = 0;
  conversion().fileIdMap = IdMap();
}

// The rules of a table are found once from its column names; rows of tables whose names differ
// only after the first column, met in turn, must each be converted by their own rules.
TEST(CopyItem, RowsOfDifferentColumnsInTurnKeepTheirOwnRules) {
  auto u16 = [](uint16_t v) { return scalar<uint16_t>(v, xdo::XDO_VT_USHORT); };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    FakeItem plainSource(row({{L"Xe$Id", u16(1)}, {L"Xe$Size", u16(40)}}));
    FakeItem plainTarget(row({{L"Xe$Id", u16(9)}, {L"Xe$Size", u16(0)}}));
    ASSERT_EQ(copyItem(&plainSource, &plainTarget), 0);
    EXPECT_EQ(plainTarget.columns().getNamedValue(0).getValue().getUShort(0), 9);  // its own
    EXPECT_EQ(plainTarget.columns().getNamedValue(1).getValue().getUShort(0), 40);

    FakeItem otherSource(row({{L"Xe$Id", u16(1)}, {L"Xe$Dec", u16(3)}}));
    FakeItem otherTarget(row({{L"Xe$Id", u16(9)}, {L"Xe$Dec", u16(0)}}));
    ASSERT_EQ(copyItem(&otherSource, &otherTarget), 0);
    EXPECT_EQ(otherTarget.columns().getNamedValue(1).getValue().getUShort(0), 3);

    // The same names in another order.
    FakeItem swappedSource(row({{L"Xe$Size", u16(41)}, {L"Xe$Id", u16(1)}}));
    FakeItem swappedTarget(row({{L"Xe$Id", u16(9)}, {L"Xe$Size", u16(0)}}));
    ASSERT_EQ(copyItem(&swappedSource, &swappedTarget), 0);
    EXPECT_EQ(swappedTarget.columns().getNamedValue(1).getValue().getUShort(0), 41);
  }
}

TEST(IdMap, EarliestPairWinsAndWholeNamesCount) {
  const std::string prefix(19, 'N');  // names that differ only after their 19th byte
  IdMap map = matchIdLists({{1, prefix + "A"}, {2, prefix + "B"}, {3, "DUP"}, {4, "DUP"}},
                           {{10, prefix + "B"}, {11, prefix + "A"}, {12, "DUP"}, {13, "DUP"}});
  uint32_t id = 0;
  ASSERT_TRUE(map.lookup(1, &id));
  EXPECT_EQ(id, 11u);
  ASSERT_TRUE(map.lookup(2, &id));
  EXPECT_EQ(id, 10u);
  ASSERT_TRUE(map.lookup(3, &id));
  EXPECT_EQ(id, 12u);
  ASSERT_TRUE(map.lookup(4, &id));
  EXPECT_EQ(id, 12u);
  EXPECT_EQ(map.pairs().size(), 6u);  // every equal combination is recorded
  EXPECT_FALSE(map.lookup(99, &id));

  // Identifiers of 16 bits and above alike; a new identifier of 0 is a pair like any other.
  IdMap wide;
  const IdMapEntry added[] = {{7, 0}, {7, 5}, {0xFFFF, 9}, {0x10000, 3}, {0x10000, 4},
                              {0xFFFFFFFF, 1}};
  for (const IdMapEntry& e : added) wide.add(e.oldId, e.newId);
  const IdMapEntry found[] = {{7, 0}, {0xFFFF, 9}, {0x10000, 3}, {0xFFFFFFFF, 1}};
  for (const IdMapEntry& e : found) {
    SCOPED_TRACE(e.oldId);
    ASSERT_TRUE(wide.lookup(e.oldId, &id));
    EXPECT_EQ(id, e.newId);
  }
  for (uint32_t absent : {0u, 8u, 0xFFFEu, 0x10001u})
    EXPECT_FALSE(wide.lookup(absent, &id)) << absent;
}

}  // namespace
}  // namespace mdconv
