// The engine password never shows: krmdconv takes it off its command line at once, so the process
// list of a waiting run holds neither the password nor the user name; `-c -` reads it from one
// line of standard input, and -i without -c asks for it at the terminal with echo off. A run that
// waits for another's build lock says which process holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "local_security.h"

namespace local_security {
namespace {

// Everything of a message up to its first placeholder.
std::string lead(int code) {
  const std::string text = message(code);
  return text.substr(0, text.find('{'));
}

class Passwords : public testing::Test {
 protected:
  void SetUp() override {
    loadExample(m_dict.path(), m_home.path());
    ASSERT_EQ(qxadm({"db", "create", "SALES", "--dict", m_dict.path()}, m_home.path()).exitCode, 0);
    RunOptions options;
    options.input = "dba-password\n";
    ASSERT_EQ(qxadm({"user", "add", "dba"}, m_home.path(), options).exitCode, 0);
  }
  std::vector<std::string> convert(std::vector<std::string> login) {
    std::vector<std::string> argv = {KRMDCONV_BIN, "-o", "2", "-DDF", "-d", m_dict.path(),
                                     "-n", "SALES"};
    argv.insert(argv.end(), login.begin(), login.end());
    return argv;
  }

  qx::test::ScopedHome m_home;
  qx::test::TempDir m_dict;
};

// While the run waits for the build lock the test holds, its command line shows the options but
// not the login; the wait names the holder; let go, the run converts.
TEST_F(Passwords, AWaitingRunShowsNoPasswordAndNamesTheLockHolder) {
  const std::string lock = m_dict.file(".qxddf-lock");
  const int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Spawned run(convert({"-i", "dba", "-c", "Topsecret9"}), m_home.path());
  const std::string waiting = "Another conversion or dictionary load (process " +
                              std::to_string(getpid()) + ") holds the build lock";
  EXPECT_TRUE(run.waitFor(waiting, 30)) << run.output();
  const std::string shown = commandLineOf(run.pid());
  EXPECT_NE(shown.find("-DDF"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Topsecret9"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("dba"), std::string::npos) << shown;
  close(held);
  const std::string out = run.finish();
  EXPECT_NE(out.find(message(-100)), std::string::npos) << out;
}

// `-c -`: the first line of standard input is the password; the engine checks it as if given on
// the command line. No line at all ends the run before anything is done.
TEST_F(Passwords, DashReadsThePasswordFromStandardInput) {
  const struct {
    const char* input;
    bool accepted;
    const char* said;
  } cases[] = {
      {"dba-password\n", true, nullptr},
      {"dba-password\r\nmore\n", true, nullptr},
      {"dba-password", true, nullptr},
      {"wrong-password\n", false, nullptr},
      {"", false, "standard input ended before a line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input '" << c.input << "'");
    Spawned run(convert({"-i", "dba", "-c", "-"}), m_home.path());
    run.write(c.input);
    const std::string out = run.finish();
    EXPECT_EQ(out.find(lead(-48)) == std::string::npos && out.find(message(-100)) != std::string::npos,
              c.accepted)
        << out;
    if (c.said) {
      EXPECT_NE(out.find(lead(-113) + c.said), std::string::npos) << out;
      EXPECT_EQ(out.find(message(-100)), std::string::npos) << out;
    }
    for (const std::string& name : qx::test::listDir(m_dict.path()))
      if (name.rfind("KR", 0) == 0) {
        ASSERT_EQ(unlink(m_dict.file(name).c_str()), 0);
      }
  }
}

// -i without -c on a terminal: the prompt names the user, echo is off while the password is
// typed and back on afterwards, and the password typed is the one the engine checks.
TEST_F(Passwords, WithoutDashCATerminalIsAskedWithEchoOff) {
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  Spawned run(convert({"-i", "dba"}), m_home.path(), std::nullopt, terminal.slave);
  ASSERT_TRUE(run.waitFor("Password of engine user dba: ", 30)) << run.output();
  bool quiet = false;
  for (int i = 0; i < 300 && !(quiet = !echoOn(terminal.slave)); ++i) usleep(10000);
  EXPECT_TRUE(quiet);
  const char typed[] = "dba-password\n";
  ASSERT_EQ(write(terminal.master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
  const std::string out = run.finish();
  EXPECT_EQ(out.find(lead(-48)), std::string::npos) << out;
  EXPECT_NE(out.find(message(-100)), std::string::npos) << out;
  EXPECT_TRUE(echoOn(terminal.slave));
}

}  // namespace
}  // namespace local_security
