// Table files that are there but do not open, whole-program: a symbolic link that leads to no
// file and a file the user may not read are named with their reason by dict check, dict dump,
// the plan and the conversion, and each fails; none calls them missing. A dictionary directory
// works at the longest path dictionaries are built in and is refused up front beyond it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

// Makes VIEW.DDF of the example dictionary a file that does not open (`damage`), then runs dict
// check, dict dump, the plan and the conversion on it as `user` (none: this process's user):
// each names the table with `reason` and fails, and the conversion changes nothing.
void everyUseNamesIt(const std::optional<qx::test::UserIds>& user,
                     void (*damage)(const std::string& view, const std::string& dir),
                     const std::string& reason) {
  qx::test::TempDir home, dict;
  // Another user runs copies of the programs and the fixture it can reach, wherever the trees lie.
  qx::test::ForAnotherUser place;
  std::string qxadm = QXADM_BIN, krmdconv = KRMDCONV_BIN;
  std::string example = std::string(QX_EXAMPLES_DIR) + "/dictionary-gen1.json";
  qx::test::RunOptions options;
  if (user) {
    qxadm = place.program(qxadm);
    krmdconv = place.program(krmdconv);
    example = place.fixture(example);
    options = place.options(*user);
    for (const std::string& d : {home.path(), dict.path()})
      ASSERT_EQ(chown(d.c_str(), user->uid, user->gid), 0);
  }
  options.home = home.path();
  options.timeoutSeconds = 300;
  auto run = [&](const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return qx::test::run(args, options);
  };
  ASSERT_EQ(run(qxadm, {"dict", "load", dict.path(), "1", example}).exitCode, 0);
  ASSERT_EQ(run(qxadm, {"db", "create", "SALES", "--dict", dict.path()}).exitCode, 0);
  damage(dict.file("VIEW.DDF"), dict.path());

  RunResult check = run(qxadm, {"dict", "check", dict.path(), "1"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("X$View (VIEW.DDF): " + reason + "\n"), std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.find("missing"), std::string::npos) << check.out;

  RunResult dump = run(qxadm, {"dict", "dump", dict.path(), "1"});
  EXPECT_EQ(dump.exitCode, 1);
  EXPECT_EQ(dump.out, "");
  EXPECT_NE(dump.err.find("X$View (VIEW.DDF): " + reason), std::string::npos) << dump.err;

  const std::string unreadable =
      "Error: X$View: the source file VIEW.DDF cannot be opened: " + reason + ".";
  RunResult plan = run(qxadm, {"dict", "plan", dict.path(), "2"});
  EXPECT_EQ(plan.exitCode, 1);
  EXPECT_NE(plan.out.find("Outcome: the conversion would fail: " + unreadable), std::string::npos)
      << plan.out;

  const auto before = snapshot(dict.path());
  RunResult r = run(krmdconv, {"-o", "2", "-d", dict.path(), "-n", "SALES", "-DDF"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(unreadable + "\n" + message(-9)), std::string::npos) << r.out;
  EXPECT_FALSE(said(r, -100)) << r.out;
  EXPECT_EQ(snapshot(dict.path()), before);  // nothing of the target, nothing changed
  EXPECT_TRUE(buildDirs(dict.path()).empty());
}

TEST(UnopenableTable, ALinkThatLeadsNowhereIsNamedNeverMissing) {
  everyUseNamesIt(
      std::nullopt,
      [](const std::string& view, const std::string& dir) {
        ASSERT_EQ(unlink(view.c_str()), 0);
        ASSERT_EQ(symlink((dir + "/gone/VIEW.DDF").c_str(), view.c_str()), 0);
      },
      "a symbolic link that leads to no file (0x80070781)");
}

// Root reads any file: the programs run as nobody, who owns the dictionary, its directory and
// the runtime home; the view table is root's, mode 0600.
TEST(UnopenableTable, AFileTheUserMayNotReadIsNamedNeverMissing) {
  const std::optional<qx::test::UserIds> nobody = qx::test::nobody();
  if (!qx::test::isRoot() || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  everyUseNamesIt(
      nobody,
      [](const std::string& view, const std::string&) {
        ASSERT_EQ(chown(view.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(view.c_str(), 0600), 0);
      },
      "permission denied (0x80070005)");
}

// A directory whose path is `length` bytes long, made of nested directories under `base` (a
// directory that exists); "" when it cannot be made.
std::string nestedDirectory(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    // Names of at most 200 bytes, none left of a length the next "/" and a name cannot fill.
    const size_t left = length - path.size() - 1;
    const size_t name = left <= 200 ? left : (left - 200 >= 2 ? 200 : 100);
    if (name == 0) return {};
    path += "/" + std::string(name, 'd');
    if (mkdir(path.c_str(), 0700) != 0) return {};
  }
  return path;
}

// The longest directory path dictionaries are built in (4,060 bytes, far beyond what SQLite takes
// as a path) loads, checks, dumps, plans and converts; one byte longer is refused up front by
// each, naming the limit, and nothing is written there.
TEST(LongDictionaryPath, WorksUpToTheLimitAndIsRefusedBeyondIt) {
  constexpr size_t kLimit = 4060;
  qx::test::TempDir home, base;
  const std::string longest = nestedDirectory(base.path(), kLimit);
  ASSERT_EQ(longest.size(), kLimit);
  makeSourceDictionary(longest, home.path(), "LONG", false);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dict", "check", longest, "1"},
        std::vector<std::string>{"dict", "dump", longest, "1"},
        std::vector<std::string>{"dict", "plan", longest, "2"}}) {
    RunResult r = runProgram(QXADM_BIN, args, home.path());
    EXPECT_EQ(r.exitCode, 0) << args[1] << ": " << r.out << r.err;
  }
  RunResult r = runProgram(KRMDCONV_BIN, {"-o", "2", "-d", longest, "-n", "LONG", "-DDF"},
                           home.path());
  EXPECT_TRUE(said(r, -100)) << r.out << r.err;
  EXPECT_EQ(only(snapshot(longest), kGeneration2Files).size(), 13u);
  EXPECT_EQ(runProgram(QXADM_BIN, {"dict", "check", longest, "2"}, home.path()).exitCode, 0);

  qx::test::TempDir otherBase;
  const std::string tooLong = nestedDirectory(otherBase.path(), kLimit + 1);
  ASSERT_EQ(tooLong.size(), kLimit + 1);
  const std::string words = "the path of the dictionary directory is 4061 bytes long; dictionaries "
                            "are read and built in directories whose path has at most 4060 bytes";
  const std::string json = std::string(QX_EXAMPLES_DIR) + "/dictionary-gen1.json";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dict", "load", tooLong, "1", json},
        std::vector<std::string>{"dict", "check", tooLong, "1"},
        std::vector<std::string>{"dict", "dump", tooLong, "1"},
        std::vector<std::string>{"dict", "plan", tooLong, "2"}}) {
    RunResult refused = runProgram(QXADM_BIN, args, home.path());
    EXPECT_NE(refused.exitCode, 0) << args[1];
    EXPECT_EQ(refused.err, "qxadm: " + words + "\n") << args[1];
  }
  ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "LONGER", "--dict", tooLong}, home.path())
                .exitCode,
            0);
  // krmdconv refuses it in every mode, before it asks the engine anything.
  for (const char* mode : {"-DDF", "-V"}) {
    r = runProgram(KRMDCONV_BIN, {"-o", "2", "-d", tooLong, "-n", "LONGER", mode}, home.path());
    EXPECT_EQ(r.out, "Error: " + words +
                         ". Nothing was converted; give a shorter path to the directory with -d (a "
                         "symbolic link to it will do).\n")
        << mode;
  }
  EXPECT_TRUE(qx::test::listDir(tooLong).empty());
}

}  // namespace
}  // namespace reliability
