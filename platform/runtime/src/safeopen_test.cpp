#include "qx/safeopen.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "qx/testsupport.h"

namespace {

using qx::io::openForWriting;
using qx::io::PathException;
using qx::io::resolveWritePlace;
using qx::io::UnsafeFileException;
using qx::io::UnsafeLinkException;

// Whether the place's directory is the directory `dir` and its name `name`.
void expectPlace(const qx::io::WritePlace& place, const std::string& dir, const std::string& name) {
  struct stat got, want;
  ASSERT_EQ(fstat(place.dir(), &got), 0);
  ASSERT_EQ(stat(dir.c_str(), &want), 0);
  EXPECT_EQ(got.st_ino, want.st_ino) << dir;
  EXPECT_EQ(place.name(), name);
}

TEST(SafeOpen, PathsWithoutAForbiddenLink) {
  qx::test::TempDir dir;
  const std::string file = dir.file("file");
  qx::test::writeFile(file, "old");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", dir.file("relative").c_str()), 0);
  ASSERT_EQ(symlink("relative", dir.file("chain").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.file("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("../file", dir.file("sub/up").c_str()), 0);

  expectPlace(resolveWritePlace(file), dir.path(), "file");
  expectPlace(resolveWritePlace(dir.file("new")), dir.path(), "new");
  expectPlace(resolveWritePlace(dir.file("chain")), dir.path(), "file");
  expectPlace(resolveWritePlace(dir.file("dangling")), dir.path(), "missing");
  expectPlace(resolveWritePlace(dir.file("dirlink/new")), dir.file("sub"), "new");
  expectPlace(resolveWritePlace(dir.file("dirlink/up")), dir.path(), "file");
  expectPlace(resolveWritePlace(dir.file("sub/../x")), dir.path(), "x");
  expectPlace(resolveWritePlace(dir.path() + "//sub/./y"), dir.file("sub"), "y");
  try {
    resolveWritePlace(dir.file("loop"));
    ADD_FAILURE() << "no exception";
  } catch (const PathException& e) {
    EXPECT_EQ(e.error(), ELOOP);
  }

  int fd = openForWriting(dir.file("dirlink/up"), O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // blocking as usual once open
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

  struct Failure {
    std::string path;
    int flags;
    int error;
  } failures[] = {
      {dir.file("no/such/dir"), O_WRONLY | O_CREAT, ENOENT},
      {dir.file("file/below"), O_WRONLY | O_CREAT, ENOTDIR},
      {dir.file("sub"), O_WRONLY, EISDIR},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.path);
    try {
      openForWriting(f.path, f.flags, 0644);
      ADD_FAILURE() << "no exception";
    } catch (const PathException& e) {
      EXPECT_EQ(e.getDescription().toBytes(), f.path);
      EXPECT_EQ(e.error(), f.error);
    }
  }
  // A FIFO that no process reads is refused at once instead of waited on.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  try {
    openForWriting(dir.file("fifo"), O_WRONLY | O_APPEND, 0644);
    ADD_FAILURE() << "no exception";
  } catch (const PathException& e) {
    EXPECT_EQ(e.error(), ENXIO);
    EXPECT_EQ(e.reason().toBytes(), "a FIFO that no process reads, or a device that is not there");
  }
}

// In a directory that others may write to (its group or everyone), a link is followed only when
// it belongs to the process's user, and a file is opened only when it belongs to that user or to
// the directory's owner; for every component of the path.
TEST(SafeOpen, WhatOtherUsersPlantInSharedDirectories) {
  std::optional<qx::test::UserIds> nobody = qx::test::nobody();
  if (!qx::test::isRoot() || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  qx::test::TempDir base;
  const std::string victim = base.file("victim");
  qx::test::writeFile(victim, "secret");
  enum Planted { kLink, kDirectoryLink, kFile, kFifo };
  struct Case {
    const char* name;
    mode_t dirMode;
    bool dirOfNobody;
    Planted what;
    bool ofNobody;
    bool allowed;
  } cases[] = {
      {"another user's link, directory only its owner writes", 0755, false, kLink, true, true},
      {"own link in a sticky world-writable directory", 01777, false, kLink, false, true},
      {"another user's link in a sticky world-writable directory", 01777, false, kLink, true,
       false},
      {"another user's link in a world-writable directory", 0777, false, kLink, true, false},
      {"another user's link in a group-writable directory", 0775, false, kLink, true, false},
      {"the directory owner's link, directory others write", 01777, true, kLink, true, false},
      {"another user's directory link on the way", 01777, false, kDirectoryLink, true, false},
      {"own directory link on the way", 01777, false, kDirectoryLink, false, true},
      {"another user's file in a sticky world-writable directory", 01777, false, kFile, true,
       false},
      {"another user's file in a group-writable directory", 0770, false, kFile, true, false},
      {"the directory owner's file", 01777, true, kFile, true, true},
      {"another user's file, directory only its owner writes", 0755, false, kFile, true, true},
      {"another user's FIFO in a sticky world-writable directory", 01777, false, kFifo, true,
       false},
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
    std::string planted = dir + "/report.log";
    std::string path = planted;
    // Where a directory link leads: a folder only root may enter.
    const std::string victimDir = dir + "-private";
    ASSERT_EQ(mkdir(victimDir.c_str(), 0700), 0);
    switch (c.what) {
      case kLink:
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        break;
      case kDirectoryLink:
        planted = dir + "/logs";
        ASSERT_EQ(symlink(victimDir.c_str(), planted.c_str()), 0);
        path = planted + "/report.log";
        break;
      case kFile:
        qx::test::writeFile(planted, "planted");
        break;
      case kFifo:
        ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
        break;
    }
    if (c.ofNobody) {
      ASSERT_EQ(lchown(planted.c_str(), nobody->uid, nobody->gid), 0);
    }

    if (c.allowed) {
      int fd = openForWriting(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
      EXPECT_GE(fd, 0);
      close(fd);
      continue;
    }
    const bool link = c.what == kLink || c.what == kDirectoryLink;
    const std::string reason =
        link ? ": not followed: a symbolic link owned by another user in a directory that others "
               "can write to"
             : ": not opened: a file owned by another user in a directory that others can write "
               "to";
    try {
      openForWriting(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ADD_FAILURE() << "no exception";
    } catch (const qx::Exception& e) {
      EXPECT_EQ(e.getResult(), QX_E_ACCESSDENIED);
      EXPECT_EQ(e.getDescription().toBytes(), path + reason);
      EXPECT_EQ(link, dynamic_cast<const UnsafeLinkException*>(&e) != nullptr);
      EXPECT_EQ(!link, dynamic_cast<const UnsafeFileException*>(&e) != nullptr);
    }
    if (link) {
      // A link of the process's user leading to the forbidden one is refused too.
      const std::string chain = base.file("chain" + std::to_string(n));
      ASSERT_EQ(symlink(path.c_str(), chain.c_str()), 0);
      EXPECT_THROW(resolveWritePlace(chain), UnsafeLinkException);
    } else if (c.what == kFile) {
      EXPECT_EQ(qx::test::readFile(planted), "planted");
    }
    EXPECT_TRUE(qx::test::listDir(victimDir).empty());
  }
  EXPECT_EQ(qx::test::readFile(victim), "secret");
}

}  // namespace
