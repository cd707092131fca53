#include "qx/home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qx/exception.h"
#include "qx/testsupport.h"

namespace {

TEST(HomeTest, HomeComesFromTheEnvironmentAndIsCreated) {
  qx::test::TempDir dir;
  std::string home = dir.file("a/b/home");
  qx::test::ScopedEnv env("QX_HOME", home + "/");
  EXPECT_EQ(qx::homeDirectoryPath(), home);
  EXPECT_FALSE(qx::test::fileExists(home));  // the path alone creates nothing
  EXPECT_EQ(qx::homeDirectory(), home);
  struct stat st;
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(qx::homeDirectory(), home);  // an existing home is fine
}

TEST(HomeTest, FreshHomeIsTheOwnersAloneWhateverTheUmask) {
  for (unsigned mask : {0u, 022u, 077u, 0277u}) {
    qx::test::TempDir dir;
    qx::test::ScopedEnv env("QX_HOME", dir.file("home"));
    qx::test::ScopedUmask umask(mask);
    EXPECT_EQ(qx::homeDirectory(), dir.file("home"));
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
    qx::keepStoreFileMode(path, c.allowed, c.create);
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

// Someone else's store that others may write: it cannot be narrowed, so it is used as it is, and
// the line says why. Needs root, to hand the file to another user.
TEST(HomeTest, StoreFileOfAnotherUserIsUsedAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  qx::test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.file("store.db");
  qx::test::writeFile(path, "kept");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const std::string errFile = dir.file("err");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && dup2(fd, 2) == 2 && setgid(65534) == 0 && setuid(65534) == 0;
    if (ok) {
      try {
        qx::keepStoreFileMode(path, 0644, false);
      } catch (...) {
        ok = false;
      }
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(qx::test::fileMode(path), 0666);
  EXPECT_EQ(qx::test::readFile(errFile),
            "qx: " + path + " has mode 0666, wider than 0644, and only its owner can narrow it\n");
}

TEST(HomeTest, StoreFileThatCannotBeMadeThrows) {
  qx::test::TempDir dir;
  qx::test::writeFile(dir.file("plain"), "x");
  try {
    qx::keepStoreFileMode(dir.file("plain/store.db"), 0600, true);
    ADD_FAILURE() << "no exception";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(e.getResult(), QX_E_NOTFOUND);  // ENOTDIR
  }
}

TEST(HomeTest, DefaultHome) {
  qx::test::ScopedEnv unset("QX_HOME", std::nullopt);
  EXPECT_EQ(qx::homeDirectoryPath(), "/var/lib/qx");
  qx::test::ScopedEnv empty("QX_HOME", "");
  EXPECT_EQ(qx::homeDirectoryPath(), "/var/lib/qx");
}

TEST(HomeTest, HomeThatCannotBeCreatedThrows) {
  qx::test::TempDir dir;
  qx::test::writeFile(dir.file("plain"), "x");
  qx::test::ScopedEnv env("QX_HOME", dir.file("plain/home"));
  EXPECT_THROW(qx::homeDirectory(), qx::Exception);
  qx::test::ScopedEnv file("QX_HOME", dir.file("plain"));
  EXPECT_THROW(qx::homeDirectory(), qx::Exception);
}

TEST(HomeTest, FixedPlaces) {
  std::string program = qx::programDirectory();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program[0], '/');
  EXPECT_EQ(qx::installedModuleDirectory(), program + "/../lib/qx");
  EXPECT_EQ(qx::installedBundleDirectory(), program + "/../share/qx/bundles");
  EXPECT_FALSE(qx::buildModuleDirectory().empty());
  EXPECT_FALSE(qx::buildBundleDirectory().empty());
}

}  // namespace
