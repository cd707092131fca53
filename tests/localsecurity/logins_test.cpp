// Engine logins are the boundary of a secured database: only an engine user with the right to
// switch it (or to switch every database) makes krmdconv switch it; without engine users a
// secured database refuses the switch and says to add one. Unsecured databases are anybody's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "local_security.h"
#include "qx/dbmgmt.h"

namespace local_security {
namespace {

class Logins : public testing::Test {
 protected:
  // The example dictionary in generation 1 and its conversion to generation 2, secured for the
  // secured databases and not for the others, so that -V -o 2 finds a current target.
  void SetUp() override {
    seed(m_securedDict.path(), true);
    seed(m_openDict.path(), false);
  }
  // Converts the example in `dir` for a database that is gone again afterwards, as is the engine
  // user that converted it.
  void seed(const std::string& dir, bool secured) {
    loadExample(dir, m_home.path());
    createDatabase("SEED", secured);
    ASSERT_EQ(adm({"user", "add", "seed"}, "seed-password\n").exitCode, 0);
    RunResult r =
        krmdconv({"-o", "2", "-DDF", "-d", dir, "-n", "SEED", "-i", "seed", "-c", "seed-password"},
                 m_home.path());
    ASSERT_NE(r.out.find(message(-100)), std::string::npos) << r.out;
    ASSERT_EQ(adm({"db", "drop", "SEED"}).exitCode, 0);
    ASSERT_EQ(adm({"user", "remove", "seed"}).exitCode, 0);
  }

  RunResult adm(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.input = input;
    return qxadm(args, m_home.path(), options);
  }
  const std::string& dictOf(bool secured) {
    return secured ? m_securedDict.path() : m_openDict.path();
  }
  // The database `name` on the example dictionary, on generation 1 so that -V -o 2 switches it.
  void createDatabase(const std::string& name, bool secured) {
    std::vector<std::string> args = {"db",      "create", name, "--dict", dictOf(secured),
                                     "--flags", "0"};
    if (secured) args.push_back("--secured");
    RunResult r = adm(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    m_dicts[name] = dictOf(secured);
  }
  // krmdconv switching `database` to generation 2 with the login given.
  RunResult switchOver(const std::string& database, const std::string& user,
                       const std::string& password) {
    return krmdconv(
        {"-o", "2", "-V", "-d", m_dicts[database], "-n", database, "-i", user, "-c", password},
        m_home.path());
  }
  uint32_t flags(const std::string& database) {
    RunResult r = adm({"db", "show", database});
    return r.out.find("flags: 0x00000020\n") != std::string::npos ? 0x20u : 0u;
  }

  qx::test::ScopedHome m_home;
  qx::test::TempDir m_securedDict, m_openDict;
  std::map<std::string, std::string> m_dicts;  // the dictionary directory of each database
};

// Without engine users any login is let in: the unsecured database is switched as before, the
// secured one is not, with the advice to add an engine user that may switch it.
TEST_F(Logins, WithoutEngineUsersOnlyASecuredDatabaseRefusesTheSwitch) {
  createDatabase("SALES", true);
  createDatabase("OPEN", false);
  RunResult r = switchOver("SALES", "admin", "any-password");
  EXPECT_NE(r.out.find("The database was not switched: the engine switches no secured database "
                       "while it has no engine user; add one with qxadm user add and give it the "
                       "right to switch the database with qxadm user grant (status -3010)."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(flags("SALES"), 0u);
  for (const char* user : {"admin", ""}) {
    SCOPED_TRACE(std::string("login as '") + user + "'");
    r = switchOver("OPEN", user, "any-password");
    EXPECT_NE(r.out.find(message(-200)), std::string::npos) << r.out;
    EXPECT_EQ(flags("OPEN"), 0x20u);
    ASSERT_EQ(adm({"db", "drop", "OPEN"}).exitCode, 0);
    createDatabase("OPEN", false);  // on generation 1 again
  }
}

TEST_F(Logins, OnlyAUserWithTheRightSwitchesASecuredDatabase) {
  for (const char* database : {"SALES", "HR"}) createDatabase(database, true);
  createDatabase("OPEN", false);
  for (const char* user : {"clerk", "dba", "boss"})
    ASSERT_EQ(adm({"user", "add", user}, std::string(user) + "-password\n").exitCode, 0);
  ASSERT_EQ(adm({"user", "grant", "dba", "SALES"}).exitCode, 0);
  ASSERT_EQ(adm({"user", "grant", "boss", "--all"}).exitCode, 0);
  RunResult list = adm({"user", "list"});
  EXPECT_EQ(list.out,
            "boss\tadministrator: may switch every database\n"
            "clerk\tmay switch no secured database\n"
            "dba\tmay switch SALES\n");

  struct Case {
    const char* user;
    const char* password;
    const char* database;
    int message;  // -200 switched, -10 refused the change, -49 refused the login
  } cases[] = {
      {"clerk", "clerk-password", "SALES", -10}, {"dba", "dba-password", "HR", -10},
      {"dba", "wrong-password", "SALES", -49},   {"clerk", "clerk-password", "OPEN", -200},
      {"dba", "dba-password", "SALES", -200},    {"boss", "boss-password", "HR", -200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " on " + c.database);
    RunResult r = switchOver(c.database, c.user, c.password);
    const std::string expected = message(c.message);
    EXPECT_NE(r.out.find(c.message == -49 ? expected.substr(0, 40) : expected), std::string::npos)
        << r.out;
    EXPECT_EQ(flags(c.database), c.message == -200 ? 0x20u : 0u);
  }
}

TEST_F(Logins, PasswordsHaveAtLeastEightBytes) {
  RunResult r = adm({"user", "add", "clerk"}, "x\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qxadm: the password of 'clerk' must have 8 to 1024 bytes, not 1\n");
  ASSERT_EQ(adm({"user", "add", "clerk"}, "12345678\n").exitCode, 0);
  r = adm({"user", "passwd", "clerk"}, "1234567\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qxadm: the password of 'clerk' must have 8 to 1024 bytes, not 7\n");
}

}  // namespace
}  // namespace local_security
