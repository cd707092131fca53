// Failures on real file systems and a busy engine catalogue: krmdconv names the true cause in
// words, and qxadm dict plan predicts it before anything is written. The mounts need root (or
// the right to mount) and are skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

// A tmpfs mounted with `options` at a temporary folder, unmounted when it goes.
class Mount {
 public:
  Mount(const char* source, const char* type, unsigned long flags, const std::string& options) {
    if (geteuid() == 0)
      m_mounted = mount(source, m_dir.path().c_str(), type, flags,
                        options.empty() ? nullptr : options.c_str()) == 0;
  }
  ~Mount() {
    if (m_mounted) umount2(m_dir.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  const std::string& path() const { return m_dir.path(); }
  std::string file(const std::string& name) const { return m_dir.file(name); }

 private:
  qx::test::TempDir m_dir;
  bool m_mounted = false;
};

bool has(const RunResult& r, const std::string& text) {
  return (r.out + r.err).find(text) != std::string::npos;
}

// Each place the dictionary may stand in that stops the conversion: the run names the cause,
// changes nothing, and the plan, run first, says the run would fail for that cause.
TEST(TrueCauses, APlaceThatStopsTheRunIsNamedByTheRunAndThePlan) {
  if (!Mount("tmpfs", "tmpfs", 0, "size=64k").mounted())
    GTEST_SKIP() << "needs root (or the right to mount) to mount a tmpfs; the place tests did "
                    "not run";
  qx::test::TempDir home;
  qx::test::TempDir pristine;
  makeSourceDictionary(pristine.path(), home.path(), "PRISTINE", false);
  const auto source = snapshot(pristine.path());
  long sourceKib = 0;
  for (const auto& [name, bytes] : source) sourceKib += (bytes.size() + 4095) / 4096 * 4;

  const char* const kNoRoom = "no space or no inodes left on the file system";
  struct Case {
    const char* name;
    // Mounts the place, copies the source into the folder it gives; false when it cannot.
    std::function<bool(std::unique_ptr<Mount>*, std::unique_ptr<Mount>*, std::string*)> make;
    const char* runWords;
    const char* planWords;
  } cases[] = {
      {"a tmpfs without inodes to spare",
       [&](auto* place, auto*, std::string* dir) {
         // The source's files and the root: the build directory finds no inode.
         place->reset(new Mount("tmpfs", "tmpfs", 0,
                                "size=8m,nr_inodes=" + std::to_string(source.size() + 2)));
         if (!(*place)->mounted()) return false;
         *dir = (*place)->path();
         for (const auto& [name, bytes] : source) qx::test::writeFile(*dir + "/" + name, bytes);
         return true;
       },
       kNoRoom, kNoRoom},
      {"a full tmpfs",
       [&](auto* place, auto*, std::string* dir) {
         place->reset(new Mount("tmpfs", "tmpfs", 0,
                                "size=" + std::to_string(sourceKib + 64) + "k"));
         if (!(*place)->mounted()) return false;
         *dir = (*place)->path();
         for (const auto& [name, bytes] : source) qx::test::writeFile(*dir + "/" + name, bytes);
         // What room is left, taken by a file of another program.
         const int fd = open((*place)->file("filler").c_str(), O_WRONLY | O_CREAT, 0600);
         std::string block(4096, 'x');
         while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
         }
         if (fd >= 0) close(fd);
         return true;
       },
       kNoRoom, kNoRoom},
      {"a read-only bind mount",
       [&](auto* place, auto* bind, std::string* dir) {
         place->reset(new Mount("tmpfs", "tmpfs", 0, "size=8m"));
         if (!(*place)->mounted()) return false;
         for (const auto& [name, bytes] : source) qx::test::writeFile((*place)->file(name), bytes);
         bind->reset(new Mount((*place)->path().c_str(), nullptr, MS_BIND, ""));
         if (!(*bind)->mounted() ||
             mount(nullptr, (*bind)->path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                   nullptr) != 0)
           return false;
         *dir = (*bind)->path();
         return true;
       },
       "Read-only file system", "is on a read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Mount> place, bind;
    std::string dir;
    ASSERT_TRUE(c.make(&place, &bind, &dir));
    const std::string db = "PLACE" + std::to_string(&c - cases);
    ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", db, "--dict", dir}, home.path()).exitCode, 0);
    const auto before = snapshot(dir);

    const RunResult plan = runProgram(QXADM_BIN, {"dict", "plan", dir, "2"}, home.path());
    EXPECT_NE(plan.exitCode, 0) << plan.out << plan.err;
    EXPECT_TRUE(has(plan, std::string("Outcome: the conversion would fail: ")))
        << plan.out << plan.err;
    EXPECT_TRUE(has(plan, c.planWords)) << plan.out << plan.err;
    EXPECT_FALSE(has(plan, "nothing would be lost")) << plan.out;

    const RunResult run =
        runProgram(KRMDCONV_BIN, {"-o", "2", "-d", dir, "-n", db, "-DDF"}, home.path());
    EXPECT_TRUE(has(run, c.runWords)) << run.out << run.err;
    EXPECT_FALSE(has(run, "access denied")) << run.out << run.err;
    EXPECT_FALSE(said(run, -100)) << run.out;
    EXPECT_EQ(snapshot(dir), before);
  }
}

// A -d that cannot be a dictionary directory is refused before anything else, naming -d.
TEST(TrueCauses, ADirectoryThatCannotBeUsedIsRefusedNamingD) {
  qx::test::TempDir home;
  qx::test::TempDir root;
  qx::test::writeFile(root.file("plain"), "not a directory");
  const struct {
    const char* name;
    std::string dir;
    const char* words;
  } cases[] = {
      {"a missing directory", root.file("nodir"), "does not exist"},
      {"a file", root.file("plain"), "is not a directory"},
      {"a Latin-1 name in a UTF-8 locale", root.file("caf\xe9"),
       "is not text in the character encoding of the locale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = runProgram(KRMDCONV_BIN, {"-o", "2", "-d", c.dir, "-n", "SALES"},
                                     home.path(), {{"LC_ALL", "C.UTF-8"}});
    EXPECT_TRUE(has(run, "-d")) << run.out;
    EXPECT_TRUE(has(run, c.words)) << run.out << run.err;
    EXPECT_FALSE(has(run, "unexpected failure")) << run.err;
    EXPECT_FALSE(has(run, "Error: the engine keeps")) << run.out;
  }
  // The engine is not given a directory it would keep as other text.
  const RunResult create = runProgram(QXADM_BIN, {"db", "create", "CAFE", "--dict",
                                                  root.file("caf\xe9")},
                                      home.path(), {{"LC_ALL", "C.UTF-8"}});
  EXPECT_NE(create.exitCode, 0);
  EXPECT_TRUE(has(create, "is not text in the character encoding of the locale")) << create.err;
}

// A dictionary directory this user may read but not write (root may write any, so the programs
// run as nobody, from copies that user can reach): the plan names it on a Place line and says
// the run would fail; the run names the cause and changes nothing.
TEST(TrueCauses, ADirectoryTheUserMayNotWriteIsPredictedByThePlan) {
  const std::optional<qx::test::UserIds> nobody = qx::test::nobody();
  if (!qx::test::isRoot() || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  qx::test::TempDir home, dict;
  qx::test::ForAnotherUser place;
  const std::string qxadm = place.program(QXADM_BIN), krmdconv = place.program(KRMDCONV_BIN);
  const std::string example = place.fixture(std::string(QX_EXAMPLES_DIR) + "/dictionary-gen1.json");
  qx::test::RunOptions options = place.options(*nobody);
  options.home = home.path();
  for (const std::string& d : {home.path(), dict.path()})
    ASSERT_EQ(chown(d.c_str(), nobody->uid, nobody->gid), 0);
  auto run = [&](const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return qx::test::run(args, options);
  };
  ASSERT_EQ(run(qxadm, {"dict", "load", dict.path(), "1", example}).exitCode, 0);
  ASSERT_EQ(run(qxadm, {"db", "create", "LOCKED", "--dict", dict.path()}).exitCode, 0);
  ASSERT_EQ(chmod(dict.path().c_str(), 0555), 0);
  const auto before = snapshot(dict.path());

  const RunResult plan = run(qxadm, {"dict", "plan", dict.path(), "2"});
  EXPECT_EQ(plan.exitCode, 1) << plan.out << plan.err;
  const std::string denied =
      dict.path() + ": permission denied: this user may not create files in it";
  EXPECT_TRUE(has(plan, "Place: " + denied + ".\n")) << plan.out;
  EXPECT_TRUE(has(plan, "Outcome: the conversion would fail: " + denied + "\n")) << plan.out;

  const RunResult r = run(krmdconv, {"-o", "2", "-d", dict.path(), "-n", "LOCKED", "-DDF"});
  EXPECT_TRUE(has(r, dict.path() + ": Permission denied")) << r.out << r.err;
  EXPECT_FALSE(has(r, "access denied")) << r.out << r.err;
  EXPECT_FALSE(said(r, -100)) << r.out;
  EXPECT_EQ(snapshot(dict.path()), before);
  ASSERT_EQ(chmod(dict.path().c_str(), 0700), 0);  // for the folder's removal
}

// Another process holds a write transaction on the engine catalogue: the run says it waits, then
// names the catalogue, the cause and advice that fits it; the dictionary is converted, the
// database not switched.
TEST(TrueCauses, ABusyCatalogueIsNamedWithAdviceThatFits) {
  qx::test::TempDir home;
  qx::test::TempDir dict;
  makeSourceDictionary(dict.path(), home.path(), "BUSY", false);
  int ready[2], release[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
  const std::string catalogue = home.file("engine.db");
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(release[1]);
    sqlite3* db = nullptr;
    char byte = 0;
    const bool held = sqlite3_open(catalogue.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    byte = held ? 1 : 0;
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 1);
  const RunResult run =
      runProgram(KRMDCONV_BIN, {"-o", "2", "-d", dict.path(), "-n", "BUSY"}, home.path());
  close(release[1]);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(has(run, "waiting for the engine catalogue " + catalogue)) << run.err;
  EXPECT_TRUE(has(run, message(-90).substr(0, 40))) << run.out;
  EXPECT_TRUE(has(run, catalogue + ": another process holds it locked")) << run.out;
  EXPECT_TRUE(has(run, message(-91).substr(0, 40))) << run.out;
  EXPECT_FALSE(has(run, "the right -s, -i and -c")) << run.out;
  EXPECT_FALSE(said(run, -300)) << run.out;
}

// More fields than generation 1 can number: 65,536 fields of one file going to generation 1 (in
// the plan and in the run) and loaded into generation 1 by dict load are told by that limit, not
// by a bare status; nothing of the new dictionary is left.
TEST(TrueCauses, TheGenerationOneRowLimitIsNamed) {
  qx::test::TempDir home, dict, input, one;
  std::string doc = R"({"tables": {"X$File": [{"Xf$Id": 100, "Xf$Name": "WIDE"}], "X$Field": [)";
  for (int i = 0; i < 65536; ++i)
    doc += (i ? ",{" : "{") + std::string(R"("Xe$File": 100, "Xe$Name": "C)") +
           std::to_string(i) + "\"}";
  doc += "]}}";
  qx::test::writeFile(input.file("wide.json"), doc);
  RunResult r =
      runProgram(QXADM_BIN, {"dict", "load", dict.path(), "2", input.file("wide.json")}, home.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = runProgram(QXADM_BIN, {"db", "create", "WIDE", "--dict", dict.path(), "--flags", "0x20"},
                 home.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto before = snapshot(dict.path());
  const std::string kLimit = "a generation-1 table numbers its rows with 16 bits and holds at most 65,535";

  const RunResult plan = runProgram(QXADM_BIN, {"dict", "plan", dict.path(), "1"}, home.path());
  EXPECT_EQ(plan.exitCode, 1) << plan.out << plan.err;
  EXPECT_TRUE(has(plan, "Outcome: the conversion would fail: Error: X$Field: the new table is full"))
      << plan.out;
  EXPECT_TRUE(has(plan, kLimit)) << plan.out;

  const RunResult run =
      runProgram(KRMDCONV_BIN, {"-o", "1", "-d", dict.path(), "-n", "WIDE", "-DDF"}, home.path());
  EXPECT_TRUE(has(run, "Error: X$Field: the new table is full at row ")) << run.out;
  EXPECT_TRUE(has(run, kLimit)) << run.out;
  EXPECT_FALSE(has(run, "status 0x")) << run.out;
  EXPECT_FALSE(said(run, -100)) << run.out;
  EXPECT_EQ(snapshot(dict.path()), before);

  const RunResult load =
      runProgram(QXADM_BIN, {"dict", "load", one.path(), "1", input.file("wide.json")}, home.path());
  EXPECT_NE(load.exitCode, 0);
  EXPECT_TRUE(has(load, "the table is full: every identifier its column can number is taken"))
      << load.err;
  EXPECT_FALSE(has(load, "status 0x")) << load.err;
  EXPECT_TRUE(qx::test::listDir(one.path()).empty());
}

// The plan takes the security the engine keeps for the database on the directory, as the run
// does, not the dictionary's own flag.
TEST(TrueCauses, ThePlanPredictsTheSecurityTheEngineGives) {
  const struct {
    bool secured;
    const char* words;
  } cases[] = {
      {false, "(not secured, as the engine keeps the database)"},
      {true, "(secured, as the engine keeps the database)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    qx::test::TempDir home;
    qx::test::TempDir dict;
    makeSourceDictionary(dict.path(), home.path(), "SEC", c.secured);
    const RunResult plan = runProgram(QXADM_BIN, {"dict", "plan", dict.path(), "2"}, home.path());
    EXPECT_TRUE(has(plan, c.words)) << plan.out << plan.err;
    EXPECT_TRUE(has(plan, std::string("Database: SEC uses generation 1, ") +
                              (c.secured ? "secured" : "not secured")))
        << plan.out;
  }
}

}  // namespace
}  // namespace reliability
