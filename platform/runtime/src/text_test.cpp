/*
 * Runs the text functions on small tables of inputs and compares return values, buffer contents
 * and error codes with the expected ones. Functions that take a room limit write into a guarded
 * buffer filled with 0x5A, so both a write past the array and one past the given count show up.
 * The conversion tests share a fixture that skips them unless the default encoding is UTF-8,
 * because their expected bytes are UTF-8. No test depends on another having run.
 */
#include "qx/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "qx/exception.h"

namespace {

// A buffer with guard characters on both sides, to see that a function wrote nothing outside
// the `count` characters it was given.
template <typename Char, size_t N>
class Guarded {
 public:
  // The tests compare untouched characters with the literal 0x5A, so a new value here must be
  // changed there too. It must also stay out of the test strings, or a stray write of it would go
  // unnoticed.
  static constexpr Char kGuard = static_cast<Char>(0x5A);
  static constexpr size_t kPad = 8;
  Guarded() {
    // Fills the middle as well as the pads, so a test can tell which of its N characters were left
    // alone.
    for (Char& c : m_all) c = kGuard;
  }
  Char* data() { return m_all + kPad; }
  bool guardsIntact() const {
    // One index walks both pads: with N = 16 it checks elements 0 to 7 and 24 to 31.
    for (size_t i = 0; i < kPad; ++i)
      if (m_all[i] != kGuard || m_all[kPad + N + i] != kGuard) return false;
    return true;
  }

 private:
  Char m_all[N + 2 * kPad];
};

TEST(TextTest, PlainFunctions) {
  EXPECT_EQ(QXStrLenA("abc"), 3u);
  EXPECT_EQ(QXStrLenW(L"abcd"), 4u);
  // A null pointer counts as an empty string here, whereas the standard strlen has undefined
  // behaviour for it.
  EXPECT_EQ(QXStrLenA(nullptr), 0u);

  char a[16];
  EXPECT_EQ(QXStrCpyA(a, "ab"), a);
  QXStrCatA(a, "cd");
  EXPECT_STREQ(a, "abcd");
  EXPECT_STREQ(QXStrToUpperA(a), "ABCD");

  wchar_t w[16];
  QXStrCpyW(w, L"ab");
  QXStrCatW(w, L"cd");
  EXPECT_STREQ(w, L"abcd");

  // Only the sign of an unequal result is checked, so its size may change freely.
  EXPECT_EQ(QXStrCmpA("a", "a"), 0);
  EXPECT_LT(QXStrCmpA("a", "b"), 0);
  EXPECT_GT(QXStrCmpW(L"b", L"a"), 0);
  EXPECT_EQ(QXStrICmpW(L"HeLLo", L"hello"), 0);
  // Holds only when case is folded before ordering: by plain codes 'a' (97) would sort after 'A'
  // (65). The third letter then decides, c before d.
  EXPECT_LT(QXStrICmpW(L"abc", L"ABD"), 0);
  EXPECT_GT(QXStrICmpW(L"abcd", L"ABC"), 0);

  const wchar_t* hay = L"one two three";
  EXPECT_EQ(QXStrStrW(hay, L"two"), hay + 4);
  EXPECT_EQ(QXStrStrW(hay, L"four"), nullptr);

  wchar_t* end = nullptr;
  const wchar_t* number = L"1234xyz";
  EXPECT_EQ(QXStrToULW(number, &end, 10), 1234ul);
  // The end pointer must stop at the first character that is no digit, here the x after four
  // digits.
  EXPECT_EQ(end, number + 4);
  EXPECT_EQ(QXStrToULW(L"ff", nullptr, 16), 255ul);
}

TEST(TextTest, LToStrW) {
  struct Case {
    long value;
    int base;
    // Null skips the text comparison: the digits of LONG_MAX depend on the width of long and are
    // checked against std::to_wstring below.
    const wchar_t* expected;
  } cases[] = {
      {0, 10, L"0"},  {42, 10, L"42"},         {-42, 10, L"-42"}, {255, 16, L"ff"}, {5, 2, L"101"},
      {35, 36, L"z"}, {LONG_MAX, 10, nullptr}, {1, 1, L""},       {1, 37, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " base " << c.base);
    wchar_t buf[QX_LTOSTRW_SIZE];
    // The buffer comes back even for bases 1 and 37, which lie outside 2 to 36 and give an empty
    // string.
    EXPECT_EQ(QXLToStrW(c.value, buf, c.base), buf);
    if (c.expected != nullptr) {
      EXPECT_STREQ(buf, c.expected);
    }
  }
  wchar_t buf[QX_LTOSTRW_SIZE];
  // The magnitude of LONG_MIN does not fit in a long, so a conversion that simply negates the
  // value would overflow.
  EXPECT_EQ(std::wstring(QXLToStrW(LONG_MIN, buf, 10)), std::to_wstring(LONG_MIN));
  EXPECT_EQ(std::wstring(QXLToStrW(LONG_MAX, buf, 10)), std::to_wstring(LONG_MAX));
  // Every bit as a digit still fits.
  EXPECT_EQ(QXStrLenW(QXLToStrW(-1L, buf, 2)), sizeof(long) * 8);
}

struct BoundedCase {
  const char* src;
  const char* dst;  // initial content for the cat case
  // The whole room of the destination, terminator included, for both copy and cat. Copying "hello"
  // with 5 therefore keeps "hell", and 6 is the exact fit.
  size_t count;
  const char* expected;
};

TEST(TextTest, BoundedCopiesNeverWritePastCount) {
  const BoundedCase cases[] = {
      {"hello", "", 10, "hello"}, {"hello", "", 6, "hello"}, {"hello", "", 5, "hell"},
      {"hello", "", 1, ""},       {"", "", 4, ""},
  };
  for (const BoundedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.src << "\" count " << c.count);
    Guarded<char, 16> a;
    EXPECT_EQ(QXStrNCpyA(a.data(), c.src, c.count), a.data());
    EXPECT_STREQ(a.data(), c.expected);
    EXPECT_TRUE(a.guardsIntact());
    // Nothing at all was written past count.
    for (size_t i = c.count; i < 16; ++i) EXPECT_EQ(a.data()[i], 0x5A);

    Guarded<wchar_t, 16> w;
    // Widening byte by byte is enough because the table holds only ASCII.
    std::wstring wsrc(c.src, c.src + std::strlen(c.src));
    std::wstring wexpected(c.expected, c.expected + std::strlen(c.expected));
    EXPECT_EQ(QXStrNCpyW(w.data(), wsrc.c_str(), c.count), w.data());
    EXPECT_EQ(std::wstring(w.data()), wexpected);
    EXPECT_TRUE(w.guardsIntact());
    // Looks only from count on: for "hello" with count 10, zeros written to indexes 6 to 9 would
    // still pass.
    for (size_t i = c.count; i < 16; ++i) EXPECT_EQ(w.data()[i], 0x5A);
  }
  // count 0 writes nothing at all.
  Guarded<char, 4> zero;
  QXStrNCpyA(zero.data(), "abc", 0);
  EXPECT_EQ(zero.data()[0], 0x5A);
}

TEST(TextTest, BoundedCatNeverWritesPastCount) {
  const BoundedCase cases[] = {
      {"def", "abc", 10, "abcdef"}, {"def", "abc", 7, "abcdef"}, {"def", "abc", 6, "abcde"},
      {"def", "abc", 4, "abc"},     {"def", "", 3, "de"},
  };
  // Count 7 is the exact fit for "abcdef" with its terminator, 6 loses the f, and 4 is already
  // used up by "abc", so nothing is added.
  for (const BoundedCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "\"" << c.dst << "\" + \"" << c.src << "\" count " << c.count);
    Guarded<wchar_t, 16> w;
    std::wstring start(c.dst, c.dst + std::strlen(c.dst));
    // The extra character copies the terminator, which the cat needs to find the end of the text;
    // everything behind it keeps the guard value.
    std::wmemcpy(w.data(), start.c_str(), start.size() + 1);
    std::wstring src(c.src, c.src + std::strlen(c.src));
    EXPECT_EQ(QXStrNCatW(w.data(), src.c_str(), c.count), w.data());
    EXPECT_EQ(std::wstring(w.data()),
              std::wstring(c.expected, c.expected + std::strlen(c.expected)));
    EXPECT_TRUE(w.guardsIntact());
    for (size_t i = c.count; i < 16; ++i) EXPECT_EQ(w.data()[i], 0x5A);
  }
  // A destination that is not terminated within count is left alone.
  Guarded<wchar_t, 4> full;
  std::wmemcpy(full.data(), L"abcd", 4);
  QXStrNCatW(full.data(), L"x", 4);
  // The length is given explicitly because the four characters have no terminator; reading to a
  // zero would run on into the guards.
  EXPECT_EQ(std::wstring(full.data(), 4), L"abcd");
  EXPECT_TRUE(full.guardsIntact());
}

TEST(TextTest, DefaultEncoding) {
  wchar_t name[4096];
  ASSERT_EQ(QXGetDefaultCharEncoding(name, 4096), QX_S_OK);
  std::string narrow = qx::defaultEncoding();
  EXPECT_FALSE(narrow.empty());
  // This is glibc's name for the ASCII codeset of the C locale, which must not come out as the
  // default encoding.
  EXPECT_NE(narrow, "ANSI_X3.4-1968");
  EXPECT_EQ(std::wstring(name), std::wstring(narrow.begin(), narrow.end()));
  // Too small: fails and writes nothing past the count.
  Guarded<wchar_t, 3> small;
  EXPECT_EQ(QXGetDefaultCharEncoding(small.data(), 3), QX_E_BUFFERTOOSMALL);
  EXPECT_TRUE(small.guardsIntact());
  EXPECT_EQ(QXGetDefaultCharEncoding(nullptr, 10), QX_E_INVALIDARG);
}

// The conversions use the default encoding; the test process runs with a UTF-8 codeset (a C or
// C.UTF-8 locale both give UTF-8).
class ConversionTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all.
    if (std::string(qx::defaultEncoding()) != "UTF-8") GTEST_SKIP() << "needs a UTF-8 locale";
  }
};

TEST_F(ConversionTest, AnsiToUnicode) {
  struct Case {
    const char* src;
    // Room in wide characters, terminator included: the four characters of the first word fit in 5
    // but not in 4, although its source has five bytes.
    int count;
    // On success this is the number of characters written without the terminator, otherwise an
    // error code.
    QXRESULT result;
    const wchar_t* expected;
  } cases[] = {
      {"caf\xc3\xa9", 10, 4, L"caf\u00e9"},
      {"caf\xc3\xa9", 5, 4, L"caf\u00e9"},
      {"caf\xc3\xa9", 4, QX_E_BUFFERTOOSMALL, L"caf"},
      {"caf\xc3\xa9", 1, QX_E_BUFFERTOOSMALL, L""},
      {"", 1, 0, L""},
      {"ab\xff", 10, QX_E_INVALIDARG, L"ab"},
      {"ab\xc3", 10, QX_E_INVALIDARG, L"ab"},  // cut off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.src << "\" count " << c.count);
    Guarded<wchar_t, 10> buf;
    EXPECT_EQ(QXAnsiToUnicode(c.src, buf.data(), c.count), c.result);
    // Checked for failures too: the buffer must then hold the part converted so far, terminated,
    // such as "ab" before the bad byte.
    EXPECT_EQ(std::wstring(buf.data()), c.expected);
    EXPECT_TRUE(buf.guardsIntact());
    for (int i = c.count; i < 10; ++i) EXPECT_EQ(buf.data()[i], 0x5A);
  }
  wchar_t w[4];
  EXPECT_EQ(QXAnsiToUnicode(nullptr, w, 4), QX_E_INVALIDARG);
  EXPECT_EQ(QXAnsiToUnicode("a", nullptr, 4), QX_E_INVALIDARG);
  EXPECT_EQ(QXAnsiToUnicode("a", w, 0), QX_E_INVALIDARG);
}

TEST_F(ConversionTest, UnicodeToAnsi) {
  struct Case {
    const wchar_t* src;
    // Room in bytes here. Two euro signs need 3 + 3 + 1 = 7, so with 6 only the first is kept and
    // the second is dropped whole.
    int count;
    QXRESULT result;
    const char* expected;
  } cases[] = {
      {L"caf\u00e9", 10, 5, "caf\xc3\xa9"},
      {L"caf\u00e9", 6, 5, "caf\xc3\xa9"},
      {L"caf\u00e9", 5, QX_E_BUFFERTOOSMALL, "caf"},  // never half a character
      {L"\u20ac\u20ac", 6, QX_E_BUFFERTOOSMALL, "\xe2\x82\xac"},
      {L"", 1, 0, ""},
      {L"a\xD800", 10, QX_E_INVALIDARG, "a"},  // a lone surrogate is no character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    Guarded<char, 10> buf;
    EXPECT_EQ(QXUnicodeToAnsi(c.src, buf.data(), c.count), c.result);
    EXPECT_STREQ(buf.data(), c.expected);
    EXPECT_TRUE(buf.guardsIntact());
    for (int i = c.count; i < 10; ++i) EXPECT_EQ(buf.data()[i], 0x5A);
  }
}

TEST_F(ConversionTest, EncodeDecode) {
  // A null encoding name selects the default encoding, which the fixture has made sure is UTF-8.
  EXPECT_EQ(qx::encode(L"\u00e9", 1, nullptr), "\xc3\xa9");
  EXPECT_EQ(qx::encode(L"\u00e9", 1, "ISO-8859-1"), "\xe9");
  EXPECT_EQ(qx::decode("\xe9", 1, "ISO-8859-1"), L"\u00e9");
  EXPECT_EQ(qx::decode("a\0b", 3, "UTF-8"), std::wstring(L"a\0b", 3));  // length, not terminator
  EXPECT_THROW(qx::decode("\xff", 1, nullptr), qx::Exception);
  // Latin-1 ends at U+00FF, so this character has no code there and must throw rather than be
  // replaced.
  EXPECT_THROW(qx::encode(L"\u4e2d", 1, "ISO-8859-1"), qx::Exception);
  // Stateful encodings get their closing shift sequence.
  std::string jis = qx::encode(L"\u65e5", 1, "ISO-2022-JP");
  // ESC ( B switches ISO-2022-JP back to ASCII; without it, text appended later would be read in
  // the Japanese set.
  EXPECT_EQ(jis.substr(jis.size() - 3), "\x1b(B");
  EXPECT_EQ(qx::decode(jis.data(), jis.size(), "ISO-2022-JP"), L"\u65e5");
}

// Control characters become escapes, everything else stays; bytes that are not text in the
// default encoding are shown one by one.
TEST_F(ConversionTest, EscapeControls) {
  struct Case {
    // A std::string, not a pointer, so that the case with a zero byte inside keeps all its 7
    // bytes.
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"plain name", "plain name"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "1m",
       "csi\\x9b1m"},                                            // C1 control U+009B in UTF-8
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // letters stay
      {"Corvane\\QX\\10", "Corvane\\QX\\10"},                    // backslashes stay
      {"bad\xff\xc3\xa9\n", "bad\\xff\\xc3\\xa9\\n"},            // not UTF-8: byte by byte
      {"", ""},
  };
  // One invalid byte changes the treatment of the whole string: in the "bad" case the valid pair
  // c3 a9 is escaped as well, though it stays as a letter elsewhere.
  for (const Case& c : cases) {
    EXPECT_EQ(qx::escapeControls(std::string_view(c.bytes)), c.shown) << c.shown;
  }
  EXPECT_EQ(qx::escapeControls(std::wstring_view(L"a\nb\u009b\u00e9\x1b")),
            L"a\\nb\\x9b\u00e9\\x1b");
}

TEST(TextTest, LocalTime) {
  EXPECT_EQ(QXTimeGetLocal(nullptr), QX_E_POINTER);
  QXTIME before;
  ASSERT_EQ(QXTimeGetLocal(&before), QX_S_OK);
  // Read after the call under test, so the two clocks can differ slightly; the calendar fields are
  // compared only if the hour still agrees.
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  EXPECT_GE(before.wYear, 2020);
  EXPECT_GE(before.wMonth, 1);
  EXPECT_LE(before.wMonth, 12);
  EXPECT_LE(before.wDayOfWeek, 6);
  EXPECT_GE(before.wDay, 1);
  EXPECT_LE(before.wDay, 31);
  EXPECT_LE(before.wHour, 23);
  EXPECT_LE(before.wMinute, 59);
  // 60 is allowed for a leap second, as in the C library's tm_sec.
  EXPECT_LE(before.wSecond, 60);
  EXPECT_LE(before.wMilliseconds, 999);
  // The same calendar as the C library's, unless the clock just crossed midnight or a year.
  if (local.tm_hour == before.wHour) {
    // struct tm counts years from 1900 and months from 0, while QXTIME holds the full year and
    // months 1 to 12.
    EXPECT_EQ(before.wYear, local.tm_year + 1900);
    EXPECT_EQ(before.wMonth, local.tm_mon + 1);
    EXPECT_EQ(before.wDay, local.tm_mday);
    EXPECT_EQ(before.wDayOfWeek, local.tm_wday);
  }
}

}  // namespace
