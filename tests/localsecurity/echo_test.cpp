// qxadm user add asks for the password on a terminal with echo off, and the terminal gets its
// echo back however the program ends: the password given, or a signal that ends it at the prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "local_security.h"

namespace local_security {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

struct Outcome {
  bool prompted = false;  // the prompt appeared and echo went off
  bool echoRestored = false;
  int status = 0;  // as waitpid gives it
};

// Runs `qxadm user add dba` with standard input on a terminal; at the prompt, sends `sig`, or,
// for 0, types the password.
Outcome addUserAt(int sig, const std::string& home) {
  Outcome outcome;
  Terminal terminal;
  int err[2];
  if (terminal.slave < 0 || pipe2(err, O_CLOEXEC) != 0) return outcome;
  const std::string homeVariable = "QX_HOME=" + home;
  pid_t pid = fork();
  if (pid == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    int null = open("/dev/null", O_WRONLY);
    dup2(terminal.slave, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    char* const argv[] = {const_cast<char*>(QXADM_BIN), const_cast<char*>("user"),
                          const_cast<char*>("add"), const_cast<char*>("dba"), nullptr};
    char* const envp[] = {const_cast<char*>(homeVariable.c_str()), nullptr};
    execve(QXADM_BIN, argv, envp);
    _exit(127);
  }
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::string said;
  while (said.find("Password: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[256];
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
    }
  }
  while (echoOn(terminal.slave) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  outcome.prompted = said.find("Password: ") != std::string::npos && !echoOn(terminal.slave);
  if (sig != 0) {
    kill(pid, sig);
  } else {
    const char typed[] = "dba-password\n";
    if (write(terminal.master, typed, sizeof typed - 1) < 0) kill(pid, SIGKILL);
  }
  waitpid(pid, &outcome.status, 0);
  close(err[0]);
  outcome.echoRestored = echoOn(terminal.slave);
  return outcome;
}

TEST(Echo, TheTerminalGetsItsEchoBackHoweverTheProgramEnds) {
  for (int sig : {0, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig == 0 ? std::string("password typed") : std::string(strsignal(sig)));
    qx::test::ScopedHome home;
    const Outcome outcome = addUserAt(sig, home.path());
    EXPECT_TRUE(outcome.prompted);
    EXPECT_TRUE(outcome.echoRestored);
    if (sig == 0) {
      EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.status;
    } else {
      // The signal still takes its usual course.
      EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == sig) << outcome.status;
    }
  }
}

}  // namespace
}  // namespace local_security
