/*
 * Checks which texts isBannerFormat lets through to printf: those whose conversions are two
 * integers and then one plain text, in that order.
 */
#include <gtest/gtest.h>

#include "mdconv/driver.h"

namespace {

// In "%ld" the letter l is itself taken as the conversion, hence the refusal; "100%%" adds none.
TEST(BannerFormat, OnlyTwoIntegersAndOneText) {
  struct Case {
    const char* text;
    bool usable;
  } cases[] = {
      {"version %d.%d\n%s\n", true}, {"%5d %-3i 100%% %.40s", true},
      {"v%u.%x %s", true},           {"plain text without conversions", false},
      {"KRMDCONV_MSG_N15", false},   {"%d.%d", false},
      {"%s %d %d", false},           {"%d.%d %s %s", false},
      {"%d.%d %n", false},           {"%d.%d %ls", false},
      {"%ld.%d %s", false},          {"%*d.%d %s", false},
      {"%1$d.%d %s", false},         {"%d.%d %s %", false},
      {"%d.%d %f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mdconv::isBannerFormat(c.text), c.usable) << c.text;
  EXPECT_FALSE(mdconv::isBannerFormat(nullptr));
}

}  // namespace
