#include "qx/number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using qx::NumberForms;
using qx::parseUnsigned32;

// Each text read as plain decimal, with hexadecimal allowed and with the negative form allowed;
// nullopt where the text is not a number in that reading. Narrow and wide texts read alike.
TEST(NumberTest, ParseUnsigned32ReadsOnlyTheFormsAllowed) {
  const std::optional<uint32_t> none;
  struct Case {
    const char* text;
    std::optional<uint32_t> decimal, hex, negative;
  };
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"010", 10, 10, 10},  // leading zeros are decimal, never octal
      {"0007", 7, 7, 7},
      {"4294967295", 4294967295u, 4294967295u, 4294967295u},
      {"4294967296", none, none, none},
      {"99999999999999999999999", none, none, none},
      {"0x20", none, 0x20, none},
      {"0X1f", none, 0x1F, none},
      {"0xFFFFFFFF", none, 0xFFFFFFFFu, none},
      {"0x000000010", none, 0x10, none},
      {"0x100000000", none, none, none},
      {"0x", none, none, none},
      {"0xg", none, none, none},
      {"1F", none, none, none},
      {"-1", none, none, 4294967295u},
      {"-0", none, none, 0},
      {"-2147483648", none, none, 2147483648u},
      {"-2147483649", none, none, none},
      {"-0x1", none, none, none},
      {"-", none, none, none},
      {"--1", none, none, none},
      {"+5", none, none, none},
      {"", none, none, none},
      {" 5", none, none, none},
      {"5 ", none, none, none},
      {"\t5", none, none, none},
      {"12abc", none, none, none},
      {"1.5", none, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
    const std::string narrow = c.text;
    const std::wstring wide(narrow.begin(), narrow.end());
    EXPECT_EQ(parseUnsigned32(narrow), c.decimal);
    EXPECT_EQ(parseUnsigned32(narrow, NumberForms{.hex = true}), c.hex);
    EXPECT_EQ(parseUnsigned32(narrow, NumberForms{.negativeWraps = true}), c.negative);
    EXPECT_EQ(parseUnsigned32(wide), c.decimal);
    EXPECT_EQ(parseUnsigned32(wide, NumberForms{.hex = true}), c.hex);
    EXPECT_EQ(parseUnsigned32(wide, NumberForms{.negativeWraps = true}), c.negative);
  }
}

// A wide character beyond the narrow range is no digit, even where its low byte would be one.
TEST(NumberTest, ParseUnsigned32RefusesWideCharactersThatOnlyLookLikeDigits) {
  EXPECT_EQ(parseUnsigned32(std::wstring(L"1\x0131")), std::nullopt);  // low byte '1'
  EXPECT_EQ(parseUnsigned32(std::wstring(L"\xFF10")), std::nullopt);   // fullwidth digit zero
}

}  // namespace
