// Engine logins are the boundary of a secured database: only an engine user with the right to
// switch it (or to switch every database) makes krmdconv switch it; without engine users a
// secured database refuses every login and says to add one. Unsecured databases are anybody's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_security.h"
#include "qx/dbmgmt.h"

namespace local_security {
namespace {

class Logins : public testing::Test {
 protected:
  void SetUp() override { loadExample(m_dict.path(), m_home.path()); }

  RunResult adm(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.input = input;
    return qxadm(args, m_home.path(), options);
  }
  // The database `name` on the example dictionary, on generation 2 so that -V -o 1 switches it.
  void createDatabase(const std::string& name, bool secured) {
    std::vector<std::string> args = {"db",          "create",  name,  "--dict",
                                     m_dict.path(), "--flags", "0x20"};
    if (secured) args.push_back("--secured");
    RunResult r = adm(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // krmdconv switching `database` to generation 1 with the login given.
  RunResult switchBack(const std::string& database, const std::string& user,
                       const std::string& password) {
    return krmdconv(
        {"-o", "1", "-V", "-d", m_dict.path(), "-n", database, "-i", user, "-c", password},
        m_home.path());
  }
  uint32_t flags(const std::string& database) {
    RunResult r = adm({"db", "show", database});
    return r.out.find("flags: 0x00000020\n") != std::string::npos ? 0x20u : 0u;
  }

  qx::test::ScopedHome m_home;
  qx::test::TempDir m_dict;
};

TEST_F(Logins, ASecuredDatabaseWithoutEngineUsersRefusesEveryLogin) {
  createDatabase("SALES", true);
  createDatabase("OPEN", false);
  for (const char* database : {"SALES", "OPEN"}) {
    SCOPED_TRACE(database);
    RunResult r = switchBack(database, "admin", "any-password");
    EXPECT_NE(r.out.find("The database was not switched: the engine refused every login: it "
                         "holds a secured database and has no engine user; add one with qxadm "
                         "user add and give it the right to switch the database with qxadm user "
                         "grant (status -3010)."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(flags(database), 0x20u);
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
    RunResult r = switchBack(c.database, c.user, c.password);
    const std::string expected = message(c.message);
    EXPECT_NE(r.out.find(c.message == -49 ? expected.substr(0, 40) : expected), std::string::npos)
        << r.out;
    EXPECT_EQ(flags(c.database), c.message == -200 ? 0u : 0x20u);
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
