// qxadm dict diff on real dictionaries: the two generations of a directory, each loaded from
// JSON, compared by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/testsupport.h"

namespace {

using qx::test::RunResult;

// The same dictionary in either generation, under the identifiers given: files ORDERS and PAY
// (`file`, `file` + 1), a field of each (`field`, `field` + 1), the users alice with a password
// and bob (`user`, `user` + 1), and bob's right on PAY.SALARY, whose table the generation names
// in its own columns (`rightOn`).
std::string dictionary(int file, int field, int user, const std::string& rightOn) {
  const auto id = [](int n) { return std::to_string(n); };
  // The references must follow the identifiers: a field's Xe$File repeats its file's Xf$Id, and
  // the right's Xr$User and Xr$Column are those of bob and SALARY. With file 14, field 100 and
  // user 1, PAY is 15, SALARY is 101 and bob is 2.
  return R"({"secured": false, "tables": {
  "X$File": [{"Xf$Id": )" + id(file) + R"(, "Xf$Name": "ORDERS", "Xf$Loc": "orders.mkd"},
             {"Xf$Id": )" + id(file + 1) + R"(, "Xf$Name": "PAY", "Xf$Loc": "pay.mkd"}],
  "X$Field": [{"Xe$Id": )" + id(field) + R"(, "Xe$File": )" + id(file) +
         R"(, "Xe$Name": "AMOUNT", "Xe$DataType": 1, "Xe$Size": 8},
              {"Xe$Id": )" + id(field + 1) + R"(, "Xe$File": )" + id(file + 1) +
         R"(, "Xe$Name": "SALARY", "Xe$Size": 4}],
  "X$User": [{"Xu$Id": )" + id(user) + R"(, "Xu$Name": "alice", "Xu$Password": {"plain": "secret"}},
             {"Xu$Id": )" + id(user + 1) + R"(, "Xu$Name": "bob"}],
  "X$Rights": [{"Xr$User": )" + id(user + 1) + ", " + rightOn + R"(, "Xr$Column": )" +
         id(field + 1) + R"(, "Xr$Rights": 3}]}})";
}
// rightOn goes into the JSON as it stands, so its table number must be PAY's identifier, file + 1:
// here 14 + 1 = 15.
const std::string kGeneration1 = dictionary(14, 100, 1, R"("Xr$Table": 15)");
// No file, field or user identifier is the same as in generation 1, so a comparison by number
// instead of by name would report differences. The right's object is 40 + 1 = 41, again PAY.
const std::string kGeneration2 = dictionary(40, 500, 7, R"("Xr$Object": 41, "Xr$Type": 1)");

// Changes the first occurrence only. If `from` is not found the test is marked failed and the text
// comes back unchanged, so a pattern that no longer matches dictionary() cannot pass unnoticed.
// EXPECT is used because a fatal ASSERT may only stand in a function returning void.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each command runs as a process of its own under the test's temporary home, so a load and a later
// diff meet only through what is on disk.
class DictDiff : public ::testing::Test {
 protected:
  RunResult qxadm(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QXADM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return qx::test::run(argv, {.home = home.path()});
  }
  // Loads `json` as generation `gen` into `dir`.
  void load(const std::string& dir, const char* gen, const std::string& json) {
    // The JSON is kept out of `dir`, so that directory receives only what the program itself
    // writes.
    qx::test::TempDir in;
    qx::test::writeFile(in.file("d.json"), json);
    RunResult r = qxadm({"dict", "load", dir, gen, in.file("d.json")});
    // A failed ASSERT returns from load() only; the calling test is marked failed but goes on.
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  qx::test::ScopedHome home;
};

TEST_F(DictDiff, OneLinePerDifferenceByName) {
  const std::string gen2 = kGeneration2;
  struct Case {
    const char* name;
    std::string generation2;
    int exitCode;
    // Empty when the two generations must compare as the same.
    std::vector<std::string> lines;
  } const cases[] = {
      {"the same under other identifiers", gen2, 0, {}},
      {"a file only in generation 2",
       replaced(gen2, R"({"Xf$Id": 41,)", R"({"Xf$Id": 42, "Xf$Name": "EXTRA"}, {"Xf$Id": 41,)"),
       1,
       {"file EXTRA: only in generation 2"}},
      {"a field's size",
       replaced(gen2, R"("Xe$Size": 8)", R"("Xe$Size": 10)"),
       1,
       {"field ORDERS.AMOUNT: size 8 in generation 1, 10 in generation 2"}},
      {"a location",
       replaced(gen2, "\"orders.mkd\"", "\"orders2.mkd\""),
       1,
       {"file ORDERS: location \"orders.mkd\" in generation 1, \"orders2.mkd\" in generation 2"}},
      {"a password",
       replaced(gen2, R"({"plain": "secret"})", R"({"plain": "hidden"})"),
       1,
       {"user alice: password differs"}},
      {"a right on another column",
       replaced(gen2, R"("Xr$Object": 41, "Xr$Type": 1, "Xr$Column": 501)",
                R"("Xr$Object": 40, "Xr$Type": 1, "Xr$Column": 500)"),
       1,
       {"right of bob on column ORDERS.AMOUNT: only in generation 2",
        "right of bob on column PAY.SALARY: only in generation 1"}},
      // A name holding a line feed and an escape sequence stays on its line, escaped.
      {"a name with control characters",
       replaced(gen2, R"({"Xf$Id": 41,)",
                R"({"Xf$Id": 42, "Xf$Name": "X\nfile Y: only in generation 1\u001b[2J"}, {"Xf$Id": 41,)"),
       1,
       {"file X\\x0Afile Y: only in generation 1\\x1B[2J: only in generation 2"}},
      {"the security flag",
       replaced(gen2, R"("secured": false)", R"("secured": true)"),
       1,
       {"dictionary: security flag off in generation 1, on in generation 2"}},
  };
  // Generation 1 is the same in each case and only generation 2 is altered. Moving bob's right
  // from column 501 to 500 therefore gives two lines: one for the right that appeared on
  // ORDERS.AMOUNT, one for the right that went from PAY.SALARY.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::TempDir d;
    load(d.path(), "1", kGeneration1);
    load(d.path(), "2", c.generation2);
    RunResult r = qxadm({"dict", "diff", d.path()});
    // Status 1 stands for differences found, not for a failure; a comparison that could not be
    // made gives 2.
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.lines.empty()) {
      EXPECT_EQ(r.out, "The generation-1 and generation-2 dictionaries in " + d.path() +
                           " hold the same.\n");
    } else {
      // The whole list is compared, so an extra line, a missing one or another order fails the
      // case.
      EXPECT_EQ(qx::test::lines(r.out), c.lines) << r.out;
    }
    // The password case has "secret" in one generation and "hidden" in the other; neither side's
    // plain text may be printed.
    for (const char* secret : {"secret", "hidden"})
      EXPECT_EQ(r.out.find(secret), std::string::npos);
  }
}

TEST_F(DictDiff, JsonNamesTheFactAndBothValues) {
  qx::test::TempDir d;
  load(d.path(), "1", kGeneration1);
  // Two edits to the same text give one difference that has values to show, the size, and one that
  // must be told without them, the password.
  load(d.path(), "2",
       replaced(replaced(kGeneration2, R"("Xe$Size": 8)", R"("Xe$Size": 10)"),
                R"({"plain": "secret"})", R"({"plain": "hidden"})"));
  RunResult r = qxadm({"dict", "diff", d.path(), "--json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Sizes are given as JSON strings, "8" and "10", although they are numbers in the dictionary.
  for (const char* part : {R"("same": false)", R"("object": "field ORDERS.AMOUNT",)",
                           R"("fact": "size",)", R"("generation1": "8",)",
                           R"("generation2": "10",)", R"("text": "user alice: password differs")"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << r.out;
  EXPECT_EQ(r.out.find("secret"), std::string::npos);
}

// When it cannot be told, the reason is said and the exit status is 2.
TEST_F(DictDiff, CannotTellSaysWhy) {
  qx::test::TempDir one, damaged;
  load(one.path(), "1", kGeneration1);
  load(damaged.path(), "1", kGeneration1);
  load(damaged.path(), "2", kGeneration2);
  const std::string field = qx::test::readFile(damaged.file("KRFIELD.DDF"));
  // Half of the field table is cut away while the other table files stay whole, so the reason must
  // name this one table and its generation.
  qx::test::writeFile(damaged.file("KRFIELD.DDF"), field.substr(0, field.size() / 2));
  // The second reason ends at the colon: the detail after it is not fixed by this test.
  const struct {
    std::string dir;
    const char* reason;
  } cases[] = {{one.path(), "holds no generation-2 dictionary"},
               {damaged.path(), "X$Field (KRFIELD.DDF) of generation 2: "}};
  for (const auto& c : cases) {
    RunResult r = qxadm({"dict", "diff", c.dir});
    EXPECT_EQ(r.exitCode, 2);
    // Nothing on standard output, so a script reading it cannot take a failed comparison for a
    // result.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot tell whether the two generations hold the same"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // No directory, and one operand too many: both are answered with the usage line, under the same
  // status 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dict", "diff"}, {"dict", "diff", one.path(), "more"}}) {
    RunResult r = qxadm(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("qxadm dict diff DIR [--json]"), std::string::npos) << r.err;
  }
}

}  // namespace
