/*
 * Checks what callers can observe of qx::String: construction, searching, slicing, editing,
 * comparison, formatting and conversion to and from narrow bytes. Most tests walk a table of cases
 * and compare the text returned by str() with the expected one; SCOPED_TRACE adds the inputs of
 * the row to a failure message. In the substring and replace tables a null expected text means
 * that the call must throw. Each test builds its own strings, so the tests share no state and can
 * run in any order.
 */
#include "qx/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx/exception.h"
#include "qx/number.h"

namespace qx {
namespace {

TEST(StringTest, Construction) {
  EXPECT_EQ(String().getLength(), 0);
  EXPECT_STREQ(String().getData(), L"");
  // A null pointer counts as an empty text, for wide input here and for narrow input below.
  EXPECT_EQ(String(static_cast<const wchar_t*>(nullptr)).getLength(), 0);
  // An explicit length cuts the source short, while -1 means to read up to the terminator.
  EXPECT_EQ(String(L"abcdef", 3).str(), L"abc");
  EXPECT_EQ(String(L"abc", -1).str(), L"abc");
  EXPECT_EQ(String(L'x', 4).str(), L"xxxx");
  EXPECT_EQ(String(L'x', 0).str(), L"");
  EXPECT_EQ(String("abc", -1, nullptr).str(), L"abc");
  EXPECT_EQ(String("abcdef", 2, "UTF-8").str(), L"ab");
  EXPECT_EQ(String(static_cast<const char*>(nullptr), -1, nullptr).getLength(), 0);
  // -1 is a length with a meaning but not a repeat count, so L'x' with -1 throws; for a wide text,
  // -2 is the value that must be refused.
  EXPECT_THROW(String(L'x', -1), Exception);
  EXPECT_THROW(String(L"abc", -2), Exception);

  String s(L"abc");
  String copy(s);
  // A copy must keep its text when the source changes later, whether or not the two share storage
  // in between.
  s.setTo(L"xyz", 2);
  EXPECT_EQ(copy.str(), L"abc");
  EXPECT_EQ(s.str(), L"xy");
  s = L"new";
  EXPECT_STREQ(s.GetData(), L"new");
}

TEST(StringTest, CharAt) {
  String s(L"abc");
  EXPECT_EQ(s.getCharAt(0), L'a');
  EXPECT_EQ(s.getCharAt(2), L'c');
  // Valid indexes run from 0 to length - 1. The index equal to the length throws, so the
  // terminator cannot be read this way.
  EXPECT_THROW(s.getCharAt(3), Exception);
  EXPECT_THROW(s.getCharAt(-1), Exception);
}

// One row serves both directions from the same start. As a result -1 means not found; as `from` it
// means the default start, which is the beginning for indexOf and the end for lastIndexOf.
struct SearchCase {
  const wchar_t* text;
  const wchar_t* find;
  int from;
  int indexOf;
  int lastIndexOf;
};

TEST(StringTest, Searches) {
  // For lastIndexOf, `from` is the highest index at which a match may begin, not where it must
  // end: "bc" from 4 is found at 4 although it reaches index 5. A start past the end, such as 10,
  // finds nothing forwards but behaves like the end backwards, giving 3.
  const SearchCase cases[] = {
      {L"abcabc", L"b", 0, 1, -1},        {L"abcabc", L"b", -1, 1, 4}, {L"abcabc", L"a", 0, 0, 0},
      {L"abcabc", L"b", 2, 4, 1},         {L"abcabc", L"bc", 4, 4, 4}, {L"abcabc", L"x", 0, -1, -1},
      {L"abcabc", L"abc", 10, -1, 3},     {L"", L"a", 0, -1, -1},      {L"abcabc", L"c", 5, 5, 5},
      {L"abcabc", L"abcabcd", 0, -1, -1},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "text \"" << c.text << "\" find \"" << c.find << "\" from " << c.from);
    String text(c.text);
    EXPECT_EQ(text.indexOf(String(c.find), c.from), c.indexOf);
    EXPECT_EQ(text.lastIndexOf(String(c.find), c.from), c.lastIndexOf);
    // Rows with a single character also go through the overloads that take a wchar_t, which must
    // agree with the ones that take a String.
    if (std::wcslen(c.find) == 1) {
      EXPECT_EQ(text.indexOf(c.find[0], c.from), c.indexOf);
      EXPECT_EQ(text.lastIndexOf(c.find[0], c.from), c.lastIndexOf);
    }
  }
  EXPECT_EQ(String(L"abc").lastIndexOf(L'c'), 2);  // default start: the end
}

TEST(StringTest, FindFirstOfCase) {
  String s(L"Hello WORLD world");
  // Case is ignored by default, so WORLD at index 6 matches. Passing false asks for an exact match
  // and moves the result to 12.
  EXPECT_EQ(s.findFirstOfCase(String(L"world")), 6);
  EXPECT_EQ(s.findFirstOfCase(String(L"world"), 0, false), 12);
  EXPECT_EQ(s.findFirstOfCase(String(L"world"), 7), 12);
  EXPECT_EQ(s.findFirstOfCase(String(L"planet")), -1);
  // The D at index 10 starts a match that runs out of text after seven characters; a partial match
  // at the end must not count.
  EXPECT_EQ(s.findFirstOfCase(String(L"D WORLD WORLDS")), -1);
}

// `begin` is included and `end` is not, so 2 to 4 of "abcdef" is "cd". An `end` of -1 stands for
// the length.
struct SubstringCase {
  int begin;
  int end;
  const wchar_t* expected;  // null: throws
};

TEST(StringTest, Substring) {
  // A `begin` equal to the length is allowed and gives an empty text. An end before the begin,
  // either one past the length, or a negative value other than an end of -1 throws.
  const SubstringCase cases[] = {
      {0, -1, L"abcdef"}, {2, -1, L"cdef"}, {2, 4, L"cd"},     {0, 0, L""},
      {6, -1, L""},       {6, 6, L""},      {0, 6, L"abcdef"}, {-1, 3, nullptr},
      {4, 2, nullptr},    {0, 7, nullptr},  {7, -1, nullptr},  {2, -2, nullptr},
  };
  String s(L"abcdef");
  for (const SubstringCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "substring(" << c.begin << ", " << c.end << ")");
    if (c.expected == nullptr) {
      EXPECT_THROW(s.substring(c.begin, c.end), Exception);
    } else {
      EXPECT_EQ(s.substring(c.begin, c.end).str(), c.expected);
    }
  }
}

struct ReplaceCase {
  int start;
  int count;
  const wchar_t* with;
  const wchar_t* expected;  // null: throws
};

TEST(StringTest, Replace) {
  // A count of -1 reaches to the end of the text, and a start of -1 appends. Start 2 with count 2
  // takes out "cd" and puts "XYZ" there, giving "abXYZef". Start 4 with count 3 would need index
  // 6, one past the last character, and throws instead of being shortened.
  const ReplaceCase cases[] = {
      {0, -1, L"new", L"new"},    // assigns
      {-1, 0, L"+", L"abcdef+"},  // appends
      {0, 0, L">", L">abcdef"},  {2, 2, L"XYZ", L"abXYZef"}, {2, -1, L"", L"ab"},
      {6, 0, L"!", L"abcdef!"},  {0, 6, L"", L""},           {7, 0, L"x", nullptr},
      {-2, 0, L"x", nullptr},    {4, 3, L"x", nullptr},      {0, -2, L"x", nullptr},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "replace(" << c.start << ", " << c.count << ")");
    // replace changes the string in place, so each row needs a fresh one.
    String s(L"abcdef");
    if (c.expected == nullptr) {
      EXPECT_THROW(s.replace(c.start, c.count, String(c.with)), Exception);
      // A refused call must leave the text as it was, so the arguments have to be checked before
      // anything is changed.
      EXPECT_EQ(s.str(), L"abcdef");
    } else {
      EXPECT_EQ(s.replace(c.start, c.count, String(c.with)).str(), c.expected);
    }
  }
  String self(L"ab");
  // Here the inserted text is the string being changed, so its characters must still be intact
  // when they are copied in.
  self.replace(-1, 0, self);
  EXPECT_EQ(self.str(), L"abab");
}

// `mode` is a pair of bits: 1 trims the start, 2 trims the end, 3 does both. `chars` is a set of
// characters in no particular order, and an empty set trims nothing.
struct TrimCase {
  const wchar_t* text;
  const wchar_t* chars;
  int mode;
  const wchar_t* expected;
};

TEST(StringTest, Trim) {
  const TrimCase cases[] = {
      {L"  a b  ", L" ", 1, L"a b  "}, {L"  a b  ", L" ", 2, L"  a b"},
      {L"  a b  ", L" ", 3, L"a b"},   {L"xyaxy", L"xy", 3, L"a"},
      {L"xyxy", L"xy", 3, L""},        {L"", L" ", 3, L""},
      {L"abc", L"", 3, L"abc"},        {L"\t\r\n a \n", L" \t\r\n", 3, L"a"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "trim \"" << c.text << "\" mode " << c.mode);
    String s(c.text);
    EXPECT_EQ(s.trim(String(c.chars), c.mode).str(), c.expected);
  }
  String s(L" a ");
  EXPECT_EQ(s.trim().str(), L"a");
  // Neither 0 nor 4 selects an end to trim, and both are refused rather than treated as a call
  // that does nothing.
  EXPECT_THROW(s.trim(String(L" "), 0), Exception);
  EXPECT_THROW(s.trim(String(L" "), 4), Exception);
}

TEST(StringTest, ResizeTranslateCase) {
  String s(L"abc");
  EXPECT_EQ(s.resize(5, L'.').str(), L"abc..");
  EXPECT_EQ(s.resize(2).str(), L"ab");
  EXPECT_THROW(s.resize(-1), Exception);
  EXPECT_EQ(String(L"a/b/c").translate(L'/', L'\\').str(), L"a\\b\\c");
  EXPECT_EQ(String(L"MixEd 1").toUpperCase().str(), L"MIXED 1");
  EXPECT_EQ(String(L"MixEd 1").toLowerCase().str(), L"mixed 1");
}

struct CompareCase {
  const wchar_t* a;
  const wchar_t* b;
  int exact;       // sign of compare(a, b)
  int ignoreCase;  // sign of compare(a, b, true)
};

// Reduces a result to -1, 0 or 1, so that the table fixes only the sign of compare and not its
// size.
int signOf(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

TEST(StringTest, Compare) {
  // "ABC" sorts before "abc" because A is 65 and a is 97. "abc" against "ABD" changes sign when
  // case is ignored: exactly, the first letter decides; without case, c against d does. A text
  // that is a prefix of the other is the smaller one.
  const CompareCase cases[] = {
      {L"abc", L"abc", 0, 0},  {L"abc", L"abd", -1, -1}, {L"abd", L"abc", 1, 1},
      {L"ab", L"abc", -1, -1}, {L"abc", L"ab", 1, 1},    {L"", L"", 0, 0},
      {L"ABC", L"abc", -1, 0}, {L"abc", L"ABD", 1, -1},  {L"", L"a", -1, -1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.a << "\" vs \"" << c.b << "\"");
    EXPECT_EQ(signOf(String(c.a).compare(String(c.b))), c.exact);
    EXPECT_EQ(signOf(String(c.a).compare(String(c.b), true)), c.ignoreCase);
    // equalsIgnoreCase must agree with a compare that ignores case on the same pair.
    EXPECT_EQ(String(c.a).equalsIgnoreCase(String(c.b)), c.ignoreCase == 0);
  }
}

TEST(StringTest, RegionCompare) {
  String s(L"Hello World");
  EXPECT_EQ(s.regionCompare(6, String(L"World"), 0, 5), 0);
  EXPECT_EQ(s.regionCompare(6, String(L"world"), 0, 5), -1);
  EXPECT_EQ(s.regionCompare(6, String(L"world"), 0, 5, true), 0);
  // The third argument is the offset in the other text: starting at 1 skips the x.
  EXPECT_EQ(s.regionCompare(6, String(L"xWorld"), 1, 5), 0);
  // Only three characters are compared, so "Hello" and "Help" are equal as "Hel".
  EXPECT_EQ(s.regionCompare(0, String(L"Help"), 0, 3), 0);
  // Past the end the shorter region is smaller.
  EXPECT_LT(s.regionCompare(6, String(L"Worlds"), 0, 6), 0);
  EXPECT_GT(s.regionCompare(6, String(L"Wor"), 0, 5), 0);
  // A start past the end is no error but an empty region, equal to the empty text. Only the
  // negative start below throws.
  EXPECT_EQ(s.regionCompare(20, String(L""), 0, 3), 0);
  EXPECT_THROW(s.regionCompare(-1, String(L"a"), 0, 1), Exception);
}

TEST(StringTest, Format) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* expected;
  } cases[] = {
      {L"{0}", L"a"},
      {L"{0}-{1}-{2}-{3}-{4}-{5}-{6}", L"a-b-c-d-e-f-g"},
      {L"{6}{0}{6}", L"gag"},
      {L"{7}", L"{7}"},  // only 0 to 6
      {L"{ 0}{0 }{x}{", L"{ 0}{0 }{x}{"},
      {L"no placeholders", L"no placeholders"},
      {L"{{0}}", L"{a}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern \"" << c.pattern << "\"");
    String s;
    // The result replaces the content of the string that format is called on. A placeholder is
    // exactly a brace, one digit from 0 to 6 and a brace; anything else, including spaces inside
    // the braces, is copied unchanged.
    s.format(String(c.pattern), {String(L"a"), String(L"b"), String(L"c"), String(L"d"),
                                 String(L"e"), String(L"f"), String(L"g")});
    EXPECT_EQ(s.str(), c.expected);
  }
  String few;
  few.format(String(L"{0} and {1} and {2}"), {String(L"x")});
  // A placeholder with no matching argument stays in the text as it is.
  EXPECT_EQ(few.str(), L"x and {1} and {2}");
  // The pattern may be the string itself; an argument may contain a placeholder.
  String self(L"<{0}>");
  // Inserted text is not scanned again. The argument is itself "{0}", so the result equals the
  // pattern.
  self.format(self, {String(L"{0}")});
  EXPECT_EQ(self.str(), L"<{0}>");
}

TEST(StringTest, NumberTexts) {
  EXPECT_EQ(String::valueOf(0).str(), L"0");
  EXPECT_EQ(String::valueOf(-42).str(), L"-42");
  // Written as a subtraction because 9223372036854775808 alone does not fit a long long, and the
  // minus sign is applied only after the literal is read.
  EXPECT_EQ(String::valueOf(-9223372036854775807LL - 1).str(), L"-9223372036854775808");
  EXPECT_EQ(String::valueOf(18446744073709551615ULL).str(), L"18446744073709551615");
  EXPECT_EQ(String::valueOf(4294967295U).str(), L"4294967295");
  EXPECT_EQ(String::valueOf(0.25).str(), L"0.25");
  EXPECT_EQ(String::valueOf(3.0).str(), L"3");
  EXPECT_EQ(String::valueOf(1e-7).str(), L"1e-07");
  EXPECT_EQ(Integer32(-2147483647 - 1).toString().str(), L"-2147483648");
  EXPECT_EQ(UInteger16(65535).toString().str(), L"65535");
  EXPECT_EQ(Double(-1.5).toString().str(), L"-1.5");
}

// Round trips of non-ASCII text through narrow bytes, with the bytes each encoding must give.
TEST(StringTest, EncodingRoundTrips) {
  struct Case {
    const wchar_t* text;
    const char* encoding;
    std::string bytes;
  } cases[] = {
      {L"caf\u00e9", "UTF-8", "caf\xc3\xa9"},
      {L"caf\u00e9", "ISO-8859-1", "caf\xe9"},
      {L"\u00c4\u00d6\u00dc\u00df", "ISO-8859-1", "\xc4\xd6\xdc\xdf"},
      {L"\u20ac 5", "UTF-8", "\xe2\x82\xac 5"},
      {L"\U0001F600", "UTF-8", "\xf0\x9f\x98\x80"},
      {L"plain", "UTF-8", "plain"},
      {L"", "ISO-8859-1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoding << " \"" << c.bytes << "\"");
    String s(c.text);
    EXPECT_EQ(std::string(s.getBytes(c.encoding)), c.bytes);
    EXPECT_EQ(s.toBytes(c.encoding), c.bytes);
    // The byte count is passed explicitly here, whereas the error test below relies on -1 and the
    // terminator.
    String back(c.bytes.c_str(), static_cast<int>(c.bytes.size()), c.encoding);
    EXPECT_EQ(back.str(), c.text);
  }
}

TEST(StringTest, EncodingErrors) {
  // Not representable, not valid input, an unknown encoding: all throw.
  EXPECT_THROW(String(L"\u20ac").getBytes("ISO-8859-1"), Exception);
  // The byte ff cannot occur anywhere in UTF-8.
  EXPECT_THROW(String("\xff\xfe", -1, "UTF-8"), Exception);
  EXPECT_THROW(String("caf\xc3", -1, "UTF-8"), Exception);  // cut off
  EXPECT_THROW(String(L"x").getBytes("NO-SUCH-ENCODING"), Exception);
  // EXPECT_THROW above already demands the exception; the call is repeated to look at the result
  // code it carries.
  try {
    String(L"\u20ac").getBytes("ISO-8859-1");
  } catch (const Exception& e) {
    EXPECT_EQ(e.getResult(), QX_E_INVALIDARG);
  }
}

TEST(StringTest, GetBytesStaysValidWhileUnchanged) {
  String s(L"\u00e9t\u00e9");
  const char* utf8 = s.getBytes("UTF-8");
  const char* latin1 = s.getBytes("ISO-8859-1");
  const char* again = s.getBytes("UTF-8");
  // Both results stay in place; asking again gives the same bytes.
  EXPECT_EQ(utf8, again);
  EXPECT_STREQ(utf8, "\xc3\xa9t\xc3\xa9");
  EXPECT_STREQ(latin1, "\xe9t\xe9");
  // A longer text is converted whole, however long it is.
  String longText(L'\u00e9', 10000);
  // Each of the 10000 characters takes two bytes in UTF-8.
  EXPECT_EQ(std::strlen(longText.getBytes("UTF-8")), 20000u);
  // After a change the next getBytes must convert again instead of returning the stored bytes. The
  // earlier pointers are not used from here on.
  s += L"!";
  EXPECT_STREQ(s.getBytes("UTF-8"), "\xc3\xa9t\xc3\xa9!");
}

TEST(StringTest, Concatenation) {
  String s(L"a");
  s += String(L"b");
  s += L"c";
  s += L'd';
  // Appending null adds nothing, in line with a null pointer constructing an empty string.
  s += static_cast<const wchar_t*>(nullptr);
  EXPECT_EQ(s.str(), L"abcd");
  EXPECT_EQ((String(L"x") + String(L"y")).str(), L"xy");
  EXPECT_TRUE(String(L"a") < String(L"b"));
  EXPECT_TRUE(String(L"a") != String(L"b"));
}

}  // namespace
}  // namespace qx
