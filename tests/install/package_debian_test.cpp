// What Debian's policy asks of the package (package.h says how it is built and unpacked): lintian
// finds nothing that is not overridden with a reason; the licence, changelog and documentation
// are in /usr/share/doc/qxtools; no library of ours is in the system's library path or
// registered with ldconfig; and dpkg's run of the maintainer scripts, installing into a scratch
// root and removing or purging from it, makes and keeps the runtime home as it should.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "installed.h"
#include "package.h"
#include "qx/testsupport.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST_F(Package, LintianFindsNothingButOverridesWithTheirReasons) {
  if (std::string(QX_PACKAGE_TEST_LINTIAN).empty())
    GTEST_SKIP() << "lintian is not installed (scripts/install-deps.sh installs it)";
  RunOptions options;
  options.timeoutSeconds = 600;
  RunResult r = run({QX_PACKAGE_TEST_LINTIAN, "--fail-on", "error,warning", deb()}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");

  // The overrides the package ships are the source tree's, each under a comment giving its reason.
  const std::string overrides = readFile(unpacked("usr/share/lintian/overrides/qxtools"));
  EXPECT_EQ(overrides, readFile(sourcePath("packaging/lintian-overrides")));
  std::string previous;
  for (const std::string& line : lines(overrides)) {
    if (!line.empty() && line[0] != '#') {
      EXPECT_TRUE(startsWith(line, "qxtools: ")) << line;
      EXPECT_TRUE(startsWith(previous, "# ") && previous.size() > 10) << line << ": no reason";
    }
    previous = line;
  }
}

TEST_F(Package, DocumentsItselfWhereDebianLooks) {
  const std::string doc = unpacked("usr/share/doc/qxtools");
  struct Copy {
    std::string shipped;
    std::string source;
  };
  std::vector<Copy> copies = {
      {"README.md.gz", "README.md"},
      {"changelog.Debian.gz", "packaging/changelog"},
  };
  for (const char* linked : qx::test::kLinkedDocs)
    copies.push_back({std::string(linked) + ".md.gz", std::string("docs/") + linked + ".md"});
  Names expected = {"copyright"};
  for (const Copy& copy : copies) expected.push_back(copy.shipped);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDir(doc), expected);
  for (const auto& copy : copies)
    EXPECT_EQ(gunzip(doc + "/" + copy.shipped), readFile(sourcePath(copy.source))) << copy.shipped;

  // The machine-readable copyright file: the MIT licence (Debian's "Expat") with LICENSE's
  // holder and every line of its text.
  const std::string copyright = readFile(doc + "/copyright");
  EXPECT_TRUE(startsWith(
      copyright, "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  const Names licence = lines(readFile(sourcePath("LICENSE")));
  ASSERT_GE(licence.size(), 5u);
  EXPECT_EQ(licence[0], "MIT License");
  const std::string notice = "Copyright (c) ";
  ASSERT_TRUE(startsWith(licence[2], notice)) << licence[2];
  EXPECT_EQ(licence[2], notice + "2026 the qxtools authors");
  EXPECT_TRUE(contains(copyright, "\nFiles: *\nCopyright: " + licence[2].substr(notice.size()) +
                                      "\nLicense: Expat\n"))
      << copyright;
  const size_t text = copyright.find("\nLicense: Expat\n ");
  ASSERT_NE(text, std::string::npos) << copyright;
  for (size_t i = 4; i < licence.size(); ++i)
    EXPECT_TRUE(
        contains(copyright.substr(text), "\n " + (licence[i].empty() ? "." : licence[i]) + "\n"))
        << licence[i];
}

// Every shared object of the package lies in the private library folder or, for a component, in
// the runtime's component folder; none is in a folder the dynamic loader searches by itself, and
// nothing registers one with ldconfig.
TEST_F(Package, KeepsItsLibrariesOutOfTheSystemPath) {
  const fs::path root = unpacked("");
  int sharedObjects = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() || name.find(".so") == std::string::npos) continue;
    ++sharedObjects;
    const std::string folder = entry.path().parent_path().lexically_relative(root).string();
    EXPECT_EQ(folder, startsWith(name, "libqx") ? "usr/lib/qxtools" : "usr/lib/qx") << name;
  }
  EXPECT_GE(sharedObjects, 10);
  EXPECT_EQ(listDir(unpacked("usr/lib")), (Names{"qx", "qxtools"}));
  // No shlibs, symbols or triggers file, no ldconfig call.
  EXPECT_EQ(listDir(control("")), (Names{"control", "md5sums", "postinst", "postrm"}));
  for (const char* script : {"postinst", "postrm"})
    EXPECT_FALSE(contains(readFile(control(script)), "ldconfig")) << script;
}

// A root of its own for dpkg: its package database, its log, and the maintainer scripts run
// without a chroot, with DPKG_ROOT naming the root (the package's dependencies are not there).
class ScratchRoot {
 public:
  ScratchRoot() {
    for (const char* folder :
         {"var", "var/lib", "var/lib/dpkg", "var/lib/dpkg/updates", "var/lib/dpkg/info"})
      EXPECT_EQ(mkdir(m_dir.file(folder).c_str(), 0755), 0) << folder;
    writeFile(m_dir.file("var/lib/dpkg/status"), "");
  }
  std::string path(const std::string& relative) const { return m_dir.file(relative); }
  RunResult dpkg(const Names& args) const {
    Names argv = {QX_PACKAGE_TEST_DPKG, "--root=" + m_dir.path(), "--log=" + m_dir.file("dpkg.log"),
                  "--force-script-chrootless", "--force-depends"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tool(argv);
  }

 private:
  TempDir m_dir;
};

TEST_F(Package, MaintainerScriptsMakeAndKeepTheRuntimeHome) {
  if (!isRoot()) GTEST_SKIP() << "dpkg installs into a scratch root only as root";
  const std::string kept = "qxtools: kept ";
  struct Case {
    const char* name;
    std::function<void(const std::string& home)> before;  // the home before installing
    const char* removal;                                  // dpkg's action
    int modeInstalled;                                    // the home's mode once installed
    bool homeStays;
    std::string said;  // a line of the removal's output naming the home, after "qxtools: kept "
  };
  const std::string data =
      ", which holds data (engine.db registry.db); remove it by hand when "
      "no longer needed";
  auto withStores = [](const std::string& home) {
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    writeFile(home + "/engine.db", "catalogue");
    writeFile(home + "/registry.db", "registry");
  };
  const Case cases[] = {
      {"no home: made, purged", [](const std::string&) {}, "--purge", 0700, false, ""},
      {"no home: made, kept on remove", [](const std::string&) {}, "--remove", 0700, true, ""},
      {"an empty home of the administrator's: purged",
       [](const std::string& home) { ASSERT_EQ(mkdir(home.c_str(), 0750), 0); }, "--purge", 0750,
       false, ""},
      {"a home with the stores: kept on purge", withStores, "--purge", 0755, true, data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRoot root;
    const std::string home = root.path("var/lib/qx");
    ASSERT_NO_FATAL_FAILURE(c.before(home));
    const Names held = fileExists(home) ? listDir(home) : Names{};

    root.dpkg({"--install", deb()});
    struct stat st;
    ASSERT_EQ(stat(home.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(c.modeInstalled));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_TRUE(fileExists(root.path("usr/bin/krmdconv")));

    RunResult removed = root.dpkg({c.removal, "qxtools"});
    EXPECT_EQ(fileExists(home), c.homeStays);
    if (c.homeStays && fileExists(home)) {
      EXPECT_EQ(listDir(home), held);
    }
    if (c.said.empty()) {
      EXPECT_FALSE(contains(removed.out, kept)) << removed.out;
    } else {
      EXPECT_TRUE(contains(removed.out, kept + home + c.said + "\n")) << removed.out;
    }
    // Removing takes every file of the package with it.
    if (fs::exists(root.path("usr"))) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.path("usr")))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace qx::test
