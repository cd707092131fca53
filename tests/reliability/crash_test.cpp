// Crash tests: krmdconv killed (SIGKILL) at many points of a conversion by the metadata
// component's fault point, and confmig killed at many moments of a migration into an INI file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <set>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + " ";
  return out;
}

// Side files may only stand beside target tables: a hot journal belongs to the half-written
// target it can roll back; the source never has one.
void expectNoSourceSideFiles(const std::string& dir) {
  for (const std::string& side : sideFiles(dir)) {
    bool target = false;
    for (const std::string& name : kGeneration2Files)
      if (side.rfind(name + "-", 0) == 0) target = true;
    EXPECT_TRUE(target) << "side file beside a source table: " << side;
  }
}

TEST(KrmdconvCrash, KilledAtManyPointsLeavesTheSourceWholeAndConvertsOnRetry) {
  qx::test::TempDir home;
  qx::test::TempDir pristine;
  qx::test::TempDir reference;
  qx::test::TempDir dict;
  makeSourceDictionary(pristine.path(), home.path(), "PRISTINE", true);
  const auto source = snapshot(pristine.path());
  ASSERT_EQ(source.size(), 13u);

  // The uninterrupted conversion, for comparison.
  for (const auto& [name, bytes] : source) qx::test::writeFile(reference.file(name), bytes);
  ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "REFERENCE", "--dict", reference.path(),
                                   "--secured"}, home.path()).exitCode, 0);
  RunResult r = runProgram(KRMDCONV_BIN, {"-o", "2", "-d", reference.path(), "-n", "REFERENCE",
                                          "-DDF"}, home.path());
  ASSERT_TRUE(said(r, -100)) << r.out << r.err;
  const std::string expected = dumpMasked(reference.path(), 2, home.path());

  ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "SALES", "--dict", dict.path(), "--secured"},
                       home.path()).exitCode, 0);
  const std::vector<std::string> convert = {"-o", "2", "-d", dict.path(), "-n", "SALES", "-DDF"};
  int kills = 0;
  bool finished = false;
  std::set<std::string> outcomes;
  for (int n = 1; n < 2000 && !finished; n += n < 4 ? 1 : 6) {
    SCOPED_TRACE("killed after insert " + std::to_string(n));
    for (const std::string& name : qx::test::listDir(dict.path()))
      unlink(dict.file(name).c_str());
    for (const auto& [name, bytes] : source) qx::test::writeFile(dict.file(name), bytes);

    r = runProgram(KRMDCONV_BIN, convert, home.path(),
                   {{"QX_FAULT_KILL_AFTER_INSERTS", std::to_string(n)}});
    if (r.signal != SIGKILL) {
      // Fewer inserts than n: the run went through.
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_TRUE(said(r, -100)) << r.out << r.err;
      finished = true;
    } else {
      ++kills;
      EXPECT_EQ(only(snapshot(dict.path()), kGeneration1Files), source);
      expectNoSourceSideFiles(dict.path());

      // The retry: the target is found, or it is broken and removed, or it was never begun.
      r = runProgram(KRMDCONV_BIN, convert, home.path());
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(only(snapshot(dict.path()), kGeneration1Files), source);
      if (said(r, -13)) {
        outcomes.insert("-13");
        removeGeneration(dict.path(), 2);
        r = runProgram(KRMDCONV_BIN, convert, home.path());
      } else if (said(r, -9)) {
        outcomes.insert("-9");
        EXPECT_TRUE(only(snapshot(dict.path()), kGeneration2Files).empty())
            << join(qx::test::listDir(dict.path()));
        r = runProgram(KRMDCONV_BIN, convert, home.path());
      } else {
        outcomes.insert("converted");
      }
      ASSERT_TRUE(said(r, -100)) << r.out << r.err;
    }
    EXPECT_EQ(only(snapshot(dict.path()), kGeneration1Files), source);
    EXPECT_EQ(dumpMasked(dict.path(), 2, home.path()), expected);
    EXPECT_EQ(sideFiles(dict.path()), std::vector<std::string>{});
  }
  EXPECT_TRUE(finished);
  EXPECT_GE(kills, 10);
  EXPECT_TRUE(outcomes.count("-13")) << "no kill left a target that opens";
}

// A migration list of kEntries settings from an INI source into an INI target, and the target
// file as the writer leaves it after the first k settings.
constexpr int kEntries = 150;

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

  int kills = 0;
  std::set<int> seen;
  constexpr int kPoints = 24;
  for (int p = 1; p <= kPoints; ++p) {
    const long delay = micros * p / (kPoints + 1);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    qx::test::writeFile(target, old);
    if (runAndKill(argv, home.path(), delay)) ++kills;
    const std::string now = qx::test::readFile(target);
    int k = -1;
    for (int i = 0; i <= kEntries && k < 0; ++i)
      if (now == targetAfter(i)) k = i;
    EXPECT_GE(k, 0) << "torn target:\n" << now;
    seen.insert(k);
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
