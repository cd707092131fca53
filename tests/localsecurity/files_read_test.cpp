// The files a conversion reads are the files it uses, and no reader of a dictionary directory can
// hold a run up. Another user who owns the directory being converted swaps its users' table
// between their own file and a link to root's private dictionary while root converts it again and
// again: no run reads through the link, so none yields a users' table holding root's rows. A
// reader who locks the directory itself does not make the run wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "local_security.h"

namespace local_security {
namespace {

// How often root converts while the other user swaps; each run takes a fraction of a second.
constexpr int kRaceRuns = 100;

class FilesRead : public ForAnotherUser {
 protected:
  void SetUp() override {
    ForAnotherUser::SetUp();
    if (IsSkipped()) return;
    // The other user's directory, one they may reach from any checkout location.
    ASSERT_EQ(chmod(m_top.path().c_str(), 0755), 0);
    m_dir = m_top.file("theirs");
    ASSERT_EQ(mkdir(m_dir.c_str(), 0755), 0);
    loadTheirs();
    ASSERT_EQ(chown(m_dir.c_str(), m_other.uid, m_other.gid), 0);
    ASSERT_EQ(qxadm({"db", "create", "ATT", "--dict", m_dir}, m_home.path()).exitCode, 0);
  }
  // The other user's generation-1 dictionary: one file, one user of theirs.
  void loadTheirs() {
    const std::string json = m_top.file("theirs.json");
    qx::test::writeFile(json,
                        R"({"generation": 1, "tables": {"X$File": [{"Xf$Id": 1000, "Xf$Name": "F",)"
                        R"( "Xf$Loc": "f.mkd", "Xf$Flags": 0}], "X$User": [{"Xu$Id": 50,)"
                        R"( "Xu$Name": "mallory", "Xu$Password": {"hex": ""}, "Xu$Flags": 0}]}})");
    RunResult r = qxadm({"dict", "load", m_dir, "1", json}, m_home.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& name : qx::test::listDir(m_dir))
      ASSERT_EQ(chown((m_dir + "/" + name).c_str(), m_other.uid, m_other.gid), 0);
  }
  void removeConverted() {
    for (const std::string& name : qx::test::listDir(m_dir))
      if (name.rfind("KR", 0) == 0) {
        ASSERT_EQ(unlink((m_dir + "/" + name).c_str()), 0);
      }
  }

  qx::test::ScopedHome m_home;
  qx::test::TempDir m_top;
  std::string m_dir;
};

// Swaps `dir`/USER.DDF between the file `own` (a hard link to it) and a link to `foreign`, as
// the user `who`, until killed.
pid_t startSwapping(const std::string& dir, const std::string& own, const std::string& foreign,
                    const qx::test::UserIds& who) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0) _exit(126);
  const std::string name = dir + "/USER.DDF", hard = dir + "/.own", soft = dir + "/.link";
  for (;;) {
    usleep(200);  // many swaps in each run, and time for the run to go on
    unlink(hard.c_str());
    if (link(own.c_str(), hard.c_str()) == 0) rename(hard.c_str(), name.c_str());
    unlink(soft.c_str());
    if (symlink(foreign.c_str(), soft.c_str()) == 0) rename(soft.c_str(), name.c_str());
  }
}

TEST_F(FilesRead, ALinkSwappedInByAnotherUserIsNeverRead) {
  qx::test::TempDir mine;  // root's private dictionary, with its users
  loadExample(mine.path(), m_home.path());
  const std::string own = m_dir + "/.theirs-user";
  ASSERT_EQ(link((m_dir + "/USER.DDF").c_str(), own.c_str()), 0);
  const pid_t swapper = startSwapping(m_dir, own, mine.file("USER.DDF"), m_other);
  ASSERT_GT(swapper, 0);
  int converted = 0, refused = 0;
  for (int run = 0; run < kRaceRuns && !HasFailure(); ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    RunResult r = krmdconv({"-o", "2", "-DDF", "-d", m_dir, "-n", "ATT"}, m_home.path());
    if (r.out.find(message(-100)) != std::string::npos) {
      ++converted;
      // The users' names stand in the table file as they are.
      const std::string users = qx::test::readFile(m_dir + "/KRUSER.DDF");
      EXPECT_NE(users.find("mallory"), std::string::npos);
      for (const char* rootsUser : {"manager", "clerk"})
        EXPECT_EQ(users.find(rootsUser), std::string::npos) << rootsUser;
      struct stat st;
      ASSERT_EQ(stat((m_dir + "/KRUSER.DDF").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, m_other.uid);  // theirs, modelled on their own file
    } else {
      ++refused;
      EXPECT_NE(r.out.find("a symbolic link owned by another user in a directory others may write"),
                std::string::npos)
          << r.out;
    }
    removeConverted();
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  std::cout << converted << " runs converted their own table, " << refused << " refused the link\n";
  // Both ways were taken: the race was run, not missed.
  EXPECT_GT(converted, 0);
  EXPECT_GT(refused, 0);
  // Root's private dictionary is as it was.
  EXPECT_EQ(qxadm({"dict", "check", mine.path(), "1"}, m_home.path()).exitCode, 0);
}

// The other user, who may read the directory, locks it (flock -x DIR) for the whole run: the run
// converts without waiting for them (a wait of a second would say so).
TEST_F(FilesRead, AReaderLockingTheDirectoryHoldsNoRunUp) {
  Spawned reader({"/usr/bin/flock", "-x", m_dir, "-c", "echo held; sleep 60"}, m_home.path(),
                 m_other);
  ASSERT_TRUE(reader.waitFor("held", 30)) << reader.output();
  ASSERT_EQ(chown(m_dir.c_str(), 0, 0), 0);  // root's directory now, which they may only read
  RunResult r = krmdconv({"-o", "2", "-DDF", "-d", m_dir, "-n", "ATT"}, m_home.path());
  EXPECT_NE(r.out.find(message(-100)), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("holds the build lock"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace local_security
