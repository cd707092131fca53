// qxadm as a program: usage, exit statuses, round trips through the engine catalogue and the
// platform registry of a temporary runtime home, and the permissions of that home's stores.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/dbmgmt.h"
#include "qx/testsupport.h"

namespace {

using qx::test::RunResult;

class Qxadm : public ::testing::Test {
 protected:
  RunResult adm(std::vector<std::string> args, const std::string& input = "",
                const std::string& home = "", const std::string& workDir = "") {
    args.insert(args.begin(), QXADM_BIN);
    qx::test::RunOptions options;
    options.home = home.empty() ? m_home.path() : home;
    options.input = input;
    options.workDir = workDir;
    return qx::test::run(args, options);
  }
  qx::test::ScopedHome m_home;
  qx::test::TempDir m_dict;  // a dictionary directory that exists
};

TEST_F(Qxadm, UsageOnNoArguments) {
  RunResult r = adm({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("usage: qxadm"), std::string::npos);
  EXPECT_NE(r.out.find("qxadm reg list [ROOT [KEYPATH]]"), std::string::npos);
}

// The manual page carries the version the program says it is.
TEST_F(Qxadm, VersionAgreesWithTheManualPage) {
  RunResult r = adm({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string prefix = "qxadm ";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  ASSERT_EQ(r.out.back(), '\n');
  const std::string version = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(qx::test::manualPageTitle("qxadm"), ".TH QXADM 1 \"2026\" \"qxadm " + version + "\" \"QX administration\"");
}

TEST_F(Qxadm, DatabaseAndGenerationBit) {
  const std::string dict = std::filesystem::canonical(m_dict.path()).string() + "/demo dict";
  ASSERT_EQ(mkdir(dict.c_str(), 0700), 0);
  ASSERT_EQ(adm({"db", "create", "demo", "--dict", dict, "--flags", "0x1003"}).exitCode, 0);
  RunResult show = adm({"db", "show", "demo"});
  EXPECT_EQ(show.exitCode, 0);
  EXPECT_EQ(show.out, "name: demo\ndictionary: " + dict +
                          "\nflags: 0x00001003\nsecured: no\ngeneration: 1\n");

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

// The catalogue keeps a dictionary directory as it is on disk: absolute, with links, "." and ".."
// resolved, however it was typed and wherever qxadm ran. One that is not there is refused and
// nothing is stored.
TEST_F(Qxadm, DictionaryDirectoryMustExistAndIsStoredResolved) {
  const std::string base = std::filesystem::canonical(m_dict.path()).string();
  for (const char* dir : {"sales7", "real"}) ASSERT_EQ(mkdir((base + "/" + dir).c_str(), 0700), 0);
  ASSERT_EQ(symlink((base + "/real").c_str(), (base + "/link").c_str()), 0);
  qx::test::writeFile(base + "/file", "not a directory\n");

  struct Case {
    const char* name;
    std::string dict;   // as typed, in `base`
    std::string shown;  // the dictionary line of db show, or the error
  } cases[] = {
      {"RELATIVE", "sales7", "dictionary: " + base + "/sales7\n"},
      {"DOTS", "./real/../sales7/", "dictionary: " + base + "/sales7\n"},
      {"LINKED", "link", "dictionary: " + base + "/real\n"},
      {"ABSOLUTE", base + "/real", "dictionary: " + base + "/real\n"},
      {"GHOST", "/no/such/dir",
       "qxadm: cannot create database 'GHOST': dictionary directory '/no/such/dir' does not "
       "exist\n"},
      {"TYPO", "sales8",
       "qxadm: cannot create database 'TYPO': dictionary directory 'sales8' does not exist\n"},
      {"FILE", "file", "qxadm: cannot create database 'FILE': 'file' is not a directory\n"},
      {"UNDER", "file/dict",
       "qxadm: cannot create database 'UNDER': 'file/dict' is not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool refused = c.shown.rfind("qxadm: ", 0) == 0;
    RunResult created = adm({"db", "create", c.name, "--dict", c.dict}, "", "", base);
    EXPECT_EQ(created.exitCode, refused ? 1 : 0);
    EXPECT_EQ(created.err, refused ? c.shown : "");
    RunResult show = adm({"db", "show", c.name});
    if (refused) {
      EXPECT_EQ(show.exitCode, 1);
    } else {
      EXPECT_NE(show.out.find("\n" + c.shown), std::string::npos) << show.out;
    }
  }
  EXPECT_EQ(adm({"db", "list"}).out, "ABSOLUTE\nDOTS\nLINKED\nRELATIVE\n");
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
      {{"db", "create", "", "--dict", "/"}, 1},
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

// A runtime home that others may enter (0755, as an administrator may make it) under the usual
// umask 022: the engine catalogue stays its owner's alone and only the owner writes the registry.
TEST_F(Qxadm, StoresOfAnOpenHomeStayPrivate) {
  ASSERT_EQ(chmod(m_home.path().c_str(), 0755), 0);
  qx::test::ScopedUmask umask(022);  // the child inherits it
  const std::vector<std::vector<std::string>> writes = {
      {"db", "create", "demo", "--dict", m_dict.path()},
      {"user", "add", "dba"},
      {"reg", "set", "4", "Software\\Corvane", "Port", "1", "1583"},
  };
  for (const auto& args : writes) {
    RunResult r = adm(args, "Pass Word 1\n");
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_EQ(qx::test::fileMode(m_home.file("engine.db")), 0600) << args[0];
  }
  EXPECT_EQ(qx::test::fileMode(m_home.file("registry.db")), 0644);
  EXPECT_EQ(qx::test::listDir(m_home.path()),
            (std::vector<std::string>{"engine.db", "registry.db"}));
  EXPECT_EQ(qx::test::fileMode(m_home.path()), 0755);  // the administrator's choice stays
}

// Stores left wider by an earlier version or by hand are narrowed when next used, and a line on
// standard error says so, once.
TEST_F(Qxadm, WiderStoresAreNarrowedWhenUsed) {
  ASSERT_EQ(adm({"db", "create", "demo", "--dict", m_dict.path()}).exitCode, 0);
  ASSERT_EQ(adm({"reg", "set", "4", "Software", "Port", "1", "1583"}).exitCode, 0);
  ASSERT_EQ(chmod(m_home.file("engine.db").c_str(), 0644), 0);
  ASSERT_EQ(chmod(m_home.file("registry.db").c_str(), 0666), 0);

  struct Case {
    std::vector<std::string> args;
    std::string store;
    std::string out;
    std::string narrowed;
  } cases[] = {
      {{"db", "list"},
       "engine.db",
       "demo\n",
       "had mode 0644, wider than 0600; narrowed it to 0600"},
      {{"reg", "get", "4", "Software", "Port"},
       "registry.db",
       "1583\n",
       "had mode 0666, wider than 0644; narrowed it to 0644"},
  };
  for (const Case& c : cases) {
    RunResult first = adm(c.args);
    EXPECT_EQ(first.exitCode, 0) << c.store;
    EXPECT_EQ(first.out, c.out);
    EXPECT_EQ(first.err, "qx: " + m_home.file(c.store) + " " + c.narrowed + "\n");
    RunResult again = adm(c.args);
    EXPECT_EQ(again.out, c.out);
    EXPECT_EQ(again.err, "") << c.store;
  }
  EXPECT_EQ(qx::test::fileMode(m_home.file("engine.db")), 0600);
  EXPECT_EQ(qx::test::fileMode(m_home.file("registry.db")), 0644);
}

// Only the home's last folder is made, with a line naming it; a parent that does not exist is
// named and nothing is made. An empty QX_HOME is refused, never taken for the default place.
TEST_F(Qxadm, FreshHomeIsTheOwnersAlone) {
  qx::test::ScopedUmask umask(022);
  const std::string home = m_home.file("srv/qx");
  RunResult r = adm({"db", "create", "demo", "--dict", m_dict.path()}, "", home);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qx: cannot create the runtime home " + home + ": its parent folder " +
                       m_home.file("srv") +
                       " does not exist. Create the parent folder first, or set QX_HOME to a "
                       "place whose parent exists.\n"
                       "qxadm: cannot create database 'demo': the runtime home " + home +
                       " cannot hold the engine catalogue (not found; see the line above)\n");
  EXPECT_FALSE(qx::test::fileExists(m_home.file("srv")));

  ASSERT_EQ(mkdir(m_home.file("srv").c_str(), 0755), 0);
  r = adm({"db", "create", "demo", "--dict", m_dict.path()}, "", home);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "qx: created the runtime home " + home + " (mode 0700)\n");
  EXPECT_EQ(qx::test::fileMode(home), 0700);
  EXPECT_EQ(qx::test::fileMode(home + "/engine.db"), 0600);

  qx::test::RunOptions options;
  options.env["QX_HOME"] = "";
  RunResult empty = qx::test::run({QXADM_BIN, "db", "list"}, options);
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.err.rfind("qx: QX_HOME is set but empty.", 0), 0u) << empty.err;
}

}  // namespace
