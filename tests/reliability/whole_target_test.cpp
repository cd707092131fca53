// A new dictionary appears whole or not at all, and a run removes only what it made: readers of
// the dictionary directory during a conversion, existing target files that are damaged or
// incomplete, two conversions of one directory at once, and the permissions of new table files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

// A generation-1 dictionary (not secured) of `files` files with `fields` fields each and an index on the first
// field of each, as qxadm dict load reads it.
std::string generatedDictionary(int files, int fields) {
  std::string json = R"({"generation": 1, "secured": false, "tables": {"X$File": [)";
  for (int f = 0; f < files; ++f)
    json += (f ? "," : "") + std::string(R"({"Xf$Id": )") + std::to_string(100 + f) +
            R"(, "Xf$Name": "FILE_)" + std::to_string(f) + R"(", "Xf$Loc": "f.mkd"})";
  json += R"(], "X$Field": [)";
  for (int f = 0; f < files; ++f)
    for (int c = 0; c < fields; ++c)
      json += (f || c ? "," : "") + std::string(R"({"Xe$Id": )") +
              std::to_string(1000 + f * fields + c) + R"(, "Xe$File": )" +
              std::to_string(100 + f) + R"(, "Xe$Name": "COL_)" + std::to_string(c) +
              R"(", "Xe$DataType": )" + (c == 0 ? "255" : "0") + R"(, "Xe$Size": 4})";
  json += R"(], "X$Index": [)";
  for (int f = 0; f < files; ++f)
    json += (f ? "," : "") + std::string(R"({"Xi$File": )") + std::to_string(100 + f) +
            R"(, "Xi$Field": )" + std::to_string(1000 + f * fields) + "}";
  return json + "]}}";
}

// Holds a read transaction on whichever of `names` exist in `dir`, a few hundred milliseconds at
// a time, until stopped: the kind of reader that used to make a writer's commit fail.
class LockingReader {
 public:
  LockingReader(std::string dir, std::vector<std::string> names)
      : m_thread([this, dir, names]() {
          while (!m_stop) {
            for (const std::string& name : names) {
              sqlite3* db = nullptr;
              if (sqlite3_open_v2((dir + "/" + name).c_str(), &db, SQLITE_OPEN_READONLY,
                                  nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr,
                               nullptr, nullptr) == SQLITE_OK) {
                ++m_holds;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
              }
              sqlite3_close(db);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~LockingReader() {
    m_stop = true;
    m_thread.join();
  }
  int holds() const { return m_holds; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_holds{0};
  std::thread m_thread;
};

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The generation `qxadm db show` reports for database `db`.
std::string generationOf(const std::string& db, const std::string& home) {
  RunResult r = runProgram(QXADM_BIN, {"db", "show", db}, home);
  for (const std::string& line : qx::test::lines(r.out))
    if (line.rfind("generation: ", 0) == 0) return line.substr(12);
  ADD_FAILURE() << r.out << r.err;
  return "?";
}

class WholeTarget : public ::testing::Test {
 protected:
  // The example dictionary in `dict`, registered as SALES, and its conversion in `reference`.
  void makeSource() {
    makeSourceDictionary(dict.path(), home.path(), "SALES", true);
    source = snapshot(dict.path());
    ASSERT_EQ(source.size(), 13u);
  }
  std::string convertedDump(const std::map<std::string, std::string>& files, bool secured = true) {
    qx::test::TempDir reference;
    for (const auto& [name, bytes] : files) qx::test::writeFile(reference.file(name), bytes);
    std::vector<std::string> create = {"db", "create", "REF" + std::to_string(++m_refs), "--dict",
                                       reference.path()};
    if (secured) create.push_back("--secured");
    EXPECT_EQ(runProgram(QXADM_BIN, create, home.path()).exitCode, 0);
    RunResult r = runProgram(KRMDCONV_BIN, {"-o", "2", "-d", reference.path(), "-n",
                                            "REF" + std::to_string(m_refs), "-DDF"}, home.path());
    EXPECT_TRUE(said(r, -100)) << r.out;
    return dumpMasked(reference.path(), 2, home.path());
  }
  RunResult convert(std::vector<std::string> extra = {"-DDF"}) {
    std::vector<std::string> args = {"-o", "2", "-d", dict.path(), "-n", "SALES"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(KRMDCONV_BIN, args, home.path());
  }

  qx::test::TempDir home, dict;
  std::map<std::string, std::string> source;
  int m_refs = 0;
};

// Readers of the dictionary directory during the build (a check loop, and read transactions
// held on the source and on any target file that appears) cost the new dictionary no row.
TEST_F(WholeTarget, ReadersDuringTheBuildCostNoRow) {
  qx::test::TempDir in;
  qx::test::writeFile(in.file("big.json"), generatedDictionary(300, 8));
  ASSERT_EQ(runProgram(QXADM_BIN, {"dict", "load", dict.path(), "1", in.file("big.json")},
                       home.path()).exitCode, 0);
  ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "SALES", "--dict", dict.path()},
                       home.path()).exitCode, 0);
  source = snapshot(dict.path());
  const std::string expected = convertedDump(source, false);

  std::atomic<bool> stop{false};
  std::thread checker([&]() {
    while (!stop) runProgram(QXADM_BIN, {"dict", "check", dict.path(), "2"}, home.path());
  });
  RunResult r;
  int holds = 0;
  {
    LockingReader reader(dict.path(), {"KRFILE.DDF", "KRFIELD.DDF", "KRINDEX.DDF", "FILE.DDF"});
    r = convert();
    holds = reader.holds();
  }
  stop = true;
  checker.join();
  EXPECT_GT(holds, 0);
  ASSERT_TRUE(said(r, -100)) << r.out;
  EXPECT_EQ(dumpMasked(dict.path(), 2, home.path()), expected);
  EXPECT_EQ(only(snapshot(dict.path()), kGeneration1Files), source);
  EXPECT_EQ(buildDirs(dict.path()), std::vector<std::string>{});
}

// A generation-2 dictionary whose key table is damaged or gone: no target dictionary that could
// be switched to (-13 is not said), but nothing is converted, nothing removed; the run names the
// file and fails; a version switch refuses it.
TEST_F(WholeTarget, DamagedOrMissingExistingKeyTableIsLeftAsItIs) {
  makeSource();
  ASSERT_TRUE(said(convert(), -100));
  for (const char* how : {"damaged", "removed"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "damaged")
      qx::test::writeFile(dict.file("KRFILE.DDF"), std::string(8192, 'x'));
    else
      ASSERT_EQ(unlink(dict.file("KRFILE.DDF").c_str()), 0);
    const auto before = snapshot(dict.path());
    RunResult r = convert({"-DDF"});
    EXPECT_FALSE(said(r, -13)) << r.out;
    EXPECT_TRUE(said(r, -9)) << r.out;
    EXPECT_NE(r.out.find(std::string(how) == "damaged" ? "KRFILE.DDF: damaged" : "KRFIELD.DDF"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(said(r, -100));
    r = convert({"-V"});
    EXPECT_TRUE(said(r, -11)) << r.out;
    EXPECT_EQ(generationOf("SALES", home.path()), "1");
    EXPECT_EQ(snapshot(dict.path()), before);
    EXPECT_EQ(only(before, kGeneration1Files), source);
  }
}

// Two conversions of one directory started together: one converts, the other finds its target
// and says so; neither destroys the other's work.
TEST_F(WholeTarget, TwoConversionsAtOnceOneConvertsTheOtherRefuses) {
  makeSource();
  const std::string expected = convertedDump(source);
  qx::test::TempDir logs;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    removeGeneration(dict.path(), 2);
    std::vector<std::string> argv = {KRMDCONV_BIN, "-o", "2", "-d", dict.path(), "-n", "SALES",
                                     "-DDF"};
    pid_t a = startProgram(argv, home.path(), logs.file("a.log"));
    pid_t b = startProgram(argv, home.path(), logs.file("b.log"));
    ASSERT_EQ(waitFor(a), 0);
    ASSERT_EQ(waitFor(b), 0);
    RunResult ra, rb;
    ra.out = qx::test::readFile(logs.file("a.log"));
    rb.out = qx::test::readFile(logs.file("b.log"));
    EXPECT_NE(said(ra, -100), said(rb, -100)) << ra.out << "----\n" << rb.out;
    EXPECT_NE(said(ra, -13), said(rb, -13)) << ra.out << "----\n" << rb.out;
    EXPECT_EQ(dumpMasked(dict.path(), 2, home.path()), expected);
    EXPECT_EQ(only(snapshot(dict.path()), kGeneration1Files), source);
    EXPECT_EQ(buildDirs(dict.path()), std::vector<std::string>{});
  }
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// New table files take their source counterpart's permission bits (and owner and group, when the
// process may give them); the users' table, with the password records, is never readable by
// others (its group keeps what the source gave it). A loaded dictionary follows the umask, its
// users' table owner-only.
TEST_F(WholeTarget, NewTablesAreNeverMoreReadableThanTheirSource) {
  makeSource();
  ASSERT_EQ(chmod(dict.file("FILE.DDF").c_str(), 0640), 0);
  ASSERT_EQ(chmod(dict.file("FIELD.DDF").c_str(), 0600), 0);
  ASSERT_EQ(chmod(dict.file("USER.DDF").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dict.file("VIEW.DDF").c_str(), 0444), 0);
  const passwd* nobody = getpwnam("nobody");
  const bool root = geteuid() == 0 && nobody != nullptr;
  if (root) {
    ASSERT_EQ(chown(dict.file("INDEX.DDF").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  ASSERT_TRUE(said(convert(), -100));
  const struct {
    const char* file;
    mode_t mode;
  } expected[] = {{"KRFILE.DDF", 0640}, {"KRFIELD.DDF", 0600}, {"KRUSER.DDF", 0640},
                  {"KRVIEW.DDF", 0444}, {"KRINDEX.DDF", 0644}, {"KRATTRIB.DDF", 0644}};
  for (const auto& e : expected) EXPECT_EQ(modeOf(dict.file(e.file)), e.mode) << e.file;
  if (root) {
    struct stat st{};
    ASSERT_EQ(stat(dict.file("KRINDEX.DDF").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nobody->pw_gid);
  } else {
    std::cout << "[ NOTE ] not root: the owner and group of new tables were not tested\n";
  }

  const mode_t old = umask(022);
  qx::test::TempDir loaded;
  RunResult r = runProgram(QXADM_BIN, {"dict", "load", loaded.path(), "1",
                                       std::string(QX_EXAMPLES_DIR) + "/dictionary-gen1.json"},
                           home.path());
  umask(old);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(modeOf(loaded.file("FILE.DDF")), 0644u);
  EXPECT_EQ(modeOf(loaded.file("USER.DDF")), 0600u);
}

// qxadm dict load killed while it writes: no table of the dictionary is in place, a check fails,
// and the next load clears what the killed one left and loads.
TEST_F(WholeTarget, AKilledLoadLeavesNoDictionaryAndTheNextLoadWorks) {
  qx::test::TempDir in;
  qx::test::writeFile(in.file("big.json"), generatedDictionary(200, 5));
  const std::vector<std::string> load = {"dict", "load", dict.path(), "1", in.file("big.json")};
  for (int n : {1, 150, 900}) {
    SCOPED_TRACE("killed after insert " + std::to_string(n));
    RunResult r = runProgram(QXADM_BIN, load, home.path(),
                             {{"QX_FAULT_KILL_AFTER_INSERTS", std::to_string(n)}});
    ASSERT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(only(snapshot(dict.path()), kGeneration1Files).size(), 0u);
    EXPECT_EQ(buildDirs(dict.path()).size(), 1u);
    EXPECT_NE(runProgram(QXADM_BIN, {"dict", "check", dict.path(), "1"}, home.path()).exitCode, 0);
  }
  // The load that goes through, with read transactions held on its tables' names meanwhile.
  RunResult r;
  {
    LockingReader reader(dict.path(), {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"});
    r = runProgram(QXADM_BIN, load, home.path());
  }
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("by a stopped build"), std::string::npos) << r.err;
  EXPECT_EQ(qx::test::readFile(in.file("big.json")), generatedDictionary(200, 5));
  EXPECT_EQ(buildDirs(dict.path()), std::vector<std::string>{});
  r = runProgram(QXADM_BIN, {"dict", "check", dict.path(), "1"}, home.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("X$File (FILE.DDF): 213 rows"), std::string::npos) << r.out;  // 13 own
}

}  // namespace
}  // namespace reliability
