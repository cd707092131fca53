// qxadm as a program: usage, exit statuses, and round trips through the engine catalogue and the
// platform registry of a temporary runtime home.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/dbmgmt.h"
#include "qx/testsupport.h"

namespace {

using qx::test::RunResult;

class Qxadm : public ::testing::Test {
 protected:
  RunResult adm(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), QXADM_BIN);
    qx::test::RunOptions options;
    options.home = m_home.path();
    options.input = input;
    return qx::test::run(args, options);
  }
  qx::test::ScopedHome m_home;
};

TEST_F(Qxadm, UsageOnNoArguments) {
  RunResult r = adm({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("usage: qxadm"), std::string::npos);
  EXPECT_NE(r.out.find("qxadm reg list [ROOT [KEYPATH]]"), std::string::npos);
}

TEST_F(Qxadm, DatabaseAndGenerationBit) {
  ASSERT_EQ(adm({"db", "create", "demo", "--dict", "/srv/demo dict", "--flags", "0x1003"}).exitCode,
            0);
  RunResult show = adm({"db", "show", "demo"});
  EXPECT_EQ(show.exitCode, 0);
  EXPECT_EQ(show.out,
            "name: demo\ndictionary: /srv/demo dict\nflags: 0x00001003\nsecured: no\n"
            "generation: 1\n");

  // The engine library sees the same database; switch it as krmdconv would.
  ASSERT_EQ(KrStart(0), 0);
  int32_t handle = -1;
  ASSERT_EQ(KrConnectServer("localhost", "", "", &handle), 0);
  uint32_t flags = 0;
  ASSERT_EQ(KrGetDbFlags(handle, "demo", &flags), 0);
  ASSERT_EQ(KrModifyDatabase(handle, "demo", nullptr, nullptr, nullptr, flags | 0x20), 0);
  show = adm({"db", "show", "demo"});
  EXPECT_NE(show.out.find("flags: 0x00001023\n"), std::string::npos);
  EXPECT_NE(show.out.find("generation: 2\n"), std::string::npos);

  EXPECT_EQ(adm({"db", "list"}).out, "demo\n");
  EXPECT_EQ(adm({"db", "drop", "demo"}).exitCode, 0);
  RunResult missing = adm({"db", "show", "demo"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "qxadm: database 'demo': database not found\n");
}

TEST_F(Qxadm, UserPasswordComesFromStandardInput) {
  RunResult added = adm({"user", "add", "dba"}, "Pass Word 1\n");
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out.find("Pass"), std::string::npos);
  ASSERT_EQ(KrStart(0), 0);
  int32_t handle = -1;
  EXPECT_EQ(KrConnectServer("localhost", "dba", "Pass Word 1", &handle), 0);
  EXPECT_EQ(KrConnectServer("localhost", "dba", "Pass", &handle), KR_E_LOGIN);

  RunResult refused = adm({"user", "add", "other", "secret"});  // no password on the command line
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(adm({"user", "add", "other"}).exitCode, 1);  // empty standard input
  EXPECT_EQ(adm({"user", "del", "dba"}).exitCode, 0);
  EXPECT_EQ(adm({"user", "del", "dba"}).exitCode, 1);
}

TEST_F(Qxadm, RegistryRoundTrip) {
  ASSERT_EQ(
      adm({"reg", "set", "1", "Software\\Corvane\\QX", "DataPath", "0", "/srv/data"}).exitCode, 0);
  ASSERT_EQ(adm({"reg", "set", "4", "Software\\Corvane\\QX", "Port", "1", "1583"}).exitCode, 0);
  EXPECT_EQ(adm({"reg", "get", "1", "Software\\Corvane\\QX", "DataPath"}).out, "/srv/data\n");
  EXPECT_EQ(adm({"reg", "get", "4", "software\\corvane\\qx", "port"}).out, "1583\n");
  EXPECT_EQ(adm({"reg", "list", "4"}).out, "4\tSoftware\\Corvane\\QX\tPort\t1\t1583\n");
  EXPECT_EQ(adm({"reg", "delete", "4", "Software\\Corvane\\QX", "Port"}).exitCode, 0);
  RunResult gone = adm({"reg", "get", "4", "Software\\Corvane\\QX", "Port"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_EQ(gone.out, "");
}

TEST_F(Qxadm, BadInput) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"frobnicate"}, 2},
      {{"db", "create", "x"}, 2},
      {{"db", "create", "x", "--dict", "/d", "--flags", "lots"}, 2},
      {{"db", "create", "", "--dict", "/d"}, 1},
      {{"reg", "set", "2", "K", "N", "0", "v"}, 2},
      {{"reg", "set", "1", "K", "N", "9", "v"}, 2},
      {{"reg", "get", "1", "K"}, 2},
      {{"reg", "get", "1", "K", "Missing"}, 1},
  };
  for (const Case& c : cases) {
    RunResult r = adm(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.err.rfind("qxadm: ", 0), 0u) << r.err;
  }
}

}  // namespace
