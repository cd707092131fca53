// A runtime home, component table or module that another local user controls is never used by a
// tool run as root: nothing of it is loaded and nothing is changed through its links. An
// installed program never looks into a build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "local_security.h"

namespace local_security {
namespace {

namespace fs = std::filesystem;

class HomeTrust : public ForAnotherUser {
 protected:
  void SetUp() override {
    ForAnotherUser::SetUp();
    if (IsSkipped()) return;
    m_options.env["QX_TEST_MARKER"] = m_marker.file("mark");
  }
  // Gives `path` (a link itself, not what it names) to the other user.
  void giveAway(const std::string& path) {
    ASSERT_EQ(lchown(path.c_str(), m_other.uid, m_other.gid), 0) << path;
  }
  // A copy of the marker module at `path`.
  void copyMarkerModule(const std::string& path) {
    fs::copy_file(QX_TEST_MARKER_MODULE, path, fs::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  bool markerLoaded() const { return qx::test::fileExists(m_marker.file("mark")); }

  qx::test::TempDir m_marker;
  RunOptions m_options;
};

// The other user's home holds a component table that names their module, and links in place of
// the two stores that lead to root's files. Every tool refuses the home, naming it and its owner;
// the module is never loaded and root's files keep their content and mode.
TEST_F(HomeTrust, AHomeOfAnotherUserIsRefusedAndNothingOfItIsUsed) {
  qx::test::TempDir rootFiles, base, trustedHome;
  const std::string catalogue = rootFiles.file("catalogue"), settings = rootFiles.file("settings");
  qx::test::writeFile(catalogue, "root's catalogue");
  qx::test::writeFile(settings, "root's settings");
  for (const std::string& file : {catalogue, settings}) ASSERT_EQ(chmod(file.c_str(), 0644), 0);

  const std::string home = base.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  copyMarkerModule(home + "/evil.so");
  qx::test::writeFile(
      home + "/components.conf",
      "Corvane.QXCSP = " + home + "/evil.so\n" + "Corvane.MetaDataMgr = " + home + "/evil.so\n");
  ASSERT_EQ(symlink(catalogue.c_str(), (home + "/engine.db").c_str()), 0);
  ASSERT_EQ(symlink(settings.c_str(), (home + "/registry.db").c_str()), 0);
  for (const char* name : {"", "/evil.so", "/components.conf", "/engine.db", "/registry.db"})
    giveAway(home + name);

  // A dictionary to work on, loaded with a home of root's own.
  qx::test::TempDir dict, in;
  loadExample(dict.path(), trustedHome.path());
  qx::test::writeFile(in.file("gen2.json"), generation2WithPassword());

  const std::string refused =
      "qx: refused the runtime home " + home + ": it is owned by nobody (uid 65534), not by root";
  const std::vector<std::vector<std::string>> runs = {
      {"qxadm", "db", "list"},
      {"qxadm", "db", "create", "SALES", "--dict", dict.path(), "--secured"},
      {"qxadm", "reg", "set", "4", "Corvane\\QX", "Port", "1", "1583"},
      {"qxadm", "reg", "list"},
      {"qxadm", "user", "add", "admin"},
      {"qxadm", "dict", "plan", dict.path(), "2"},
      {"qxadm", "dict", "load", in.path(), "2", in.file("gen2.json")},
      {"krmdconv", "-o", "2", "-d", dict.path(), "-n", "SALES", "-i", "admin", "-c", "admin-pw"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0] + " " + run[1] + " " + run[2]);
    const std::vector<std::string> args(run.begin() + 1, run.end());
    RunOptions options = m_options;
    options.input = "admin-password\n";
    RunResult r = run[0] == "qxadm" ? qxadm(args, home, options) : krmdconv(args, home, options);
    EXPECT_EQ(r.err.rfind(refused, 0), 0u) << r.err;
    if (run[0] == "qxadm") {
      EXPECT_NE(r.exitCode, 0) << r.out;
    }
  }
  EXPECT_FALSE(markerLoaded());
  EXPECT_EQ(qx::test::readFile(catalogue), "root's catalogue");
  EXPECT_EQ(qx::test::readFile(settings), "root's settings");
  for (const std::string& file : {catalogue, settings}) EXPECT_EQ(qx::test::fileMode(file), 0644);
  EXPECT_EQ(qx::test::listDir(dict.path()).size(), 13u);  // nothing converted
  EXPECT_EQ(qx::test::listDir(in.path()), std::vector<std::string>{"gen2.json"});

  // Trusted explicitly, the home is used; its links in place of the stores still are not.
  RunOptions trusted = m_options;
  trusted.env["QX_TRUSTED_HOME"] = home;
  RunResult r = qxadm({"db", "list"}, home, trusted);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("qx: refused the store " + home + "/engine.db: it is a symbolic link"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(qx::test::readFile(catalogue), "root's catalogue");
}

// Root's own home, with a component table naming a module: the module is loaded only when the
// table, the module and the module's folder are root's and nobody else may write them.
TEST_F(HomeTrust, TheComponentTableAndItsModulesMustBeTrusted) {
  struct Case {
    const char* name;
    mode_t table, folder, module;
    bool theirModule;
    bool loaded;
  } cases[] = {
      {"all root's", 0644, 0755, 0755, false, true},
      {"table others may write", 0666, 0755, 0755, false, false},
      {"table its group may write", 0664, 0755, 0755, false, false},
      {"module others may write", 0644, 0755, 0777, false, false},
      {"folder others may write", 0644, 0777, 0755, false, false},
      {"module of another user", 0644, 0755, 0755, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::TempDir home, folder, in;
    fs::remove(m_marker.file("mark"));
    const std::string module = folder.file("provider.so");
    copyMarkerModule(module);
    ASSERT_EQ(chmod(module.c_str(), c.module), 0);
    if (c.theirModule) giveAway(module);
    ASSERT_EQ(chmod(folder.path().c_str(), c.folder), 0);
    qx::test::writeFile(home.file("components.conf"), "Corvane.QXCSP = " + module + "\n");
    ASSERT_EQ(chmod(home.file("components.conf").c_str(), c.table), 0);
    qx::test::writeFile(in.file("gen2.json"), generation2WithPassword());

    // Loading a password of generation 2 creates the crypto provider. The marker module is no
    // provider, so the load fails either way; the mark tells whether it was loaded.
    RunResult r =
        qxadm({"dict", "load", in.path(), "2", in.file("gen2.json")}, home.path(), m_options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(markerLoaded(), c.loaded) << r.err;
    EXPECT_EQ(r.err.rfind("qx: refused ", 0) == 0, !c.loaded) << r.err;
  }
}

// A program outside the build tree (an installed copy) never loads a module from the build tree,
// however complete that tree is: without a module folder of its own it has no crypto provider.
TEST_F(HomeTrust, AnInstalledProgramNeverLooksIntoTheBuildTree) {
  qx::test::TempDir prefix, home, in, trace;
  ASSERT_TRUE(fs::create_directories(prefix.file("bin")));
  fs::copy_file(QXADM_BIN, prefix.file("bin/qxadm"));
  qx::test::writeFile(in.file("gen2.json"), generation2WithPassword());
  const std::vector<std::string> args = {"dict", "load", in.path(), "2", in.file("gen2.json")};

  RunOptions options;
  options.home = home.path();
  options.env["LD_DEBUG"] = "libs";
  options.env["LD_DEBUG_OUTPUT"] = trace.file("ld");
  std::vector<std::string> argv = {prefix.file("bin/qxadm")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult installed = qx::test::run(argv, options);
  EXPECT_EQ(installed.exitCode, 1) << installed.err;
  EXPECT_NE(installed.err.find("the password cannot be encoded"), std::string::npos)
      << installed.err;
  std::string loaded;
  for (const std::string& name : qx::test::listDir(trace.path()))
    loaded += qx::test::readFile(trace.file(name));
  EXPECT_NE(loaded.find("libqxruntime.so"), std::string::npos);  // the trace is there
  EXPECT_EQ(loaded.find(QX_TEST_BUILD_MODULE_DIR), std::string::npos);

  // The same load by the program of the build tree finds the provider there.
  RunResult built = qxadm(args, home.path());
  EXPECT_EQ(built.exitCode, 0) << built.err;
}

}  // namespace
}  // namespace local_security
