// Updating an INI file on disk: the lock, leftovers of killed runs, owner and mode, hard links.
#include "inistore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "confmig/inifile.h"
#include "qx/testsupport.h"

namespace {

std::wstring wide(const std::string& s) {
  return qx::String(s.c_str(), -1, nullptr).str();
}

// Whether another open file description can take the lock of the file now at `path`.
bool lockFree(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  // A flock lock belongs to the open file description, so this second open conflicts with the
  // store's lock even within one process. LOCK_NB makes a held lock fail at once instead of
  // hanging the test; the close drops the lock if it was won.
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

TEST(IniStoreUpdate, TheLockIsHeldFromReadingToTheEndAndFollowsTheFile) {
  qx::test::TempDir dir;
  const std::string path = dir.file("t.ini");
  qx::test::writeFile(path, "[S]\na=1\n");
  {
    IniFile reader(wide(path).c_str());  // reading takes no lock
    EXPECT_TRUE(lockFree(path));
  }
  {
    IniFile file(wide(path).c_str(), IniAccess::kUpdate);
    EXPECT_FALSE(lockFree(path));
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // This call already replaces the file: the inode differs at the next stat, before commit is
    // called.
    file.AddKey(L"S", L"b", L"2", true);
    ASSERT_EQ(file.getLastWriteResult(), 0);
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced, and the new file is locked too
    EXPECT_FALSE(lockFree(path));
    EXPECT_EQ(file.commit(), 0);
  }
  // The end of the scope destroyed `file`, and the lock went with it.
  EXPECT_TRUE(lockFree(path));
  EXPECT_EQ(qx::test::readFile(path), "[S]\na=1\nb=2\n");
}

TEST(IniStoreUpdate, LeftoversOfAKilledRunAreRemovedOnceTheLockIsHeld) {
  qx::test::TempDir dir;
  const std::string path = dir.file("t.ini");
  qx::test::writeFile(path, "[S]\na=1\n");
  const std::string prefix = IniStore::tempPrefix("t.ini");
  ASSERT_EQ(prefix, ".t.ini.confmig-");
  // Near misses that must survive: a symlink with a fitting name, suffixes of seven and five
  // characters instead of six, and a temporary file of another base name.
  std::vector<std::string> kept = {"t.ini", prefix + "Sym123", prefix + "1234567", prefix + "12345",
                                   ".u.ini.confmig-AbC123"};
  // The one entry that fits in every way: a regular file of this user, with the right prefix and
  // six characters after it.
  qx::test::writeFile(dir.file(prefix + "AbC123"), "[S]\nhalf");
  qx::test::writeFile(dir.file(prefix + "1234567"), "");
  qx::test::writeFile(dir.file(prefix + "12345"), "");
  qx::test::writeFile(dir.file(".u.ini.confmig-AbC123"), "");
  ASSERT_EQ(symlink(path.c_str(), dir.file(prefix + "Sym123").c_str()), 0);
  if (auto nobody = qx::test::nobody(); nobody && qx::test::isRoot()) {
    // Another user's file of that name is not one this run's user could have left.
    qx::test::writeFile(dir.file(prefix + "Nob123"), "");
    ASSERT_EQ(chown(dir.file(prefix + "Nob123").c_str(), nobody->uid, nobody->gid), 0);
    kept.push_back(prefix + "Nob123");
  }
  // The vectors are compared element by element, so the expected names have to be in sorted order.
  std::sort(kept.begin(), kept.end());

  { IniFile reader(wide(path).c_str()); }
  // Opening for reading takes no lock and so must leave the leftover alone; it could belong to a
  // run still at work.
  EXPECT_TRUE(qx::test::fileExists(dir.file(prefix + "AbC123")));
  { IniFile file(wide(path).c_str(), IniAccess::kUpdate); }
  // Opening for update is enough for the cleanup; no key was changed here.
  EXPECT_EQ(qx::test::listDir(dir.path()), kept);
}

TEST(IniStoreUpdate, TheReplacementKeepsOwnerGroupModeAndHardLinks) {
  qx::test::TempDir dir;
  const std::string path = dir.file("t.ini");
  const std::string linked = dir.file("linked.ini");
  const std::string other = dir.file("other name.ini");
  qx::test::writeFile(path, "[S]\na=1\n");
  qx::test::writeFile(linked, "[S]\na=1\n");
  // Gives `linked` a link count of 2, while `path` keeps a single name, so the loop below covers
  // both ways of replacing.
  ASSERT_EQ(link(linked.c_str(), other.c_str()), 0);
  std::optional<qx::test::UserIds> owner;
  if (qx::test::isRoot()) owner = qx::test::nobody();
  for (const std::string& file : {path, linked}) {
    SCOPED_TRACE(file);
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a mode not carried
    // over would show.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    if (owner) { ASSERT_EQ(chown(file.c_str(), owner->uid, owner->gid), 0); }
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    {
      IniFile ini(wide(file).c_str(), IniAccess::kUpdate);
      ini.AddKey(L"S", L"b", L"2", true);
      ASSERT_EQ(ini.getLastWriteResult(), 0);
    }
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(qx::test::readFile(file), "[S]\na=1\nb=2\n");
    // A file of several names is rewritten in place: every name sees the new content.
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    // A rename would put a new inode under this name and leave the other name with the old
    // content.
    if (before.st_nlink > 1) { EXPECT_EQ(after.st_ino, before.st_ino); }
  }
  // Never opened under this name, so the new key can only have arrived through the shared inode.
  EXPECT_EQ(qx::test::readFile(other), "[S]\na=1\nb=2\n");
  // Neither a temporary file nor the flushed copy of the in-place rewrite may remain.
  EXPECT_EQ(qx::test::listDir(dir.path()),
            (std::vector<std::string>{"linked.ini", "other name.ini", "t.ini"}));
  // Comes last so that the mode, content and link checks have run before the test is reported as
  // skipped.
  if (!owner) GTEST_SKIP() << "owner and group of another user checked only as root";
}

}  // namespace
