// A typo or a refused login never makes krmdconv do something else than asked, and every run
// ends with a line that says what happened: the engine's answers (login refused, server unknown,
// no credentials) against secured and unsecured databases in each mode, a version switch onto a
// dictionary that is not secured, a directory that is not the database's, option typos and
// options given twice, log files that would overwrite what the run works on, and names that hold
// control characters.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fixture.h"

namespace conv_test {
namespace {

class SafeUse : public ConversionTest {
 protected:
  // An engine user that may switch every database.
  void SetUp() override {
    ASSERT_EQ(KrAdmAddUser("admin", "admin-pw"), 0);
    ASSERT_EQ(KrAdmGrantSwitch("admin", nullptr), 0);
  }

  // The example dictionary in `where`, its security flag as `secured`, registered as `db`.
  void loadExample(const std::string& where, const std::string& db, bool secured) {
    std::string json =
        qx::test::readFile(qx::test::sourcePath("examples/dictionary-gen1.json"));
    const std::string flag = "\"secured\": true";
    const size_t at = json.find(flag);
    ASSERT_NE(at, std::string::npos);
    if (!secured) json.replace(at, flag.size(), "\"secured\": false");
    qx::test::TempDir in;
    qx::test::writeFile(in.file("dict.json"), json);
    RunResult r = qxadm({"dict", "load", where, "1", in.file("dict.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), where.c_str(), secured ? 1 : 0, 0), 0);
  }
  RunResult qxadm(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {qx::test::binary("qxadm")};
    argv.insert(argv.end(), args.begin(), args.end());
    return qx::test::run(argv, {.home = home.path()});
  }
  // The security flag of the generation-2 dictionary in `where`, as qxadm dict dump shows it.
  std::string targetSecured(const std::string& where) {
    RunResult r = qxadm({"dict", "dump", where, "2"});
    if (r.out.find("\"secured\": true") != std::string::npos) return "secured";
    if (r.out.find("\"secured\": false") != std::string::npos) return "not secured";
    return "no dictionary";
  }
};

// Each login the engine refuses, against a secured and an unsecured database: the conversion
// takes the dictionary's own flag (so a secured database gets a secured dictionary), says that the
// engine refused, and says the database was not switched. The right login converts and switches.
TEST_F(SafeUse, RefusedLoginsNeverGuessAndAlwaysSayWhatHappened) {
  const struct {
    const char* name;
    std::vector<std::string> login;
    bool accepted;
  } logins[] = {
      {"wrong password", {"-i", "admin", "-c", "wrong"}, false},
      {"no credentials", {}, false},
      {"unknown server", {"-s", "db.example.com", "-i", "admin", "-c", "admin-pw"}, false},
      {"right login", {"-i", "admin", "-c", "admin-pw"}, true},
  };
  int n = 0;
  for (bool secured : {true, false}) {
    for (const auto& login : logins) {
      for (const char* mode : {"full", "-DDF"}) {
        SCOPED_TRACE(std::string(login.name) + (secured ? ", secured, " : ", unsecured, ") + mode);
        qx::test::TempDir d;
        const std::string db = "SAFE" + std::to_string(++n);
        loadExample(d.path(), db, secured);
        std::vector<std::string> args = {"-o", "2"};
        if (std::string(mode) != "full") args.push_back(mode);
        args.insert(args.end(), login.login.begin(), login.login.end());
        RunResult r = krmdconv(args, d.path(), db);
        EXPECT_EQ(targetSecured(d.path()), secured ? "secured" : "not secured") << r.out;
        EXPECT_EQ(said(r, -100), std::string(mode) == "-DDF") << r.out;
        const bool switched = login.accepted && std::string(mode) == "full";
        EXPECT_EQ(said(r, -300), switched) << r.out;
        EXPECT_EQ(flags(db), switched ? 0x20u : 0u);
        EXPECT_EQ(r.out.find(message(-48).substr(0, 40)) != std::string::npos, !login.accepted)
            << r.out;
        if (!login.accepted && std::string(mode) == "full") {
          EXPECT_NE(r.out.find("The database was not switched: the engine"), std::string::npos)
              << r.out;
        }
        EXPECT_FALSE(r.out.empty());
      }
    }
  }
}

// A dictionary converted without the database's security (by an earlier version, say) is never
// switched to for a secured database; the recovery is to remove it and convert again.
TEST_F(SafeUse, ASecuredDatabaseIsNeverSwitchedToAnUnsecuredDictionary) {
  qx::test::TempDir d;
  loadExample(d.path(), "SALES", false);
  ASSERT_EQ(KrAdmDropDatabase("SALES"), 0);
  ASSERT_EQ(KrAdmCreateDatabase("SALES", d.path().c_str(), 1, 0), 0);
  ASSERT_TRUE(said(krmdconv({"-o", "2", "-DDF", "-c", "wrong"}, d.path()), -100));
  ASSERT_EQ(targetSecured(d.path()), "not secured");
  RunResult r = krmdconv({"-o", "2", "-V", "-i", "admin", "-c", "admin-pw"}, d.path());
  EXPECT_TRUE(said(r, -51)) << r.out;
  EXPECT_FALSE(said(r, -200));
  EXPECT_EQ(flags(), 0u);
}

// -d that is not the directory the engine has for the database: a run that would switch is
// refused, nothing converted or switched; -DDF converts the copy and says it cannot be switched to.
TEST_F(SafeUse, ADirectoryThatIsNotTheDatabasesIsConvertedOnlyWithoutASwitch) {
  qx::test::TempDir mine, other;
  loadExample(mine.path(), "SALES7", true);
  loadExample(other.path(), "OTHER", true);
  for (const char* mode : {"-V", "full", "-DDF"}) {
    SCOPED_TRACE(mode);
    const bool copy = std::string(mode) == "-DDF";
    std::vector<std::string> args = {"-o", "2", "-i", "admin", "-c", "admin-pw"};
    if (std::string(mode) != "full") args.push_back(mode);
    RunResult r = krmdconv(args, other.path(), "SALES7");
    EXPECT_EQ(r.out.find("not in the directory given with -d") != std::string::npos, !copy)
        << r.out;
    EXPECT_EQ(began(r, -88), copy) << r.out;
    EXPECT_FALSE(said(r, -100));
    EXPECT_EQ(targetSecured(other.path()), copy ? "secured" : "no dictionary");
    EXPECT_EQ(targetSecured(mine.path()), "no dictionary");
    EXPECT_EQ(flags("SALES7"), 0u);
  }
}

// An option given twice: which value was meant cannot be told, so nothing is done (no engine
// call, no file); the option is named with the usage.
TEST_F(SafeUse, AnOptionGivenTwiceDoesNothingButNamesItself) {
  qx::test::TempDir d, work;
  loadExample(d.path(), "SALES", false);
  loadExample(work.path(), "INVB", false);
  const auto before = snapshot(d.path());
  const std::string log = work.file("run.log");
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {{{"-o", "1", "-V", "-o", "2"}, "-o"},
               {{"-o", "2", "-V", "-n", "INVB"}, "-n"},
               {{"-o", "2", "-v", "-V"}, "-V"},
               {{"-o", "2", "-DDF", "-ddf"}, "-ddf"},
               {{"-o", "2", "-DDF", "-l", log, "-l", log}, "-l"},
               {{"-o", "2", "-d", work.path()}, "-d"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    RunResult r = krmdconv(c.args, d.path());
    EXPECT_NE(r.out.find(std::string("Error: ") + c.named + " is given more than once"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Usage: krmdconv"), std::string::npos);
    EXPECT_EQ(snapshot(d.path()), before);
    EXPECT_EQ(qx::test::listDir(work.path()).size(), 13u);
    EXPECT_EQ(flags("SALES"), 0u);
    EXPECT_EQ(flags("INVB"), 0u);
  }
}

// -l never names a file the run reads or writes, nor a place that holds such files: each is
// refused before anything is done, naming the file and why, and nothing is written anywhere.
TEST_F(SafeUse, TheLogNeverOverwritesAFileTheRunWorksOn) {
  qx::test::TempDir d, work;
  loadExample(d.path(), "SALES", false);
  // A build directory a killed run left, and a scratch directory of a check.
  const std::string build = d.file(".qxddf-build2-Ab3dEf"), scratch = work.file("qxplan-Xy12Zw");
  ASSERT_EQ(mkdir(build.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
  const auto dictionary = snapshot(d.path());
  const std::string catalogue = qx::test::readFile(home.file("engine.db"));
  ASSERT_FALSE(catalogue.empty());
  ASSERT_EQ(link(d.file("FILE.DDF").c_str(), work.file("hard.log").c_str()), 0);
  ASSERT_EQ(symlink(d.file("USER.DDF").c_str(), work.file("user.log").c_str()), 0);
  ASSERT_EQ(symlink(d.file("KRUSER.DDF").c_str(), work.file("target.log").c_str()), 0);
  ASSERT_EQ(link(home.file("engine.db").c_str(), work.file("catalogue.log").c_str()), 0);

  struct Case {
    std::string log;
    int why;  // the message that gives the reason
  };
  std::vector<Case> cases;
  const char* const generation1[] = {"FILE.DDF",   "FIELD.DDF",   "INDEX.DDF",  "ATTRIB.DDF",
                                     "PROC.DDF",   "RELATE.DDF",  "VIEW.DDF",   "TRIGGER.DDF",
                                     "OCCURS.DDF", "VARIANT.DDF", "RIGHTS.DDF", "USER.DDF",
                                     "DEPEND.DDF"};
  for (const char* name : generation1) cases.push_back({d.file(name), -82});
  for (const char* name : kGen2Files) cases.push_back({d.file(name), -82});
  cases.push_back({d.file("krfile.ddf"), -82});
  cases.push_back({d.file("KRFILE.DDF-journal"), -82});
  cases.push_back({work.file("hard.log"), -83});
  cases.push_back({work.file("user.log"), -82});
  cases.push_back({work.file("target.log"), -82});
  cases.push_back({work.file("catalogue.log"), -83});
  cases.push_back({home.file("engine.db"), -84});
  cases.push_back({home.file("registry.db"), -84});
  cases.push_back({home.file("krmdconv.log"), -84});
  cases.push_back({build + "/run.log", -85});
  cases.push_back({scratch + "/run.log", -85});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    RunResult r = krmdconv({"-o", "2", "-i", "admin", "-c", "admin-pw", "-l", c.log}, d.path());
    EXPECT_NE(r.out.find("Error: the log file given with -l, " + c.log + ", is "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(began(r, c.why)) << r.out;
    EXPECT_EQ(snapshot(d.path()), dictionary);
    EXPECT_EQ(qx::test::readFile(home.file("engine.db")), catalogue);
    EXPECT_FALSE(qx::test::fileExists(home.file("krmdconv.log")));
    EXPECT_EQ(flags(), 0u);
  }

  EXPECT_EQ(qx::test::listDir(build), std::vector<std::string>{});
  EXPECT_EQ(qx::test::listDir(scratch), std::vector<std::string>{});
  ASSERT_EQ(rmdir(build.c_str()), 0);

  // A log that stops taking lines: said on standard error, and the outcome still reaches the
  // screen.
  RunResult r = krmdconv({"-o", "2", "-i", "admin", "-c", "admin-pw", "-l", "/dev/full"}, d.path());
  EXPECT_NE(r.err.find("krmdconv: the log file /dev/full cannot be written"), std::string::npos)
      << r.err;
  EXPECT_TRUE(said(r, -300)) << r.out;
  EXPECT_EQ(flags(), 0x20u);
}

// A name from the dictionary holding a line feed and an escape sequence cannot forge a line of
// the log or the screen, nor steer the terminal: it is shown escaped.
TEST_F(SafeUse, NamesFromTheDictionaryAreShownEscaped) {
  qx::test::TempDir work;
  qx::test::writeFile(work.file("dict.json"), R"({"generation": 2, "tables": {"X$User": [
      {"Xu$Name": "x\n1-JAN-2027 0:0:0.0 | forged\u001b[2J",
       "Xu$Password": {"plain": "longer than eight"}}]}})");
  const std::string escaped = "x\\n1-JAN-2027 0:0:0.0 | forged\\x1b[2J";
  for (bool toLog : {false, true}) {
    SCOPED_TRACE(toLog ? "log" : "screen");
    qx::test::TempDir d;
    ASSERT_EQ(qxadm({"dict", "load", d.path(), "2", work.file("dict.json")}).exitCode, 0);
    const std::string db = toLog ? "NAMESLOG" : "NAMES";
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), d.path().c_str(), 0, 0x20), 0);
    std::vector<std::string> args = {"-o", "1", "-DDF"};
    if (toLog) args.insert(args.end(), {"-l", work.file("run.log")});
    RunResult r = krmdconv(args, d.path(), db);
    const std::string shown = toLog ? qx::test::readFile(work.file("run.log")) : r.out;
    EXPECT_NE(shown.find(escaped), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    for (const std::string& line : qx::test::lines(shown))
      EXPECT_NE(line.rfind("1-JAN-2027", 0), 0u) << line;
  }
}

// Runs argv with standard error on a pseudo-terminal and standard output in a pipe; what the
// terminal showed, with standard output in *out.
std::string runOnTerminal(const std::vector<std::string>& argv, const std::string& home,
                          std::string* out) {
  int master = -1, slave = -1;
  int pipeFds[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(pipeFds) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QX_HOME", home.c_str(), 1);
    dup2(pipeFds[1], 1);
    dup2(slave, 2);
    close(master);
    close(pipeFds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(slave);
  close(pipeFds[1]);
  std::string terminal;
  std::thread reader([&]() {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  });
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) terminal.append(buf, static_cast<size_t>(n));
  reader.join();
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  close(pipeFds[0]);
  return terminal;
}

// On a terminal, a long conversion shows one updating line on standard error, wiped at the end;
// standard output holds only the messages. Without a terminal, standard error stays empty.
TEST_F(SafeUse, ALongConversionShowsProgressOnATerminalOnly) {
  // Long enough to pass the line's delay (half a second) also on a fast machine.
  constexpr int kFiles = 2400;
  std::string json = R"({"generation": 1, "tables": {"X$File": [)";
  for (int f = 0; f < kFiles; ++f)
    json += (f ? "," : "") + std::string(R"({"Xf$Id": )") + std::to_string(100 + f) +
            R"(, "Xf$Name": "F)" + std::to_string(f) + "\"}";
  json += R"(], "X$Field": [)";
  for (int f = 0; f < kFiles; ++f)
    for (int c = 0; c < 10; ++c)
      json += (f || c ? "," : "") + std::string(R"({"Xe$File": )") + std::to_string(100 + f) +
              R"(, "Xe$Name": "C)" + std::to_string(c) + "\"}";
  json += "]}}";
  qx::test::TempDir d, in;
  qx::test::writeFile(in.file("big.json"), json);
  ASSERT_EQ(qxadm({"dict", "load", d.path(), "1", in.file("big.json")}).exitCode, 0);
  ASSERT_EQ(KrAdmCreateDatabase("LONG", d.path().c_str(), 0, 0), 0);

  std::string out;
  const std::string terminal =
      runOnTerminal({qx::test::binary("krmdconv"), "-o", "2", "-d", d.path(), "-n", "LONG",
                     "-DDF", "-i", "admin", "-c", "admin-pw"},
                    home.path(), &out);
  EXPECT_NE(terminal.find("X$Field: "), std::string::npos) << terminal;
  // Rows of all the source's tables: the files and their ten fields each, and the dictionary's
  // own rows.
  const size_t of = terminal.find(" of ");
  ASSERT_NE(of, std::string::npos) << terminal;
  EXPECT_GT(std::stoul(terminal.substr(of + 4)), kFiles * 11u) << terminal;
  EXPECT_NE(terminal.find('\r'), std::string::npos);
  EXPECT_EQ(terminal.find('\n'), std::string::npos) << "the line is rewritten, never ended";
  EXPECT_NE(out.find(message(-100)), std::string::npos) << out;
  EXPECT_EQ(out.find(" rows, "), std::string::npos) << out;

  ASSERT_EQ(system(("rm -f '" + d.path() + "'/KR*.DDF").c_str()), 0);
  RunResult r = krmdconv({"-o", "2", "-DDF", "-i", "admin", "-c", "admin-pw"}, d.path(), "LONG");
  EXPECT_TRUE(said(r, -100)) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace conv_test
