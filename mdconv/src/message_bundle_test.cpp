/*
 * Checks how message keys are built, how texts are looked up with the key as fallback, and that
 * the shipped catalogue is complete. The lookup test runs against a small catalogue written into a
 * scoped home, while the completeness test loads the catalogue from the source tree by path.
 */
#include "mdconv/message_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qx/testsupport.h"

namespace {

std::string narrow(const qx::String& s) {
  return s.toBytes("UTF-8");
}

std::string message(int32_t code) {
  auto bundle = qx::adopt(new CMessageBundle());
  qx::String text;
  bundle->getErrorMessage(code, text);
  return narrow(text);
}

TEST(MessageKey, MinusBecomesN) {
  auto bundle = qx::adopt(new CMessageBundle());
  struct Case {
    const wchar_t* number;
    const char* key;
  } cases[] = {
      {L"-9", "KRMDCONV_MSG_N9"},
      {L"-100", "KRMDCONV_MSG_N100"},
      {L" -15\r\n", "KRMDCONV_MSG_N15"},
      {L"7", "KRMDCONV_MSG_7"},
  };
  // The number is a fresh, modifiable string for each case because makeResString trims and
  // rewrites it.
  for (const Case& c : cases) {
    qx::String number(c.number), key;
    bundle->makeResString(qx::String(L"KRMDCONV_MSG_"), number, key);
    EXPECT_EQ(narrow(key), c.key);
  }
}

TEST(MessageBundle, TextsFromTheHomeCatalogue) {
  qx::test::ScopedHome home;
  std::filesystem::create_directories(home.file("bundles"));
  qx::test::writeFile(home.file("bundles/KRMDCONVMSG.properties"),
                      "KRMDCONV_MSG_N9=conversion failed here\n"
                      "KRMDCONV_MSG_N100=only the dictionary\n");
  // The catalogue has to be written by now, since each call builds a new bundle and the
  // constructor is where it loads.
  EXPECT_EQ(message(-9), "conversion failed here");
  EXPECT_EQ(message(-100), "only the dictionary");
  EXPECT_EQ(message(-300), "KRMDCONV_MSG_N300");  // key absent

  // Two catalogues alive at once give the same texts.
  auto a = qx::adopt(new CMessageBundle());
  auto b = qx::adopt(new CMessageBundle());
  qx::String ta, tb;
  a->getErrorMessage(-9, ta);
  b->getErrorMessage(-9, tb);
  EXPECT_EQ(narrow(ta), narrow(tb));
}

TEST(MessageBundle, ShippedCatalogueHasEveryMessage) {
  auto bundle = qx::i18n::StringBundle::fromFile(
      qx::String(qx::test::sourcePath("mdconv/KRMDCONVMSG.properties").c_str(), -1, nullptr));
  for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 100, 200, 300}) {
    // The N stands in for the minus sign, so 9 here checks the text of code -9.
    std::string key = "KRMDCONV_MSG_N" + std::to_string(code);
    EXPECT_TRUE(bundle->containsKey(qx::String(key.c_str(), -1, nullptr))) << key;
  }
  std::string usage = narrow(bundle->getString(qx::String(L"KRMDCONV_MSG_N16")));
  // The trailing space keeps a longer option from standing in for a shorter one: -print does not
  // satisfy the search for "-p ".
  for (const char* option : {"-o ", "-d ", "-n ", "-s ", "-i ", "-c ", "-u ", "-p ", "-l ", "-t ",
                             "-DDF ", "-V ", "-print "})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
