// krmdconv as a program: command line, modes, messages, log file, catalogue and timing report.
// Message texts are taken from the shipped catalogue, so the tests do not depend on wording.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "qx/bundle.h"
#include "qx/dbmgmt.h"
#include "qx/testsupport.h"

namespace {

using qx::test::RunResult;

std::string shipped(int code) {
  static auto bundle = qx::i18n::StringBundle::fromFile(
      qx::String(qx::test::sourcePath("mdconv/KRMDCONVMSG.properties").c_str(), -1, nullptr));
  std::string key = "KRMDCONV_MSG_N" + std::to_string(-code);
  return bundle->getString(qx::String(key.c_str(), -1, nullptr)).toBytes("UTF-8");
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Krmdconv : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, qx::test::RunOptions options = {}) {
    args.insert(args.begin(), KRMDCONV_BIN);
    options.home = m_home.path();
    return qx::test::run(args, options);
  }
  void createDatabase(uint32_t flags = 0x1003) {
    ASSERT_EQ(KrAdmCreateDatabase("demo", m_dict.path().c_str(), 0, flags), 0);
  }
  uint32_t flags() {
    KRDBINFO info;
    EXPECT_EQ(KrAdmGetDatabase("demo", &info), 0);
    return info.flags;
  }
  bool engineUsed() { return qx::test::fileExists(m_home.file("engine.db")); }

  qx::test::ScopedHome m_home;
  qx::test::TempDir m_dict;
  qx::test::TempDir m_work;
};

TEST_F(Krmdconv, UsageWhenARequiredOptionIsMissing) {
  const std::string dir = m_dict.path();
  const std::string o = "krmdconv: option -o (target generation) is missing\n";
  const std::string d = "krmdconv: option -d (dictionary directory) is missing\n";
  const std::string n = "krmdconv: option -n (database name) is missing\n";
  const struct {
    std::vector<std::string> args;
    std::string err;  // what is missing, said on standard error
  } cases[] = {
      {{}, ""},
      {{"-n", "demo", "-d", dir}, o},
      {{"-o", "2", "-n", "demo"}, d},
      {{"-o", "2", "-d", dir}, n},
      {{"-o", "2", "-V", "-n", "demo"}, d},
      {{"-o", "1", "-DDF", "-d", dir}, n},
      {{"-o", "2", "-n", "demo", "-l", m_work.file("log")}, d},  // usage ignores the log file
      {{"-V"}, o + d + n},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.exitCode, 0) << shown;
    EXPECT_TRUE(contains(r.out, "version 11.21")) << shown << r.out;
    EXPECT_TRUE(contains(r.out, "Copyright")) << shown;
    EXPECT_TRUE(contains(r.out, shipped(-16))) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_FALSE(engineUsed()) << shown;
  }
  EXPECT_FALSE(qx::test::fileExists(m_work.file("log")));
}

TEST_F(Krmdconv, TargetGenerationMustBeOneOrTwo) {
  for (const char* target : {"3", "0", "-1"}) {
    RunResult r = run({"-o", target, "-n", "demo", "-d", m_dict.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, shipped(-2) + "\n") << target;
  }
  RunResult r = run({"-o", "x", "-n", "demo", "-d", m_dict.path()});
  EXPECT_EQ(r.out, shipped(-1) + "\n");

  // With a log file the message goes there, and nothing to standard output.
  const std::string log = m_work.file("run.log");
  r = run({"-o", "3", "-n", "demo", "-d", m_dict.path(), "-l", log});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  auto lines = qx::test::lines(qx::test::readFile(log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("[1-9][0-9]?-(JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC)-"
                           "[0-9]{4} (0|[1-9][0-9]?):(0|[1-9][0-9]?):(0|[1-9][0-9]?)\\."
                           "(0|[1-9][0-9]{0,2}) \\| .*")))
      << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].find(" | ") + 3), shipped(-2));
  EXPECT_FALSE(engineUsed());

  // The next run starts the file afresh.
  run({"-o", "0", "-n", "demo", "-d", m_dict.path(), "-l", log});
  EXPECT_EQ(qx::test::lines(qx::test::readFile(log)).size(), 1u);
}

TEST_F(Krmdconv, UnknownDatabaseStopsTheRun) {
  createDatabase();
  RunResult r = run({"-o", "2", "-n", "other", "-d", m_dict.path()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, shipped(-8) + "\n");
  EXPECT_EQ(flags(), 0x1003u);
}

TEST_F(Krmdconv, VersionSwitchNeedsTheTargetDictionary) {
  createDatabase();
  // V, also with DDF and in any letter case: nothing converted, the key tables of the target
  // are missing, the flags stay.
  std::vector<std::vector<std::string>> cases = {
      {"-o", "2", "-V"},
      {"-o", "1", "-V", "-DDF"},
      {"-O", "2", "-v", "-ddf"},
      {"-o", "2", "-V", "-s", "db.example.com"},  // unknown server: the run goes on
  };
  for (auto args : cases) {
    args.insert(args.end(), {"-N", "demo", "-D", m_dict.path()});
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, shipped(-11) + "\n") << args[2];
    EXPECT_EQ(flags(), 0x1003u);
  }
  // With an unknown server the security query never runs, so an unknown database is not noticed.
  RunResult r = run({"-o", "2", "-V", "-n", "nope", "-d", m_dict.path(), "-s", "db.example.com"});
  EXPECT_EQ(r.out, shipped(-11) + "\n");
}

TEST_F(Krmdconv, ConversionFailureIsReportedAndExitsZero) {
  createDatabase();
  qx::test::writeFile(m_dict.file("notes.txt"), "keep");
  for (const char* mode : {"", "-DDF"}) {
    std::vector<std::string> args = {"-o", "2",           "-n", "demo",
                                     "-d", m_dict.path(), "-s", "db.example.com"};
    if (*mode) args.push_back(mode);
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    // Whatever the conversion says, the run never claims success for an empty directory.
    EXPECT_FALSE(contains(r.out, shipped(-100))) << r.out;
    EXPECT_FALSE(contains(r.out, shipped(-300))) << r.out;
  }
  EXPECT_EQ(qx::test::listDir(m_dict.path()), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(flags(), 0x1003u);
}

TEST_F(Krmdconv, TimingReportReadsOneLine) {
  createDatabase();
  std::vector<std::string> args = {"-o", "2", "-V", "-t", "-n", "demo", "-d", m_dict.path()};
  // One line is enough: the program ends although its input stays open.
  qx::test::RunOptions open;
  open.input = "\n";
  open.closeInput = false;
  RunResult r = run(args, open);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  auto lines = qx::test::lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9.e+-]+"))) << lines[0];
  EXPECT_EQ(lines[1], "press return");
  EXPECT_EQ(lines[2], shipped(-11));  // the result message comes after the report

  // End of input counts as a line.
  RunResult eof = run(args);
  EXPECT_EQ(eof.exitCode, 0);
  EXPECT_TRUE(contains(eof.out, "press return\n"));
}

TEST_F(Krmdconv, LogFileInMissingDirectoryFallsBackToStandardOutput) {
  RunResult r =
      run({"-o", "7", "-n", "demo", "-d", m_dict.path(), "-l", m_work.file("no/such/dir/x.log")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, shipped(-2) + "\n");  // bare line, no time stamp
  // The reason, not the path again.
  EXPECT_EQ(r.err, "krmdconv: the log file " + m_work.file("no/such/dir/x.log") +
                       " cannot be opened (no such directory: " + m_work.file("no/such/dir") +
                       "); the messages go to standard output\n");
  EXPECT_FALSE(qx::test::fileExists(m_work.file("no")));
}

// A log file name that is a symbolic link another user planted in a directory others can write
// to (like /tmp, or one its group may write) is not followed: standard error says so, and the
// messages go to standard output.
TEST_F(Krmdconv, ALogFileLinkPlantedByAnotherUserIsNotFollowed) {
  std::optional<qx::test::UserIds> nobody = qx::test::nobody();
  if (!qx::test::isRoot() || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  const std::string victim = m_work.file("victim");
  qx::test::writeFile(victim, "precious\n");
  for (mode_t mode : {01777, 0775}) {
    SCOPED_TRACE(mode);
    const std::string shared = m_work.file("shared" + std::to_string(mode));
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), mode), 0);
    const std::string link = shared + "/krmdconv.log";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), nobody->uid, nobody->gid), 0);

    RunResult r = run({"-o", "7", "-n", "demo", "-d", m_dict.path(), "-l", link});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, shipped(-2) + "\n");
    EXPECT_EQ(r.err, "krmdconv: " + link +
                         ": not followed: a symbolic link owned by another user in a directory "
                         "that others can write to\n");
  }
  EXPECT_EQ(qx::test::readFile(victim), "precious\n");
}

TEST_F(Krmdconv, CatalogueWithoutTextsShowsKeys) {
  std::filesystem::create_directories(m_home.file("bundles"));
  qx::test::writeFile(m_home.file("bundles/KRMDCONVMSG.properties"), "# no messages\n");
  RunResult r = run({"-o", "3", "-n", "demo", "-d", m_dict.path()});
  EXPECT_EQ(r.out, "KRMDCONV_MSG_N2\n");
  r = run({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "KRMDCONV_MSG_N15KRMDCONV_MSG_N16\n");
}

TEST_F(Krmdconv, DamagedBannerIsPrintedAsText) {
  std::filesystem::create_directories(m_home.file("bundles"));
  qx::test::writeFile(m_home.file("bundles/KRMDCONVMSG.properties"),
                      "KRMDCONV_MSG_N15=%s%s%s%n bad banner %d\\n\nKRMDCONV_MSG_N16=usage\n");
  RunResult r = run({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "%s%s%s%n bad banner %d\nusage\n");

  // A long, well-formed banner is printed whole.
  std::string longBanner = "v%d.%d " + std::string(300, 'x') + " %s";
  qx::test::writeFile(m_home.file("bundles/KRMDCONVMSG.properties"),
                      "KRMDCONV_MSG_N15=" + longBanner + "\\n\nKRMDCONV_MSG_N16=usage\n");
  r = run({});
  EXPECT_TRUE(std::regex_match(r.out, std::regex("v11\\.21 x{300} Copyright.*\nusage\n"))) << r.out;
}

TEST_F(Krmdconv, ConnectionPasswordIsNeverShown) {
  ASSERT_EQ(KrAdmAddUser("dba", "Right-Pw"), 0);
  createDatabase();
  const std::string log = m_work.file("run.log");
  for (const char* password : {"Right-Pw", "Wrong-Pw"}) {
    for (const char* mode : {"-V", "-DDF"}) {
      RunResult r = run({"-o", "2", mode, "-n", "demo", "-d", m_dict.path(), "-i", "dba", "-c",
                         password, "-p", password, "-l", log});
      EXPECT_EQ(r.exitCode, 0);
      std::string all = r.out + r.err + qx::test::readFile(log);
      EXPECT_FALSE(contains(all, password)) << all;
    }
  }
}

TEST_F(Krmdconv, UndecodableArgumentEndsWithAnError) {
  RunResult r = run({"-o", "2", "-n", "demo\xff\xfe", "-d", m_dict.path()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(contains(r.err, "krmdconv: ")) << r.err;
}

}  // namespace
