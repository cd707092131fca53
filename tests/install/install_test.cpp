// The install as an administrator gets it: `cmake --install` of this build tree into a fresh
// prefix, then the installed programs run from that prefix with a fresh runtime home, loading
// nothing from the build tree (installed.h says how that is checked).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installed.h"
#include "qx/testsupport.h"

namespace {

namespace fs = std::filesystem;
using qx::test::contains;
using qx::test::RunOptions;
using qx::test::RunResult;
using qx::test::shippedMessage;

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_prefix = new qx::test::TempDir();
    RunOptions options;
    options.timeoutSeconds = 300;
    s_install =
        new RunResult(qx::test::run({QX_INSTALL_TEST_CMAKE, "--install", QX_INSTALL_TEST_BUILD_DIR,
                                     "--prefix", s_prefix->path()},
                                    options));
  }
  static void TearDownTestSuite() {
    delete s_install;
    delete s_prefix;
    s_install = nullptr;
    s_prefix = nullptr;
  }

  void SetUp() override { ASSERT_EQ(s_install->exitCode, 0) << s_install->out << s_install->err; }

  RunOptions homeOptions() const { return qx::test::inHome(m_home); }
  // Runs an installed program in the fresh runtime home.
  RunResult runInstalled(const std::string& program, std::vector<std::string> args,
                         std::vector<std::string>* loaded = nullptr) {
    return m_installation.run(program, std::move(args), homeOptions(), loaded);
  }

  static qx::test::TempDir* s_prefix;
  static RunResult* s_install;
  qx::test::Installation m_installation{s_prefix->path(), QX_INSTALL_TEST_BUILD_DIR};
  qx::test::TempDir m_home;
};

qx::test::TempDir* Install::s_prefix = nullptr;
RunResult* Install::s_install = nullptr;

TEST_F(Install, PutsEveryPartInItsPlace) {
  for (const std::string& relative : qx::test::installedParts())
    EXPECT_TRUE(qx::test::fileExists(m_installation.path(relative))) << relative;
  EXPECT_EQ(qx::test::readFile(m_installation.path(qx::test::kInstalledCatalogue)),
            qx::test::readFile(qx::test::sourcePath("mdconv/KRMDCONVMSG.properties")));
  // Test-only modules stay in the build tree.
  EXPECT_FALSE(qx::test::fileExists(m_installation.path("lib/qx/QXTest.Counter.so")));
}

TEST_F(Install, KrmdconvShowsItsUsageFromTheCatalogue) {
  RunResult r = runInstalled("krmdconv", {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "krmdconv - data dictionary conversion utility, version 11.21"))
      << r.out;
  EXPECT_TRUE(contains(r.out, shippedMessage(-16))) << r.out;
  EXPECT_FALSE(contains(r.out, "KRMDCONV_MSG")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(Install, ConfmigShowsItsHelp) {
  RunResult r = runInstalled("confmig", {"-h"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Congiguration Migration Utility 1.0\n", 0), 0u) << r.out;
  EXPECT_TRUE(contains(r.out, "   -ini <file>            Ini file providing the list of settings"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(Install, ConvertsAndSwitchesADatabase) {
  qx::test::TempDir dict;
  ASSERT_NO_FATAL_FAILURE(m_installation.createDatabase("SALES", dict.path(), homeOptions()));

  std::vector<std::string> loaded;
  RunResult convert =
      runInstalled("krmdconv", {"-o", "2", "-d", dict.path(), "-n", "SALES"}, &loaded);
  EXPECT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(convert.out, shippedMessage(-300) + "\n");
  EXPECT_EQ(convert.err, "");
  // The conversion went through both components, loaded from the prefix (checked by run).
  for (const char* module : {"Corvane.MetaDataMgr.so", "Corvane.QXCSP.so"}) {
    bool seen = false;
    for (const std::string& object : loaded) seen = seen || fs::path(object).filename() == module;
    EXPECT_TRUE(seen) << module << " was not loaded";
  }

  RunResult show = runInstalled("qxadm", {"db", "show", "SALES"});
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_TRUE(contains(show.out, "\ngeneration: 2\n")) << show.out;
  RunResult check = runInstalled("qxadm", {"dict", "check", dict.path(), "2"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_TRUE(contains(check.out, "X$User (KRUSER.DDF): 3 rows")) << check.out;
}

TEST_F(Install, ReadsTheInstalledCatalogue) {
  // The installed copy alone gets a marker text for the message of a refused target generation.
  const std::string path = m_installation.path(qx::test::kInstalledCatalogue);
  const std::string original = qx::test::readFile(path);
  const std::string marker = "installed catalogue: the target generation must be 1 or 2";
  qx::test::writeFile(path, qx::test::markedCatalogue(original, -2, marker));
  qx::test::TempDir dict;
  RunResult r = runInstalled("krmdconv", {"-o", "3", "-d", dict.path(), "-n", "SALES"});
  qx::test::writeFile(path, original);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, marker + "\n");
}

}  // namespace
