// Damaged or unusual sources, each through `qxadm dict check`, `dict dump` and `dict load`,
// `dict plan` and the conversion: a row whose parent does not exist, a field of one of the
// dictionary's own tables, two rows that share a key (made by renaming in the files, as only an
// outside program can), a user file named as one of the dictionary's own tables, one flagged as
// one, a right on no file. Each is named everywhere with the same words, and none is turned into
// something else: nothing is moved onto a namesake or given another row's identifier.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace conv_test {
namespace {

class DamagedSource : public ConversionTest {
 protected:
  RunResult qxadm(std::vector<std::string> args) {
    args.insert(args.begin(), qx::test::binary("qxadm"));
    return qx::test::run(args, {.home = home.path()});
  }
  // A clean generation-1 dictionary: ORDERS (40) with AMOUNT (400, an index part) and SALARY
  // (401); user clerk (1) with a right on ORDERS and one on its column SALARY; user bob (2) with
  // a right on the whole database.
  void buildBase(Dictionary& d) {
    d.insert("X$File", {{"Xf$Id", num(40)}, {"Xf$Name", text("ORDERS")}});
    d.insert("X$Field", {{"Xe$Id", num(400)}, {"Xe$File", num(40)}, {"Xe$Name", text("AMOUNT")}});
    d.insert("X$Field", {{"Xe$Id", num(401)}, {"Xe$File", num(40)}, {"Xe$Name", text("SALARY")},
                         {"Xe$Offset", num(8)}});
    d.insert("X$Index", {{"Xi$File", num(40)}, {"Xi$Field", num(400)}});
    d.insert("X$User", {{"Xu$Id", num(1)}, {"Xu$Name", text("clerk")}});
    d.insert("X$User", {{"Xu$Id", num(2)}, {"Xu$Name", text("bob")}});
    d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Table", num(40)}, {"Xr$Rights", num(3)}});
    d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Table", num(40)}, {"Xr$Column", num(401)},
                          {"Xr$Rights", num(1)}});
    d.insert("X$Rights", {{"Xr$User", num(2)}, {"Xr$Table", num(0)}, {"Xr$Rights", num(255)}});
  }
};

// The base dictionary itself holds nothing to name: every finding below is the damage's.
TEST_F(DamagedSource, TheBaseIsClean) {
  Dictionary d(dir.path(), 1);
  buildBase(d);
  RunResult check = qxadm({"dict", "check", dir.path(), "1"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  RunResult plan = qxadm({"dict", "plan", dir.path(), "2"});
  EXPECT_EQ(plan.exitCode, 0) << plan.out << plan.err;
  EXPECT_TRUE(rowFindings(plan.out).empty()) << plan.out;
}

struct Damage {
  const char* what;
  std::function<void(Dictionary&, const std::string& dir)> apply;
  std::vector<std::string> check;    // parts of the line dict check writes
  std::vector<std::string> load;     // parts of the line dict load refuses the dump with
  std::vector<std::vector<std::string>> converted;  // parts of lines the conversion logs
  bool leftOut;                      // a row is left out (the plan exits with 1)
  std::function<void(Dictionary& target)> verify;   // what the new dictionary holds
};

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += "[" + p + "]";
  return text;
}

TEST_F(DamagedSource, EachIsNamedEverywhereAndNothingMovesOntoAnotherRow) {
  const std::string left = " was left out of the new dictionary: ";
  const Damage damages[] = {
      {"a field of no file",
       [](Dictionary& d, const std::string&) {
         d.insert("X$Field", {{"Xe$File", num(999)}, {"Xe$Name", text("LOST")}});
       },
       {"X$Field row ", "(LOST): Xe$File holds 999, which names no file of the dictionary"},
       {"X$Field row 3 (LOST): Xe$File holds 999, which names no file of the dictionary"},
       {{"X$Field row ", "(LOST)" + left +
                             "Xe$File holds 999, which names no file of the source dictionary."}},
       true,
       [](Dictionary& target) {
         const auto fields = target.rows("X$Field");
         EXPECT_EQ(find(fields, "Xe$Name", "LOST"), nullptr);
       }},
      {"an index part of no field",
       [](Dictionary& d, const std::string&) {
         d.insert("X$Index", {{"Xi$File", num(40)}, {"Xi$Field", num(999)}, {"Xi$Number", num(7)}});
       },
       {"X$Index row 2: Xi$Field holds 999, which names no field of the dictionary"},
       {"X$Index row 2: Xi$Field holds 999, which names no field of the dictionary"},
       {{"X$Index row 2" + left + "Xi$Field holds 999, which names no field of the source "
                                  "dictionary."}},
       true,
       [](Dictionary& target) { EXPECT_EQ(target.rows("X$Index").size(), 1u); }},
      {"a field of one of the dictionary's own tables",
       [](Dictionary& d, const std::string&) {
         d.insert("X$Field", {{"Xe$File", num(1)}, {"Xe$Name", text("EXTRA")}});
       },
       {"(EXTRA): a field of the dictionary's own table X$File, which has no column of that name"},
       {"(EXTRA): a field of the dictionary's own table X$File, which has no column of that name"},
       {{"(EXTRA) of X$File row 1 (X$File)" + left + "it is a field of the dictionary's own "
                                                     "table X$File, which has no column"}},
       true,
       [](Dictionary& target) {
         const auto fields = target.rows("X$Field");
         EXPECT_EQ(find(fields, "Xe$Name", "EXTRA"), nullptr);
       }},
      {"two fields of one name",
       [](Dictionary&, const std::string& dir) {
         renameInFile(dir + "/FIELD.DDF", "SALARY", "AMOUNT");
       },
       {"(AMOUNT): its key (Xe$File 40, Xe$Name AMOUNT) is also that of row "},
       {"X$Field row 2: a row with the same key is already stored"},
       {{"X$Field row 2 (AMOUNT) of X$File row 14 (ORDERS)" + left +
         "the source dictionary holds another row with the same key (Xe$Name AMOUNT), which was "
         "converted."},
        {"X$Rights row 2 of X$User row 1 (clerk)" + left +
         "Xr$Column holds 401, the field AMOUNT of the source dictionary, which the new dictionary "
         "does not hold."}},
       true,
       [](Dictionary& target) {
         // The right on the second field is not moved onto the first.
         for (const Row& r : target.rows("X$Rights")) EXPECT_EQ(r.at("Xr$Column"), "0");
         EXPECT_EQ(target.rows("X$Rights").size(), 2u);
       }},
      {"two users of one name",
       [](Dictionary&, const std::string& dir) { renameInFile(dir + "/USER.DDF", "bob", "clerk"); },
       {"X$User row 2 (clerk): its key (Xu$Name clerk) is also that of row 1 (clerk)"},
       {"X$User row 2: a row with the same key is already stored"},
       {{"X$User row 2 (clerk)" + left + "the source dictionary holds another row with the same "
                                         "key (Xu$Name clerk), which was converted."},
        {"X$User row 2 (clerk): its rows of X$Rights were left out of the new dictionary with it: "
         "1."}},
       true,
       [](Dictionary& target) {
         ASSERT_EQ(target.rows("X$User").size(), 1u);
         const auto rights = target.rows("X$Rights");
         EXPECT_EQ(find(rights, "Xr$User", "2"), nullptr);
         EXPECT_EQ(rights.size(), 2u);
       }},
      {"a user file named as one of the dictionary's own tables",
       [](Dictionary& d, const std::string& dir) {
         d.insert("X$File", {{"Xf$Id", num(41)}, {"Xf$Name", text("RIGHTSX")}});
         d.insert("X$Trigger", {{"Xt$Name", text("ON_RIGHTS")}, {"Xt$File", num(41)}});
         d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Table", num(41)}, {"Xr$Rights", num(1)}});
         renameInFile(dir + "/FILE.DDF", "RIGHTSX", "X$Rights");
       },
       {"X$File row 15 (X$Rights): named as the dictionary's own table X$Rights, but not flagged "
        "as one (Xf$Flags 0)"},
       {"X$File row 2: a row with the same key is already stored"},
       {{"X$File row 15 (X$Rights)" + left + "its name is that of the dictionary's own table "
                                             "X$Rights, which the new dictionary makes itself."},
        {"X$Trigger row 1 (ON_RIGHTS)" + left + "Xt$File holds 41, the file X$Rights of the source "
                                                "dictionary, which the new dictionary does not hold."},
        {"X$Rights row 3 of X$User row 1 (clerk)" + left + "Xr$Table holds 41, the file X$Rights"}},
       true,
       [](Dictionary& target) {
         // Nothing points at the dictionary's own row of X$Rights.
         EXPECT_TRUE(target.rows("X$Trigger").empty());
         const auto files = target.rows("X$File");
         const Row* own = find(files, "Xf$Name", "X$Rights");
         ASSERT_NE(own, nullptr);
         EXPECT_EQ(own->at("Xf$Flags"), "16");
         const auto rights = target.rows("X$Rights");
         EXPECT_EQ(find(rights, "Xr$Object", own->at("Xf$Id")), nullptr);
       }},
      {"a user file flagged as a table of the dictionary",
       [](Dictionary& d, const std::string&) {
         d.insert("X$File", {{"Xf$Id", num(42)}, {"Xf$Name", text("LEDGER")}, {"Xf$Flags", num(16)}});
         d.insert("X$Field", {{"Xe$File", num(42)}, {"Xe$Name", text("ENTRY")}});
       },
       {"(LEDGER): flagged as a table of the dictionary itself (Xf$Flags 16), but the dictionary "
        "has no table of that name"},
       {"(LEDGER): flagged as a table of the dictionary itself"},
       {{"X$File row 15 (LEDGER) is flagged as a table of the dictionary itself (Xf$Flags 16), but "
         "the dictionary has no table of that name; it was carried across as it is, with its "
         "fields."}},
       false,
       [](Dictionary& target) {
         const auto files = target.rows("X$File");
         const Row* ledger = find(files, "Xf$Name", "LEDGER");
         ASSERT_NE(ledger, nullptr);
         EXPECT_EQ(ledger->at("Xf$Flags"), "16");
         const auto fields = target.rows("X$Field");
         const Row* entry = find(fields, "Xe$Name", "ENTRY");
         ASSERT_NE(entry, nullptr);
         EXPECT_EQ(entry->at("Xe$File"), ledger->at("Xf$Id"));
       }},
      {"a right on no file",
       [](Dictionary& d, const std::string&) {
         d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Table", num(999)}, {"Xr$Rights", num(1)}});
       },
       {"X$Rights row 4: Xr$Table holds 999, which names no file of the dictionary"},
       {"X$Rights row 4: Xr$Table holds 999, which names no file of the dictionary"},
       {{"X$Rights row 3 of X$User row 1 (clerk)" + left + "Xr$Table holds 999, which names no "
                                                           "file of the source dictionary."}},
       true,
       [](Dictionary& target) {
         // Not a right on the last file copied: no right of clerk beyond the two it had.
         EXPECT_EQ(target.rows("X$Rights").size(), 3u);
       }},
  };
  int n = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    qx::test::TempDir source, loaded;
    {
      Dictionary d(source.path(), 1);
      buildBase(d);
      damage.apply(d, source.path());
    }
    const std::string db = "DAMAGED" + std::to_string(++n);
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), source.path().c_str(), 0, 0), 0);

    RunResult check = qxadm({"dict", "check", source.path(), "1"});
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_EQ(linesWith(check.out, damage.check), 1) << joined(damage.check) << "\n" << check.out;

    // The dump holds the row (a backup loses nothing); loading it refuses the row by name.
    RunResult dump = qxadm({"dict", "dump", source.path(), "1"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    qx::test::writeFile(loaded.file("dump.json"), dump.out);
    RunResult load = qxadm({"dict", "load", loaded.path(), "1", loaded.file("dump.json")});
    EXPECT_EQ(load.exitCode, 1);
    EXPECT_EQ(linesWith(load.err, damage.load), 1) << joined(damage.load) << "\n" << load.err;
    EXPECT_EQ(qx::test::listDir(loaded.path()), std::vector<std::string>{"dump.json"});

    RunResult plan = qxadm({"dict", "plan", source.path(), "2"});
    EXPECT_EQ(plan.exitCode, damage.leftOut ? 1 : 0) << plan.out << plan.err;
    RunResult r = krmdconv({"-o", "2", "-DDF"}, source.path(), db);
    ASSERT_TRUE(said(r, -100)) << r.out;  // the rest converts
    for (const auto& parts : damage.converted)
      EXPECT_EQ(linesWith(r.out, parts), 1) << joined(parts) << "\n" << r.out;
    EXPECT_EQ(rowFindings(plan.out), rowFindings(r.out)) << plan.out << "----\n" << r.out;
    Dictionary target(source.path(), 2);
    damage.verify(target);
  }
}

}  // namespace
}  // namespace conv_test
