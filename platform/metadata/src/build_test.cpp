// The build lock of a dictionary directory: a file only those who may write the directory can
// open, held by one build at a time and gone when the build ends; a build that waits too long
// says who held it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "qx/metadata/build.h"
#include "qx/testsupport.h"

namespace qx::metadata {
namespace {

std::string lockPath(const qx::test::TempDir& dir) { return dir.file(kBuildLockName); }

// Whoever may write the directory may open the lock; nobody else may even read it.
TEST(BuildLock, OnlyThoseWhoMayWriteTheDirectoryMayOpenIt) {
  const struct {
    mode_t directory;
    int lock;
  } cases[] = {{0755, 0600}, {0775, 0660}, {0757, 0606}, {01777, 0666}, {0700, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "directory mode " << std::oct << c.directory);
    qx::test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), c.directory), 0);
    std::unique_ptr<DictionaryBuild> build;
    BuildReport report;
    ASSERT_EQ(DictionaryBuild::begin(dir.path(), 2, {}, &build, &report), 0) << report.failure;
    EXPECT_EQ(qx::test::fileMode(lockPath(dir)), c.lock);
    build.reset();
    EXPECT_FALSE(qx::test::fileExists(lockPath(dir)));  // the build that ends removes it
  }
}

// A lock file left wider open than the directory's writers (by hand, or before the directory's
// mode changed) is replaced before it is used: a reader who opened it and holds it holds nothing
// up.
TEST(BuildLock, ALockFileOpenToReadersIsReplaced) {
  qx::test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const int reader = open(lockPath(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fchmod(reader, 0644), 0);
  ASSERT_EQ(flock(reader, LOCK_EX), 0);
  BuildOptions options;
  options.waitSeconds = 1;
  std::unique_ptr<DictionaryBuild> build;
  BuildReport report;
  ASSERT_EQ(DictionaryBuild::begin(dir.path(), 2, options, &build, &report), 0) << report.failure;
  EXPECT_EQ(qx::test::fileMode(lockPath(dir)), 0600);
  build.reset();
  close(reader);
}

// A lock the directory's reader takes on the directory itself holds nothing up; one held on the
// lock file makes the next build wait, say who holds it after a second, and give up at the end of
// its wait with the holder named.
TEST(BuildLock, AHolderOfTheLockFileMakesABuildWaitAndGiveUpNamingIt) {
  qx::test::TempDir dir;
  const int onDirectory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(onDirectory, 0);
  ASSERT_EQ(flock(onDirectory, LOCK_EX), 0);
  {
    std::unique_ptr<DictionaryBuild> build;
    BuildReport report;
    EXPECT_EQ(DictionaryBuild::begin(dir.path(), 2, {}, &build, &report), 0) << report.failure;
  }
  close(onDirectory);

  const int held = open(lockPath(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  BuildOptions options;
  options.waitSeconds = 2;
  long toldHolder = -1;
  int told = 0;
  options.onWait = [&](long holder) {
    toldHolder = holder;
    ++told;
  };
  std::unique_ptr<DictionaryBuild> build;
  BuildReport report;
  EXPECT_EQ(DictionaryBuild::begin(dir.path(), 2, options, &build, &report), kStatusBuildLocked);
  EXPECT_EQ(build, nullptr);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(toldHolder, static_cast<long>(getpid()));
  EXPECT_EQ(report.lockHolder, static_cast<long>(getpid()));
  EXPECT_EQ(report.failure, "could not get the build lock of " + dir.path() +
                                ": another conversion or dictionary load (process " +
                                std::to_string(getpid()) + ") held it for 2 seconds");
  EXPECT_TRUE(qx::test::listDir(dir.path()) == std::vector<std::string>{kBuildLockName});

  // Let go: the next build takes the same file and removes it when it ends.
  close(held);
  EXPECT_EQ(DictionaryBuild::begin(dir.path(), 2, options, &build, &report), 0) << report.failure;
  build.reset();
  EXPECT_TRUE(qx::test::listDir(dir.path()).empty());
}

// A status is always told in words before its code: the generation-1 row limit and a damaged
// record by name, a code without words of its own as an unexpected failure.
TEST(StatusWords, EveryCodeComesWithWords) {
  const struct {
    QXRESULT status;
    const char* words;
  } cases[] = {
      {kStatusTableFull,
       "the table is full: every identifier its column can number is taken (a generation-1 table "
       "numbers its rows with 16 bits and holds at most 65,535) (0x80070718)"},
      {QX_E_DAMAGED, "the stored record is damaged (0x80070570)"},
      {QX_E_FAIL, "an unexpected failure (0x80004005)"},
      {static_cast<QXRESULT>(0x80071234), "an unexpected failure (0x80071234)"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusWords(c.status), c.words);
}

}  // namespace
}  // namespace qx::metadata
