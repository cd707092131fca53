/*
 * Checks bookmarks at the edges of their storage and ownership rules: inline against heap blocks,
 * setting from their own bytes, comparison, special positions, copies and attached records.
 * Ownership is mostly observed through addresses, by testing whether data lies inside a record or
 * whether two objects share a block. The last test does the same for XdoError, whose attached
 * objects write to the outside record while copies do not.
 */
#include "xdo/bookmark.h"

#include <gtest/gtest.h>

#include <cstring>

#include "xdo/value.h"
#include "xdo/xdoerror.h"

namespace xdo {
namespace {

// Tells inline bytes from a heap block by checking whether the address falls within the bytes of
// the bookmark's active record.
bool insideRecord(const Bookmark& b, const void* p) {
  auto* begin = reinterpret_cast<const unsigned char*>(b.getRecord());
  auto* q = static_cast<const unsigned char*>(p);
  return q >= begin && q < begin + sizeof(_Bookmark);
}

TEST(BookmarkTest, NewBookmarkHasNoPosition) {
  Bookmark b;
  EXPECT_EQ(b.getKind(), BMK_NONE);
  EXPECT_EQ(b.getSize(), 0u);
}

TEST(BookmarkTest, SixteenBytesStayInlineSeventeenGoToTheHeap) {
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i + 1);

  Bookmark small(bytes, 16);
  EXPECT_EQ(small.getKind(), BMK_DATA);
  EXPECT_EQ(small.getSize(), 16u);
  EXPECT_TRUE(insideRecord(small, small.getData()));
  EXPECT_EQ(std::memcmp(small.getData(), bytes, 16), 0);

  Bookmark large(bytes, 17);
  EXPECT_EQ(large.getSize(), 17u);
  EXPECT_FALSE(insideRecord(large, large.getData()));
  EXPECT_EQ(std::memcmp(large.getData(), bytes, 17), 0);
  large.clear();  // frees the block (the leak checker watches)
  EXPECT_EQ(large.getKind(), BMK_NONE);
  EXPECT_EQ(large.getSize(), 0u);
}

TEST(BookmarkTest, NullBytesOrSizeZeroLeaveNoPosition) {
  const unsigned char bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(Bookmark(bytes, 0).getKind(), BMK_NONE);
  EXPECT_EQ(Bookmark(nullptr, 4).getKind(), BMK_NONE);
}

TEST(BookmarkTest, SettingFromItsOwnBytesKeepsThem) {
  unsigned char bytes[24];
  for (int i = 0; i < 24; ++i) bytes[i] = static_cast<unsigned char>(100 + i);
  Bookmark large(bytes, 24);
  // The source here is the very heap block that set frees, so this fails if the record is cleared
  // before the bytes are copied.
  large.set(large.getData(), large.getSize());
  EXPECT_EQ(std::memcmp(large.getData(), bytes, 24), 0);
  Bookmark small(bytes, 8);
  // Source and target overlap inside the record: bytes 2 to 5 (values 102 to 105) must end up at
  // the front.
  small.set(small.getData() + 2, 4);
  EXPECT_EQ(std::memcmp(small.getData(), bytes + 2, 4), 0);
}

TEST(BookmarkTest, Comparison) {
  const unsigned char four[4] = {1, 2, 3, 4};
  const unsigned char eight[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  const unsigned char other[4] = {1, 2, 3, 5};
  struct Case {
    const char* name;
    Bookmark a, b;
    bool equal;
  };
  // The "int and bytes" case expects 0x04030201 to be stored as 1, 2, 3, 4, which holds on a
  // little-endian machine.
  const Case cases[] = {
      {"bof bof", Bookmark(BMK_BOF), Bookmark(BMK_BOF), true},
      {"bof eof", Bookmark(BMK_BOF), Bookmark(BMK_EOF), false},
      {"two new", Bookmark(), Bookmark(), true},
      {"4 and 8 bytes", Bookmark(four, 4), Bookmark(eight, 8), false},
      {"same bytes", Bookmark(four, 4), Bookmark(four, 4), true},
      {"other bytes", Bookmark(four, 4), Bookmark(other, 4), false},
      {"int and bytes", Bookmark(0x04030201), Bookmark(four, 4), true},
      {"data and current", Bookmark(four, 4), Bookmark(BMK_CURRENT), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }

  // Special positions are equal by kind alone, whatever bytes they carry.
  _Bookmark withBytes{};
  withBytes.kind = BMK_EOF;
  withBytes.data.bytes[0] = 9;
  EXPECT_EQ(Bookmark(&withBytes), Bookmark(BMK_EOF));
}

TEST(BookmarkTest, GetIntNeedsFourBytes) {
  EXPECT_EQ(Bookmark(7).getInt(), 7);
  EXPECT_EQ(Bookmark(-1).getInt(), -1);
  // Eight bytes are still inline, so it is the exact size check that must reject them, not the
  // storage form.
  const unsigned char eight[8] = {};
  try {
    Bookmark(eight, 8).getInt();
    FAIL() << "no error";
  } catch (const XdoError& e) {
    EXPECT_EQ(e.getErrorCode(), XDO_E_BADINDEX);
  }
}

TEST(BookmarkTest, SpecialBookmarks) {
  EXPECT_EQ(Bookmark::getSpecialBmk(BMK_BOF)->kind, BMK_BOF);
  EXPECT_EQ(Bookmark::getSpecialBmk(BMK_EOF)->kind, BMK_EOF);
  EXPECT_EQ(Bookmark::getSpecialBmk(BMK_CURRENT)->kind, BMK_CURRENT);
  // Compares pointers, not contents: repeated calls must give the same shared record.
  EXPECT_EQ(Bookmark::getSpecialBmk(BMK_BOF), Bookmark::getSpecialBmk(BMK_BOF));
  // None of these has a shared record: BMK_NONE and BMK_DATA are real kinds without one, and 5
  // reaches the same default branch.
  for (BOOKMARK_VALUE kind : {BMK_NONE, BMK_DATA, BOOKMARK_VALUE(5)}) {
    try {
      Bookmark::getSpecialBmk(kind);
      // ADD_FAILURE lets the loop go on to the remaining kinds, where FAIL would leave the test.
      ADD_FAILURE() << "no error for kind " << kind;
    } catch (const XdoError& e) {
      EXPECT_EQ(e.getErrorCode(), XDO_E_BADBOOKMARK);
    }
  }
}

TEST(BookmarkTest, CopyBySpecialKindOrByBytes) {
  // Thirty bytes force a heap block, so a shallow copy would show up as a shared pointer below.
  unsigned char bytes[30] = {5, 6, 7};
  Bookmark source(bytes, 30);
  Bookmark copy(source);
  EXPECT_EQ(copy, source);
  EXPECT_NE(copy.getData(), source.getData());
  // Frees the source's block; the copy must still read 7 at index 2 from its own.
  source.clear();
  EXPECT_EQ(copy.getData()[2], 7);

  Bookmark special(Bookmark::getSpecialBmk(BMK_CURRENT));
  Bookmark copied;
  copied = special;
  EXPECT_EQ(copied.getKind(), BMK_CURRENT);
  EXPECT_EQ(copied.getSize(), 0u);
  copied = copied;  // self-assignment keeps it
  EXPECT_EQ(copied.getKind(), BMK_CURRENT);
}

TEST(BookmarkTest, DestroyingAnAttachedBookmarkLeavesTheRecordAndBlock) {
  unsigned char bytes[40] = {42};
  // The value holds a deep copy in its cell, so the record outlives the temporary bookmark and is
  // owned by `cells`.
  Value cells(Bookmark(bytes, 40));
  const _Bookmark* record = static_cast<const _Bookmark*>(cells.getRecord()->cells[0].data.p);
  const uint8_t* block = record->data.heap;
  {
    // Destroying this object at the end of the scope must neither free the block nor zero the
    // record.
    Bookmark attached(record);
    EXPECT_EQ(attached.getData(), block);
  }
  EXPECT_EQ(record->size, 40u);
  EXPECT_EQ(record->data.heap, block);
  EXPECT_EQ(cells.getBookmark(0).getData()[0], 42);
}

TEST(XdoErrorTest, CodesAndAttach) {
  XdoError none;
  EXPECT_EQ(none.getErrorCode(), 0);
  EXPECT_EQ(none.getAppError(), 0);
  XdoError one(XDO_E_NONAME);
  EXPECT_EQ(one.getErrorCode(), XDO_E_NONAME);
  EXPECT_EQ(one.getAppError(), 0);

  _XdoError outside{1, 2};
  XdoError attached(&outside);
  EXPECT_EQ(attached.getAppError(), 2);
  attached.setErrorCode(-3);
  attached.setAppError(5);
  EXPECT_EQ(outside.errorCode, -3);
  EXPECT_EQ(outside.appError, 5);

  // Clearing the copy must not reach `outside`, although its source was attached there.
  XdoError copy(attached);  // own record
  copy.clear();
  EXPECT_EQ(outside.appError, 5);
  EXPECT_EQ(copy.getAppError(), 0);

  // Assignment writes through the attachment instead of ending it, so the outside record takes 7
  // and 8.
  attached = XdoError(7, 8);  // copies into the outside record
  EXPECT_EQ(outside.errorCode, 7);
  EXPECT_EQ(outside.appError, 8);
}

}  // namespace
}  // namespace xdo
