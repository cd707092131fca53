#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mdconv/driver.h"
#include "qx/testsupport.h"

namespace {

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

qx::String wide(const std::string& s) {
  return qx::String(s.c_str(), -1, nullptr);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(DeleteTargetDictionary, RemovesOnlyTheTargetGenerationsUpperCaseFiles) {
  for (int target : {1, 2}) {
    qx::test::TempDir dir;
    const char* const* targetFiles =
        target == 1 ? mdconv::kGeneration1Files : mdconv::kGeneration2Files;
    const char* const* sourceFiles =
        target == 1 ? mdconv::kGeneration2Files : mdconv::kGeneration1Files;
    std::vector<std::string> kept = {"notes.txt", "DATA.MKD"};
    for (int i = 0; i < mdconv::kDictionaryFileCount; ++i) {
      if (i % 4 != 3) qx::test::writeFile(dir.file(upper(targetFiles[i])), "t");  // some absent
      qx::test::writeFile(dir.file(targetFiles[i]), "lower");  // lower-case names stay
      qx::test::writeFile(dir.file(upper(sourceFiles[i])), "s");
      kept.push_back(targetFiles[i]);
      kept.push_back(upper(sourceFiles[i]));
    }
    qx::test::writeFile(dir.file("notes.txt"), "n");
    qx::test::writeFile(dir.file("DATA.MKD"), "d");

    EXPECT_TRUE(mdconv::deleteTargetDictionary(target, wide(dir.path())));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(qx::test::listDir(dir.path()), kept) << "target " << target;
  }
}

TEST(DeleteTargetDictionary, SecondGenerationTriggerFileIsKrtrig) {
  qx::test::TempDir dir;
  qx::test::writeFile(dir.file("KRTRIG.DDF"), "t");
  qx::test::writeFile(dir.file("KRTRIGGER.DDF"), "t");
  EXPECT_TRUE(mdconv::deleteTargetDictionary(2, wide(dir.path())));
  EXPECT_EQ(qx::test::listDir(dir.path()), std::vector<std::string>{"KRTRIGGER.DDF"});
}

TEST(DeleteTargetDictionary, TooLongDirectoryRemovesNothing) {
  // Fits for the shortest name but not for the longest one.
  std::string dir = "/" + std::string(mdconv::kPathBufferSize - 13, 'd');
  EXPECT_FALSE(mdconv::deleteTargetDictionary(2, wide(dir)));
  EXPECT_FALSE(mdconv::deleteTargetDictionary(1, wide(std::string(100000, 'x'))));
  // The longest path that fits: directory + "/" + "krvariant.ddf" + terminator == buffer.
  std::string fits = "/" + std::string(mdconv::kPathBufferSize - 1 - 1 - 13 - 1, 'd');
  EXPECT_TRUE(mdconv::deleteTargetDictionary(2, wide(fits)));
}

}  // namespace
