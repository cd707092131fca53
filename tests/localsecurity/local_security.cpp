/*
 * Runs the two tools and offers the fixtures that the tests share. Short runs go through one
 * function that hands the test library a full argument list and returns once the result is there.
 * Background runs are forked by hand with pipes, and their output gathers in one buffer that both
 * waiting and finishing fill. A file descriptor or process id of -1 means closed or gone, and the
 * cleanup code relies on that.
 */
#include "local_security.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace local_security {

namespace {

RunResult runIn(const char* program, const std::vector<std::string>& args, const std::string& home,
                RunOptions options) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The `home` argument wins over a home already set in `options`.
  options.home = home;
  return qx::test::run(argv, options);
}

}  // namespace

RunResult qxadm(const std::vector<std::string>& args, const std::string& home, RunOptions options) {
  return runIn(QXADM_BIN, args, home, options);
}

RunResult krmdconv(const std::vector<std::string>& args, const std::string& home,
                   RunOptions options) {
  return runIn(KRMDCONV_BIN, args, home, options);
}

void loadExample(const std::string& dir, const std::string& home) {
  RunResult r = qxadm(
      {"dict", "load", dir, "1", qx::test::sourcePath("examples/dictionary-gen1.json")}, home);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::string generation2WithPassword() {
  return R"({"generation": 2, "tables": {"X$File": [{"Xf$Name": "F", "Xf$Loc": "f.dat"}],)"
         R"( "X$User": [{"Xu$Name": "alice", "Xu$Password": {"plain": "secret-1"}}]}})";
}

std::string message(int code) {
  // The "=" ends the key, so -10 gives "KRMDCONV_MSG_N10=" and cannot match the line of N100.
  const std::string key = "KRMDCONV_MSG_N" + std::to_string(-code) + "=";
  for (const std::string& line :
       qx::test::lines(qx::test::readFile(qx::test::sourcePath("mdconv/KRMDCONVMSG.properties"))))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  ADD_FAILURE() << "no message " << code;
  return "?";
}

std::vector<std::pair<std::string, int>> modes(const std::string& dir, const std::string& prefix) {
  std::vector<std::pair<std::string, int>> found;
  for (const std::string& name : qx::test::listDir(dir))
    if (name.rfind(prefix, 0) == 0) found.emplace_back(name, qx::test::fileMode(dir + "/" + name));
  return found;
}

Terminal::Terminal() {
  // O_NOCTTY keeps the pair from becoming the test's own controlling terminal. After a failure
  // `slave` stays -1, which callers can check.
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
  slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave >= 0 && tcgetattr(slave, &t) == 0) {
    t.c_lflag |= ECHO;
    tcsetattr(slave, TCSANOW, &t);
  }
}

Terminal::~Terminal() {
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
}

bool echoOn(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

Spawned::Spawned(const std::vector<std::string>& argv, const std::string& home,
                 std::optional<qx::test::UserIds> user, int input) {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would hide
  // the end of input from it. The copies dup2 makes stay open.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string homeVariable = "QX_HOME=" + home;
  char* const envp[] = {const_cast<char*>(homeVariable.c_str()),
                        const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  m_pid = fork();
  if (m_pid == 0) {
    dup2(input >= 0 ? input : in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (user && (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0))
      _exit(126);
    execve(args[0], args.data(), envp);
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, reading would never reach the end of the output.
  close(out[1]);
  m_in = in[1];
  m_out = out[0];
}

Spawned::~Spawned() {
  // The guard matters: kill with -1 would signal every process it may reach.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_in >= 0) close(m_in);
  if (m_out >= 0) close(m_out);
}

// False means either a timeout or the end of the output; only the end sets `m_out` to -1.
bool Spawned::readSome(int milliseconds) {
  pollfd p{m_out, POLLIN, 0};
  if (m_out < 0 || poll(&p, 1, milliseconds) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(m_out, buf, sizeof buf);
  if (n <= 0) {
    close(m_out);
    m_out = -1;
    return false;
  }
  m_output.append(buf, static_cast<size_t>(n));
  return true;
}

bool Spawned::waitFor(const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Searching the whole buffer finds text split over two reads or read earlier.
  while (m_output.find(text) == std::string::npos && m_out >= 0 &&
         std::chrono::steady_clock::now() < deadline)
    readSome(100);
  return m_output.find(text) != std::string::npos;
}

void Spawned::write(const std::string& bytes) {
  if (m_in >= 0 && ::write(m_in, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    ADD_FAILURE() << "could not write to the program";
}

void Spawned::closeInput() {
  if (m_in >= 0) close(m_in);
  m_in = -1;
}

std::string Spawned::finish(int seconds) {
  closeInput();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (m_out >= 0 && std::chrono::steady_clock::now() < deadline) readSome(100);
  if (m_pid > 0) {
    // Output still open here means the deadline passed, so the program is killed before the wait,
    // which has no limit.
    if (m_out >= 0) kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    // Keeps the destructor from signalling an id already reaped.
    m_pid = -1;
  }
  return m_output;
}

std::string commandLineOf(int pid) {
  std::string text = qx::test::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

}  // namespace local_security
