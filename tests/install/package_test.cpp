// The Debian package's fields, content and programs (package.h says how it is built and
// unpacked): the unpacked programs convert a dictionary and migrate settings in a fresh runtime
// home, loading nothing from the build tree (installed.h says how that is checked), and find the
// platform's libraries through their own run path. package_debian_test.cpp holds what Debian's
// policy asks of the package.
#include "package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "installed.h"
#include "qx/testsupport.h"

namespace qx::test {
namespace {

const std::string kRelease = QX_PACKAGE_TEST_RELEASE;
const std::string kVersion = kRelease + "-" QX_PACKAGE_TEST_REVISION;

TEST_F(Package, IsNamedAndVersionedAfterTheProject) {
  EXPECT_EQ(field("Package"), "qxtools");
  EXPECT_EQ(field("Version"), kVersion);
  EXPECT_EQ(field("Architecture"),
            trimmed(tool({QX_PACKAGE_TEST_DPKG, "--print-architecture"}).out));
  EXPECT_EQ(deb().substr(deb().rfind('/') + 1),
            "qxtools_" + kVersion + "_" + field("Architecture") + ".deb");
  EXPECT_EQ(field("Section"), "admin");
  EXPECT_EQ(field("Priority"), "optional");
  EXPECT_EQ(field("Maintainer"), QX_PACKAGE_TEST_MAINTAINER);
}

// The release the changelog names is the one the package, qxadm and the manual pages state.
// krmdconv's banner keeps its own number (install_test checks its text).
TEST_F(Package, StatesOneRelease) {
  const std::vector<std::string> changelog =
      lines(gunzip(unpacked("usr/share/doc/qxtools/changelog.Debian.gz")));
  ASSERT_FALSE(changelog.empty());
  EXPECT_EQ(changelog[0].rfind("qxtools (" + kVersion + ") ", 0), 0u) << changelog[0];

  RunResult version = runUnpacked("qxadm", {"--version"});
  EXPECT_EQ(version.out, "qxadm " + kRelease + "\n") << version.err;

  // .TH NAME 1 "date" "<program or qxtools> <release>" "QX administration"
  const std::regex title(R"re(\.TH [A-Z]+ 1 "[^"]*" "[a-z]+ ([^"]+)" "[^"]*")re");
  for (const char* page : {"krmdconv", "confmig", "qxadm"}) {
    SCOPED_TRACE(page);
    const std::vector<std::string> text =
        lines(gunzip(unpacked(std::string("usr/share/man/man1/") + page + ".1.gz")));
    std::smatch match;
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(std::regex_match(text[0], match, title)) << text[0];
    EXPECT_EQ(match[1], kRelease);
  }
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
  for (const std::string& relative : installedParts())
    EXPECT_TRUE(fileExists(m_installation.path(relative))) << relative;
  EXPECT_FALSE(fileExists(m_installation.path("include")));
  EXPECT_FALSE(fileExists(m_installation.path("lib/qx/QXTest.Counter.so")));
  EXPECT_EQ(listDir(unpacked("")), std::vector<std::string>{"usr"});
}

// Each program, library and component names the private library folder, relative to itself, as
// its only search path (RUNPATH, no RPATH), and every library of ours it needs is there.
TEST_F(Package, FindsItsLibrariesThroughTheRunPath) {
  struct Case {
    std::string folder;   // of the unpacked package
    std::string runPath;  // what readelf shows
  };
  const Case cases[] = {
      {"usr/bin", "$ORIGIN/../lib/qxtools"},
      {"usr/lib/qxtools", "$ORIGIN"},
      {"usr/lib/qx", "$ORIGIN/../qxtools"},
  };
  const std::regex dynamic(R"(\((RUNPATH|RPATH|NEEDED)\)\s+[A-Za-z ]+: \[([^\]]*)\])");
  for (const Case& c : cases) {
    const std::vector<std::string> objects = listDir(unpacked(c.folder));
    EXPECT_FALSE(objects.empty()) << c.folder;
    for (const std::string& name : objects) {
      const std::string path = unpacked(c.folder + "/" + name);
      SCOPED_TRACE(c.folder + "/" + name);
      const std::string shown = tool({QX_PACKAGE_TEST_READELF, "-d", path}).out;
      std::vector<std::string> runPaths, rpaths, ours;
      for (const std::string& line : lines(shown)) {
        std::smatch match;
        if (!std::regex_search(line, match, dynamic)) continue;
        if (match[1] == "RUNPATH") runPaths.push_back(match[2]);
        if (match[1] == "RPATH") rpaths.push_back(match[2]);
        if (match[1] == "NEEDED" && match[2].str().rfind("libqx", 0) == 0) ours.push_back(match[2]);
      }
      EXPECT_EQ(runPaths, std::vector<std::string>{c.runPath}) << shown;
      EXPECT_TRUE(rpaths.empty()) << shown;
      const std::string searched = unpacked(c.folder) + c.runPath.substr(strlen("$ORIGIN"));
      for (const std::string& library : ours)
        EXPECT_TRUE(fileExists(searched + "/" + library)) << library << " not in " << searched;
    }
  }
}

TEST_F(Package, UnpackedProgramsConvertAndMigrate) {
  // The unpacked catalogue alone gets a marker text for the message of a full conversion.
  const std::string catalogue = m_installation.path(kInstalledCatalogue);
  const std::string marker = "unpacked catalogue: converted and switched";
  writeFile(catalogue, markedCatalogue(readFile(catalogue), -300, marker));

  TempDir dict;
  ASSERT_NO_FATAL_FAILURE(m_installation.createDatabase("SALES", dict.path(), homeOptions()));
  RunResult convert = runUnpacked("krmdconv", {"-o", "2", "-d", dict.path(), "-n", "SALES"});
  EXPECT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(convert.out, marker + "\n");
  EXPECT_EQ(convert.err, "");
  RunResult show = runUnpacked("qxadm", {"db", "show", "SALES"});
  EXPECT_TRUE(contains(show.out, "\ngeneration: 2\n")) << show.out << show.err;

  RunResult migrate =
      runUnpacked("confmig", {"-ini", sourcePath("examples/migration.ini"), "-source",
                              sourcePath("examples/settings-v9.ini"), "-target", "QX_REGISTRY"});
  EXPECT_EQ(migrate.exitCode, 0) << migrate.out << migrate.err;
  RunResult port =
      runUnpacked("qxadm", {"reg", "get", "4", "Corvane\\QX\\10\\Network", "ListenPort"});
  EXPECT_EQ(port.out, "1583\n") << port.err;
  EXPECT_EQ(fileMode(m_home.file("engine.db")), 0600);
}

}  // namespace
}  // namespace qx::test
