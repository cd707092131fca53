// The Debian package as an administrator gets it: CPack builds the .deb from this build tree,
// `dpkg-deb -x` unpacks it into a temporary folder, and the unpacked programs convert a
// dictionary and migrate settings in a fresh runtime home, loading nothing from the build tree
// (installed.h says how that is checked). The package's control fields are read with
// `dpkg-deb -f`.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "installed.h"
#include "qx/testsupport.h"

namespace {

using qx::test::contains;
using qx::test::RunOptions;
using qx::test::RunResult;

// Runs a tool of the package build; its output is the result, a failure stops the test suite.
RunResult tool(const std::vector<std::string>& argv) {
  RunOptions options;
  options.timeoutSeconds = 300;
  RunResult r = qx::test::run(argv, options);
  if (r.exitCode != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << " failed:\n" << r.out << r.err;
  return r;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_work = new qx::test::TempDir();
    const std::string out = s_work->file("out");
    tool({QX_PACKAGE_TEST_CPACK, "--config", QX_INSTALL_TEST_BUILD_DIR "/CPackConfig.cmake", "-B",
          out});
    for (const std::string& name : qx::test::listDir(out))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
        s_deb = out + "/" + name;
    if (!s_deb.empty()) tool({QX_PACKAGE_TEST_DPKG_DEB, "-x", s_deb, s_work->file("root")});
  }
  static void TearDownTestSuite() {
    delete s_work;
    s_work = nullptr;
  }

  void SetUp() override { ASSERT_FALSE(s_deb.empty()) << "CPack made no .deb"; }

  // A control field of the package.
  static std::string field(const std::string& name) {
    return trimmed(tool({QX_PACKAGE_TEST_DPKG_DEB, "-f", s_deb, name}).out);
  }

  RunOptions homeOptions() const {
    RunOptions options;
    options.home = m_home.path();
    return options;
  }
  // Runs an unpacked program in the fresh runtime home.
  RunResult runUnpacked(const std::string& program, std::vector<std::string> args) {
    return m_installation.run(program, std::move(args), homeOptions());
  }

  static qx::test::TempDir* s_work;
  static std::string s_deb;
  qx::test::Installation m_installation{s_work->file("root/usr"), QX_INSTALL_TEST_BUILD_DIR};
  qx::test::TempDir m_home;
};

qx::test::TempDir* Package::s_work = nullptr;
std::string Package::s_deb;

TEST_F(Package, IsNamedAndVersionedAfterTheProject) {
  EXPECT_EQ(field("Package"), "qxtools");
  EXPECT_EQ(field("Version"), QX_PACKAGE_TEST_VERSION);
  EXPECT_EQ(field("Architecture"),
            trimmed(tool({QX_PACKAGE_TEST_DPKG, "--print-architecture"}).out));
  const std::string deb = s_deb.substr(s_deb.rfind('/') + 1);
  EXPECT_EQ(deb, "qxtools_" QX_PACKAGE_TEST_VERSION "_" + field("Architecture") + ".deb");
}

// The run-time libraries are declared, by their packages' names (libsqlite3-0, libnettle8, ...
// as the distribution calls them); nothing needed only to build is.
TEST_F(Package, DeclaresItsRuntimeDependencies) {
  const std::string depends = field("Depends");
  std::vector<std::string> names;
  std::regex entry(R"(([a-z0-9][a-z0-9.+-]*)[^,|]*)");
  for (auto it = std::sregex_iterator(depends.begin(), depends.end(), entry);
       it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  auto declares = [&](const char* pattern) {
    for (const std::string& name : names)
      if (std::regex_match(name, std::regex(pattern))) return true;
    return false;
  };
  EXPECT_TRUE(declares(R"(libsqlite3-[0-9]+(t64)?)")) << depends;
  EXPECT_TRUE(declares(R"(libnettle[0-9]+(t64)?)")) << depends;
  EXPECT_TRUE(declares(R"(libc6)")) << depends;
  EXPECT_TRUE(declares(R"(libstdc\+\+[0-9]+)")) << depends;
  EXPECT_FALSE(declares(R"(.*-dev|.*gtest.*|.*gmock.*|.*json.*)")) << depends;
}

TEST_F(Package, HoldsTheToolsAndNotTheHeaders) {
  for (const std::string& relative : qx::test::installedParts())
    EXPECT_TRUE(qx::test::fileExists(m_installation.path(relative))) << relative;
  EXPECT_FALSE(qx::test::fileExists(m_installation.path("include")));
  EXPECT_FALSE(qx::test::fileExists(m_installation.path("lib/qx/QXTest.Counter.so")));
  EXPECT_EQ(qx::test::listDir(s_work->file("root")), std::vector<std::string>{"usr"});
}

TEST_F(Package, UnpackedProgramsConvertAndMigrate) {
  // The unpacked catalogue alone gets a marker text for the message of a full conversion.
  const std::string catalogue = m_installation.path(qx::test::kInstalledCatalogue);
  const std::string marker = "unpacked catalogue: converted and switched";
  qx::test::writeFile(catalogue,
                      qx::test::markedCatalogue(qx::test::readFile(catalogue), -300, marker));

  qx::test::TempDir dict;
  ASSERT_NO_FATAL_FAILURE(m_installation.createDatabase("SALES", dict.path(), homeOptions()));
  RunResult convert = runUnpacked("krmdconv", {"-o", "2", "-d", dict.path(), "-n", "SALES"});
  EXPECT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(convert.out, marker + "\n");
  EXPECT_EQ(convert.err, "");
  RunResult show = runUnpacked("qxadm", {"db", "show", "SALES"});
  EXPECT_TRUE(contains(show.out, "\ngeneration: 2\n")) << show.out << show.err;

  RunResult migrate = runUnpacked(
      "confmig", {"-ini", qx::test::sourcePath("examples/migration.ini"), "-source",
                  qx::test::sourcePath("examples/settings-v9.ini"), "-target", "QX_REGISTRY"});
  EXPECT_EQ(migrate.exitCode, 0) << migrate.out << migrate.err;
  RunResult port =
      runUnpacked("qxadm", {"reg", "get", "4", "Corvane\\QX\\10\\Network", "ListenPort"});
  EXPECT_EQ(port.out, "1583\n") << port.err;
  EXPECT_EQ(qx::test::fileMode(m_home.file("engine.db")), 0600);
}

}  // namespace
