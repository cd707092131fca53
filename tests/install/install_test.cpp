// The install as an administrator gets it: `cmake --install` of this build tree into a fresh
// prefix, then the installed programs run from that prefix with a fresh runtime home.
//
// The runtime also looks for component modules and message catalogues in the build tree's
// folders (their paths are compiled in), so a module or catalogue missing from the install, or
// installed where the installed programs do not look, would be found there and hide the fault.
// Renaming the build tree's folders is no way out: other tests use them at the same time. So:
//   - every installed program runs under the dynamic loader's trace (LD_DEBUG=libs, written to
//     files), and every project library and component module it loaded must lie under the
//     prefix and none in the build tree; the libraries are found through the programs' run path
//     alone (LD_LIBRARY_PATH is cleared);
//   - the installed catalogue is told apart from the build tree's copy by giving one message a
//     marker text in the installed copy only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/bundle.h"
#include "qx/testsupport.h"

namespace {

namespace fs = std::filesystem;
using qx::test::RunOptions;
using qx::test::RunResult;

const char kCatalogue[] = "share/qx/bundles/KRMDCONVMSG.properties";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A message text of the shipped catalogue.
std::string shipped(int code) {
  static auto bundle = qx::i18n::StringBundle::fromFile(
      qx::String(qx::test::sourcePath("mdconv/KRMDCONVMSG.properties").c_str(), -1, nullptr));
  std::string key = "KRMDCONV_MSG_N" + std::to_string(-code);
  return bundle->getString(qx::String(key.c_str(), -1, nullptr)).toBytes("UTF-8");
}

std::string canonical(const std::string& path) {
  return fs::weakly_canonical(fs::path(path)).string();
}

bool isUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The objects the dynamic loader initialised, from its trace files ("calling init: PATH").
std::vector<std::string> loadedObjects(const std::string& traceDir) {
  const std::string marker = "calling init: ";
  std::vector<std::string> objects;
  for (const std::string& name : qx::test::listDir(traceDir))
    for (const std::string& line : qx::test::lines(qx::test::readFile(traceDir + "/" + name))) {
      size_t at = line.find(marker);
      if (at != std::string::npos) objects.push_back(canonical(line.substr(at + marker.size())));
    }
  return objects;
}

// A project library (libqx*.so) or a component module (anything in a lib/qx folder).
bool isProjectObject(const std::string& path) {
  fs::path p(path);
  return p.filename().string().rfind("libqx", 0) == 0 ||
         (p.parent_path().filename() == "qx" && p.parent_path().parent_path().filename() == "lib");
}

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

  static std::string installed(const std::string& relative) {
    return s_prefix->path() + "/" + relative;
  }

  // Runs an installed program in the fresh runtime home under the loader's trace, and checks
  // that every project library and module it loaded comes from the prefix. `loaded` receives
  // what was loaded.
  RunResult runInstalled(const std::string& program, std::vector<std::string> args,
                         std::vector<std::string>* loaded = nullptr, RunOptions options = {}) {
    qx::test::TempDir trace;
    args.insert(args.begin(), installed("bin/" + program));
    options.home = m_home.path();
    options.env["LD_DEBUG"] = "libs";
    options.env["LD_DEBUG_OUTPUT"] = trace.file("ld");
    options.env["LD_LIBRARY_PATH"] = "";  // an empty search path is ignored by the loader
    RunResult r = qx::test::run(args, options);

    const std::string prefix = canonical(s_prefix->path());
    const std::string build = canonical(QX_INSTALL_TEST_BUILD_DIR);
    std::vector<std::string> objects = loadedObjects(trace.path());
    bool runtimeSeen = false;
    for (const std::string& object : objects) {
      EXPECT_FALSE(isUnder(object, build)) << program << " loaded from the build tree: " << object;
      if (isProjectObject(object)) {
        EXPECT_TRUE(isUnder(object, prefix)) << program << " loaded " << object;
      }
      if (fs::path(object).filename() == "libqxruntime.so") runtimeSeen = true;
    }
    // Guards against a trace that shows nothing (the check above would then pass vacuously).
    EXPECT_TRUE(runtimeSeen) << program << ": no trace of the runtime library being loaded";
    if (loaded) *loaded = objects;
    return r;
  }

  static qx::test::TempDir* s_prefix;
  static RunResult* s_install;
  qx::test::TempDir m_home;
};

qx::test::TempDir* Install::s_prefix = nullptr;
RunResult* Install::s_install = nullptr;

TEST_F(Install, PutsEveryPartInItsPlace) {
  const char* const expected[] = {
      "bin/krmdconv",
      "bin/confmig",
      "bin/qxadm",
      "lib/libqxruntime.so",
      "lib/libqxdbmgmt.so",
      "lib/libqxmdconv.so",
      "lib/libqxconfmig.so",
      "lib/qx/Corvane.MetaDataMgr.so",
      "lib/qx/Corvane.QXCSP.so",
      kCatalogue,
      "share/man/man1/krmdconv.1",
      "share/man/man1/confmig.1",
      "share/man/man1/qxadm.1",
  };
  for (const char* relative : expected)
    EXPECT_TRUE(qx::test::fileExists(installed(relative))) << relative;
  EXPECT_EQ(qx::test::readFile(installed(kCatalogue)),
            qx::test::readFile(qx::test::sourcePath("mdconv/KRMDCONVMSG.properties")));
  // Test-only modules stay in the build tree.
  EXPECT_FALSE(qx::test::fileExists(installed("lib/qx/QXTest.Counter.so")));
}

TEST_F(Install, KrmdconvShowsItsUsageFromTheCatalogue) {
  RunResult r = runInstalled("krmdconv", {});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "krmdconv - data dictionary conversion utility, version 11.21"))
      << r.out;
  EXPECT_TRUE(contains(r.out, shipped(-16))) << r.out;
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
  RunResult load = runInstalled("qxadm", {"dict", "load", dict.path(), "1",
                                          qx::test::sourcePath("examples/dictionary-gen1.json")});
  ASSERT_EQ(load.exitCode, 0) << load.err;
  RunResult create = runInstalled("qxadm", {"db", "create", "SALES", "--dict", dict.path()});
  ASSERT_EQ(create.exitCode, 0) << create.err;

  std::vector<std::string> loaded;
  RunResult convert =
      runInstalled("krmdconv", {"-o", "2", "-d", dict.path(), "-n", "SALES"}, &loaded);
  EXPECT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(convert.out, shipped(-300) + "\n");
  EXPECT_EQ(convert.err, "");
  // The conversion went through both components, loaded from the prefix (checked above).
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
  // A later key replaces an earlier one: the installed copy alone gets a marker text for the
  // message of a refused target generation.
  const std::string path = installed(kCatalogue);
  const std::string original = qx::test::readFile(path);
  const std::string marker = "installed catalogue: the target generation must be 1 or 2";
  qx::test::writeFile(path, original + "\nKRMDCONV_MSG_N2=" + marker + "\n");
  qx::test::TempDir dict;
  RunResult r = runInstalled("krmdconv", {"-o", "3", "-d", dict.path(), "-n", "SALES"});
  qx::test::writeFile(path, original);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, marker + "\n");
}

}  // namespace
