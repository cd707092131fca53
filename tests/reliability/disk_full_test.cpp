// A full disk: a small tmpfs mounted by the test (root only; skipped otherwise). The conversion
// fails with its message and removes the target; an INI write fails and leaves the original.
#include <gtest/gtest.h>
#include <unistd.h>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

using SmallDisk = qx::test::ScopedTmpfs;

bool canMount() {
  if (geteuid() != 0) return false;
  SmallDisk probe(64);
  return probe.mounted();
}

#define SKIP_UNLESS_MOUNTABLE()                                                           \
  if (!canMount())                                                                        \
  GTEST_SKIP() << "needs root (or the right to mount) to mount a small tmpfs; the disk-full " \
                  "tests did not run"

long totalKib(const std::map<std::string, std::string>& files) {
  long bytes = 0;
  for (const auto& [name, b] : files) bytes += static_cast<long>((b.size() + 4095) / 4096 * 4096);
  return bytes / 1024;
}

// The disk fills at many points of the conversion: each time the run fails with its message,
// the target is removed and the source is as it was.
TEST(DiskFull, ConversionFailsAndRemovesTheTarget) {
  SKIP_UNLESS_MOUNTABLE();
  qx::test::TempDir home;
  qx::test::TempDir pristine;
  makeSourceDictionary(pristine.path(), home.path(), "PRISTINE", true);
  const auto source = snapshot(pristine.path());
  const long sourceKib = totalKib(source);
  // The uninterrupted conversion, for comparison.
  qx::test::TempDir reference;
  for (const auto& [name, bytes] : source) qx::test::writeFile(reference.file(name), bytes);
  ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "REFERENCE", "--dict", reference.path(),
                                   "--secured"}, home.path()).exitCode, 0);
  ASSERT_TRUE(said(runProgram(KRMDCONV_BIN, {"-o", "2", "-d", reference.path(), "-n",
                                             "REFERENCE", "-DDF"}, home.path()), -100));
  const std::string expected = dumpMasked(reference.path(), 2, home.path());
  int failures = 0;
  for (long room = 4; room < sourceKib; room += 12) {
    SCOPED_TRACE("free KiB after the source: " + std::to_string(room));
    SmallDisk disk(sourceKib + room);
    ASSERT_TRUE(disk.mounted());
    for (const auto& [name, bytes] : source) qx::test::writeFile(disk.file(name), bytes);
    ASSERT_EQ(snapshot(disk.path()), source);
    const std::string db = "FULL" + std::to_string(room);
    ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", db, "--dict", disk.path(), "--secured"},
                         home.path()).exitCode, 0);
    RunResult r =
        runProgram(KRMDCONV_BIN, {"-o", "2", "-d", disk.path(), "-n", db, "-DDF"}, home.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(only(snapshot(disk.path()), kGeneration1Files), source);
    EXPECT_EQ(sideFiles(disk.path()), std::vector<std::string>{});
    EXPECT_EQ(buildDirs(disk.path()), std::vector<std::string>{});
    if (said(r, -100)) {
      // It fit after all: then it is whole.
      EXPECT_EQ(dumpMasked(disk.path(), 2, home.path()), expected);
      continue;
    }
    ++failures;
    EXPECT_TRUE(said(r, -9)) << r.out;
    EXPECT_TRUE(only(snapshot(disk.path()), kGeneration2Files).empty()) << r.out;
  }
  EXPECT_GT(failures, 3);
}

// The log on a disk that fills up: the run says on standard error that the log cannot be
// written and why, and the messages from there on, its outcome among them, reach the screen;
// the dictionary is converted as it would be with any log.
TEST(DiskFull, ALogOnAFullDiskLosesNoMessage) {
  SKIP_UNLESS_MOUNTABLE();
  qx::test::TempDir home, dict;
  makeSourceDictionary(dict.path(), home.path(), "LOGGED", false);
  SmallDisk disk(64);
  ASSERT_TRUE(disk.mounted());
  disk.fill("filler");
  const std::string log = disk.file("k.log");
  const RunResult r = runProgram(
      KRMDCONV_BIN, {"-o", "2", "-d", dict.path(), "-n", "LOGGED", "-DDF", "-l", log}, home.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("krmdconv: the log file " + log + " cannot be written ("), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_TRUE(said(r, -100)) << r.out << r.err;
  EXPECT_EQ(only(snapshot(dict.path()), kGeneration2Files).size(), kGeneration2Files.size());
}

// The target INI file sits on a disk with no room for its new content: the migration reports
// the failed write and the file keeps its old content; no temporary file is left.
TEST(DiskFull, IniWriteFailsAndLeavesTheOriginal) {
  SKIP_UNLESS_MOUNTABLE();
  qx::test::TempDir home;
  qx::test::TempDir dir;
  SmallDisk disk(64);
  ASSERT_TRUE(disk.mounted());
  const std::string target = disk.file("target.ini");
  const std::string original = "[Old]\nkeep=1\n\n";
  qx::test::writeFile(target, original);
  // Fill the disk.
  std::string block(4096, 'x');
  for (int i = 0; i < 64; ++i) {
    FILE* f = fopen(disk.file("filler").c_str(), "ab");
    if (f == nullptr) break;
    bool full = fwrite(block.data(), 1, block.size(), f) != block.size();
    full = fclose(f) != 0 || full;
    if (full) break;
  }
  qx::test::writeFile(dir.file("list.ini"), "[INI Migration]\nA\\B=T\\B\n");
  qx::test::writeFile(dir.file("source.ini"), "[A]\nB=" + std::string(200, 'v') + "\n");
  qx::test::RunOptions options;
  options.home = home.path();
  RunResult r = qx::test::run({CONFMIG_BIN, "-ini", dir.file("list.ini"), "-source",
                               dir.file("source.ini"), "-target", target},
                              options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Fail to create new entry:\nName:  TB\nValue: " + std::string(200, 'v') + "\n");
  EXPECT_EQ(qx::test::readFile(target), original);
  EXPECT_EQ(qx::test::listDir(disk.path()), (std::vector<std::string>{"filler", "target.ini"}));
}

}  // namespace
}  // namespace reliability
