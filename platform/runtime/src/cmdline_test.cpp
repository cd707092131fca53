/*
 * Runs CQXCmdLineParser on small argument lists and compares what it reports with expected values.
 * Options are defined first, then parse() sorts the words into elements (option names, with the
 * program name as element 0) and bare arguments, and the getters read values back by option name
 * and index. The rule table uses a new parser for each row, while a separate test parses twice
 * with one parser to show that the first results are dropped. The last two tests cover the
 * conversion of a value to long.
 */
#include "qx/cmdline.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qx/exception.h"

namespace {

// A getter query and what it must give: a text, or an exception with a code.
struct Query {
  // Passed to the getter as it stands, so its case may differ from both the defined name and the
  // typed one.
  const wchar_t* name;
  // Counts values across one name: in "-n 1 2" index 1 is "2", and in "-o a -o b" index 1 is "b".
  int index;
  std::optional<std::wstring> value;  // nullopt: throws
  // Read only when value is empty. No row sets it, so the expected failures in the table all carry
  // QX_E_NOTFOUND.
  QXRESULT error = QX_E_NOTFOUND;
};

struct Case {
  const char* title;
  std::vector<const char*> args;  // after the program name
  bool ignoreCase;
  // Spelled as typed, not as defined: "-FROM" gives FROM even when it matches the option from.
  std::vector<std::wstring> elements;  // names after element 0
  // Also decides the expected result of parse(): QX_S_OK when empty, QX_S_FALSE otherwise.
  std::vector<std::wstring> arguments;
  std::vector<Query> queries;
};

// The second argument is how many values an option takes, the third its default. The names replace
// and abc are left undefined on purpose, because rows of the table use them as unknown options.
void defineOptions(CQXCmdLineParser& parser) {
  parser.defineOption(L"o", 1, nullptr);
  parser.defineOption(L"V", 0, nullptr);
  parser.defineOption(L"d", 1, L"dflt");
  parser.defineOption(L"n", 2, nullptr);
  parser.defineOption(L"from", 1, L"9");
}

// Each row is one parse. With "-n 1 2 3" the option takes two values, so "3" is left as an
// argument. "-1" can be a value because a name does not start with a digit, while "-abc" opens a
// new element and leaves o without a value.
TEST(CmdLineParserTest, Rules) {
  const Case cases[] = {
      {"value that is a negative number", {"-o", "-1"}, false, {L"o"}, {}, {{L"o", 0, L"-1"}}},
      {"switch followed by an option",
       {"-V", "-d", "DIR"},
       false,
       {L"V", L"d"},
       {},
       {{L"V", 0, std::nullopt}, {L"d", 0, L"DIR"}}},
      {"value that looks like an option",
       {"-o", "-abc"},
       false,
       {L"o", L"abc"},
       {},
       {{L"o", 0, std::nullopt}}},
      {"repeated option",
       {"-o", "a", "-o", "b"},
       false,
       {L"o", L"o"},
       {},
       {{L"o", 0, L"a"}, {L"o", 1, L"b"}, {L"o", 2, std::nullopt}}},
      {"bare words", {"word", "-V", "other"}, false, {L"V"}, {L"word", L"other"}, {}},
      {"dash and numbers are not names", {"-", "-5", "-.5"}, false, {}, {L"-", L"-5", L"-.5"}, {}},
      {"several values",
       {"-n", "1", "2", "3"},
       false,
       {L"n"},
       {L"3"},
       {{L"n", 0, L"1"}, {L"n", 1, L"2"}}},
      {"values stop at the next name",
       {"-n", "1", "-V"},
       false,
       {L"n", L"V"},
       {},
       {{L"n", 0, L"1"}, {L"n", 1, std::nullopt}}},
      {"default when absent or without value",
       {"-d"},
       false,
       {L"d"},
       {},
       {{L"d", 0, L"dflt"}, {L"from", 0, L"9"}, {L"o", 0, std::nullopt}}},
      {"undefined option takes no value",
       {"-replace", "x"},
       false,
       {L"replace"},
       {L"x"},
       {{L"replace", 0, std::nullopt}}},
      {"ignore case on",
       {"-FROM", "7", "-v"},
       true,
       {L"FROM", L"v"},
       {},
       {{L"from", 0, L"7"}, {L"From", 0, L"7"}}},
      {"ignore case off",
       {"-FROM", "7"},
       false,
       {L"FROM"},
       {L"7"},
       {{L"from", 0, L"9"}, {L"FROM", 0, std::nullopt}}},
      {"non-ASCII value",
       {"-o", "gr\xc3\xbc\xc3\x9f"},
       false,
       {L"o"},
       {},
       {{L"o", 0, L"gr\u00fc\u00df"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    CQXCmdLineParser parser;
    defineOptions(parser);
    // Must come before parse(), which matches names while it hands out values: "-FROM 7" gives 7
    // to from when case is ignored, and leaves 7 as a bare argument when it is not.
    parser.setIgnoreCase(c.ignoreCase);
    std::vector<const char*> argv{"prog"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    QXRESULT rc = parser.parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(rc, c.arguments.empty() ? QX_S_OK : QX_S_FALSE);

    // An ASSERT, because the loop below would otherwise ask for elements that do not exist, and
    // getElement() throws for those. The extra one is the program name.
    ASSERT_EQ(parser.getElementCount(), static_cast<int>(c.elements.size()) + 1);
    EXPECT_EQ(parser.getElement(0).getName(), qx::String(L"prog"));
    for (size_t i = 0; i < c.elements.size(); ++i) {
      EXPECT_EQ(parser.getElement(static_cast<int>(i) + 1).getName().str(), c.elements[i]);
      // An option counts as present even when it is undefined or got no value.
      EXPECT_TRUE(parser.isPresent(c.elements[i].c_str()));
    }
    // Collected first so that one comparison checks number, order and text.
    std::vector<std::wstring> arguments;
    for (int i = 0; i < parser.getArgumentCount(); ++i)
      arguments.push_back(parser.getArgument(i).str());
    EXPECT_EQ(arguments, c.arguments);

    for (const Query& q : c.queries) {
      SCOPED_TRACE(testing::Message() << "option " << q.name);
      if (q.value) {
        EXPECT_EQ(parser.getValueString(q.name, q.index).str(), *q.value) << q.index;
      } else {
        // Written out instead of EXPECT_THROW because the result code inside the exception is
        // checked too.
        try {
          parser.getValueString(q.name, q.index);
          ADD_FAILURE() << "no exception for index " << q.index;
        } catch (const qx::Exception& e) {
          EXPECT_EQ(e.getResult(), q.error);
        }
      }
    }
  }
}

// Without setIgnoreCase() names are case-sensitive, so V is present and v is not. The program name
// is element 0 but does not count as a present option.
TEST(CmdLineParserTest, PresenceAndParsingAgain) {
  CQXCmdLineParser parser;
  defineOptions(parser);
  const char* first[] = {"prog", "-V", "-zz"};
  parser.parse(3, first);
  EXPECT_TRUE(parser.isPresent(L"V"));
  EXPECT_TRUE(parser.isPresent(L"zz"));
  EXPECT_FALSE(parser.isPresent(L"v"));
  EXPECT_FALSE(parser.isPresent(L"prog"));
  // The first list gives elements 0 to 2, so 3 is the first index past the end.
  EXPECT_THROW(parser.getElement(3), qx::Exception);
  EXPECT_THROW(parser.getElement(-1), qx::Exception);

  const char* second[] = {"prog", "word"};
  // Only the program name remains as an element, and "word" becomes the single argument.
  EXPECT_EQ(parser.parse(2, second), QX_S_FALSE);
  EXPECT_FALSE(parser.isPresent(L"V"));
  EXPECT_EQ(parser.getElementCount(), 1);
  EXPECT_EQ(parser.getArgumentCount(), 1);
}

// The accepted range is that of 32 bits even where long is wider: 2147483647 passes and 2147483648
// is refused. The whole text must be the number, so a blank on either side, trailing letters or an
// empty text fail.
TEST(CmdLineParserTest, GetValueLong) {
  struct LongCase {
    const char* text;
    std::optional<long> value;  // nullopt: throws QX_E_INVALIDARG
  };
  const LongCase cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"007", 7},
      {"2147483647", 2147483647L},
      {"-2147483648", -2147483648L},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"12x", std::nullopt},
      {"x12", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.text);
    CQXCmdLineParser parser;
    parser.defineOption(L"o", 1, nullptr);
    const char* argv[] = {"prog", "-o", c.text};
    parser.parse(3, argv);
    if (c.value) {
      EXPECT_EQ(parser.getValueLong(L"o", 0), *c.value);
    } else {
      try {
        parser.getValueLong(L"o", 0);
        ADD_FAILURE() << "no exception";
      } catch (const qx::Exception& e) {
        EXPECT_EQ(e.getResult(), QX_E_INVALIDARG);
      }
    }
  }
}

// A default goes through the same conversion as a typed value. A missing value gives
// QX_E_NOTFOUND, not the QX_E_INVALIDARG of a malformed one, so callers can tell the two apart.
TEST(CmdLineParserTest, GetValueLongUsesTheDefaultAndThrowsWithoutValue) {
  CQXCmdLineParser parser;
  parser.defineOption(L"to", 1, L"10");
  parser.defineOption(L"o", 1, nullptr);
  const char* argv[] = {"prog"};
  parser.parse(1, argv);
  EXPECT_EQ(parser.getValueLong(L"to", 0), 10);
  try {
    parser.getValueLong(L"o", 0);
    ADD_FAILURE() << "no exception";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(e.getResult(), QX_E_NOTFOUND);
  }
}

}  // namespace
