// scripts/install-deps.sh as a user who is not root meets it, against a package database made up
// for each case (dpkg-query reads the one DPKG_ADMINDIR names): it prints the line that installs
// exactly the missing packages and exits 1, and says nothing when none is missing. Run as root,
// the test hands the script to the user nobody, so that it never installs anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qx/testsupport.h"

namespace {

using qx::test::RunResult;
using Names = std::vector<std::string>;

const char kMissing[] = "install-deps: these packages are missing; install them with:\n";
const char kInstall[] = "sudo apt-get install ";
// The user the script is handed to when the test runs as root.
constexpr qx::test::UserIds kNobody = {65534, 65534};

class InstallDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy that any user may read and run, in a folder any user may enter.
    m_script = m_place.fixture(qx::test::sourcePath("scripts/install-deps.sh"));
    ASSERT_EQ(mkdir(m_place.file("dpkg").c_str(), 0755), 0);
  }

  const std::string& script() const { return m_script; }

  // Runs the script with `installed` installed and `removed` removed but for their
  // configuration files.
  RunResult run(const Names& installed, const Names& args = {}, const Names& removed = {}) {
    std::ostringstream status;
    auto stanza = [&](const std::string& name, const char* state) {
      status << "Package: " << name << "\nStatus: " << state << "\nVersion: 1\n"
             << "Architecture: all\nMaintainer: test <test@localhost>\nDescription: test\n\n";
    };
    for (const std::string& name : installed) stanza(name, "install ok installed");
    for (const std::string& name : removed) stanza(name, "deinstall ok config-files");
    qx::test::writeFile(m_place.file("dpkg/status"), status.str());

    Names argv = {script()};
    argv.insert(argv.end(), args.begin(), args.end());
    qx::test::RunOptions options;
    if (qx::test::isRoot()) options = m_place.options(qx::test::nobody().value_or(kNobody));
    options.env["DPKG_ADMINDIR"] = m_place.file("dpkg");
    return qx::test::run(argv, options);
  }

  // The packages named in the install line of a run that found some missing.
  static Names listed(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string(kMissing) + kInstall, 0), 0u) << r.err;
    std::istringstream words(r.err.substr(std::string(kMissing).size() + strlen(kInstall)));
    Names names;
    for (std::string word; words >> word;) names.push_back(word);
    return names;
  }

  qx::test::ForAnotherUser m_place;
  std::string m_script;
};

TEST_F(InstallDeps, OnABareMachineNamesEveryBuildPackage) {
  Names all = listed(run({}));
  for (const char* needed :
       {"g++", "cmake", "make", "ninja-build", "pkg-config", "libsqlite3-dev", "nettle-dev",
        "nlohmann-json3-dev", "libgtest-dev", "libgmock-dev", "dpkg-dev", "lintian"})
    EXPECT_NE(std::find(all.begin(), all.end(), needed), all.end()) << needed;
  EXPECT_EQ(std::find(all.begin(), all.end(), "valgrind"), all.end());  // CI's alone

  RunResult none = run(all);
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out + none.err, "");
}

TEST_F(InstallDeps, NamesOnlyWhatIsMissing) {
  const Names all = listed(run({}));
  ASSERT_GE(all.size(), 3u);
  // The second is missing, the last was removed (its configuration files stay).
  Names installed(all.begin(), all.end() - 1);
  installed.erase(installed.begin() + 1);
  RunResult r = run(installed, {}, {all.back()});
  EXPECT_EQ(r.err, std::string(kMissing) + kInstall + all[1] + " " + all.back() + "\n");
  EXPECT_EQ(r.exitCode, 1);
}

TEST_F(InstallDeps, CiAddsTheMemcheckAndFuzzingTools) {
  const Names build = listed(run({}));
  Names ci = listed(run(build, {"--ci"}));
  EXPECT_NE(std::find(ci.begin(), ci.end(), "valgrind"), ci.end());
  EXPECT_NE(std::find(ci.begin(), ci.end(), "clang"), ci.end());
  for (const std::string& name : ci)
    EXPECT_EQ(std::find(build.begin(), build.end(), name), build.end()) << name;
  Names everything = build;
  everything.insert(everything.end(), ci.begin(), ci.end());
  EXPECT_EQ(run(everything, {"--ci"}).exitCode, 0);
}

TEST_F(InstallDeps, RefusesAnUnknownOption) {
  RunResult r = run({}, {"--all"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "usage: " + script() + " [--ci]\n");
}

}  // namespace
