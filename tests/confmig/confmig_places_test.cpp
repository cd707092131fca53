// Where confmig writes: links and files another user planted on the way to a target or a log,
// for root and for an unprivileged user; a log on a disk that is full or fills; targets on a disk
// that is full or read-only. Root only (mounts, owners); skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "confmig_fixture.h"
#include "qx/registry.h"
#include "qx/testsupport.h"

namespace {

using confmigtest::ConfMig;
using confmigtest::created;
using confmigtest::failed;
using confmigtest::summary;

const std::string kLinkReason =
    ": not followed: a symbolic link owned by another user in a directory that others can write "
    "to";
const std::string kFileReason =
    ": not opened: a file owned by another user in a directory that others can write to";

class ConfMigPlaces : public ConfMig {
 protected:
  void SetUp() override {
    nobody = qx::test::nobody();
    if (!qx::test::isRoot() || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  }
  // A folder others may write to (`mode`, sticky like /tmp unless said).
  std::string sharedDir(const std::string& name, mode_t mode = 01777) {
    std::string path = dir.file(name);
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  void ownedByNobody(const std::string& path) {
    EXPECT_EQ(lchown(path.c_str(), nobody->uid, nobody->gid), 0);
  }
  std::optional<qx::test::UserIds> nobody;
};

// Run as root: nothing another user planted in a folder others can write to, as the last
// component or a folder on the way, leads a target or a log elsewhere; a planted FIFO is refused
// at once instead of waited on.
TEST_F(ConfMigPlaces, WhatAnotherUserPlantsIsNotWrittenThrough) {
  const std::string shared = sharedDir("shared");
  const std::string team = sharedDir("team", 0775);  // its group may write
  const std::string secret = dir.file("secret");
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  const std::string secretIni = secret + "/app.ini";
  qx::test::writeFile(secretIni, "[T]\nold=1\n");
  auto plantLink = [&](const std::string& at, const std::string& to) {
    EXPECT_EQ(symlink(to.c_str(), at.c_str()), 0);
    ownedByNobody(at);
    return at;
  };
  plantLink(shared + "/folder", secret);
  plantLink(team + "/app.ini", secretIni);
  qx::test::writeFile(shared + "/planted.log", "planted\n");
  ownedByNobody(shared + "/planted.log");
  qx::test::writeFile(shared + "/planted.ini", "[T]\n");
  ownedByNobody(shared + "/planted.ini");
  ASSERT_EQ(mkfifo((shared + "/fifo.log").c_str(), 0666), 0);
  ownedByNobody(shared + "/fifo.log");
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\n");
  std::string source = file("source.ini", "[S]\na=1\n");
  std::string target = file("target.ini", "");

  struct Case {
    const char* name;
    std::string target, log;
    std::string reason;  // after the path
  } cases[] = {
      {"a folder link on the way to the target", shared + "/folder/app.ini", "", kLinkReason},
      {"a link in a folder its group may write", team + "/app.ini", "", kLinkReason},
      {"another user's file as target", shared + "/planted.ini", "", kFileReason},
      {"a folder link on the way to the log", target, shared + "/folder/migration.log",
       kLinkReason},
      {"another user's file as log", target, shared + "/planted.log", kFileReason},
      {"another user's FIFO as log", target, shared + "/fifo.log", kFileReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-ini", list, "-source", source, "-target", c.target};
    if (!c.log.empty()) args.insert(args.end(), {"-log", c.log});
    qx::test::RunResult r = run(args);
    EXPECT_FALSE(r.timedOut);
    if (c.log.empty()) {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, "Cannot open ini file " + c.target + c.reason + "\n");
      EXPECT_EQ(r.err, "confmig: " + c.target + c.reason + "\n" + summary(0, 0, 0, 0, true));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "Unable to create output stream\n\n");
      EXPECT_EQ(r.err, "confmig: " + c.log + c.reason + "\n");
    }
  }
  EXPECT_EQ(qx::test::readFile(secretIni), "[T]\nold=1\n");
  EXPECT_EQ(qx::test::listDir(secret), std::vector<std::string>{"app.ini"});
  EXPECT_EQ(qx::test::readFile(shared + "/planted.log"), "planted\n");
  EXPECT_EQ(qx::test::readFile(shared + "/planted.ini"), "[T]\n");
  EXPECT_EQ(qx::test::readFile(target), "");
}

// Run as an unprivileged user, from a copy of the program it can reach: a folder link on the way
// is followed when it is the user's own, and not when another user planted it, even where the
// user may write.
TEST_F(ConfMigPlaces, AnUnprivilegedUserIsNotLedAwayEither) {
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  qx::test::ForAnotherUser place;
  const std::string program = place.program(CONFMIG_BIN);
  const qx::test::RunOptions asNobody = place.options(*nobody);
  const std::string shared = sharedDir("shared");
  const std::string own = dir.file("own");
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  ownedByNobody(own);
  const std::string ownIni = own + "/app.ini";
  qx::test::writeFile(ownIni, "[T]\nold=1\n");
  ownedByNobody(ownIni);
  ASSERT_EQ(symlink(own.c_str(), (shared + "/planted").c_str()), 0);  // root's link
  ASSERT_EQ(symlink(own.c_str(), (shared + "/mine").c_str()), 0);
  ownedByNobody(shared + "/mine");
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\n");
  std::string source = file("source.ini", "[S]\na=1\n");

  const std::string planted = shared + "/planted/app.ini";
  qx::test::RunResult r = qx::test::run(
      {program, "-ini", list, "-source", source, "-target", planted}, asNobody);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Cannot open ini file " + planted + kLinkReason + "\n");
  EXPECT_EQ(qx::test::readFile(ownIni), "[T]\nold=1\n");

  r = qx::test::run({program, "-ini", list, "-source", source, "-target", shared + "/mine/app.ini"},
                    asNobody);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, created("Ta", "1"));
  EXPECT_EQ(qx::test::readFile(ownIni), "[T]\na=1\nold=1\n");
}

// A log that cannot take the reports stops the run before a setting is stored unreported: on a
// full disk nothing is written; on one that fills during the run, what is stored is exactly what
// the log reports, whole reports only, and standard error names the log, the reason, how many
// settings were written and the last one reported.
TEST_F(ConfMigPlaces, NoSettingIsStoredThatTheLogDoesNotReport) {
  constexpr int kEntries = 5000;
  const ManyEntries files = manyEntries(kEntries, [](int) { return std::string(40, 'v'); });
  const std::string& listPath = files.list;
  const std::string& source = files.source;

  for (const bool toRegistry : {false, true}) {
    for (const bool fullAtStart : {true, false}) {
      SCOPED_TRACE(std::string(toRegistry ? "registry" : "INI file") +
                   (fullAtStart ? ", full disk" : ", disk that fills"));
      // Room for the first thousand reports or so, not for all.
      qx::test::ScopedTmpfs disk(fullAtStart ? 64 : 128);
      if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs";
      if (fullAtStart) disk.fill("filler");
      const std::string log = disk.file("report.log");
      std::string target = toRegistry ? "QX_REGISTRY" : file("target.ini", "");
      qx::test::ScopedHome fresh;  // a registry of this run's settings alone
      qx::test::RunOptions options;
      options.home = fresh.path();
      qx::test::RunResult r = qx::test::run(
          {CONFMIG_BIN, "-ini", listPath, "-source", source, "-target", target, "-log", log},
          options);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, "");
      const std::vector<std::string> reported = qx::test::lines(qx::test::readFile(log));
      ASSERT_EQ(reported.size() % 3, 0u);
      const size_t reports = reported.size() / 3;
      EXPECT_LT(reports, static_cast<size_t>(kEntries));
      if (fullAtStart) { EXPECT_EQ(reports, 0u); }
      size_t stored = 0;
      if (toRegistry) {
        QXRegistryEnumValues(
            0, nullptr,
            [](void* count, uint32_t, const wchar_t*, const wchar_t*, uint32_t, const void*,
               uint32_t) {
              ++*static_cast<size_t*>(count);
              return 0;
            },
            &stored);
      } else {
        for (const std::string& line : qx::test::lines(qx::test::readFile(target)))
          stored += line.rfind("k", 0) == 0;
      }
      EXPECT_EQ(stored, reports);
      // "Name:  Tk123" names the setting T\k123.
      const std::string last =
          reports == 0 ? "none" : "T\\" + reported[reported.size() - 2].substr(8);
      const std::vector<std::string> err = qx::test::lines(r.err);
      ASSERT_EQ(err.size(), 2u) << r.err;
      EXPECT_EQ(err[0], "confmig: the report to " + log +
                            " cannot be written (No space left on device); the run stopped "
                            "before the next setting: " +
                            std::to_string(reports) + " settings written, the last one "
                            "reported: " + last);
      EXPECT_EQ(err[1], "confmig: " + std::to_string(reports) +
                            " written, 0 skipped (source missing), 0 skipped (target exists, "
                            "REPLACE off), 0 failed; the migration stopped early (see the "
                            "report)");
    }
  }
}

// A target on a full or a read-only disk: each entry is reported as failed, and standard error
// gives the system's reason.
TEST_F(ConfMigPlaces, AFullOrReadOnlyDiskIsNamedAsSuch) {
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\n");
  std::string source = file("source.ini", "[S]\na=" + std::string(200, 'v') + "\n");
  const std::string report = failed("Ta", std::string(200, 'v'));
  struct Case {
    const char* name;
    bool readOnly;
    bool registry;
    std::string reason;
  } cases[] = {
      {"an INI file on a full disk", false, false, "No space left on device"},
      {"an INI file on a read-only disk", true, false, "Read-only file system"},
      {"the platform registry on a full disk", false, true,
       "no space or no inodes left on the file system of "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::ScopedTmpfs disk(64);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs";
    if (c.registry) c.reason += disk.file("home") + "/registry.db";
    const std::string target = disk.file("target.ini");
    qx::test::writeFile(target, "[T]\nold=1\n");
    ASSERT_EQ(mkdir(disk.file("home").c_str(), 0700), 0);
    disk.fill("filler");
    if (c.readOnly) { ASSERT_TRUE(disk.makeReadOnly()); }
    std::vector<std::string> args = {"-ini", list, "-source", source, "-target",
                                     c.registry ? "QX_REGISTRY" : target};
    qx::test::RunOptions options;
    options.home = disk.file("home");
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), CONFMIG_BIN);
    qx::test::RunResult r = qx::test::run(argv, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.err, "confmig: the target setting T\\a was not written: " + c.reason + "\n" +
                         summary(0, 0, 0, 1));
    EXPECT_EQ(qx::test::readFile(target), "[T]\nold=1\n");
  }
}

}  // namespace
