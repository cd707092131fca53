#include "qx/safeopen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qx/testsupport.h"

namespace {

using qx::io::openForWriting;
using qx::io::resolveWritePath;
using qx::io::UnsafeLinkException;

TEST(SafeOpen, PathsWithoutAForbiddenLink) {
  qx::test::TempDir dir;
  const std::string file = dir.file("file");
  qx::test::writeFile(file, "old");
  ASSERT_EQ(symlink("file", dir.file("relative").c_str()), 0);
  ASSERT_EQ(symlink("relative", dir.file("chain").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);

  EXPECT_EQ(resolveWritePath(file), file);
  EXPECT_EQ(resolveWritePath(dir.file("new")), dir.file("new"));
  EXPECT_EQ(resolveWritePath(dir.file("relative")), dir.path() + "/file");
  EXPECT_EQ(resolveWritePath(dir.file("chain")), dir.path() + "/file");
  EXPECT_EQ(resolveWritePath(dir.file("dangling")), dir.file("missing"));
  EXPECT_THROW(resolveWritePath(dir.file("loop")), qx::Exception);

  int fd = openForWriting(dir.file("chain"), O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  EXPECT_EQ(qx::test::readFile(file), "new");
  // A link to what no path names, such as the pipe behind /proc/self/fd/N, is written through.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  fd = openForWriting("/proc/self/fd/" + std::to_string(pipeFds[1]), O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "p", 1), 1);
  char got = 0;
  EXPECT_EQ(read(pipeFds[0], &got, 1), 1);
  EXPECT_EQ(got, 'p');
  for (int descriptor : {fd, pipeFds[0], pipeFds[1]}) close(descriptor);

  try {
    openForWriting(dir.file("no/such/dir"), O_WRONLY | O_CREAT, 0644);
    FAIL() << "no exception";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(e.getDescription().toBytes(), dir.file("no/such/dir"));
    EXPECT_EQ(e.getResult(), QX_E_NOTFOUND);
  }
}

// A link in a directory that others can write to is followed only when it belongs to the process's
// user or to the directory's owner.
TEST(SafeOpen, LinksInDirectoriesOthersCanWriteTo) {
  std::optional<qx::test::UserIds> nobody = qx::test::nobody();
  if (!qx::test::isRoot() || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  qx::test::TempDir base;
  const std::string victim = base.file("victim");
  qx::test::writeFile(victim, "secret");
  struct Case {
    const char* name;
    mode_t dirMode;
    bool dirOfNobody;
    bool linkOfNobody;
    bool followed;
  } cases[] = {
      {"another user's link, directory only its owner writes", 0755, false, true, true},
      {"own link in a sticky world-writable directory", 01777, false, false, true},
      {"another user's link in a sticky world-writable directory", 01777, false, true, false},
      {"another user's link in a world-writable directory", 0777, false, true, false},
      {"the directory owner's link", 01777, true, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = base.file("d" + std::to_string(n++));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    if (c.dirOfNobody) {
      ASSERT_EQ(chown(dir.c_str(), nobody->uid, nobody->gid), 0);
    }
    const std::string link = dir + "/report.log";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    if (c.linkOfNobody) {
      ASSERT_EQ(lchown(link.c_str(), nobody->uid, nobody->gid), 0);
    }

    if (c.followed) {
      EXPECT_EQ(resolveWritePath(link), victim);
      int fd = openForWriting(link, O_WRONLY | O_APPEND, 0644);
      EXPECT_GE(fd, 0);
      close(fd);
      continue;
    }
    EXPECT_THROW(resolveWritePath(link), UnsafeLinkException);
    try {
      openForWriting(link, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ADD_FAILURE() << "no exception";
    } catch (const UnsafeLinkException& e) {
      EXPECT_EQ(e.getResult(), QX_E_ACCESSDENIED);
      EXPECT_EQ(e.getPath().toBytes(), link);
      EXPECT_EQ(e.getDescription().toBytes(),
                link + ": not followed: a symbolic link owned by another user in a directory "
                       "that others can write to");
    }
    // A link of the process's user leading to the forbidden one is refused too.
    const std::string chain = dir + "/chain";
    ASSERT_EQ(symlink(link.c_str(), chain.c_str()), 0);
    EXPECT_THROW(resolveWritePath(chain), UnsafeLinkException);
  }
  EXPECT_EQ(qx::test::readFile(victim), "secret");
}

}  // namespace
