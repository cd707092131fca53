// A typo or a refused login never makes krmdconv do something else than asked, and every run
// ends with a line that says what happened: the engine's answers (login refused, server unknown,
// no credentials) against secured and unsecured databases in each mode, a version switch onto a
// dictionary that is not secured, a directory that is not the database's, and option typos.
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

// -d that is not the directory the engine has for the database: nothing converted or switched.
TEST_F(SafeUse, ADirectoryThatIsNotTheDatabasesIsRefused) {
  qx::test::TempDir mine, other;
  loadExample(mine.path(), "SALES7", true);
  loadExample(other.path(), "OTHER", true);
  for (const char* mode : {"-DDF", "-V", "full"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"-o", "2", "-i", "admin", "-c", "admin-pw"};
    if (std::string(mode) != "full") args.push_back(mode);
    RunResult r = krmdconv(args, other.path(), "SALES7");
    EXPECT_NE(r.out.find("not in the directory given with -d"), std::string::npos) << r.out;
    EXPECT_EQ(targetSecured(other.path()), "no dictionary");
    EXPECT_EQ(flags("SALES7"), 0u);
  }
}

// Option typos: nothing happens (no engine call, no file), the name is reported with the usage.
TEST_F(SafeUse, OptionTyposDoNothingButNameThemselves) {
  qx::test::TempDir d;
  loadExample(d.path(), "SALES", false);
  const auto before = snapshot(d.path());
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {{{"-o", "2", "-DFF"}, "-DFF"},
               {{"-o", "2", "-log", d.path() + "/run.log"}, "-log"},
               {{"-o", "2", "-DDF", "-pass", "s3cret"}, "-pass"},
               {{"-o", "2", "-V", "-servr", "localhost"}, "-servr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    RunResult r = krmdconv(c.args, d.path());
    EXPECT_NE(r.out.find(std::string("Error: ") + c.named + " is not an option of krmdconv"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Usage: krmdconv"), std::string::npos);
    EXPECT_EQ(snapshot(d.path()), before);
    EXPECT_EQ(flags(), 0u);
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
