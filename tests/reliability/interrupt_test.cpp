// Interrupts: krmdconv, qxadm dict load and qxadm dict plan stopped by SIGINT, SIGTERM and SIGHUP
// at chosen rows and at a chosen step of putting the new dictionary in place (the metadata
// component's fault points raise the signal), and from outside at moments spread over a run. Each
// time the program removes its build or scratch directory, prints one line that says where the
// dictionary and the database stand, and ends by the signal; and what the line says is true.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// "SIGINT", as the programs name the signal.
std::string nameOf(int signal) {
  return "SIG" + std::string(sigabbrev_np(signal));
}

// Message `code` with its placeholders filled from `values`.
std::string filled(int code, const std::vector<std::string>& values) {
  std::string text = message(code);
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string mark = "{" + std::to_string(i) + "}";
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), values[i]);
  }
  return text;
}

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    makeSourceDictionary(dict.path(), home.path(), "SALES", false);
    source = snapshot(dict.path());
    ASSERT_EQ(source.size(), 13u);
  }

  // Runs a program with its scratch folder (TMPDIR) in `scratch` and, when `signal` is given,
  // the fault point `point` ("AFTER_INSERTS", "BEFORE_LINK") raising it at `n`.
  RunResult runWith(const std::string& program, const std::vector<std::string>& args,
                    int signal = 0, const std::string& point = "", int n = 0) {
    std::map<std::string, std::string> env = {{"TMPDIR", scratch.path()}};
    if (signal != 0) {
      env["QX_FAULT_SIGNAL_" + point] = std::to_string(n);
      env["QX_FAULT_SIGNAL"] = std::to_string(signal);
    }
    return runProgram(program, args, home.path(), env);
  }
  std::vector<std::string> convertArgs(const std::string& mode, int target = 2) {
    std::vector<std::string> args = {"-o",   std::to_string(target), "-d", dict.path(), "-n",
                                     "SALES"};
    if (!mode.empty()) args.push_back(mode);
    return args;
  }
  int generationInUse() {
    RunResult r = runProgram(QXADM_BIN, {"db", "show", "SALES"}, home.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.find("generation: 2") != std::string::npos ? 2 : 1;
  }
  // The directory holds the source dictionary as it was and nothing else; the scratch folder is
  // empty; the database uses generation 1.
  void expectAsItWas() {
    EXPECT_EQ(snapshot(dict.path()), source);
    EXPECT_EQ(qx::test::listDir(dict.path()).size(), source.size());
    EXPECT_EQ(qx::test::listDir(scratch.path()), std::vector<std::string>{});
    EXPECT_EQ(generationInUse(), 1);
  }
  // The generation-2 dictionary is whole and nothing of the run is left beside it.
  void expectCompleteTarget() {
    EXPECT_EQ(only(snapshot(dict.path()), kGeneration2Files).size(), 13u);
    EXPECT_EQ(only(snapshot(dict.path()), kGeneration1Files), source);
    EXPECT_EQ(buildDirs(dict.path()), std::vector<std::string>{});
    EXPECT_EQ(sideFiles(dict.path()), std::vector<std::string>{});
    EXPECT_EQ(runProgram(QXADM_BIN, {"dict", "check", dict.path(), "2"}, home.path()).exitCode, 0);
  }
  void reset() {
    removeGeneration(dict.path(), 2);
    ASSERT_EQ(runProgram(QXADM_BIN, {"db", "drop", "SALES"}, home.path()).exitCode, 0);
    ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "SALES", "--dict", dict.path()}, home.path())
                  .exitCode,
              0);
  }

  qx::test::TempDir home, dict, scratch, work;
  std::map<std::string, std::string> source;
};

// Stopped between rows, in either mode and by each signal: the only line is the one that says
// nothing was changed, the build directory is gone, and the process ended by the signal.
TEST_F(Interrupt, StoppedAtARowAConversionLeavesNothingAndSaysSo) {
  int i = 0;
  for (const char* mode : {"", "-DDF"}) {
    for (int n : {1, 10, 25}) {
      const int signal = kSignals[i++ % 3];
      SCOPED_TRACE(std::string(mode) + " " + strsignal(signal) + " after insert " +
                   std::to_string(n));
      RunResult r = runWith(KRMDCONV_BIN, convertArgs(mode), signal, "AFTER_INSERTS", n);
      EXPECT_EQ(r.signal, signal) << r.out << r.err;
      EXPECT_EQ(r.out, filled(-86, {nameOf(signal), dict.path()}) + "\n");
      expectAsItWas();
    }
  }
  // With a log file the line is in the log and on the screen's standard error.
  const std::string log = work.file("interrupted.log");
  RunResult r = runWith(KRMDCONV_BIN, {"-o", "2", "-d", dict.path(), "-n", "SALES", "-l", log},
                        SIGTERM, "AFTER_INSERTS", 5);
  EXPECT_EQ(r.signal, SIGTERM);
  const std::string line = filled(-86, {"SIGTERM", dict.path()});
  EXPECT_EQ(r.err, "krmdconv: " + line + "\n");
  EXPECT_NE(qx::test::readFile(log).find(" | " + line), std::string::npos);
  expectAsItWas();
}

// Stopped while the tables are linked in: putting them in place runs to its end, the line says
// the new dictionary is complete and how to switch, and that switch then works.
TEST_F(Interrupt, StoppedWhileTheDictionaryIsPutInPlaceItIsCompleteAndSaysHowToSwitch) {
  int i = 0;
  for (const char* mode : {"", "-DDF"}) {
    for (int k : {1, 13}) {
      const int signal = kSignals[i++ % 3];
      SCOPED_TRACE(std::string(mode) + " " + strsignal(signal) + " before link " +
                   std::to_string(k));
      reset();
      RunResult r = runWith(KRMDCONV_BIN, convertArgs(mode), signal, "BEFORE_LINK", k);
      EXPECT_EQ(r.signal, signal) << r.out << r.err;
      EXPECT_EQ(r.out, filled(-87, {nameOf(signal), "2", dict.path()}) + "\n");
      expectCompleteTarget();
      EXPECT_EQ(generationInUse(), 1);
      EXPECT_EQ(qx::test::listDir(scratch.path()), std::vector<std::string>{});
      r = runWith(KRMDCONV_BIN, convertArgs("-V"));
      EXPECT_TRUE(said(r, -200)) << r.out;
      EXPECT_EQ(generationInUse(), 2);
    }
  }
}

// -V converts the dictionary in use into a scratch copy to compare the target with: stopped
// there, the copy is removed and nothing is switched.
TEST_F(Interrupt, AVersionSwitchStoppedInItsCheckLeavesNoScratchCopyAndSwitchesNothing) {
  ASSERT_TRUE(said(runWith(KRMDCONV_BIN, convertArgs("-DDF")), -100));
  const auto converted = snapshot(dict.path());
  for (int n : {1, 20}) {
    SCOPED_TRACE("after insert " + std::to_string(n));
    RunResult r = runWith(KRMDCONV_BIN, convertArgs("-V"), SIGINT, "AFTER_INSERTS", n);
    EXPECT_EQ(r.signal, SIGINT) << r.out << r.err;
    EXPECT_EQ(r.out, filled(-86, {"SIGINT", dict.path()}) + "\n");
    EXPECT_EQ(snapshot(dict.path()), converted);
    EXPECT_EQ(qx::test::listDir(scratch.path()), std::vector<std::string>{});
    EXPECT_EQ(generationInUse(), 1);
  }
}

TEST_F(Interrupt, APlanOrALoadStoppedAtARowLeavesNothingAndSaysSo) {
  int i = 0;
  for (int n : {1, 15}) {
    const int signal = kSignals[i++ % 3];
    const std::string name = nameOf(signal);
    SCOPED_TRACE(name + " after insert " + std::to_string(n));
    RunResult r =
        runWith(QXADM_BIN, {"dict", "plan", dict.path(), "2"}, signal, "AFTER_INSERTS", n);
    EXPECT_EQ(r.signal, signal) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qxadm: dict plan was stopped by " + name +
                         ": its scratch copy was removed, and nothing was written to " +
                         dict.path() + "\n");
    expectAsItWas();

    qx::test::TempDir target;
    r = runWith(QXADM_BIN,
                {"dict", "load", target.path(), "1",
                 std::string(QX_EXAMPLES_DIR) + "/dictionary-gen1.json"},
                signal, "AFTER_INSERTS", n);
    EXPECT_EQ(r.signal, signal) << r.out << r.err;
    EXPECT_EQ(r.err, "qxadm: dict load was stopped by " + name + ": nothing was loaded; " +
                         target.path() + " is as it was\n");
    EXPECT_EQ(qx::test::listDir(target.path()), std::vector<std::string>{});
  }
}

// Signals from outside at moments spread over a whole run: whatever the moment, the run either
// finished, or ended by the signal with a line that matches what the directory and the engine
// hold.
TEST_F(Interrupt, SignalsFromOutsideLeaveWhatTheLineSays) {
  const std::string output = work.file("output");
  std::vector<std::string> argv = {KRMDCONV_BIN};
  for (const std::string& a : convertArgs("")) argv.push_back(a);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(said(runWith(KRMDCONV_BIN, convertArgs("")), -300));
  const long micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  constexpr int kPoints = 6;
  for (int p = 1; p <= kPoints; ++p) {
    const int signal = kSignals[p % 3];
    const long delay = micros * p / (kPoints + 1);
    SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(delay) + " us");
    reset();
    const int ended = runAndSignal(argv, home.path(), delay, signal, output);
    const std::string shown = qx::test::readFile(output);
    if (shown == message(-300) + "\n") {
      // The run had switched when the signal came (it may come after the program let go of it,
      // on its way out).
      EXPECT_TRUE(ended == 0 || ended == signal) << ended;
      expectCompleteTarget();
      EXPECT_EQ(generationInUse(), 2);
      continue;
    }
    EXPECT_EQ(ended, signal) << shown;
    if (shown.empty() || shown == filled(-86, {nameOf(signal), dict.path()}) + "\n") {
      // Nothing shown: the signal came before the program could catch it, and it did nothing.
      expectAsItWas();
    } else {
      EXPECT_EQ(shown, filled(-87, {nameOf(signal), "2", dict.path()}) + "\n");
      expectCompleteTarget();
      EXPECT_EQ(generationInUse(), 1);
    }
  }
}

}  // namespace
}  // namespace reliability
