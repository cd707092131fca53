/*
 * Gives tests scoped surroundings (directories, environment variables, umask, a small file system)
 * and runs programs in them as child processes. The scoped types change the process or the file
 * system in their constructors and undo it in their destructors, so nested ones unwind in reverse
 * order. run() starts from the process's environment as it is at the call, overlays the options,
 * and then moves input and output through pipes under one deadline. ForAnotherUser prepares
 * world-readable copies of programs and the options with which run() starts them under another
 * user. Environment and umask are shared by the whole process, so the order of these changes
 * matters.
 */
#include "qx/testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qx::test {

// mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated buffer, and it
// creates the directory with mode 0700. An empty TMPDIR counts as unset.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qxtest-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
  m_path = buf.data();
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : m_name(name) {
  // A variable set to the empty string is remembered as such, which differs from one that was
  // absent: the destructor sets the first again and unsets the second.
  if (const char* old = getenv(name.c_str())) m_old = old;
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (m_old)
    setenv(m_name.c_str(), m_old->c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

ScopedTmpfs::ScopedTmpfs(long kib) {
  std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
  m_mounted = mount("qxtmpfs", m_dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  // The body of a destructor runs before members are destroyed, so the file system is detached
  // before m_dir removes its directory. MNT_DETACH succeeds even while files on it are open.
  if (m_mounted) umount2(m_dir.path().c_str(), MNT_DETACH);
}

// Needs a mounted file system: the loop ends only through failed writes, which the size limit
// brings about.
void ScopedTmpfs::fill(const std::string& name) const {
  int fd = open(file(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string block(4096, 'x');
  // Each failed write halves the block, 4096, 2048 and so on down to 1; a failure at 1 makes the
  // size 0 and ends the loop.
  for (size_t size = block.size(); size > 0;) {
    if (write(fd, block.data(), size) < 0) size /= 2;  // the last pages, a little at a time
  }
  close(fd);
}

bool ScopedTmpfs::makeReadOnly() const {
  // A remount replaces the mount's flags, so the two from the constructor are given again. The
  // kernel refuses it while a file there is open for writing.
  return m_mounted && mount(nullptr, m_dir.path().c_str(), nullptr,
                            MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

ScopedUmask::ScopedUmask(unsigned mask) : m_old(umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() {
  umask(static_cast<mode_t>(m_old));
}

// Relies on m_dir being declared before m_env: the directory exists before QX_HOME names it, and
// the variable is restored before the directory goes.
ScopedHome::ScopedHome() : m_env("QX_HOME", m_dir.path()) {}

namespace {

// Reads what is available from fd into out; returns false at end of file.
bool drain(int fd, std::string& out) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  // An interrupted read is not the end of the stream, so the caller keeps the pipe open and polls
  // again.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;
}

// The monotonic clock keeps deadlines right when the system time is changed.
long long nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

// Returns normally even if the program cannot be started: the child then exits with 125 (switching
// user), 126 (working directory) or 127 (execve), and that shows up as exitCode. Exceptions are
// for an empty argv and for failures of pipe or fork.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("run: no program");
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  // Build the child's environment before fork.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  if (options.home) env["QX_HOME"] = *options.home;
  // Applied last, so a QX_HOME in options.env wins over options.home.
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // The pointers refer into envStrings, which must not grow from here on, as a reallocation would
  // leave them dangling.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The copies made by dup2 lack the close-on-exec flag and survive execve, while the original
    // pipe ends close there.
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (options.user && (setgroups(0, nullptr) != 0 || setgid(options.user->gid) != 0 ||
                         setuid(options.user->uid) != 0))
      _exit(125);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end of the output pipes, reading them would never reach end of
  // file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  // Feed the input, then close it so the child sees end of input.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // A blocking write of a large input could deadlock with a child that waits for its output to be
  // read.
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  bool inOpen = true;

  RunResult result;
  bool outOpen = true, errOpen = true;
  long long deadline = nowMs() + options.timeoutSeconds * 1000LL;
  // Both outputs are served in turn, so a child that fills one pipe cannot stall while the other
  // is being read.
  while (outOpen || errOpen) {
    if (inOpen && written < options.input.size()) {
      ssize_t n = write(inPipe[1], options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
    }
    if (inOpen && written >= options.input.size() && options.closeInput) {
      close(inPipe[1]);
      inOpen = false;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // poll skips negative descriptors and reports no events for them.
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    long long left = deadline - nowMs();
    if (left <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    // The input pipe is not polled, so the wait is capped at 100 ms to retry input that did not
    // fit.
    int rc = poll(fds, 2, static_cast<int>(std::min(left, 100LL)));
    if (rc < 0 && errno != EINTR) break;
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) outOpen = drain(outPipe[0], result.out);
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) errOpen = drain(errPipe[0], result.err);
  }
  if (inOpen) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);

  // The child may still run after closing its output: wait, but not past the deadline.
  int status = 0;
  for (;;) {
    // After a kill the wait may block, since SIGKILL is sure to end the child; before that it
    // polls every 10 ms to keep the deadline in view.
    pid_t r = waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (r == 0) {
      if (nowMs() >= deadline) {
        kill(pid, SIGKILL);
        result.timedOut = true;
      } else {
        usleep(10000);
      }
    }
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::optional<UserIds> nobody() {
  struct passwd* user = getpwnam("nobody");
  if (user == nullptr) return std::nullopt;
  return UserIds{user->pw_uid, user->pw_gid};
}

bool isRoot() {
  return geteuid() == 0;
}

std::string binary(const std::string& name) { return std::string(QX_TEST_BIN_DIR) + "/" + name; }

namespace {

namespace fs = std::filesystem;

constexpr fs::perms kEveryoneMayEnter = fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec;

// Copies `from` (a file or a folder with its content) to `to`, everything readable by everyone,
// folders enterable by everyone; files keep whether they may be run.
void copyForEveryone(const fs::path& from, const fs::path& to) {
  if (fs::is_directory(from)) {
    fs::create_directories(to);
    fs::permissions(to, kEveryoneMayEnter);
    for (const auto& entry : fs::directory_iterator(from))
      copyForEveryone(entry.path(), to / entry.path().filename());
    return;
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const bool runnable = (fs::status(from).permissions() & fs::perms::owner_exec) != fs::perms::none;
  fs::permissions(to, runnable ? kEveryoneMayEnter
                               : fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

// Loosens the 0700 that TempDir leaves, which would shut the other user out.
ForAnotherUser::ForAnotherUser() { fs::permissions(m_dir.path(), kEveryoneMayEnter); }

std::string ForAnotherUser::program(const std::string& built) {
  // The build tree's programs, libraries, modules and catalogues lie as an installation lays
  // them out (bin/, lib/ with the modules in lib/qx/, share/qx/bundles/), so the copies find
  // each other as an installed program does.
  const fs::path root = fs::path(QX_TEST_BIN_DIR).parent_path();
  if (!m_builtCopied) {
    for (const char* folder : {"lib", "share"})
      if (fs::exists(root / folder)) copyForEveryone(root / folder, fs::path(m_dir.path()) / folder);
    // Set after the copying, so a call that threw midway is repeated by the next.
    m_builtCopied = true;
  }
  const fs::path bin = fs::path(m_dir.path()) / fs::path(QX_TEST_BIN_DIR).filename();
  fs::create_directories(bin);
  fs::permissions(bin, kEveryoneMayEnter);
  const fs::path copy = bin / fs::path(built).filename();
  copyForEveryone(built, copy);
  return copy.string();
}

std::string ForAnotherUser::fixture(const std::string& fixture) {
  // Only the file name is kept, so a second fixture of the same name overwrites the first.
  const fs::path copy = fs::path(m_dir.path()) / "fixtures" / fs::path(fixture).filename();
  fs::create_directories(copy.parent_path());
  fs::permissions(copy.parent_path(), kEveryoneMayEnter);
  copyForEveryone(fixture, copy);
  return copy.string();
}

RunOptions ForAnotherUser::options(const UserIds& user) const {
  RunOptions options;
  options.user = user;
  options.env["LD_LIBRARY_PATH"] = m_dir.file("lib");
  return options;
}

std::string sourcePath(const std::string& relative) {
  return std::string(QX_TEST_SOURCE_DIR) + "/" + relative;
}

std::string manualPageTitle(const std::string& program) {
  // A page that does not exist makes readFile throw; the expectation below catches an empty one.
  const std::vector<std::string> page = lines(readFile(sourcePath("docs/man/" + program + ".1")));
  EXPECT_FALSE(page.empty()) << program;
  return page.empty() ? std::string() : page[0];
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
  // Output is buffered, so an error such as a full disk may show only at the flush.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing; fileMode follows
  // them and gives -1 for it.
  return lstat(path.c_str(), &st) == 0;
}

int fileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    // Accepts CRLF text too: "a\r\n\nb" gives "a", "" and "b", and an empty text gives no lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

}  // namespace qx::test
