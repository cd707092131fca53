#include "qx/home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "qx/exception.h"
#include "qx/testsupport.h"

namespace {

// What `body` threw (its result code and description), or QX_S_OK when it did not throw.
QXRESULT thrown(const std::function<void()>& body, std::string* description = nullptr) {
  try {
    body();
  } catch (const qx::Exception& e) {
    if (description) *description = e.what();
    return e.getResult();
  }
  return QX_S_OK;
}

// Runs `body` as the user nobody in a child process, its standard error into `errFile`; whether
// it ended without an exception.
bool asNobody(const std::function<void()>& body, const std::string& errFile) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && dup2(fd, 2) == 2 && setgid(65534) == 0 && setuid(65534) == 0;
    if (ok) ok = thrown(body) == QX_S_OK;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Only the home's last folder is made, and a line says so; a missing parent is named.
TEST(HomeTest, OnlyTheLastFolderIsCreated) {
  qx::test::TempDir dir;
  const std::string home = dir.file("home");
  qx::test::ScopedEnv env("QX_HOME", home + "/");
  EXPECT_EQ(qx::homeDirectoryPath(), home);
  EXPECT_FALSE(qx::test::fileExists(home));  // the path alone creates nothing
  testing::internal::CaptureStderr();
  EXPECT_EQ(qx::homeDirectory(), home);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qx: created the runtime home " + home + " (mode 0700)\n");
  struct stat st;
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  testing::internal::CaptureStderr();
  EXPECT_EQ(qx::homeDirectory(), home);  // an existing home is fine, and nothing is said
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::string deep = dir.file("a/b/home");
  qx::test::ScopedEnv deeper("QX_HOME", deep);
  std::string why;
  testing::internal::CaptureStderr();
  EXPECT_EQ(thrown([] { qx::homeDirectory(); }, &why), QX_E_NOTFOUND);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(why.find("its parent folder " + dir.file("a/b") + " does not exist"), std::string::npos)
      << why;
  EXPECT_EQ(err, "qx: " + why + "\n");
  EXPECT_FALSE(qx::test::fileExists(dir.file("a")));
}

TEST(HomeTest, FreshHomeIsTheOwnersAloneWhateverTheUmask) {
  for (unsigned mask : {0u, 022u, 077u, 0277u}) {
    qx::test::TempDir dir;
    qx::test::ScopedEnv env("QX_HOME", dir.file("home"));
    qx::test::ScopedUmask umask(mask);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qx::homeDirectory(), dir.file("home"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(qx::test::fileMode(dir.file("home")), 0700) << "umask " << std::oct << mask;
  }
}

TEST(HomeTest, AnExistingHomeKeepsItsMode) {
  qx::test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  qx::test::ScopedEnv env("QX_HOME", dir.path());
  EXPECT_EQ(qx::homeDirectory(), dir.path());
  EXPECT_EQ(qx::test::fileMode(dir.path()), 0755);
}

// A store file under a wide umask: created with exactly the allowed bits, narrowed (and said so)
// when wider, otherwise left as it is, content and all.
TEST(HomeTest, StoreFilesKeepWithinTheirMode) {
  struct Case {
    const char* name;
    int existing;  // the file's mode before, -1 for no file
    unsigned allowed;
    bool create;
    int expected;  // the file's mode after, -1 for no file
    const char* message;
  };
  const Case cases[] = {
      {"new catalogue", -1, 0600, true, 0600, ""},
      {"new registry", -1, 0644, true, 0644, ""},
      {"reader of no store", -1, 0644, false, -1, ""},
      {"readable catalogue", 0644, 0600, true, 0600,
       "had mode 0644, wider than 0600; narrowed it to 0600"},
      {"group-readable catalogue", 0640, 0600, false, 0600,
       "had mode 0640, wider than 0600; narrowed it to 0600"},
      {"writable registry", 0666, 0644, true, 0644,
       "had mode 0666, wider than 0644; narrowed it to 0644"},
      {"group-writable registry", 0664, 0644, false, 0644,
       "had mode 0664, wider than 0644; narrowed it to 0644"},
      {"private registry", 0600, 0644, true, 0600, ""},
      {"read-only catalogue", 0400, 0600, true, 0400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::TempDir dir;
    qx::test::ScopedUmask umask(0);
    const std::string path = dir.file("store.db");
    if (c.existing >= 0) {
      qx::test::writeFile(path, "kept");
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(qx::prepareStoreFile(path, c.allowed, c.create), c.expected >= 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qx::test::fileMode(path), c.expected) << std::oct << qx::test::fileMode(path);
    if (*c.message) {
      EXPECT_EQ(err, "qx: " + path + " " + c.message + "\n");
    } else {
      EXPECT_EQ(err, "");
    }
    if (c.existing >= 0) {
      EXPECT_EQ(qx::test::readFile(path), "kept");
    } else if (c.expected >= 0) {
      EXPECT_EQ(qx::test::readFile(path), "");
    }
  }
}

// A link or anything but a regular file in a store's place is refused, and nothing is changed
// through the link: neither the file it names nor its mode.
TEST(HomeTest, StoreInPlaceOfALinkOrFolderIsRefused) {
  qx::test::TempDir dir;
  qx::test::writeFile(dir.file("victim"), "root's own");
  ASSERT_EQ(chmod(dir.file("victim").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("linked.db").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling.db").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder.db").c_str(), 0700), 0);
  for (const char* name : {"linked.db", "dangling.db", "folder.db"}) {
    for (bool create : {true, false}) {
      SCOPED_TRACE(std::string(name) + (create ? ", writer" : ", reader"));
      std::string why;
      testing::internal::CaptureStderr();
      EXPECT_EQ(thrown([&] { qx::prepareStoreFile(dir.file(name), 0600, create); }, &why),
                QX_E_UNTRUSTED);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(why.rfind("refused the store " + dir.file(name) + ": it is ", 0), 0u) << why;
    }
  }
  EXPECT_EQ(qx::test::readFile(dir.file("victim")), "root's own");
  EXPECT_EQ(qx::test::fileMode(dir.file("victim")), 0644);
  EXPECT_FALSE(qx::test::fileExists(dir.file("nowhere")));
}

// Stores of another user: root's store read by another user is used as it is when nobody else
// may write it, refused when others may; another user's store is refused whatever its mode.
// Needs root, to act as another user.
TEST(HomeTest, StoresOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  qx::test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string errFile = dir.file("err");

  const std::string readable = dir.file("readable.db");
  qx::test::writeFile(readable, "kept");
  ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
  EXPECT_TRUE(asNobody([&] { qx::prepareStoreFile(readable, 0600, false); }, errFile));
  EXPECT_EQ(qx::test::readFile(errFile), "qx: " + readable +
                                             " has mode 0644, wider than 0600, and only its "
                                             "owner can narrow it\n");

  const std::string writable = dir.file("writable.db");
  qx::test::writeFile(writable, "kept");
  ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
  EXPECT_FALSE(asNobody([&] { qx::prepareStoreFile(writable, 0644, false); }, errFile));
  EXPECT_NE(qx::test::readFile(errFile).find("refused the store " + writable +
                                             ": its group or others may write it (mode 0666)"),
            std::string::npos)
      << qx::test::readFile(errFile);
  EXPECT_EQ(qx::test::fileMode(writable), 0666);

  const std::string theirs = dir.file("theirs.db");
  qx::test::writeFile(theirs, "kept");
  ASSERT_EQ(chmod(theirs.c_str(), 0600), 0);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  std::string why;
  testing::internal::CaptureStderr();
  EXPECT_EQ(thrown([&] { qx::prepareStoreFile(theirs, 0600, true); }, &why), QX_E_UNTRUSTED);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(why.find("it is owned by nobody (uid 65534), not by root"), std::string::npos) << why;
}

TEST(HomeTest, StoreFileThatCannotBeMadeThrows) {
  qx::test::TempDir dir;
  qx::test::writeFile(dir.file("plain"), "x");
  EXPECT_EQ(thrown([&] { qx::prepareStoreFile(dir.file("plain/store.db"), 0600, true); }),
            QX_E_NOTFOUND);  // ENOTDIR
}

// No QX_HOME: the default place. QX_HOME set but empty: refused, never taken for the default.
TEST(HomeTest, DefaultAndEmptyHome) {
  qx::test::ScopedEnv unset("QX_HOME", std::nullopt);
  EXPECT_EQ(qx::homeDirectoryPath(), "/var/lib/qx");
  qx::test::ScopedEnv empty("QX_HOME", "");
  std::string why;
  testing::internal::CaptureStderr();
  EXPECT_EQ(thrown([] { qx::homeDirectoryPath(); }, &why), QX_E_INVALIDARG);
  EXPECT_EQ(thrown([] { qx::homeDirectory(); }), QX_E_INVALIDARG);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "qx: " + why + "\n");  // said once
  EXPECT_EQ(why,
            "QX_HOME is set but empty. Set it to the runtime home's path, or unset it to use "
            "/var/lib/qx.");
}

TEST(HomeTest, HomeThatCannotBeCreatedThrows) {
  qx::test::TempDir dir;
  qx::test::writeFile(dir.file("plain"), "x");
  qx::test::ScopedEnv env("QX_HOME", dir.file("plain/home"));
  testing::internal::CaptureStderr();
  EXPECT_THROW(qx::homeDirectory(), qx::Exception);
  qx::test::ScopedEnv file("QX_HOME", dir.file("plain"));
  EXPECT_THROW(qx::homeDirectory(), qx::Exception);
  testing::internal::GetCapturedStderr();
}

TEST(HomeTest, FixedPlaces) {
  std::string program = qx::programDirectory();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program[0], '/');
  EXPECT_EQ(qx::installedModuleDirectory(), program + "/../lib/qx");
  EXPECT_EQ(qx::installedBundleDirectory(), program + "/../share/qx/bundles");
  // This test runs from the build tree, so the build tree's folders are looked at.
  EXPECT_FALSE(qx::buildModuleDirectory().empty());
  EXPECT_FALSE(qx::buildBundleDirectory().empty());
}

// The build tree's folders are for programs inside that tree only.
TEST(HomeTest, InsideTheBuildTree) {
  struct Case {
    const char* program;
    const char* root;
    bool inside;
  } cases[] = {
      {"/src/qx/build/bin", "/src/qx/build", true},
      {"/src/qx/build/tests-bin", "/src/qx/build", true},
      {"/src/qx/build", "/src/qx/build", true},
      {"/usr/bin", "/src/qx/build", false},
      {"/src/qx/build2/bin", "/src/qx/build", false},
      {"/src/qx", "/src/qx/build", false},
      {"/usr/bin", "", false},
      {"/usr/bin", "relative/build", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qx::isInsideBuildTree(c.program, c.root), c.inside) << c.program << " in " << c.root;
}

}  // namespace
