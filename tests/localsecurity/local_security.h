// Shared helpers of the local-security tests: running qxadm and krmdconv in a runtime home, and
// the files the tests build on.
#ifndef TESTS_LOCALSECURITY_LOCAL_SECURITY_H_
#define TESTS_LOCALSECURITY_LOCAL_SECURITY_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qx/testsupport.h"

namespace local_security {

using qx::test::RunOptions;
using qx::test::RunResult;

// A test that acts, as root, for another user (nobody, in m_other): skipped, with the reason,
// where it cannot. A fixture deriving from it calls its SetUp first and stops when skipped.
class ForAnotherUser : public testing::Test {
 protected:
  void SetUp() override {
    if (!qx::test::isRoot() || !qx::test::nobody())
      GTEST_SKIP() << "needs root and the user nobody, to act for another user";
    m_other = *qx::test::nobody();
  }

  qx::test::UserIds m_other{};
};

// qxadm or krmdconv with `args`, in the runtime home `home` (and whatever else `options` says).
RunResult qxadm(const std::vector<std::string>& args, const std::string& home,
                RunOptions options = {});
RunResult krmdconv(const std::vector<std::string>& args, const std::string& home,
                   RunOptions options = {});

// Loads the example generation-1 dictionary (secured, with users) into `dir`.
void loadExample(const std::string& dir, const std::string& home);

// A generation-2 dictionary document with one user whose password is given in plain text: loading
// it needs the crypto provider.
std::string generation2WithPassword();

// The catalogue text of krmdconv's message `code`.
std::string message(int code);

// The permission bits of every file of `dir` whose name starts with `prefix`, by name.
std::vector<std::pair<std::string, int>> modes(const std::string& dir, const std::string& prefix);

// A pseudo-terminal pair with echo on; closed when it goes out of scope.
struct Terminal {
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int master = -1;
  int slave = -1;
};
// Whether the terminal `fd` echoes what is typed.
bool echoOn(int fd);

// A program started in the background, its standard input and output on pipes (standard error
// joins standard output), as root or as `user`. Killed and reaped when it goes out of scope if it
// still runs.
class Spawned {
 public:
  // `input`, when given, is its standard input instead of a pipe.
  Spawned(const std::vector<std::string>& argv, const std::string& home,
          std::optional<qx::test::UserIds> user = std::nullopt, int input = -1);
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  int pid() const { return m_pid; }
  // Reads its output until it holds `text` or `seconds` have passed; whether it does.
  bool waitFor(const std::string& text, int seconds);
  void write(const std::string& bytes);
  void closeInput();
  // Waits for it to end (killing it after `seconds`) and returns all its output.
  std::string finish(int seconds = 60);
  const std::string& output() const { return m_output; }

 private:
  bool readSome(int milliseconds);
  int m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_output;
};

// What /proc shows of process `pid`'s command line, its NUL bytes as spaces.
std::string commandLineOf(int pid);

}  // namespace local_security

#endif  // TESTS_LOCALSECURITY_LOCAL_SECURITY_H_
