/*
 * Checks the command line class by parsing word lists as main would receive them. One table-driven
 * test compares the complete list of faults for each command line, including wording, spelling and
 * order. The other reads the getters twice, once with no options and once with all of them. Both
 * go through Parsed, which owns the words for as long as the parser exists.
 */
#include "confmig/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string narrow(const qx::String& s) {
  return s.toBytes(nullptr);
}

struct Parsed {
  // The program name goes in before any pointer is taken, because inserting moves the strings and
  // would leave pointers in argv dangling. For the same reason storage must not change afterwards,
  // and a copied Parsed would have an argv that still points into the original.
  explicit Parsed(std::vector<std::string> words) : storage(std::move(words)) {
    storage.insert(storage.begin(), "confmig");
    for (std::string& w : storage) argv.push_back(w.data());
    args.parse(static_cast<int>(argv.size()), argv.data());
  }
  // Declared before argv and args, so it is destroyed after them.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  CConfMigArgs args;
};

TEST(ConfMigArgs, ValidArgumentsAndTheirFaults) {
  // The words leave out the program name, which Parsed adds. The faults are listed in the order
  // they are reported.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> faults;  // empty: valid
  } cases[] = {
      {{}, {}},
      {{"-INI", "list.ini", "-From", "8", "-TO", "11", "-Log", "x", "-H"}, {}},
      {{"-source", "a.ini", "-TARGET", "b.ini"}, {}},
      {{"-ini", "list.ini", "-log", ""}, {}},  // an empty log name means standard output
      {{"-ini", "list.ini", "-from", "-5"}, {}},
      {{"-ini", "list.ini", "-replace", "yes"}, {"unknown option: -replace"}},
      {{"-x"}, {"unknown option: -x"}},
      {{"-ini", "l.ini", "-tagret", "out.ini", "-LOGG", "r.log"},
       {"unknown option: -tagret", "unknown option: -LOGG"}},
      {{"--target", "out.ini"}, {"unknown option: --target"}},
      {{"-ini", "l.ini", "-target"}, {"option given without its value: -target"}},
      {{"-ini", "l.ini", "-Target", "-out.ini"},
       {"option given without its value: -Target", "unknown option: -out.ini"}},
      {{"-ini", "l.ini", "-source", "s.ini", "-source"},
       {"option given without its value: -source"}},
      {{"-ini", "l.ini", "-from", "9", "-FROM", "11", "-target", "a.ini", "-target", "b.ini"},
       {"option given more than once: -FROM", "option given more than once: -target"}},
      {{"-ini", "l.ini", "target", "out.ini"},
       {"neither an option nor an option's value: target",
        "neither an option nor an option's value: out.ini"}},
      {{"-h", "extra"}, {"neither an option nor an option's value: extra"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += " " + w;
    // Names the failing command line in the output, since the cases carry no names.
    SCOPED_TRACE(line);
    Parsed p(c.words);
    std::vector<std::string> faults;
    for (const qx::String& fault : p.args.invalidArguments()) faults.push_back(narrow(fault));
    EXPECT_EQ(faults, c.faults);
    // The short answer must agree with the list: valid exactly when no fault is expected.
    EXPECT_EQ(p.args.validArguments(), c.faults.empty());
  }
}

TEST(ConfMigArgs, ValuesAndDefaults) {
  // Only the program name is passed, so each value getter has to return its default.
  Parsed none({});
  EXPECT_FALSE(none.args.helpOptionPresents());
  EXPECT_FALSE(none.args.iniOptionPresents());
  EXPECT_EQ(narrow(none.args.getLogFileName()), "&");
  EXPECT_EQ(narrow(none.args.getINIFileName()), "&");
  EXPECT_EQ(narrow(none.args.migrateSettingsFrom()), "9");
  EXPECT_EQ(narrow(none.args.migrateSettingsTo()), "10");
  EXPECT_EQ(narrow(none.args.getSourceRegistry()), "QX_REGISTRY");
  EXPECT_EQ(narrow(none.args.getTargetRegistry()), "QX_REGISTRY");

  // The values differ from the defaults, 8 and 12 against 9 and 10 for instance, so a getter that
  // wrongly fell back would be noticed. The mixed case also checks that lookup ignores case.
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
