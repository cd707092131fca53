// The database is switched only onto a dictionary that holds what the one in use holds, or what
// the administrator has seen and accepted: a full run that leaves rows out publishes the new
// dictionary without switching, -V switches only onto a target that a conversion of the
// dictionary in use would give now, and going back to the first generation after a change
// is refused until the change is carried across.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"

namespace conv_test {
namespace {

class Switch : public ConversionTest {
 protected:
  // krmdconv, logged in as an engine user that may switch every database, with its scratch
  // place in `scratch`, which must be empty again afterwards.
  RunResult krmdconvIn(std::vector<std::string> args, const std::string& where = "",
                       const std::string& db = "SALES") {
    std::vector<std::string> argv = {qx::test::binary("krmdconv"), "-d",
                                     where.empty() ? dir.path() : where, "-n", db};
    args = withLogin(std::move(args));
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = qx::test::run(argv, {.home = home.path(), .env = {{"TMPDIR", scratch.path()}}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(qx::test::listDir(scratch.path()).empty()) << "scratch left behind";
    return r;
  }
  RunResult qxadm(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {qx::test::binary("qxadm")};
    argv.insert(argv.end(), args.begin(), args.end());
    return qx::test::run(argv, {.home = home.path()});
  }
  // The lines of a run that name a difference of a target that is not current.
  static std::vector<std::string> notCurrent(const RunResult& r) {
    const std::string mark = message(-59).substr(0, message(-59).find('{'));
    std::vector<std::string> found;
    for (const std::string& line : qx::test::lines(r.out))
      if (line.rfind(mark, 0) == 0) found.push_back(line.substr(mark.size()));
    return found;
  }

  qx::test::TempDir scratch;
};

// The generation-2 dictionary (secured, with a view generation 1 can hold besides one it cannot)
// with a file name, a view identifier and a password that generation 1 cannot hold: the full run
// publishes the generation-1 dictionary but leaves the database on generation 2 and says why;
// qxadm dict diff shows what was left out; -V then switches. Going back to the first dictionary
// needs no conversion: what generation 1 could not hold, and the rights rows a conversion would
// make for the view, are no difference.
TEST_F(Switch, AFullRunThatLeavesRowsOutPublishesButDoesNotSwitch) {
  std::string json =
      qx::test::readFile(qx::test::sourcePath("tests/qxadm_dict/dictionary-gen2.json"));
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("secured": false)", R"("secured": true)"},
           {R"("X$View": [)",
            R"("X$View": [{"Xv$Name": "SMALL", "Xv$Id": 7, "Xv$Trustee": -1},)"}}) {
    const size_t at = json.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    json.replace(at, from.size(), to);
  }
  qx::test::writeFile(scratch.file("gen2.json"), json);
  RunResult load = qxadm({"dict", "load", dir.path(), "2", scratch.file("gen2.json")});
  std::filesystem::remove(scratch.file("gen2.json"));
  ASSERT_EQ(load.exitCode, 0) << load.err;
  registerDatabase(true, 0x21);

  RunResult r = krmdconvIn({"-o", "1"});
  EXPECT_TRUE(began(r, -32)) << r.out;
  EXPECT_TRUE(began(r, -56)) << r.out;
  EXPECT_FALSE(said(r, -300)) << r.out;
  EXPECT_EQ(flags(), 0x21u);
  EXPECT_TRUE(qx::test::fileExists(dir.file("FILE.DDF")));  // published whole

  RunResult diff = qxadm({"dict", "diff", dir.path()});
  EXPECT_EQ(diff.exitCode, 1) << diff.err;
  for (const char* line : {"file INVENTORY_ITEMS_OF_THE_NORTHERN_WAREHOUSE: only in generation 2",
                           "view ITEMS: only in generation 2"})
    EXPECT_NE(diff.out.find(std::string(line) + "\n"), std::string::npos) << line << diff.out;
  EXPECT_EQ(diff.out.find("view SMALL"), std::string::npos) << diff.out;

  r = krmdconvIn({"-o", "1", "-V"});
  EXPECT_TRUE(said(r, -200)) << r.out;
  EXPECT_EQ(flags(), 0x01u);
  r = krmdconvIn({"-o", "2", "-V"});
  EXPECT_TRUE(said(r, -200)) << r.out;
  EXPECT_EQ(flags(), 0x21u);
}

// -V after -DDF: a change to the dictionary in use since the conversion makes the target stale
// (refused, the change named, nothing switched or written); without one it switches.
TEST_F(Switch, VersionSwitchAfterDictionaryOnlyNeedsAnUnchangedDictionary) {
  struct Case {
    const char* name;
    void (*change)(const std::string& dir);
    std::vector<std::string> differences;  // empty: the switch happens
  } const cases[] = {
      {"unchanged", [](const std::string&) {}, {}},
      {"a file added",
       [](const std::string& d) {
         Dictionary(d, 1).insert("X$File", {{"Xf$Name", text("NEWFILE")}, {"Xf$Loc", text("n")}});
       },
       {"file NEWFILE: only in the dictionary in use"}},
      {"a user added",
       [](const std::string& d) {
         Dictionary(d, 1).insert("X$User", {{"Xu$Id", num(3)},
                                            {"Xu$Name", text("carol")},
                                            {"Xu$Password", bin(traditional("pw"))}});
       },
       {"user carol: only in the dictionary in use"}},
      {"the triggers removed",
       [](const std::string& d) { std::filesystem::remove(d + "/TRIGGER.DDF"); },
       {"trigger CUSTOMER.T1: only in the target dictionary"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::TempDir d;
    const std::string db = "DDF" + std::to_string(++number);
    buildSource(d.path());
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), d.path().c_str(), 0, 0x0003), 0);
    ASSERT_TRUE(said(krmdconvIn({"-o", "2", "-DDF"}, d.path(), db), -100));
    c.change(d.path());
    const auto converted = snapshot(d.path());

    RunResult r = krmdconvIn({"-o", "2", "-V"}, d.path(), db);
    if (c.differences.empty()) {
      EXPECT_TRUE(said(r, -200)) << r.out;
      EXPECT_EQ(flags(db), 0x0023u);
    } else {
      EXPECT_TRUE(began(r, -58)) << r.out;
      EXPECT_FALSE(said(r, -200)) << r.out;
      EXPECT_EQ(notCurrent(r), c.differences) << r.out;
      EXPECT_EQ(flags(db), 0x0003u);
    }
    EXPECT_EQ(snapshot(d.path()), converted);
  }
}

// Going back to generation 1 after running on generation 2: without a change the first
// dictionary is current (its system rows, which no conversion carries, are no difference); after
// a change -V is refused, and the way the message and the README give carries the change back.
TEST_F(Switch, GoingBackAfterAChangeCarriesTheChangeAcross) {
  buildSource();
  registerDatabase(false, 0);
  ASSERT_TRUE(said(krmdconvIn({"-o", "2"}), -300));
  EXPECT_TRUE(said(krmdconvIn({"-o", "1", "-V"}), -200));
  EXPECT_EQ(flags(), 0u);
  EXPECT_TRUE(said(krmdconvIn({"-o", "2", "-V"}), -200));
  EXPECT_EQ(flags(), 0x20u);

  Dictionary(dir.path(), 2).insert("X$File", {{"Xf$Name", text("NEWFILE")}, {"Xf$Loc", text("n")}});
  RunResult r = krmdconvIn({"-o", "1", "-V"});
  EXPECT_TRUE(began(r, -58)) << r.out;
  EXPECT_EQ(notCurrent(r), std::vector<std::string>{"file NEWFILE: only in the dictionary in use"});
  EXPECT_EQ(flags(), 0x20u);

  RunResult diff = qxadm({"dict", "diff", dir.path()});
  EXPECT_EQ(diff.exitCode, 1);
  EXPECT_NE(diff.out.find("file NEWFILE: only in generation 2\n"), std::string::npos) << diff.out;

  // Move the first generation aside and convert again.
  qx::test::TempDir aside;
  for (const auto& [name, bytes] : only(snapshot(dir.path()), false))
    std::filesystem::rename(dir.file(name), aside.file(name));
  r = krmdconvIn({"-o", "1"});
  EXPECT_TRUE(said(r, -300)) << r.out;
  EXPECT_EQ(flags(), 0u);
  EXPECT_TRUE(find(Dictionary(dir.path(), 1).rows("X$File"), "Xf$Name", "NEWFILE"));
}

}  // namespace
}  // namespace conv_test
