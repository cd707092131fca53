// Crash tests: krmdconv killed (SIGKILL) at many points of a conversion by the metadata
// component's fault points, and confmig killed at many moments of a migration into an INI file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

// After a kill at any moment: the source is byte for byte as it was, no target dictionary is
// seen (its key table is put in place last), a version switch refuses it and leaves the database
// as it was, and a plain re-run clears what the killed run left and converts.
void expectRecoveryAfterKill(const std::string& dir, const std::string& home,
                             const std::map<std::string, std::string>& source,
                             const std::vector<std::string>& convert,
                             const std::string& expected) {
  EXPECT_EQ(only(snapshot(dir), kGeneration1Files), source);
  EXPECT_FALSE(qx::test::fileExists(dir + "/KRFILE.DDF"));
  EXPECT_NE(runProgram(QXADM_BIN, {"dict", "check", dir, "2"}, home).exitCode, 0);
  RunResult r = runProgram(KRMDCONV_BIN, {"-o", "2", "-d", dir, "-n", "SALES", "-V"}, home);
  EXPECT_TRUE(said(r, -11)) << r.out;
  EXPECT_FALSE(said(r, -200)) << r.out;

  r = runProgram(KRMDCONV_BIN, convert, home);
  ASSERT_TRUE(said(r, -100)) << r.out << r.err;
  EXPECT_EQ(only(snapshot(dir), kGeneration1Files), source);
  EXPECT_EQ(dumpMasked(dir, 2, home), expected);
  EXPECT_EQ(buildDirs(dir), std::vector<std::string>{});
  EXPECT_EQ(sideFiles(dir), std::vector<std::string>{});
  EXPECT_EQ(runProgram(QXADM_BIN, {"dict", "check", dir, "2"}, home).exitCode, 0);
}

class KrmdconvCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    makeSourceDictionary(pristine.path(), home.path(), "PRISTINE", true);
    source = snapshot(pristine.path());
    ASSERT_EQ(source.size(), 13u);

    // The uninterrupted conversion, for comparison.
    for (const auto& [name, bytes] : source) qx::test::writeFile(reference.file(name), bytes);
    ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "REFERENCE", "--dict", reference.path(),
                                     "--secured"}, home.path()).exitCode, 0);
    RunResult r = runProgram(KRMDCONV_BIN, {"-o", "2", "-d", reference.path(), "-n", "REFERENCE",
                                            "-DDF"}, home.path());
    ASSERT_TRUE(said(r, -100)) << r.out << r.err;
    expected = dumpMasked(reference.path(), 2, home.path());
    ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "SALES", "--dict", dict.path(), "--secured"},
                         home.path()).exitCode, 0);
  }
  void resetSource() {
    for (const std::string& name : qx::test::listDir(dict.path()))
      ASSERT_EQ(system(("rm -rf '" + dict.file(name) + "'").c_str()), 0);
    for (const auto& [name, bytes] : source) qx::test::writeFile(dict.file(name), bytes);
  }

  qx::test::TempDir home, pristine, reference, dict;
  std::map<std::string, std::string> source;
  std::string expected;
  const std::vector<std::string> convert = {"-o", "2", "-d", dict.path(), "-n", "SALES", "-DDF"};
};

TEST_F(KrmdconvCrash, KilledWhileWritingRowsLeavesNoTargetAndTheNextRunConverts) {
  int kills = 0;
  bool finished = false;
  for (int n = 1; n < 2000 && !finished; n += n < 4 ? 1 : 10) {
    SCOPED_TRACE("killed after insert " + std::to_string(n));
    resetSource();
    RunResult r = runProgram(KRMDCONV_BIN, convert, home.path(),
                             {{"QX_FAULT_KILL_AFTER_INSERTS", std::to_string(n)}});
    if (r.signal != SIGKILL) {
      // Fewer inserts than n: the run went through.
      EXPECT_TRUE(said(r, -100)) << r.out << r.err;
      EXPECT_EQ(dumpMasked(dict.path(), 2, home.path()), expected);
      finished = true;
      continue;
    }
    ++kills;
    EXPECT_EQ(buildDirs(dict.path()).size(), 1u);
    expectRecoveryAfterKill(dict.path(), home.path(), source, convert, expected);
  }
  EXPECT_TRUE(finished);
  EXPECT_GE(kills, 10);
}

// Killed while the finished tables are linked into the directory one by one: the names already
// linked are the killed run's own files, and the next run takes them away before it converts.
TEST_F(KrmdconvCrash, KilledWhilePuttingTheTablesInPlace) {
  for (int k : {1, 2, 6, 12, 13}) {
    SCOPED_TRACE("killed before link " + std::to_string(k));
    resetSource();
    RunResult r = runProgram(KRMDCONV_BIN, convert, home.path(),
                             {{"QX_FAULT_KILL_BEFORE_LINK", std::to_string(k)}});
    ASSERT_EQ(r.signal, SIGKILL) << r.out;
    EXPECT_EQ(only(snapshot(dict.path()), kGeneration2Files).size(), static_cast<size_t>(k - 1));
    expectRecoveryAfterKill(dict.path(), home.path(), source, convert, expected);
  }
}

// A migration list of kEntries settings from an INI source into an INI target, and the target
// file as the writer leaves it after the first k settings. The writer commits every thousand
// settings or so: a run this size commits several times.
constexpr int kEntries = 3000;

std::string key(int i) {
  char buf[16];
  snprintf(buf, sizeof buf, "K%04d", i);
  return buf;
}

std::string targetAfter(int k) {
  std::string out;
  if (k > 0) {
    out += "[Dst]\n";
    for (int i = 1; i <= k; ++i) out += key(i) + "=value of " + key(i) + "\n";
    out += "\n";
  }
  return out + "[Old]\nkeep=1\n\n";
}

TEST(ConfmigCrash, KilledDuringAMigrationTheTargetIsTheOldOrANewCompleteFile) {
  qx::test::TempDir home;
  qx::test::TempDir dir;
  std::string list = "[INI Migration]\nREPLACE=yes\n";
  std::string settings = "[Src]\n";
  for (int i = 1; i <= kEntries; ++i) {
    list += "Src\\" + key(i) + "=Dst\\" + key(i) + "\n";
    settings += key(i) + "=value of " + key(i) + "\n";
  }
  qx::test::writeFile(dir.file("list.ini"), list);
  qx::test::writeFile(dir.file("source.ini"), settings);
  const std::string target = dir.file("target.ini");
  const std::string old = targetAfter(0);
  const std::vector<std::string> argv = {CONFMIG_BIN,          "-ini",   dir.file("list.ini"),
                                         "-source",            dir.file("source.ini"),
                                         "-target",            target,   "-log",
                                         dir.file("report.log")};

  // The index k of the complete file `text` is (targetAfter(k)), or -1 for a torn one.
  auto whole = [](const std::string& text) {
    int k = 0;
    for (size_t at = text.find("\nK"); at != std::string::npos; at = text.find("\nK", at + 1)) ++k;
    return text == targetAfter(k) ? k : -1;
  };

  // One whole run, timed, to spread the kills over it.
  qx::test::writeFile(target, old);
  auto start = std::chrono::steady_clock::now();
  qx::test::RunOptions options;
  options.home = home.path();
  RunResult r = qx::test::run(argv, options);
  const long micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(qx::test::readFile(target), targetAfter(kEntries));

  // Another whole run while another reader reads the target again and again: each read finds a
  // complete file.
  qx::test::writeFile(target, old);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&]() {
    while (!stop) {
      if (whole(qx::test::readFile(target)) < 0) ++torn;
      ++reads;
    }
  });
  r = qx::test::run(argv, options);
  stop = true;
  reader.join();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(qx::test::readFile(target), targetAfter(kEntries));
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);

  int kills = 0;
  std::set<int> seen;
  constexpr int kPoints = 24;
  for (int p = 1; p <= kPoints; ++p) {
    const long delay = micros * p / (kPoints + 1);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    qx::test::writeFile(target, old);
    if (runAndKill(argv, home.path(), delay)) ++kills;
    const std::string now = qx::test::readFile(target);
    const int k = whole(now);
    EXPECT_GE(k, 0) << "torn target:\n" << now;
    seen.insert(k);
    // The list and the source are only read.
    EXPECT_EQ(qx::test::readFile(dir.file("list.ini")), list);
    EXPECT_EQ(qx::test::readFile(dir.file("source.ini")), settings);
    // A writer killed between making its temporary file and renaming it over the target leaves
    // that hidden file behind; the target itself is whole, and the next run removes it.
  }
  EXPECT_GE(kills, kPoints / 2);
  EXPECT_GE(seen.size(), 3u) << "the kills did not land inside the migration";

  // The next run finishes the migration and leaves no temporary file, its own or a killed one's.
  qx::test::writeFile(dir.file(".target.ini.confmig-AbC123"), "[Dst]\nK0001=half\n");
  r = qx::test::run(argv, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(qx::test::readFile(target), targetAfter(kEntries));
  EXPECT_EQ(qx::test::listDir(dir.path()),
            (std::vector<std::string>{"list.ini", "report.log", "source.ini", "target.ini"}));
}

}  // namespace
}  // namespace reliability
