#include "confmig/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string narrow(const qx::String& s) {
  return s.toBytes(nullptr);
}

struct Parsed {
  explicit Parsed(std::vector<std::string> words) : storage(std::move(words)) {
    storage.insert(storage.begin(), "confmig");
    for (std::string& w : storage) argv.push_back(w.data());
    args.parse(static_cast<int>(argv.size()), argv.data());
  }
  std::vector<std::string> storage;
  std::vector<char*> argv;
  CConfMigArgs args;
};

TEST(ConfMigArgs, ValidArguments) {
  struct Case {
    std::vector<std::string> words;
    bool valid;
  } cases[] = {
      {{}, true},
      {{"-INI", "list.ini", "-From", "8", "-TO", "11", "-Log", "x", "-H"}, true},
      {{"-source", "a.ini", "-TARGET", "b.ini"}, true},
      {{"-ini", "list.ini", "-replace", "yes"}, false},
      {{"-x"}, false},
  };
  for (const Case& c : cases) {
    Parsed p(c.words);
    EXPECT_EQ(p.args.validArguments(), c.valid) << (c.words.empty() ? "" : c.words.back());
  }
}

TEST(ConfMigArgs, ValuesAndDefaults) {
  Parsed none({});
  EXPECT_FALSE(none.args.helpOptionPresents());
  EXPECT_FALSE(none.args.iniOptionPresents());
  EXPECT_EQ(narrow(none.args.getLogFileName()), "&");
  EXPECT_EQ(narrow(none.args.getINIFileName()), "&");
  EXPECT_EQ(narrow(none.args.migrateSettingsFrom()), "9");
  EXPECT_EQ(narrow(none.args.migrateSettingsTo()), "10");
  EXPECT_EQ(narrow(none.args.getSourceRegistry()), "QX_REGISTRY");
  EXPECT_EQ(narrow(none.args.getTargetRegistry()), "QX_REGISTRY");

  Parsed given({"-Ini", "m.ini", "-FROM", "8", "-to", "12", "-source", "s.ini", "-target", "t.ini",
                "-log", "r.log", "-h"});
  EXPECT_TRUE(given.args.helpOptionPresents());
  EXPECT_TRUE(given.args.iniOptionPresents());
  EXPECT_TRUE(given.args.fromOptionPresents());
  EXPECT_TRUE(given.args.toOptionPresents());
  EXPECT_EQ(narrow(given.args.getINIFileName()), "m.ini");
  EXPECT_EQ(narrow(given.args.migrateSettingsFrom()), "8");
  EXPECT_EQ(narrow(given.args.migrateSettingsTo()), "12");
  EXPECT_EQ(narrow(given.args.getSourceRegistry()), "s.ini");
  EXPECT_EQ(narrow(given.args.getTargetRegistry()), "t.ini");
  EXPECT_EQ(narrow(given.args.getLogFileName()), "r.log");
}

}  // namespace
