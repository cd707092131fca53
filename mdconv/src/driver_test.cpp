// The run sequence in process, with the real engine library on a temporary runtime home and a
// stand-in for the conversion, so that every branch after the conversion can be reached.
#include "mdconv/driver.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "findings.h"
#include "mdconv/compare.h"
#include "mdconv/conversion.h"
#include "mdconv/logger.h"
#include "messages.h"
#include "qx/dbmgmt.h"
#include "qx/interrupt.h"
#include "qx/testsupport.h"

namespace {

struct FakeConversion {
  int32_t result = 0;
  int16_t incomplete = 0;
  bool keyTables = true;
  bool dictionarySecured = false;  // the security flag the dictionaries keep
  uint64_t leftOut = 0;            // rows the conversion leaves out
  int references = 0;              // references to nothing it reports
  // What comparing the target with a conversion of the dictionary in use gives.
  int32_t compareStatus = 0;
  std::vector<std::string> differences;
  int calls = 0, compareCalls = 0;
  int32_t source = 0, target = 0;
  bool comparedSecured = false;
  // An interrupt arrives while the conversion or the comparison runs.
  bool interruptConversion = false, interruptComparison = false;
};
FakeConversion g_fake;

int32_t fakeConvert(int32_t sourceGen, int32_t targetGen, const qx::String&,
                    uint64_t* rowsLeftOut) {
  ++g_fake.calls;
  *rowsLeftOut = g_fake.leftOut;
  g_fake.source = sourceGen;
  g_fake.target = targetGen;
  isTargetIncomplete = g_fake.incomplete;
  for (int i = 0; i < g_fake.references; ++i) mdconv::report(mdconv::kMsgDanglingReference);
  if (g_fake.interruptConversion) raise(SIGINT);
  return g_fake.result;
}

int32_t fakeCompare(int32_t targetGen, const std::string&, bool secured,
                    mdconv::DictionaryComparison* result) {
  ++g_fake.compareCalls;
  g_fake.target = targetGen;
  g_fake.comparedSecured = secured;
  *result = mdconv::DictionaryComparison{};
  if (g_fake.interruptComparison) {
    raise(SIGINT);
    result->failure = "interrupted";
    return qx::kStatusInterrupted;
  }
  if (g_fake.compareStatus != 0) {
    result->failure = "no dictionary in use";
    return g_fake.compareStatus;
  }
  for (const std::string& text : g_fake.differences) result->differences.push_back({.text = text});
  return 0;
}

bool fakeKeyTables(int32_t, const qx::String&) {
  return g_fake.keyTables;
}

bool fakeSecured(int32_t, const qx::String&, bool* secured) {
  *secured = g_fake.dictionarySecured;
  return true;
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each message shows as "message N", whatever the shipped wording.
    std::filesystem::create_directories(m_home.file("bundles"));
    std::string catalogue;
    for (int n : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 15, 16, 17,  31,  47, 48,
                  49, 50, 51, 52, 53, 57, 58, 60, 80, 81, 86, 87, 88, 100, 200, 300})
      catalogue += "KRMDCONV_MSG_N" + std::to_string(n) + "=message -" + std::to_string(n) + "\n";
    // These show the placeholders that matter.
    catalogue +=
        "KRMDCONV_MSG_N56=message -56: {0} rows, {1} references\n"
        "KRMDCONV_MSG_N59=message -59: {0}\n";
    qx::test::writeFile(m_home.file("bundles/KRMDCONVMSG.properties"), catalogue);
    reset();
  }

  // Fresh switches and logger, and the database "demo" with these settings.
  void reset(int32_t secured = 0, uint32_t initialFlags = 0x1003) {
    g_fake = FakeConversion{};
    isSecure = 0;
    isTargetIncomplete = 0;
    isPrint = 0;
    printLevel = 7;
    currentParentId = 7;
    CLogger::releaseInstance();
    CLogger::SetLogFilename(qx::String());
    KrAdmDropDatabase("demo");
    ASSERT_EQ(KrAdmCreateDatabase("demo", m_dict.path().c_str(), secured, initialFlags), 0);
  }
  void TearDown() override {
    CLogger::releaseInstance();
    CLogger::SetLogFilename(qx::String());
  }

  // Runs krmdconv with `args` after "-n demo -d <dict> -l <log>"; returns the logged messages.
  // The run is to end with `status`.
  std::vector<std::string> run(std::vector<std::string> args, int status = 0) {
    std::vector<std::string> all = {"krmdconv",           "-n", "demo", "-d", m_dict.path(), "-l",
                                    m_log.file("run.log")};
    all.insert(all.end(), args.begin(), args.end());
    std::filesystem::remove(m_log.file("run.log"));  // the logger opens it only on first use
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(
        mdconv::runKrmdconv(static_cast<int>(all.size()), argv.data(),
                            {fakeConvert, fakeKeyTables, fakeSecured, fakeCompare}),
        status);
    CLogger::releaseInstance();  // closes the log file
    std::vector<std::string> messages;
    if (!qx::test::fileExists(m_log.file("run.log"))) return messages;
    for (const std::string& line : qx::test::lines(qx::test::readFile(m_log.file("run.log")))) {
      size_t bar = line.find(" | ");
      messages.push_back(bar == std::string::npos ? "bad line: " + line : line.substr(bar + 3));
    }
    return messages;
  }

  uint32_t flags() {
    KRDBINFO info;
    EXPECT_EQ(KrAdmGetDatabase("demo", &info), 0);
    return info.flags;
  }

  qx::test::ScopedHome m_home;
  qx::test::TempDir m_dict;
  qx::test::TempDir m_log;
};

using Messages = std::vector<std::string>;

TEST_F(Driver, SwitchChangesOnlyTheGenerationBit) {
  struct Case {
    std::vector<std::string> args;
    uint32_t before, after;
    int converted;
    const char* message;
  } cases[] = {
      {{"-o", "2", "-V"}, 0x1003, 0x1023, 0, "message -200"},
      {{"-o", "1", "-V"}, 0xFFFFFFFF, 0xFFFFFFDF, 0, "message -200"},
      {{"-o", "2"}, 0x80000001, 0x80000021, 1, "message -300"},
      {{"-o", "1"}, 0x20, 0x0, 1, "message -300"},
      {{"-O", "2", "-v", "-DDF"}, 0x4, 0x24, 0, "message -200"},  // V wins over DDF
  };
  for (const Case& c : cases) {
    reset(0, c.before);
    EXPECT_EQ(run(c.args), Messages{c.message}) << c.args[1];
    EXPECT_EQ(flags(), c.after) << std::hex << c.before;
    EXPECT_EQ(g_fake.calls, c.converted);
    if (c.converted) {
      EXPECT_EQ(g_fake.source, 3 - g_fake.target);
    }
  }
}

TEST_F(Driver, OutcomesAfterTheConversion) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int32_t result;
    int16_t incomplete;
    bool keyTables;
    Messages messages;
    uint64_t leftOut = 0;  // rows the conversion left out
    int references = 0;    // references to nothing it reported
  } cases[] = {
      {"refused target", {"-o", "2"}, QX_E_FAIL, 0, true, {"message -50"}},
      {"failure", {"-o", "2"}, QX_E_NOTIMPL, 0, true, {"message -9"}},
      {"half written", {"-o", "2"}, QX_E_FAIL, 1, true, {"message -9"}},
      {"dictionary only", {"-o", "2", "-DDF"}, 0, 0, true, {"message -100"}},
      {"dictionary only, lower case", {"-o", "2", "-ddf"}, 0, 0, true, {"message -100"}},
      {"incomplete but no error, ddf", {"-o", "2", "-DDF"}, 0, 1, true,
       {"message -100", "message -53"}},
      {"incomplete but no error", {"-o", "2"}, 0, 1, true, {"message -53"}},
      {"no target dictionary", {"-o", "2"}, 0, 0, false, {"message -11"}},
      {"version switch, no target dictionary", {"-o", "2", "-V"}, 0, 0, false, {"message -11"}},
      // Full mode switches only a conversion that carried every row across; -DDF keeps its
      // meaning.
      {"rows left out", {"-o", "2"}, 0, 0, true, {"message -56: 3 rows, 0 references"}, 3, 0},
      {"a reference to nothing", {"-o", "1"}, 0, 0, true,
       {"message -31", "message -56: 0 rows, 1 references"}, 0, 1},
      {"dictionary only, rows left out", {"-o", "2", "-DDF"}, 0, 0, true,
       {"message -31", "message -100"}, 3, 1},
  };
  for (const Case& c : cases) {
    reset();
    g_fake.result = c.result;
    g_fake.incomplete = c.incomplete;
    g_fake.keyTables = c.keyTables;
    g_fake.leftOut = c.leftOut;
    g_fake.references = c.references;
    EXPECT_EQ(run(c.args), c.messages) << c.name;
    EXPECT_EQ(flags(), 0x1003u) << c.name;
  }
}

// -V switches only onto a target that holds what a conversion of the dictionary in use gives
// now, and a stale one is named by its first ten differences; a full run that finds the target in
// place advises -V (-50) only when -V would switch to it, and otherwise says what is true.
TEST_F(Driver, OnlyACurrentTargetIsSwitchedToOrRecommended) {
  std::vector<std::string> eleven;
  Messages tenNamed = {"message -58"};
  for (int i = 1; i <= 11; ++i) {
    eleven.push_back("file F" + std::to_string(i) + ": only in the dictionary in use");
    if (i <= 10) tenNamed.push_back("message -59: " + eleven.back());
  }
  const std::vector<std::string> switchTo2 = {"-o", "2", "-V"}, convertTo2 = {"-o", "2"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t before;
    int32_t compareStatus;
    std::vector<std::string> differences;
    Messages messages;
    uint32_t after;
    int compared;
  } cases[] = {
      {"-V, current", switchTo2, 0x1003, 0, {}, {"message -200"}, 0x1023, 1},
      {"-V, stale",
       switchTo2,
       0x1003,
       0,
       {"field A.B: size 8 in the dictionary in use, 10 in the target dictionary"},
       {"message -58",
        "message -59: field A.B: size 8 in the dictionary in use, 10 in the target dictionary"},
       0x1003,
       1},
      {"-V, eleven differences", switchTo2, 0x1003, 0, eleven, tenNamed, 0x1003, 1},
      {"-V, cannot tell", switchTo2, 0x1003, QX_E_NOTFOUND, {}, {"message -60"}, 0x1003, 1},
      {"-V, in use already", switchTo2, 0x1023, 0, {}, {"message -57"}, 0x1023, 0},
      {"target in place, current", convertTo2, 0x1003, 0, {}, {"message -50"}, 0x1003, 1},
      {"target in place, in use already", convertTo2, 0x1023, 0, {}, {"message -57"}, 0x1023, 0},
      {"target in place, stale",
       {"-o", "1"},
       0x1023,
       0,
       {"user alice: password differs"},
       {"message -58", "message -59: user alice: password differs"},
       0x1023,
       1},
      {"target in place, cannot tell", convertTo2, 0x1003, QX_E_FAIL, {}, {"message -60"}, 0x1003,
       1},
      {"target in place, engine unreachable",
       {"-o", "2", "-s", "db.example.com"},
       0x1023,
       0,
       {},
       {"message -48", "message -49"},
       0x1023,
       1},
  };
  for (const Case& c : cases) {
    reset(0, c.before);
    const bool versionSwitch = c.args.back() == "-V";
    g_fake.result = versionSwitch ? 0 : QX_E_FAIL;  // the conversion found the target (-13)
    g_fake.compareStatus = c.compareStatus;
    g_fake.differences = c.differences;
    EXPECT_EQ(run(c.args), c.messages) << c.name;
    EXPECT_EQ(flags(), c.after) << c.name;
    EXPECT_EQ(g_fake.compareCalls, c.compared) << c.name;
    EXPECT_EQ(g_fake.calls, versionSwitch ? 0 : 1) << c.name;
  }
}

// The conversion removes what it built; the files standing in the directory (another run's
// dictionary, say) are not the driver's to delete.
TEST_F(Driver, FailedConversionDeletesNothingInTheDirectory) {
  qx::test::writeFile(m_dict.file("KRFILE.DDF"), "x");
  qx::test::writeFile(m_dict.file("KRDEPEND.DDF"), "x");
  qx::test::writeFile(m_dict.file("FILE.DDF"), "source");
  g_fake.result = QX_E_FAIL;
  g_fake.incomplete = 1;
  EXPECT_EQ(run({"-o", "2"}), Messages{"message -9"});
  EXPECT_EQ(qx::test::listDir(m_dict.path()),
            (std::vector<std::string>{"FILE.DDF", "KRDEPEND.DDF", "KRFILE.DDF"}));
}

TEST_F(Driver, FirstConversation) {
  reset(1);  // secured: the engine answers an engine user's login
  ASSERT_EQ(KrAdmAddUser("dba", "dba-password"), 0);
  run({"-o", "2", "-DDF", "-print", "-i", "dba", "-c", "dba-password"});
  EXPECT_EQ(isSecure, 1);
  EXPECT_EQ(isPrint, 1);
  EXPECT_EQ(printLevel, 0);
  EXPECT_EQ(currentParentId, 0);

  // Unknown database: message -8, nothing converted.
  reset();
  KrAdmDropDatabase("demo");
  EXPECT_EQ(run({"-o", "2", "-i", "dba", "-c", "dba-password"}), Messages{"message -8"});
  EXPECT_EQ(g_fake.calls, 0);
}

// When the engine cannot say whether the database is secured, the dictionary's own flag is used
// and the log says so; the run converts but says why the database was not switched.
TEST_F(Driver, UnknownServerUsesTheDictionarysFlagAndSaysWhyNothingWasSwitched) {
  for (bool dictionarySecured : {false, true}) {
    reset(1, 0x1);
    g_fake.dictionarySecured = dictionarySecured;
    EXPECT_EQ(run({"-o", "2", "-s", "db.example.com"}), (Messages{"message -48", "message -49"}));
    EXPECT_EQ(g_fake.calls, 1);
    EXPECT_EQ(isSecure, dictionarySecured ? 1 : 0);
    EXPECT_EQ(flags(), 0x1u);
  }
}

TEST_F(Driver, EngineUsersNeedTheConnectionCredentials) {
  ASSERT_EQ(KrAdmAddUser("dba", "dba-pw-1"), 0);
  EXPECT_EQ(run({"-o", "2", "-V", "-i", "dba", "-c", "wrong"}), Messages{"message -49"});
  EXPECT_EQ(flags(), 0x1003u);
  // The second user and password never reach the engine.
  EXPECT_EQ(run({"-o", "2", "-V", "-u", "dba", "-p", "dba-pw-1"}), Messages{"message -49"});
  EXPECT_EQ(flags(), 0x1003u);
  EXPECT_EQ(run({"-o", "2", "-V", "-i", "dba", "-c", "dba-pw-1"}), Messages{"message -200"});
  EXPECT_EQ(flags(), 0x1023u);
  std::string log = qx::test::readFile(m_log.file("run.log"));
  EXPECT_EQ(log.find("dba-pw-1"), std::string::npos);
}

// A typo in an option name does nothing (not even open the log file; the whole-program tests
// read what it prints).
TEST_F(Driver, UnknownOptionsDoNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "2", "-DFF"}, {"-o", "2", "-log", "x.log"}, {"-o", "2", "-pass", "s3cret"},
      {"-o", "2", "-V", "-printt"}};
  for (const auto& args : cases) {
    reset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(args), Messages{}) << args[2];
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("message -47"), std::string::npos) << out;
    EXPECT_FALSE(qx::test::fileExists(m_log.file("run.log")));
    EXPECT_EQ(g_fake.calls, 0) << args[2];
    EXPECT_EQ(flags(), 0x1003u) << args[2];
  }
  reset();
  EXPECT_EQ(run({"-O", "2", "-ddf", "-PRINT"}), Messages{"message -100"});
}

// A secured database is never switched to a dictionary that is not secured; a database whose
// engine record names another directory is not switched, and converted only with -DDF.
TEST_F(Driver, TheEnginesDatabaseGuardsTheSwitch) {
  ASSERT_EQ(KrAdmAddUser("dba", "dba-password"), 0);
  for (bool dictionarySecured : {false, true}) {
    reset(1);
    ASSERT_EQ(KrAdmGrantSwitch("dba", "demo"), 0);
    g_fake.dictionarySecured = dictionarySecured;
    EXPECT_EQ(run({"-o", "2", "-V", "-i", "dba", "-c", "dba-password"}),
              Messages{dictionarySecured ? "message -200" : "message -51"});
    EXPECT_EQ(flags(), dictionarySecured ? 0x1023u : 0x1003u);
    if (dictionarySecured) {
      EXPECT_TRUE(g_fake.comparedSecured);  // the conversion compared with is a secured one
    }
  }
  // A directory that is not the database's: a run that would switch is refused; -DDF converts
  // the copy and says the database cannot be switched to it.
  qx::test::TempDir other;
  for (const char* mode : {"-V", "", "-DDF"}) {
    reset();
    ASSERT_EQ(KrAdmDropDatabase("demo"), 0);
    ASSERT_EQ(KrAdmCreateDatabase("demo", other.path().c_str(), 0, 0x1003), 0);
    const bool copy = std::string(mode) == "-DDF";
    std::vector<std::string> args = {"-o", "2", "-i", "dba", "-c", "dba-password"};
    if (*mode) args.push_back(mode);
    EXPECT_EQ(run(args), Messages{copy ? "message -88" : "message -52"}) << mode;
    EXPECT_EQ(g_fake.calls, copy ? 1 : 0) << mode;
    EXPECT_EQ(flags(), 0x1003u);
  }
}

// Faults of the command line are all named, each option given twice once, and nothing is done.
TEST_F(Driver, OptionsGivenTwiceDoNothing) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(run({"-o", "1", "-V", "-o", "2", "-O", "2", "-v", "-DFF"}), Messages{});
  const std::string out = testing::internal::GetCapturedStdout();
  size_t twice = 0;
  for (const std::string& line : qx::test::lines(out)) twice += line == "message -80";
  EXPECT_EQ(twice, 2u) << out;  // -o (given three times) and -V, once each
  EXPECT_NE(out.find("message -47"), std::string::npos) << out;
  EXPECT_NE(out.find("message -16"), std::string::npos) << out;
  EXPECT_FALSE(qx::test::fileExists(m_log.file("run.log")));
  EXPECT_EQ(g_fake.calls, 0);
  EXPECT_EQ(flags(), 0x1003u);
}

// An interrupt ends the run with one line that says where the dictionary and the database stand,
// in the log and on standard error, and the run says it stopped; the database is not switched.
TEST_F(Driver, AnInterruptEndsTheRunWithWhereThingsStand) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int32_t result;
    int16_t incomplete;
    bool duringConversion;  // else during the comparison with the dictionary in use
    const char* line;
    uint64_t leftOut = 0;
  } cases[] = {
      {"conversion stopped", {"-o", "2"}, QX_E_FAIL, 1, true, "message -86"},
      {"conversion put in place", {"-o", "2"}, 0, 0, true, "message -87"},
      // What a full run that does not switch says: the rows the new dictionary lacks.
      {"put in place, rows left out", {"-o", "2"}, 0, 0, true, "message -56: 3 rows, 0 references",
       3},
      {"dictionary only, put in place", {"-o", "2", "-DDF"}, 0, 0, true, "message -87"},
      {"version switch, comparison stopped", {"-o", "2", "-V"}, 0, 0, false, "message -86"},
      {"target in place, comparison stopped", {"-o", "2"}, QX_E_FAIL, 0, false, "message -86"},
  };
  for (const Case& c : cases) {
    reset();
    g_fake.result = c.result;
    g_fake.incomplete = c.incomplete;
    g_fake.interruptConversion = c.duringConversion;
    g_fake.interruptComparison = !c.duringConversion;
    g_fake.leftOut = c.leftOut;
    qx::InterruptScope interrupts;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(c.args, mdconv::kStoppedByInterrupt), Messages{c.line}) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "krmdconv: " + std::string(c.line) + "\n")
        << c.name;
    EXPECT_TRUE(interrupts.caught());
    EXPECT_EQ(flags(), 0x1003u) << c.name;
  }
}

TEST_F(Driver, UnreadableOptionValues) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-o", "x"}, "message -1"},       {{"-o", "0"}, "message -2"},
      {{"-o", "3"}, "message -2"},       {{"-o", "2", "-s"}, "message -5"},
      {{"-o", "2", "-u"}, "message -6"}, {{"-o", "2", "-i"}, "message -6"},
      {{"-o", "2", "-p"}, "message -7"}, {{"-o", "2", "-c"}, "message -7"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_EQ(run(c.args), Messages{c.message}) << c.args.back();
    EXPECT_EQ(g_fake.calls, 0);
  }
}

}  // namespace
