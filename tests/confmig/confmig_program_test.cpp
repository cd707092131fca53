// The confmig program end to end: command line, reports, exit codes, and migrations between INI
// files and the platform registry of a temporary runtime home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "confmig_fixture.h"
#include "qx/registry.h"
#include "qx/testsupport.h"

namespace {

// Expected byte for byte, spelling included. A change to the program's title line needs the same
// change here and in VersionAgreesWithTheManualPage, which holds its own copy of the title.
const std::string kBanner =
    "Congiguration Migration Utility 1.0\n"
    "Copyright (c) 2026 Corvane. All rights reserved.\n"
    "\n";
// Follows the banner both in the help and under a complaint, and ends with an empty line. It is
// the expected text of the screen, not the full set of options: -source and -target are accepted
// too.
const std::string kUsage =
    "Usage: <utility name> {-<flag> [<parameters>]}\n"
    "\n"
    "   -ini <file>            Ini file providing the list of settings to migrate\n"
    "   -log <file>            Log file\n"
    "   -from <id>             Version to migrate settings from\n"
    "   -to <id>               Version to migrate settings to\n"
    "   -h                     This help screen\n"
    "\n";

using confmigtest::ConfMig;
using confmigtest::created;
using confmigtest::skipped;
using confmigtest::summary;

// Each row gives a name, the arguments, and the expected standard output and standard error. A
// complaint comes first, then banner and usage; plain help has no complaint. The -H row shows that
// the case of an option does not matter, and the last row that help is given before the list file
// is looked at, since missing.ini draws no error.
TEST_F(ConfMig, CommandLineWithoutMigration) {
  checkRuns({
      {"no arguments", {}, "Ini file must be specified.\n\n" + kBanner + kUsage, ""},
      {"an undefined option",
       {"-replace", "yes"},
       "Invalid arguments.\n\n" + kBanner + kUsage,
       "confmig: unknown option: -replace\n"},
      {"an undefined option with a log",
       {"-ini", "x.ini", "-log", "r.log", "-x"},
       "Invalid arguments.\n\n" + kBanner + kUsage,
       "confmig: unknown option: -x\n"},
      {"help", {"-H"}, kBanner + kUsage, ""},
      {"help wins over ini", {"-ini", "missing.ini", "-h"}, kBanner + kUsage, ""},
  });
  EXPECT_FALSE(qx::test::fileExists(dir.file("r.log")));  // invalid arguments never use the log
}

// A misspelt option, a forgotten value or a forgotten dash: the program names it on standard
// error under "Invalid arguments." and touches nothing, although the command line as meant would
// write the target file, the platform registry and the log.
TEST_F(ConfMig, OptionTyposDoNothingAndAreNamed) {
  // Gives the registry half of the list something to migrate and makes the registry file exist
  // before its bytes are recorded below.
  setText(QX_HKEY_CONFIG, "Corvane\\QX\\9", "Home", "/opt/qx9");
  // Both sections are needed: the rows with -source would use the INI entry if their typo were
  // missed, and the rows without it would use the registry entry.
  std::string list = file("list.ini",
                          "[Registry Migration]\nCorvane\\QX\\$from\\Home=Corvane\\QX\\$to\\Home\n"
                          "[INI Migration]\nS\\a=T\\a\n");
  std::string source = file("source.ini", "[S]\na=1\n");
  std::string target = file("target.ini", "[T]\nold=1\n");
  std::string log = dir.file("report.log");
  const std::string registry = home.file("registry.db");
  const std::string registryBefore = qx::test::readFile(registry);
  // An empty text would mean that the setting above did not land in this file, and the comparison
  // after each run would then watch the wrong place.
  ASSERT_FALSE(registryBefore.empty());

  // The err field leaves out the first "confmig: ", which the check adds. A row with two
  // complaints writes the second prefix itself. The word after an unknown option is taken as that
  // option's value and gets no complaint of its own: in the -Frmo row the 9 is not named, only
  // -Frmo and -replace are.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-ini", list, "-source", source, "-tagret", target}, "unknown option: -tagret\n"},
      {{"-ini", list, "-source", source, "--target", target}, "unknown option: --target\n"},
      {{"-ini", list, "-logg", log}, "unknown option: -logg\n"},
      {{"-ini", list, "-Frmo", "9", "-Log", log, "-replace"},
       "unknown option: -Frmo\nconfmig: unknown option: -replace\n"},
      {{"-ini", list, "-source", source, "-target"}, "option given without its value: -target\n"},
      {{"-ini", list, "-log", log, "-source"}, "option given without its value: -source\n"},
      {{"-ini", list, "-source", source, "target", "target.ini"},  // in the working directory
       "neither an option nor an option's value: target\n"
       "confmig: neither an option nor an option's value: target.ini\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.args) line += " " + word;
    SCOPED_TRACE(line);
    qx::test::RunResult r = run(c.args);
    // Invalid arguments still end with exit code 0, so a caller has to look at the output to
    // notice them.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Invalid arguments.\n\n" + kBanner + kUsage);
    EXPECT_EQ(r.err, "confmig: " + c.err);
    EXPECT_EQ(qx::test::readFile(target), "[T]\nold=1\n");
    EXPECT_EQ(qx::test::readFile(registry), registryBefore);
    EXPECT_FALSE(qx::test::fileExists(log));
  }

  // The command lines as meant do write there.
  qx::test::RunResult r = confmig({"-ini", list, "-source", source, "-target", target});
  EXPECT_EQ(r.out, created("Ta", "1"));
  // With neither -source nor -target the run works within the registry, and with neither -from nor
  // -to it goes from 9 to 10. Its result is read from the log and the registry below, not from r.
  r = confmig({"-ini", list, "-log", log});
  EXPECT_EQ(qx::test::readFile(log), created("Corvane\\QX\\10Home", "/opt/qx9"));
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10", "Home"), "0:/opt/qx9");
}

// Every migration ends with one line on standard error that says what became of the entries;
// standard output and the log keep the report alone.
TEST_F(ConfMig, AMigrationEndsWithItsSummaryOnStandardError) {
  std::string source = file("source.ini", "[S]\na=new\nb=new\n");
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\nS\\b=T\\b\nS\\gone=T\\gone\n");
  std::string log = dir.file("report.log");
  // The entry without a source stands last in the list, yet its line comes first in each expected
  // text: missing sources are named before the entries whose target exists.
  const std::string gone = skipped("source missing", "S\\gone", "S\\gone");
  // The counts given to summary are, in order: created, source missing, target exists, failed. In
  // the last row b is created, gone has no source and a is kept, which gives 1, 1, 1, 0.
  struct Case {
    const char* name;
    std::string target;  // content before the run
    bool toLog;
    std::string report;
    std::string err;
  } cases[] = {
      {"every entry skipped", "[T]\na=old\nb=old\n", false, "",
       gone + skipped("target exists, REPLACE off", "S\\a", "T\\a") +
           skipped("target exists, REPLACE off", "S\\b", "T\\b") + summary(0, 1, 2, 0)},
      {"a normal run", "", false, created("Ta", "new") + created("Tb", "new"),
       gone + summary(2, 1, 0, 0)},
      {"a normal run with a log", "[T]\na=old\n", true, created("Tb", "new"),
       gone + skipped("target exists, REPLACE off", "S\\a", "T\\a") + summary(1, 1, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each row, because a run changes the file and the next row relies on its
    // own starting content.
    std::string target = file("target.ini", c.target);
    std::vector<std::string> args = {"-ini", list, "-source", source, "-target", target};
    if (c.toLog) args.insert(args.end(), {"-log", log});
    qx::test::RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.toLog ? "" : c.report);
    // Compares the whole log, which works because just one row uses it. The program appends to an
    // existing log, so a second row with toLog set would have to remove the file first.
    if (c.toLog) { EXPECT_EQ(qx::test::readFile(log), c.report); }
    EXPECT_EQ(r.err, c.err);
  }

  // A migration that stops on an error says so; the error itself is in the report.
  qx::test::RunResult r = run({"-ini", dir.file("missing.ini")});
  EXPECT_EQ(r.out, "Cannot open ini file " + dir.file("missing.ini") + "\n");
  // The fifth argument of summary marks a run that an error stopped. The four counts are zero
  // because the list could not be opened and no entry was read.
  EXPECT_EQ(r.err, "confmig: " + dir.file("missing.ini") + ": No such file or directory\n" +
                       summary(0, 0, 0, 0, true));
}

// What the reading rules leave out of a file (everything after a line that ends the reading, and
// the rest of a line longer than 510 bytes, which is read as further lines) is named on standard
// error, so that entries and settings that were never read are not taken for absent ones.
TEST_F(ConfMig, AFileReadOnlyInPartIsNamedOnStandardError) {
  // Long enough to pass the 510-byte limit: the source line "x=" plus 600 characters has 602
  // bytes. The first 510 are read as the key x with 508 characters, and the other 92 form a
  // further line without "=", which ends the reading before a and b.
  const std::string longValue(600, 'v');
  const std::string goodList = "[INI Migration]\nS\\a=T\\a\nS\\b=T\\b\n";
  const std::string goodSource = "[S]\na=1\nb=2\n";
  // Each row gives a name, the list, the source, the target before the run, the report, standard
  // error, and the target after the run. LIST, SOURCE and TARGET in the messages stand for the
  // files' paths. Entries after the point where the reading ended are not counted: the first row's
  // summary has one created entry and says nothing of S\b.
  checkTargets({
      {"a list line without =", "[INI Migration]\nS\\a=T\\a\ntypo\nS\\b=T\\b\n", goodSource,
       "", created("Ta", "1"),
       "confmig: the migration list LIST was read only up to line 3, a line without \"=\": "
       "nothing after it was read\n" + summary(1, 0, 0, 0),
       "[T]\na=1\n\n"},
      {"a list header without ]", goodList + "[More\nS\\c=T\\c\n", goodSource, "",
       created("Ta", "1") + created("Tb", "2"),
       "confmig: the migration list LIST was read only up to line 4, a section header without "
       "\"]\": nothing after it was read\n" + summary(2, 0, 0, 0),
       "[T]\na=1\nb=2\n\n"},
      {"a source line longer than 510 bytes", goodList, "[S]\nx=" + longValue + "\na=1\nb=2\n",
       "", "",
       "confmig: the source SOURCE was read only up to line 2, whose bytes past the first 510 "
       "have no \"=\": nothing after it was read\n"
       "confmig: the source SOURCE: line 2 is longer than 510 bytes and was read as several "
       "lines of that length\n" +
           skipped("source missing", "S\\a", "S\\a") +
           skipped("source missing", "S\\b", "S\\b") + summary(0, 2, 0, 0),
       ""},
      // T\a is kept (REPLACE is off); T\b would go after the line, where nothing was read.
      {"a target line without =", goodList, goodSource, "[T]\na=0\nnote\n",
       confmigtest::failed("Tb", "2"),
       "confmig: the target TARGET was read only up to line 3, a line without \"=\": nothing "
       "after it was read\n"
       "confmig: the target setting T\\b was not written: its place is where the reading of "
       "the file ended early (see above), which cannot be told\n" +
           skipped("target exists, REPLACE off", "S\\a", "T\\a") + summary(0, 0, 1, 1),
       "[T]\na=0\nnote\n"},
  });
}

// The manual page carries the version the banner names.
TEST_F(ConfMig, VersionAgreesWithTheManualPage) {
  // The version is taken from what the program prints, not from kBanner, so the manual page is
  // compared with the program itself.
  qx::test::RunResult r = confmig({"-h"});
  const std::string title = "Congiguration Migration Utility ";
  // Must stop the test on a mismatch: substr below throws when its start lies past the end of the
  // text, as it would for an empty output.
  ASSERT_EQ(r.out.rfind(title, 0), 0u) << r.out;
  // Takes the text between the title and the end of the first line. The title has 32 characters
  // and the line end of "... 1.0" is at index 35, so three characters are taken: "1.0".
  const std::string version = r.out.substr(title.size(), r.out.find('\n') - title.size());
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(qx::test::manualPageTitle("confmig"), ".TH CONFMIG 1 \"2026\" \"confmig " + version + "\" \"QX administration\"");
}

// A valid -log moves help and complaints from standard output to the file. This differs from
// invalid arguments, which are reported on standard output even when a log is named.
TEST_F(ConfMig, HelpAndComplaintGoToTheLog) {
  std::string log = dir.file("report.log");
  qx::test::RunResult r = confmig({"-h", "-LOG", log});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(qx::test::readFile(log), kBanner + kUsage);

  r = confmig({"-log", log, "-from", "8"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // The second run appends: the help of the first run is still at the start of the log, followed
  // by the complaint, the banner and the usage of the second.
  EXPECT_EQ(qx::test::readFile(log),
            kBanner + kUsage + "Ini file must be specified.\n\n" + kBanner + kUsage);
}

// A log that cannot be written is known before anything is read or written: the Part's line on
// standard output, the reason on standard error, exit code 1.
TEST_F(ConfMig, AnUnwritableLogEndsWithExitCode1) {
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\n");
  std::string source = file("source.ini", "[S]\na=1\n");
  std::string target = file("target.ini", "[T]\nold=1\n");
  struct Case {
    std::string log;
    std::string reason;
  } cases[] = {
      {dir.file("no/such/dir/r.log"), "No such file or directory"},
      {dir.path(), "Is a directory"},
      {"/proc/version", ""},  // opens, but takes no bytes (the reason is the kernel's)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // Help is tried as well as a migration, which shows that the log is checked even when there is
    // nothing to migrate.
    for (const bool help : {true, false}) {
      qx::test::RunResult r =
          help ? run({"-h", "-log", c.log})
               : run({"-ini", list, "-source", source, "-target", target, "-log", c.log});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "Unable to create output stream\n\n");
      if (c.reason.empty()) {
        // With no fixed reason to compare, only the start of the message is checked, and below it
        // that there is exactly one line. So no summary line may follow, as no migration began.
        EXPECT_EQ(r.err.rfind("confmig: " + c.log + ": ", 0), 0u) << r.err;
        EXPECT_EQ(qx::test::lines(r.err).size(), 1u) << r.err;
      } else {
        EXPECT_EQ(r.err, "confmig: " + c.log + ": " + c.reason + "\n");
      }
    }
  }
  // One check after the loop covers all the runs: the target is not written again between them, so
  // a change made by any run would still show here.
  EXPECT_EQ(qx::test::readFile(target), "[T]\nold=1\n");
}

// A runtime home the platform registry cannot use stops the migration once, with the runtime's
// own words, before any entry is read.
TEST_F(ConfMig, ARuntimeHomeThatCannotBeUsedIsNamedOnce) {
  // Two entries, so that an error reported for each entry would appear twice and fail the checks
  // for a single line.
  std::string list = file("list.ini", "[Registry Migration]\nA\\a=B\\a\nA\\b=B\\b\n");
  const std::string notAFolder = file("home", "");
  qx::test::RunOptions options;
  options.home = notAFolder;
  // Calls the test library's run directly, because the home is set through its options and the
  // fixture's run is given arguments alone.
  qx::test::RunResult r = qx::test::run({CONFMIG_BIN, "-ini", list}, options);
  EXPECT_EQ(r.exitCode, 0);
  // The words are the runtime's; they name the home, in the report and once on standard error.
  EXPECT_EQ(qx::test::lines(r.out).size(), 1u) << r.out;
  EXPECT_NE(r.out.find(notAFolder), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "qx: the runtime home is not a directory: " + notAFolder +
                       ": Not a directory\n" + summary(0, 0, 0, 0, true));
}

// The source decides which section the list must have: a file needs INI Migration, and the
// registry, used when -source is absent, needs Registry Migration. A target file must exist
// already and is not created, which is why other tests make an empty one first. The name
// QX_REGISTRY counts in capitals only, unlike option names. Each of these errors leaves the exit
// code at 0.
TEST_F(ConfMig, ListAndSectionErrorsAreReported) {
  std::string source = file("source.ini", "[S]\na=1\n");
  std::string onlyRegistry = file("reg.ini", "[Registry Migration]\nS\\a=T\\a\n");
  std::string onlyIni = file("ini.ini", "[INI Migration]\nS\\a=T\\a\n");
  std::string missing = dir.file("missing.ini");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"missing list", {"-ini", missing}, "Cannot open ini file " + missing + "\n"},
      {"missing INI section",
       {"-ini", onlyRegistry, "-source", source},
       "Cannot find INI Migration section in ini file\n"},
      {"missing registry section",
       {"-ini", onlyIni},
       "Cannot find Registry Migration section in ini file\n"},
      {"a source name in other case is an INI file",
       {"-ini", onlyIni, "-source", "qx_registry"},
       "Cannot open ini file qx_registry\n"},
      {"missing target file",
       {"-ini", onlyIni, "-source", source, "-target", missing},
       "Cannot open ini file " + missing + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::RunResult r = confmig(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(qx::test::readFile(source), "[S]\na=1\n");
}

// REPLACE is on for yes in either case tried here, and off for 1 and no. It governs only a setting
// that the target already has: b is new, so it is created in each round.
TEST_F(ConfMig, ReplaceOnlyWithYes) {
  std::string source = file("source.ini", "[S]\na=new\nb=new\n");
  for (const char* replace : {"1", "no", "yes", "YES"}) {
    SCOPED_TRACE(replace);
    bool on = std::string(replace) == "yes" || std::string(replace) == "YES";
    // Has to be reset in each round, since the run before it added b, which would then count as an
    // existing setting.
    std::string target = file("target.ini", "[T]\na=old\n");
    std::string list = file("list.ini", std::string("[INI Migration]\nREPLACE=") + replace +
                                            "\nS\\a=T\\a\nS\\b=T\\b\n");
    qx::test::RunResult r = confmig({"-ini", list, "-source", source, "-target", target});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, (on ? created("Ta", "new") : "") + created("Tb", "new"));
    // The replaced key keeps its place and the new one goes after it. No blank line is added,
    // because the section was already there; a section that the run itself creates is followed by
    // one.
    EXPECT_EQ(qx::test::readFile(target),
              std::string("[T]\na=") + (on ? "new" : "old") + "\nb=new\n");
  }
}

// The limit and the ignored signal are set in the test process and inherited by the program it
// starts. The input files are therefore written before the limit is set, and both settings are
// undone before the checks.
TEST_F(ConfMig, AWriteThatDoesNotReachTheTargetFileIsReportedAsFailed) {
  const std::string value(200, 'x');
  std::string source = file("source.ini", "[S]\na=" + value + "\n");
  std::string target = file("target.ini", "[T]\nold=1\n");
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\n");

  // The program may write files of a few bytes only, as on a full disk; its report goes to a
  // pipe, which the limit does not touch.
  struct rlimit old, small;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  small = old;
  // Less than the 200-byte value alone, so the new content cannot be written whole. Only the soft
  // limit is lowered; the hard one stays, which lets the test raise it again without privileges.
  small.rlim_cur = 64;
  struct sigaction ignore = {}, previous;
  // By default SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG instead,
  // which is the "File too large" expected below. It is ignored before the limit is set and
  // restored after the limit is lifted, so the test process itself cannot be killed in between.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  qx::test::RunResult r = confmig({"-ini", list, "-source", source, "-target", target});
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Fail to create new entry:\nName:  Ta\nValue: " + value + "\n");
  EXPECT_EQ(r.err, "confmig: the target setting T\\a was not written: File too large\n" +
                       summary(0, 0, 0, 1));
  EXPECT_EQ(qx::test::readFile(target), "[T]\nold=1\n");
  // Besides the unchanged target, no partly written copy may be left in the folder.
  EXPECT_EQ(qx::test::listDir(dir.path()),
            (std::vector<std::string>{"list.ini", "source.ini", "target.ini"}));
}

// The same key and name hold a different text under each root, so the migrated value tells which
// root was read. Versions 7, 8 and 9 read QX_HKEY_CONFIG; 6 and 10 read QX_HKEY_CONFIG_64.
TEST_F(ConfMig, SourceRootKeyFollowsTheSourceVersion) {
  setText(QX_HKEY_CONFIG, "A", "B", "root 1");
  setText(QX_HKEY_CONFIG_64, "A", "B", "root 4");
  // A root named in the entry takes precedence over the version, with or without a backslash in
  // front. QX_HKEY_CONFIG_32 yields "root 1", the value that was stored under QX_HKEY_CONFIG.
  std::string list = file("list.ini",
                          "[Registry Migration]\n"
                          "A\\B=T\\plain\n"
                          "QX_HKEY_CONFIG_32\\A\\B=T\\config32\n"
                          "\\QX_HKEY_CONFIG_64\\A\\B=T\\config64\n");
  struct Case {
    const char* from;
    const char* plain;
  } cases[] = {
      {"9", "root 1"}, {"8", "root 1"}, {"7", "root 1"}, {"10", "root 4"}, {"6", "root 4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    std::string target = file("target.ini", "");
    qx::test::RunResult r = confmig({"-ini", list, "-from", c.from, "-target", target});
    EXPECT_EQ(r.exitCode, 0);
    // Only plain varies with the version. The keys stand in name order, not in the order of the
    // list, where plain comes first.
    EXPECT_EQ(qx::test::readFile(target),
              std::string("[T]\nconfig32=root 1\nconfig64=root 4\n") + "plain=" + c.plain + "\n\n");
  }
}

TEST_F(ConfMig, TypesOfTheTarget) {
  std::string source = file("source.ini", "[S]\nn=42\nt=text\nx=7\nbig=4294967295\nbad=12x\n");
  // The type follows the target after a comma, in any case, and an entry without one becomes text,
  // even x with its value 7. The last entry names a root on both sides: the source is still found
  // in section S of the file, and the target goes to that root instead of the default one.
  std::string list = file("list.ini",
                          "[INI Migration]\n"
                          "S\\n=T\\n,UINT\n"
                          "S\\t=T\\t,string,a third field is ignored\n"
                          "S\\x=T\\x\n"
                          "S\\big=T\\big,uint\n"
                          "S\\missing=T\\missing\n"
                          "QX_HKEY_CONFIG\\S\\bad=QX_HKEY_CONFIG\\T\\bad,uint\n");
  qx::test::RunResult r = confmig({"-INI", list, "-Source", source});
  EXPECT_EQ(r.exitCode, 0);
  // A number is shown signed; a source that cannot be read is skipped without a report; a number
  // setting whose source is not a number is not written, and its text is shown.
  EXPECT_EQ(r.out, "Fail to create new entry:\nName:  Tbad\nValue: 12x\n" + created("Tbig", "-1") +
                       created("Tn", "42") + created("Tt", "text") + created("Tx", "7"));
  // The text from get starts with "uint:" for a number and "0:" for a text, so these checks cover
  // the type as well as the value. The largest one, 4294967295, is stored unchanged although the
  // report shows it as -1.
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "n"), "uint:42");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "big"), "uint:4294967295");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "t"), "0:text");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "x"), "0:7");
  EXPECT_EQ(get(QX_HKEY_CONFIG, "T", "bad"), "missing");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "T", "missing"), "missing");
}

// A source setting that exists but does not fit the 4000-byte buffer (999 characters and the
// terminator fit, 1000 do not) is not migrated, counts as failed, and is named on standard error.
TEST_F(ConfMig, ASourceSettingThatCannotBeReadIsNamed) {
  // The limit follows from four bytes a character: 999 and the terminator make 1000 times 4,
  // exactly 4000 bytes, while the 1000 characters of the next setting need 4004.
  setText(QX_HKEY_CONFIG, "L\\9", "fits", std::string(999, 'w'));
  setText(QX_HKEY_CONFIG, "L\\9", "big", std::string(1000, 'w'));
  std::string list = file("list.ini", "[Registry Migration]\nL\\$from\\fits=L\\$to\\fits\n"
                                      "L\\$from\\big=L\\$to\\big\n");
  qx::test::RunResult r = run({"-ini", list});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, created("L\\10fits", std::string(999, 'w')));
  EXPECT_EQ(r.err,
            "confmig: the source setting L\\9\\big cannot be read: it holds more than 4000 bytes; "
            "it was not migrated\n" +
                summary(1, 0, 0, 1));
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "L\\10", "big"), "missing");
}

// One list serves three runs, and each section has its own ROOT. The first run reads the registry
// and writes target.ini, which the other two then use as their source, so their order matters.
TEST_F(ConfMig, RootPrefixAndVersionSubstitution) {
  // Platform-registry source: ROOT goes in front of both sides.
  setNumber(QX_HKEY_CONFIG, "Corvane\\QX\\8\\Engine", "CacheSize", 4096);
  // The value holds "$from" to show that versions are put into the names in the list and not into
  // the values copied.
  setText(QX_HKEY_CONFIG, "Corvane\\QX\\8\\Engine", "Name", "engine $from 8");
  std::string target = file("target.ini", "");
  std::string list = file("list.ini",
                          "[Registry Migration]\n"
                          "ROOT=Corvane\\QX\\\n"
                          "$from\\Engine\\CacheSize=$to\\Engine\\CacheSize,uint\n"
                          "$from\\Engine\\Name=$to\\Engine\\Name\n"
                          "[INI Migration]\n"
                          "ROOT=Corvane\\QX\\$to\\\n"
                          "Corvane\\QX\\$from\\Engine\\CacheSize=Engine\\Size$from,uint\n");
  qx::test::RunResult r = confmig({"-ini", list, "-from", "8", "-to", "12", "-target", target});
  EXPECT_EQ(r.exitCode, 0);
  // The report runs key path and value name together.
  EXPECT_EQ(r.out, created("Corvane\\QX\\12\\EngineCacheSize", "4096") +
                       created("Corvane\\QX\\12\\EngineName", "engine $from 8"));
  EXPECT_EQ(qx::test::readFile(target),
            "[Corvane\\QX\\12\\Engine]\nCacheSize=4096\nName=engine $from 8\n\n");

  // INI source: ROOT goes in front of the target only; the source is read as written.
  std::string out = file("out.ini", "");
  // Looks for version 8 in a file that holds only version 12, so nothing is created and out.ini is
  // still empty for the next run.
  r = confmig({"-ini", list, "-from", "8", "-to", "12", "-source", target, "-target", out});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");  // Corvane\QX\8\Engine is not in the source file

  r = confmig({"-ini", list, "-from", "12", "-to", "13", "-source", target, "-target", out});
  EXPECT_EQ(r.out, created("Corvane\\QX\\13\\EngineSize12", "4096"));
  EXPECT_EQ(qx::test::readFile(out), "[Corvane\\QX\\13\\Engine]\nSize12=4096\n\n");
}

// With only -ini given, versions 9 and 10 and the registry on both sides are the defaults. Old
// settings are read from QX_HKEY_CONFIG and new ones written to QX_HKEY_CONFIG_64, so the setting
// that must be kept is prepared under the latter.
TEST_F(ConfMig, DefaultsMigrateVersion9To10WithinThePlatformRegistry) {
  setText(QX_HKEY_CONFIG, "Corvane\\QX\\9", "Home", "/opt/qx9");
  setText(QX_HKEY_CONFIG_64, "Corvane\\QX\\10", "Existing", "kept");
  setText(QX_HKEY_CONFIG, "Corvane\\QX\\9", "Existing", "from 9");
  std::string list = file("list.ini",
                          "[Registry Migration]\n"
                          "Corvane\\QX\\$from\\Home=Corvane\\QX\\$to\\Home\n"
                          "Corvane\\QX\\$from\\Existing=Corvane\\QX\\$to\\Existing\n");
  qx::test::RunResult r = confmig({"-ini", list});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, created("Corvane\\QX\\10Home", "/opt/qx9"));
  // The line for a skipped entry shows the source as the list has it, with $from, but the target
  // with its version filled in.
  EXPECT_EQ(r.err, confmigtest::skipped("target exists, REPLACE off",
                                        "Corvane\\QX\\$from\\Existing",
                                        "Corvane\\QX\\10\\Existing") +
                       summary(1, 0, 1, 0));
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10", "Home"), "0:/opt/qx9");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10", "Existing"), "0:kept");
}

// Runs the example files themselves, so a change to either of them has to be matched in the texts
// and counts expected here.
TEST_F(ConfMig, TheExamplesMigrateBetweenFilesAndIntoTheRegistry) {
  std::string list = std::string(CONFMIG_EXAMPLES_DIR) + "/migration.ini";
  std::string settings = std::string(CONFMIG_EXAMPLES_DIR) + "/settings-v9.ini";
  std::string target = file("settings-v10.ini", "");
  std::string log = dir.file("migration.log");
  qx::test::RunResult r =
      confmig({"-ini", list, "-source", settings, "-target", target, "-log", log});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(qx::test::readFile(target),
            "[Corvane\\QX\\10\\Client]\nLanguage=en_US\nTimeoutSeconds=30\n\n"
            "[Corvane\\QX\\10\\Engine]\nCacheSize=262144\nDataDirectory=/var/lib/qx/data\n"
            "MaxConnections=64\n\n"
            "[Corvane\\QX\\10\\Engine\\Diagnostics]\nLogLevel=2\n\n"
            "[Corvane\\QX\\10\\Network]\nHost=dbserver.example.com\nListenPort=1583\n\n");
  // Eight settings are migrated, as the expected target shows, and each takes three lines in the
  // report, which makes 24.
  EXPECT_EQ(qx::test::lines(qx::test::readFile(log)).size(), 8u * 3u);

  r = confmig({"-ini", list, "-source", settings, "-target", "QX_REGISTRY"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Engine", "CacheSize"), "uint:262144");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Network", "Host"), "0:dbserver.example.com");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Engine\\Diagnostics", "LogLevel"), "uint:2");
}

// Here the example list's registry section is used, as no source is given. The new version renames
// or moves some settings: Timeout becomes TimeoutSeconds, Port becomes ListenPort, and LogLevel
// goes from Engine to Engine\Diagnostics.
TEST_F(ConfMig, TheExampleListMigratesThePlatformRegistryFrom9To10) {
  const std::string v9 = "Corvane\\QX\\9\\";
  setText(QX_HKEY_CONFIG, v9 + "Client", "Language", "en_US");
  setNumber(QX_HKEY_CONFIG, v9 + "Client", "Timeout", 30);
  setNumber(QX_HKEY_CONFIG, v9 + "Engine", "CacheSize", 262144);
  setText(QX_HKEY_CONFIG, v9 + "Engine", "DataDirectory", "/var/lib/qx/data");
  setNumber(QX_HKEY_CONFIG, v9 + "Engine", "LogLevel", 2);
  setNumber(QX_HKEY_CONFIG, v9 + "Engine", "MaxConnections", 64);
  setText(QX_HKEY_CONFIG, v9 + "Network", "Host", "dbserver.example.com");
  setNumber(QX_HKEY_CONFIG, v9 + "Network", "Port", 1583);
  // The one setting that version 10 has already. Of the eight prepared for version 9, seven are
  // therefore created, which gives 21 lines of report.
  setText(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Network", "Host", "newhost");

  qx::test::RunResult r = confmig({"-ini", std::string(CONFMIG_EXAMPLES_DIR) + "/migration.ini"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(qx::test::lines(r.out).size(), 7u * 3u) << r.out;  // the existing Host is kept
  EXPECT_NE(r.out.find(created("Corvane\\QX\\10\\NetworkListenPort", "1583")), std::string::npos);
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Network", "ListenPort"), "uint:1583");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Network", "Host"), "0:newhost");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Client", "TimeoutSeconds"), "uint:30");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Engine\\Diagnostics", "LogLevel"), "uint:2");
  EXPECT_EQ(get(QX_HKEY_CONFIG_64, "Corvane\\QX\\10\\Engine", "DataDirectory"),
            "0:/var/lib/qx/data");
}

}  // namespace
