// Test support: temporary directories, a runtime home per test, running a program and capturing
// what it prints, and small file helpers.
//
//   qx::test::TempDir dir;                 // a fresh directory, removed with its content
//   qx::test::ScopedHome home;             // QX_HOME points at a fresh directory while it lives
//   auto r = qx::test::run({qx::test::binary("krmdconv"), "-o", "2"}, {.home = home.path()});
//   EXPECT_EQ(r.exitCode, 0);
//
// Not thread-safe (it changes the process environment).
#ifndef QX_TESTSUPPORT_H_
#define QX_TESTSUPPORT_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qx::test {

// A base for the helpers below that give back what they hold when they go: never copied.
class NoCopy {
 public:
  NoCopy() = default;
  NoCopy(const NoCopy&) = delete;
  NoCopy& operator=(const NoCopy&) = delete;
};

class TempDir : public NoCopy {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Sets an environment variable while it lives, restoring the old value (or absence) after.
class ScopedEnv : public NoCopy {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Sets the process's umask while it lives, restoring the old one after.
class ScopedUmask : public NoCopy {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();

 private:
  unsigned m_old;
};

// A fresh runtime home: QX_HOME points at a new temporary directory while it lives.
class ScopedHome {
 public:
  ScopedHome();
  const std::string& path() const { return m_dir.path(); }
  std::string file(const std::string& name) const { return m_dir.file(name); }

 private:
  TempDir m_dir;
  ScopedEnv m_env;
};

// A tmpfs of `kib` KiB mounted on a fresh directory while it lives (needs root, or the right to
// mount); mounted() says whether it is.
class ScopedTmpfs : public NoCopy {
 public:
  explicit ScopedTmpfs(long kib);
  ~ScopedTmpfs();
  bool mounted() const { return m_mounted; }
  const std::string& path() const { return m_dir.path(); }
  std::string file(const std::string& name) const { return m_dir.file(name); }
  // Fills what room is left with a file of that name.
  void fill(const std::string& name) const;
  // Makes the file system read-only; false when it cannot.
  bool makeReadOnly() const;

 private:
  TempDir m_dir;
  bool m_mounted = false;
};

// A user and group to act as.
struct UserIds {
  unsigned uid;
  unsigned gid;
};
// The user "nobody" and its group, or nothing when the system has no such user.
std::optional<UserIds> nobody();
// Whether the process runs as root (tests that change owners or act as another user need it).
bool isRoot();

struct RunOptions {
  std::optional<std::string> home;             // QX_HOME for the child (default: inherited)
  std::string input;                           // bytes written to the child's standard input
  bool closeInput = true;                      // close standard input after `input`
  std::string workDir;                         // working directory (default: unchanged)
  std::map<std::string, std::string> env;      // extra environment variables
  int timeoutSeconds = 300;                    // the child is killed (SIGKILL) after this: a
                                               // guard against a hang, roomy for a busy machine
  std::optional<UserIds> user;                 // run the child as this user (needs root)
};

struct RunResult {
  int exitCode = -1;     // exit status, or -1 when the child did not exit normally
  int signal = 0;        // the signal that ended the child, or 0
  bool timedOut = false;
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs argv[0] (a path) with the arguments and waits for it.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Path of a program of the build tree (build/bin/<name>).
std::string binary(const std::string& name);
// A place another user can reach, wherever the build and source trees lie (under a folder only
// their owner may enter, say): a fresh folder that everyone may enter, holding copies of programs
// of the build tree, laid out as the build tree lays them out, with the build's libraries,
// component modules and message catalogues beside them, and copies of fixture files. The copies
// are the process's user's (root's, for a test that acts as another user), so the programs trust
// their modules as they trust the build tree's.
//
//   qx::test::ForAnotherUser place;
//   const std::string program = place.program(CONFMIG_BIN);
//   qx::test::RunOptions options = place.options(*qx::test::nobody());
class ForAnotherUser {
 public:
  ForAnotherUser();
  // A copy of the program `built` (a path of the build tree); the first call copies the build's
  // libraries, modules and catalogues too. Returns the copy's path.
  std::string program(const std::string& built);
  // A copy of the file `fixture` that everyone may read (and run, when the original may be run).
  // Returns the copy's path.
  std::string fixture(const std::string& fixture);
  // path() + "/" + name: a place for more files the user needs to reach.
  std::string file(const std::string& name) const { return m_dir.file(name); }
  const std::string& path() const { return m_dir.path(); }
  // Options that run the copied programs as `user`: the user and the libraries' folder.
  RunOptions options(const UserIds& user) const;

 private:
  TempDir m_dir;
  bool m_builtCopied = false;
};
// Path of a file of the source tree.
std::string sourcePath(const std::string& relative);

// The first line of the manual page docs/man/<program>.1 of the source tree (its .TH line, which
// carries the version); "" and a test failure when the page is empty.
std::string manualPageTitle(const std::string& program);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// The permission bits of a file (mode & 07777), or -1 when it does not exist.
int fileMode(const std::string& path);
// Names of the entries of a directory (no "." and ".."), sorted.
std::vector<std::string> listDir(const std::string& path);
// Splits text into lines (without line ends); a last line without line end counts.
std::vector<std::string> lines(const std::string& text);

}  // namespace qx::test

#endif  // QX_TESTSUPPORT_H_
