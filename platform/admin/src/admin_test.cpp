/*
 * Runs whole qxadm commands in-process through qxadm::run and compares exit status, output and
 * error text with what a user would see. The adm helper feeds standard input from a string and
 * collects both streams, so the steps of a test form a session in which later commands rely on
 * what earlier ones stored. Tests that store something begin with a ScopedHome; the database name
 * sales is created in two tests and dropped in neither, so they count on a fresh start. The user
 * test also logs in through the engine's own calls, to prove that the accounts work outside the
 * tool.
 */
#include "qx/admin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "qx/dbmgmt.h"
#include "qx/testsupport.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

// Leaves both terminal flags at their default of false, so passwords are read as from a pipe and
// no load progress is expected in err. Each call gets new streams; whatever lasts between calls is
// what the commands stored.
Result adm(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = qxadm::run(args, in, out, err);
  return {status, out.str(), err.str()};
}

// The edges of the range: 4294967295 is the largest 32-bit value and passes, 4294967296 is one
// more and fails. "010" must give 10, not the octal 8. Signs, blanks and trailing letters are
// refused rather than skipped.
TEST(ParseUint32, DecimalAndHexOnly) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},
      {"32", true, 32},
      {"0x20", true, 0x20},
      {"010", true, 10},
      {"4294967295", true, 0xFFFFFFFF},
      {"0xFFFFFFFF", true, 0xFFFFFFFF},
      {"4294967296", false, 0},
      {"-1", false, 0},
      {"", false, 0},
      {"12abc", false, 0},
      {" 5", false, 0},
      {"+5", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(qxadm::parseUint32(c.text, v), c.ok) << c.text;
    // The number is compared only for accepted texts; for refused ones just the false return is
    // checked.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// No arguments at all put the full usage on the normal output, while an unknown command puts its
// group's usage on the error stream, so the two halves look in different places.
TEST(Admin, UsageListsEveryGroup) {
  Result r = adm({});
  EXPECT_EQ(r.status, qxadm::kExitUsage);
  for (const char* line :
       {"qxadm db create NAME --dict DIR", "qxadm db show", "qxadm db list", "qxadm db drop",
        "qxadm user add", "qxadm user passwd", "qxadm user grant", "qxadm user revoke",
        "qxadm user list", "qxadm user remove", "qxadm reg set", "qxadm reg get",
        "qxadm reg list", "qxadm reg delete", "qxadm dict plan", "qxadm dict diff DIR [--json]"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  // A group's usage holds every entry of the group, also those of its commands of their own.
  Result dict = adm({"dict", "frobnicate"});
  EXPECT_EQ(dict.status, qxadm::kExitUsage);
  for (const char* line : {"qxadm dict load", "qxadm dict plan", "qxadm dict diff"})
    EXPECT_NE(dict.err.find(line), std::string::npos) << line;
  // A mistake inside a known group must not bring up the other groups' lines.
  EXPECT_EQ(dict.err.find("qxadm db"), std::string::npos);
}

TEST(Admin, DatabaseRoundTrip) {
  qx::test::ScopedHome home;
  qx::test::TempDir data;
  // Symbolic links in the temporary path are resolved first, because the test compares the path
  // that show prints as text.
  const std::string sales = std::filesystem::canonical(data.path()).string() + "/sales";
  const std::string hr = std::filesystem::canonical(data.path()).string() + "/hr";
  for (const std::string& dir : {sales, hr}) ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  EXPECT_EQ(
      adm({"db", "create", "sales", "--dict", sales, "--flags", "0x1021", "--secured"}).status, 0);
  EXPECT_EQ(adm({"db", "create", "hr", "--dict", hr}).status, 0);
  // Flags given as 0x1021 come back padded to eight hex digits. This database shows generation 2,
  // and the one created without flags shows generation 1.
  Result show = adm({"db", "show", "sales"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out, "name: sales\ndictionary: " + sales +
                          "\nflags: 0x00001021\nsecured: yes\ngeneration: 2\n");
  // Names are found whatever their case, but shown as they were created: HR finds hr.
  show = adm({"db", "show", "HR"});
  EXPECT_EQ(show.out,
            "name: hr\ndictionary: " + hr + "\nflags: 0x00000000\nsecured: no\ngeneration: 1\n");
  // The list is sorted by name, not by creation: sales was created first and comes second.
  EXPECT_EQ(adm({"db", "list"}).out, "hr\nsales\n");
  EXPECT_EQ(adm({"db", "drop", "hr"}).status, 0);
  EXPECT_EQ(adm({"db", "list"}).out, "sales\n");

  // A second drop of the same name has to fail with status 1, not pass as already done.
  Result missing = adm({"db", "drop", "hr"});
  EXPECT_EQ(missing.status, qxadm::kExitFailure);
  EXPECT_EQ(missing.err, "qxadm: cannot drop database 'hr': database not found\n");
  // The name differs from the existing one only in case and the directory is another, so the clash
  // comes from the name alone.
  Result dup = adm({"db", "create", "SALES", "--dict", hr});
  EXPECT_EQ(dup.status, qxadm::kExitFailure);
  EXPECT_EQ(dup.err, "qxadm: cannot create database 'SALES': the name is already in use\n");
}

// Every case must be refused as a bad command line, status 2, and not as a failed operation. A
// closing --dict without its value is reported as an unexpected argument, and a password given
// after the user name counts as one argument too many.
TEST(Admin, BadCommandLines) {
  qx::test::ScopedHome home;
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"nope"}, "qxadm: unknown command group 'nope'"},
      {{"db"}, "qxadm: db needs a command"},
      {{"db", "frob"}, "qxadm: unknown db command 'frob'"},
      {{"db", "create", "x"}, "qxadm: db create needs --dict DIR"},
      {{"db", "create", "x", "--dict"}, "qxadm: unexpected argument '--dict'"},
      {{"db", "create", "x", "--dict", "/d", "--flags", "-1"},
       "qxadm: --flags needs a number from 0 to 0xFFFFFFFF"},
      {{"db", "create", "x", "--dict", "/d", "--bogus"}, "qxadm: unexpected argument '--bogus'"},
      {{"db", "show"}, "qxadm: db show needs one NAME"},
      {{"user", "add"}, "qxadm: user add needs one NAME"},
      {{"user", "add", "bob", "secret"}, "qxadm: user add needs one NAME"},
      {{"user", "passwd"}, "qxadm: user passwd needs one NAME"},
      {{"user", "grant", "bob"}, "qxadm: user grant needs a NAME and a DATABASE (or --all)"},
      {{"user", "revoke", "bob", "a", "b"}, "qxadm: user revoke needs a NAME and a DATABASE"},
      {{"user", "list", "bob"}, "qxadm: user list takes no arguments"},
      {{"user", "remove"}, "qxadm: user remove needs one NAME"},
      {{"reg", "get", "2", "K", "N"}, "qxadm: ROOT must be 1 or 4"},
      {{"reg", "set", "1", "K", "N", "6", "v"}, "qxadm: TYPE must be 0 to 5"},
      {{"reg", "set", "1", "K", "N", "1", "ten"}, "qxadm: type 1 needs a number"},
      {{"reg", "set", "1", "K", "N", "2", "abc"}, "qxadm: type 2 needs an even number"},
      {{"reg", "set", "1", "K", "N", "2", "zz"}, "qxadm: type 2 needs hex digits"},
      {{"reg", "set", "1", "K", "N", "0", "a", "b"}, "qxadm: this type takes exactly one VALUE"},
      {{"reg", "list", "3"}, "qxadm: ROOT must be 1 or 4"},
  };
  for (const Case& c : cases) {
    Result r = adm(c.args);
    EXPECT_EQ(r.status, qxadm::kExitUsage) << c.error;
    // rfind with position 0 asks whether err starts with the text. The expected messages may
    // therefore be cut short, as the one for user revoke is, and the usage that follows does not
    // matter.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << c.error;
  }
}

// Follows one account through add, login, password change and removal, with the refused inputs in
// between; the steps depend on their order.
TEST(Admin, UsersFromStandardInput) {
  qx::test::ScopedHome home;
  EXPECT_EQ(adm({"user", "add", "dba"}, "pw one two\n").status, 0);
  // This password is nine bytes, long enough, so the refusal comes from the name being taken and
  // not from the length.
  Result again = adm({"user", "add", "dba"}, "xxxxxxxxx\n");
  EXPECT_EQ(again.status, qxadm::kExitFailure);
  // No input at all and an empty line are separate cases: neither may create a user without a
  // password.
  EXPECT_EQ(adm({"user", "add", "empty"}, "").status, qxadm::kExitFailure);
  EXPECT_EQ(adm({"user", "add", "blank"}, "\n").status, qxadm::kExitFailure);
  // "7-bytes" is exactly seven bytes without its line end, one below the minimum; the 7 in the
  // message shows that the line end is not counted.
  Result shortOne = adm({"user", "add", "short"}, "7-bytes\n");
  EXPECT_EQ(shortOne.status, qxadm::kExitFailure);
  EXPECT_EQ(shortOne.err, "qxadm: the password of 'short' must have 8 to 1024 bytes, not 7\n");

  // The engine has to be started in this process before the logins below can be tried.
  ASSERT_EQ(KrStart(0), 0);
  int32_t handle = -1;
  EXPECT_EQ(KrConnectServer("localhost", "dba", "pw one two", &handle), 0);
  // The line end that closed the input is not part of the stored password, whereas the blanks
  // inside it are: the same text with a newline must fail.
  EXPECT_EQ(KrConnectServer("localhost", "dba", "pw one two\n", &handle), KR_E_LOGIN);

  EXPECT_EQ(adm({"user", "passwd", "dba"}, "new secret\n").status, 0);
  // After the change the old password has to be refused and the new one accepted, without starting
  // the engine again.
  EXPECT_EQ(KrConnectServer("localhost", "dba", "pw one two", &handle), KR_E_LOGIN);
  EXPECT_EQ(KrConnectServer("localhost", "dba", "new secret", &handle), 0);
  Result ghost = adm({"user", "passwd", "ghost"}, "new secret\n");
  EXPECT_EQ(ghost.err, "qxadm: cannot change the password of 'ghost': user not found\n");

  EXPECT_EQ(adm({"user", "remove", "dba"}).status, 0);
  Result gone = adm({"user", "remove", "dba"});
  EXPECT_EQ(gone.status, qxadm::kExitFailure);
  EXPECT_EQ(gone.err, "qxadm: cannot remove user 'dba': user not found\n");
  EXPECT_EQ(adm({"user", "add", "old"}, "pw one two\n").status, 0);
  EXPECT_EQ(adm({"user", "del", "old"}).status, 0);  // the earlier spelling still works
}

// Rights to switch secured databases: granted per database or for every one, listed, taken back.
TEST(Admin, UsersAndTheirRights) {
  qx::test::ScopedHome home;
  qx::test::TempDir data;
  ASSERT_EQ(adm({"db", "create", "SALES", "--dict", data.path(), "--secured"}).status, 0);
  ASSERT_EQ(adm({"db", "create", "HR", "--dict", data.path(), "--secured"}).status, 0);
  for (const char* user : {"clerk", "dba", "boss"})
    ASSERT_EQ(adm({"user", "add", user}, "pw one two\n").status, 0) << user;
  // Granted as sales but listed as SALES: the right is tied to the database, not to the spelling
  // used in the command.
  EXPECT_EQ(adm({"user", "grant", "dba", "sales"}).status, 0);
  EXPECT_EQ(adm({"user", "grant", "dba", "HR"}).status, 0);
  EXPECT_EQ(adm({"user", "grant", "boss", "--all"}).status, 0);
  // Users are listed by name, and so are the databases of each: HR comes before SALES although it
  // was granted later. A user without rights still has a line.
  EXPECT_EQ(adm({"user", "list"}).out,
            "boss\tadministrator: may switch every database\n"
            "clerk\tmay switch no secured database\n"
            "dba\tmay switch HR, SALES\n");

  // These command lines are well formed, so they must end with the failure status and a single
  // error line, without usage. Each message names the user, the right and what was missing.
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"user", "grant", "ghost", "SALES"},
       "qxadm: cannot give user 'ghost' the right to switch database 'SALES': user not found\n"},
      {{"user", "grant", "dba", "NONE"},
       "qxadm: cannot give user 'dba' the right to switch database 'NONE': database not found\n"},
      {{"user", "revoke", "clerk", "--all"},
       "qxadm: cannot take from user 'clerk' the right to switch every database: the user does "
       "not have that right\n"},
  };
  for (const Case& c : cases) {
    Result r = adm(c.args);
    EXPECT_EQ(r.status, qxadm::kExitFailure) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // dba loses one right by revoke and the other because its database is dropped; the list must
  // then show neither. For boss, taking back --all leaves an ordinary user.
  EXPECT_EQ(adm({"user", "revoke", "dba", "sales"}).status, 0);
  EXPECT_EQ(adm({"user", "revoke", "boss", "--all"}).status, 0);
  EXPECT_EQ(adm({"db", "drop", "HR"}).status, 0);
  EXPECT_EQ(adm({"user", "list"}).out,
            "boss\tmay switch no secured database\n"
            "clerk\tmay switch no secured database\n"
            "dba\tmay switch no secured database\n");
}

// All cases write the same setting one after another, so each set must replace both the type and
// the value of the one before. Numbers are shown in decimal, "0x10" as 16; several texts come one
// to a line; $HOME in an expandable text is shown as stored.
TEST(Admin, RegistryRoundTrips) {
  qx::test::ScopedHome home;
  struct Case {
    std::vector<std::string> values;
    const char* type;
    const char* shown;
  } cases[] = {
      {{"C:\\data\\x y"}, "0", "C:\\data\\x y\n"},
      {{"4294967295"}, "1", "4294967295\n"},
      {{"0x10"}, "1", "16\n"},
      {{"00ff10"}, "2", "00ff10\n"},
      {{"one", "two"}, "3", "one\ntwo\n"},
      {{"$HOME/x"}, "4", "$HOME/x\n"},
      {{"Other\\Key"}, "5", "Other\\Key\n"},
      {{"übergröße"}, "0", "übergröße\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"reg", "set", "4", "Software\\Corvane", "Value", c.type};
    args.insert(args.end(), c.values.begin(), c.values.end());
    ASSERT_EQ(adm(args).status, 0) << c.shown;
    // Read back with another spelling of key and name than was written, to check that case does
    // not matter in either.
    Result r = adm({"reg", "get", "4", "software\\corvane", "VALUE"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.shown);
  }
  // A value larger than the first read.
  std::string big(5000, 'b');
  ASSERT_EQ(adm({"reg", "set", "1", "K", "Big", "0", big}).status, 0);
  EXPECT_EQ(adm({"reg", "get", "1", "K", "Big"}).out, big + "\n");

  ASSERT_EQ(adm({"reg", "set", "1", "K\\Sub", "N", "1", "7"}).status, 0);
  // A listed line holds root, key path, name, type and value, separated by tabs.
  EXPECT_EQ(adm({"reg", "list", "1", "K\\Sub"}).out, "1\tK\\Sub\tN\t1\t7\n");
  Result all = adm({"reg", "list"});
  // Finds the value of the last case above, which is what the loop left in the setting, under the
  // key as first written.
  EXPECT_NE(all.out.find("4\tSoftware\\Corvane\tValue\t0\tübergröße\n"), std::string::npos);
  EXPECT_NE(all.out.find("1\tK\\Sub\tN\t1\t7\n"), std::string::npos);

  EXPECT_EQ(adm({"reg", "delete", "1", "K\\Sub", "N"}).status, 0);
  Result gone = adm({"reg", "get", "1", "K\\Sub", "N"});
  EXPECT_EQ(gone.status, qxadm::kExitFailure);
  EXPECT_EQ(gone.err, "qxadm: cannot read K\\Sub\\N: setting not found\n");
  // Deleting a setting that is already gone is an error, as dropping a missing database is.
  EXPECT_EQ(adm({"reg", "delete", "1", "K\\Sub", "N"}).status, qxadm::kExitFailure);
  // Roots are kept apart.
  EXPECT_EQ(adm({"reg", "get", "1", "Software\\Corvane", "Value"}).status, qxadm::kExitFailure);
}

}  // namespace
