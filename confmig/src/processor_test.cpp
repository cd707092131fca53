/*
 * Checks the migration from its text handling up to whole runs over files. The parsing and
 * substitution tests call their functions directly with tables of cases. The other tests go
 * through a fixture that gives a processor a log file, lets it work, destroys it and hands back
 * the text it wrote. Whole runs write a list, a source and mostly a target into the fixture's
 * directory, then compare the report, the tally and what the target holds afterwards. What is
 * needed from the processor itself, such as its tally, has to be copied out inside the callback,
 * because the processor is gone once the report is returned.
 */
#include "confmig/processor.h"

#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "qx/testsupport.h"

namespace {

using namespace std::string_literals;

std::string narrow(const qx::String& s) {
  return s.toBytes(nullptr);
}
qx::String wide(const std::string& s) {
  return qx::String(s.c_str(), -1, nullptr);
}

// One row for both parsing tests, which fill in only the fields that their side uses. The root and
// type are plain ints holding the enum values: 1 is what QX_HKEY_CONFIG_32 parses to, and 4 is
// what QX_HKEY_CONFIG_64 parses to.
struct SideCase {
  const wchar_t* text;
  const wchar_t* from;  // LHS only
  int root;
  const char* keyPath;
  const char* valueName;
  int type;  // RHS only
};

// A side without a root takes it from the source version, compared as a number: 7, 8 and 9 give
// root 1, while 10 and 90 give root 4, although "10" sorts before "9" as text. A root that is
// written out wins over the version, so QX_HKEY_CONFIG gives 1 even with version 10.
TEST(ParseSides, LeftHandSide) {
  const SideCase cases[] = {
      {L"QX_HKEY_CONFIG_32\\A\\B", L"10", 1, "A", "B", 0},
      {L"QX_HKEY_CONFIG\\A\\B", L"10", 1, "A", "B", 0},
      {L"\\QX_HKEY_CONFIG_64\\A\\B\\C", L"9", 4, "A\\B", "C", 0},
      {L"A\\B", L"8", 1, "A", "B", 0},
      {L"A\\B", L"7", 1, "A", "B", 0},
      {L"A\\B", L"10", 4, "A", "B", 0},
      {L"A\\B", L"90", 4, "A", "B", 0},
      {L"\\A\\B", L"9", 1, "\\A", "B", 0},  // an unrooted leading backslash stays
      {L"qx_hkey_config\\A\\B", L"10", 4, "qx_hkey_config\\A", "B", 0},  // names are exact
      {L"QX_HKEY_CONFIG\\B", L"9", 1, "", "", 0},  // no key path: both stay empty
      {L"B", L"9", 1, "", "", 0},
  };
  for (const SideCase& c : cases) {
    SCOPED_TRACE(narrow(qx::String(c.text)));
    // Zero is none of the expected roots, so a parse that left the root unset would fail here.
    ENUM_QX_HKEY root = static_cast<ENUM_QX_HKEY>(0);
    qx::String keyPath, valueName;
    parseLHS(qx::String(c.text), root, keyPath, valueName, qx::String(c.from));
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(narrow(keyPath), c.keyPath);
    EXPECT_EQ(narrow(valueName), c.valueName);
  }
}

// The right side takes no version: without a written root it is 4. Unlike the left side, it keeps
// the value name when there is no key path, so "B,uint" gives an empty path and the name "B". Only
// the field after the first comma sets the type, in either case of letters, and an unknown word
// such as "dword" gives 0, the same as "string".
TEST(ParseSides, RightHandSide) {
  const SideCase cases[] = {
      {L"A\\B", nullptr, 4, "A", "B", 0},
      {L"A\\B,UINT", nullptr, 4, "A", "B", 1},
      {L"A\\B,uint", nullptr, 4, "A", "B", 1},
      {L"A\\B,string,extra", nullptr, 4, "A", "B", 0},
      {L"A\\B,uint,extra,more", nullptr, 4, "A", "B", 1},
      {L"A\\B,dword", nullptr, 4, "A", "B", 0},
      {L"QX_HKEY_CONFIG\\A\\B\\C,uint", nullptr, 1, "A\\B", "C", 1},
      {L"QX_HKEY_CONFIG\\B", nullptr, 1, "", "B", 0},
      {L"B,uint", nullptr, 4, "", "B", 1},
      {L"A,x\\B", nullptr, 4, "A,x", "", 0},  // the first comma ends the value name
  };
  for (const SideCase& c : cases) {
    SCOPED_TRACE(narrow(qx::String(c.text)));
    ENUM_QX_HKEY root = static_cast<ENUM_QX_HKEY>(0);
    // Nine matches neither expected type, so a type left unset shows up as a failure.
    ENUM_QX_REG_TYPE type = static_cast<ENUM_QX_REG_TYPE>(9);
    qx::String keyPath, valueName;
    parseRHS(qx::String(c.text), root, keyPath, valueName, type);
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(narrow(keyPath), c.keyPath);
    EXPECT_EQ(narrow(valueName), c.valueName);
    EXPECT_EQ(type, c.type);
  }
}

// The count includes the terminator. "2026.1" has 6 characters and needs 7, and "2026.12027.12345"
// has 16 and needs 17. Each replacement is checked against the count by itself, so one that is
// refused leaves the earlier ones in place: with a count of 16, "$from" is already replaced when
// "$to" fails.
TEST(Substitution, ReplacesEveryOccurrenceWithinTheBuffer) {
  struct Case {
    const wchar_t* text;
    int count;
    QXRESULT result;
    const wchar_t* expected;
  } cases[] = {
      {L"A\\$from\\B=$to", 255, 0, L"A\\2026.1\\B=2027.12345"},
      {L"$from$from$to", 255, 0, L"2026.12026.12027.12345"},
      {L"no versions", 255, 0, L"no versions"},
      {L"$FROM", 255, 0, L"$FROM"},                  // case-sensitive
      {L"$from", 7, 0, L"2026.1"},                   // exactly fits
      {L"$from", 6, QX_E_BUFFERTOOSMALL, L"$from"},  // left as it was
      {L"$from$to", 17, 0, L"2026.12027.12345"},
      {L"$from$to", 16, QX_E_BUFFERTOOSMALL, L"2026.1$to"},  // the second replacement refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(qx::String(c.text)));
    wchar_t buffer[kComposedSideChars] = {};
    // Copies at most count - 1 characters; the zero-filled buffer supplies the terminator.
    wcsncpy(buffer, c.text, static_cast<size_t>(c.count) - 1);
    EXPECT_EQ(CRegistryProcessor::substituteFromTo(buffer, c.count, qx::String(L"2026.1"),
                                                   qx::String(L"2027.12345")),
              c.result);
    EXPECT_EQ(std::wstring(buffer), c.expected);
    // The buffer is longer than the count passed in, so a write past the count lands in zeros that
    // can be examined here.
    for (size_t i = static_cast<size_t>(c.count); i < kComposedSideChars; ++i)
      ASSERT_EQ(buffer[i], L'\0') << "written past the count at " << i;
  }

  // "$to" arriving with the source version is replaced as well.
  wchar_t buffer[32] = L"x$from";
  // The source version goes in first, turning "x$from" into "x$to", and the target version then
  // makes it "x10". In the opposite order "x$to" would remain.
  EXPECT_EQ(CRegistryProcessor::substituteFromTo(buffer, 32, qx::String(L"$to"), qx::String(L"10")),
            0);
  EXPECT_EQ(std::wstring(buffer), L"x10");
  // A null buffer or a count of zero is no error: nothing is replaced and the result is 0.
  EXPECT_EQ(CRegistryProcessor::substituteString(nullptr, 8, qx::String(L"a"), qx::String(L"b")),
            0);
  wchar_t untouched[4] = L"aaa";
  EXPECT_EQ(CRegistryProcessor::substituteString(untouched, 0, qx::String(L"a"), qx::String(L"b")),
            0);
  EXPECT_EQ(std::wstring(untouched), L"aaa");
}

class ProcessorReport : public ::testing::Test {
 protected:
  // The report of `run` written through a processor logging to a file.
  template <typename F>
  std::string report(F run) {
    std::string log = dir.file("report.log");
    {
      // The inner block ends the processor's life before the log is read, as its destructor
      // flushes the printer.
      CRegistryProcessor processor(wide(log));
      run(processor);
    }
    std::string text = qx::test::readFile(log);
    // The log is opened for appending, so without this a second report in the same test would
    // begin with the text of the first.
    unlink(log.c_str());
    return text;
  }
  qx::test::TempDir dir;
};

TEST_F(ProcessorReport, PrintValueByType) {
  const wchar_t text[] = L"hello";
  const int32_t number = -5;
  const wchar_t multi[] = {L'a', L'\0', L'b', L'\0'};
  const uint8_t bytes[] = {1, 2};
  // The size counts the terminator, 6 wide characters here, yet the printed string ends at the
  // first NUL.
  EXPECT_EQ(report([&](CRegistryProcessor& p) {
              p.printValue(1, QX_REG_STRING, L"A\\BC", sizeof text, text);
            }),
            "New registry entry created:\nName:  A\\BC\nValue: hello\n");
  // The four bytes are printed as a signed number, hence -5. A first argument other than 1 selects
  // the failure heading.
  EXPECT_EQ(report([&](CRegistryProcessor& p) {
              p.printValue(0, QX_REG_UINT32, L"K", sizeof number, &number);
            }),
            "Fail to create new entry:\nName:  K\nValue: -5\n");
  // A multi-string is written in full, NULs included, so the expected text needs the s suffix: a
  // plain literal would end at its first NUL.
  EXPECT_EQ(report([&](CRegistryProcessor& p) {
              p.printValue(1, QX_REG_MULTI_STRING, L"M", sizeof multi, multi);
            }),
            "New registry entry created:\nName:  M\nValue: a\0b\0\n"s);
  EXPECT_EQ(report([&](CRegistryProcessor& p) {
              p.printValue(1, QX_REG_BINARY, L"B", sizeof bytes, bytes);
            }),
            "New registry entry created:\nName:  B\nValue: \n");
}

TEST_F(ProcessorReport, LogFileIsAppendedAndUnwritableLogFails) {
  std::string log = dir.file("append.log");
  qx::test::writeFile(log, "earlier\n");
  {
    CRegistryProcessor processor(wide(log));
    processor.getPrinter()->println(L"later");
  }
  EXPECT_EQ(qx::test::readFile(log), "earlier\nlater\n");
  // The constructor turns the failure to open the log into OutputStreamUnavailable, after a
  // message on standard output.
  EXPECT_THROW(CRegistryProcessor(wide(dir.file("no/such/dir.log"))), OutputStreamUnavailable);
}

TEST_F(ProcessorReport, EntriesThatDoNotFitAreReportedAndSkipped) {
  std::string list = dir.file("list.ini");
  std::string source = dir.file("source.ini");
  std::string target = dir.file("target.ini");
  std::string longPath(240, 'p');
  qx::test::writeFile(source, "[S]\na=1\nb=2\nc=3\n[" + longPath + "]\nd=4\n");
  qx::test::writeFile(target, "");
  qx::test::writeFile(list,
                      "[INI Migration]\n"
                      "S\\a=" +
                          longPath +
                          "\\a\n"  // fits: 242 characters
                          "S\\b=" +
                          longPath +
                          "\\$from$from\\b\n"  // fits before, not after
                          "S\\c=T\\c\n"
                          "" +
                          longPath + "\\d=" + longPath + "\\too long by far now\n");
  std::string text = report([&](CRegistryProcessor& p) {
    // The result is 0 even for a run that stopped early, so only the tally and the report tell how
    // it went.
    EXPECT_EQ(
        p.migrateFromINIFile(wide(list), wide("1234567"), wide("10"), wide(source), wide(target)),
        0);
  });
  // Refused entries wait in the same queue as the writes, which keeps the report in entry order
  // although writes are reported only after their commit. The name joins path and value name
  // without a backslash, so T\c appears as "Tc". The target side of S\b grows from 253 to 257
  // characters as each "$from" becomes "1234567".
  EXPECT_EQ(text,
            // Entries in key order, ignoring case: "ppp..." before "S...".
            "Entry too long, skipped: " + longPath +
                "\\d\n"
                "New registry entry created:\nName:  " +
                longPath +
                "a\nValue: 1\n"
                "Entry too long, skipped: S\\b\n"
                "New registry entry created:\nName:  Tc\nValue: 3\n");
  EXPECT_EQ(qx::test::readFile(target), "[" + longPath + "]\na=1\n\n[T]\nc=3\n\n");
}

TEST_F(ProcessorReport, ARootTooLongStopsTheMigration) {
  std::string list = dir.file("list.ini");
  std::string source = dir.file("source.ini");
  qx::test::writeFile(source, "[S]\na=1\n");
  qx::test::writeFile(list, "[INI Migration]\nROOT=" + std::string(260, 'r') + "\nS\\a=T\\a\n");
  bool stopped = false;
  std::string text = report([&](CRegistryProcessor& p) {
    // One file serves as both source and target; it must come out unchanged, because the run ends
    // before the first entry is read.
    p.migrateFromINIFile(wide(list), wide("9"), wide("10"), wide(source), wide(source));
    stopped = p.tally().stopped;
  });
  EXPECT_EQ(text, "Entry too long, skipped: ROOT\n");
  EXPECT_EQ(qx::test::readFile(source), "[S]\na=1\n");
  EXPECT_TRUE(stopped);
}

// written, source missing, target exists, failed
std::vector<int> counts(const MigrationTally& tally) {
  return {tally.written, tally.sourceMissing, tally.targetExists, tally.failed};
}

TEST_F(ProcessorReport, TheTallyCountsWhatBecameOfEveryEntry) {
  std::string list = dir.file("list.ini");
  std::string source = dir.file("source.ini");
  std::string target = dir.file("target.ini");
  qx::test::writeFile(source, "[S]\nnew=1\nthere=2\nword=abc\n");
  qx::test::writeFile(target, "[T]\nthere=old\n");
  const std::string tooLong = "S\\long=T\\" + std::string(260, 'x') + "\n";
  qx::test::writeFile(list,
                      "[INI Migration]\nREPLACE=no\n"
                      "S\\new=T\\new\n"
                      "S\\there=T\\there\n"
                      "S\\word=T\\word,uint\n"  // not a number: reported as failed
                      "S\\gone=T\\gone\n" +     // not in the source
                          tooLong);
  // The tally of a migration with the list `path`.
  auto migrate = [&](const std::string& path) {
    MigrationTally tally;
    report([&](CRegistryProcessor& p) {
      p.migrateFromINIFile(wide(path), wide("9"), wide("10"), wide(source), wide(target));
      tally = p.tally();
    });
    return tally;
  };

  MigrationTally tally = migrate(list);
  // One entry each is written, missing from the source and already in the target. The two failures
  // are the word that is not a number and the side that is too long. The REPLACE line is a setting
  // of the list and is not counted.
  EXPECT_EQ(counts(tally), (std::vector<int>{1, 1, 1, 2}));
  EXPECT_FALSE(tally.stopped);
  EXPECT_EQ(narrow(migrationSummary(tally)),
            "1 written, 1 skipped (source missing), 1 skipped (target exists, REPLACE off), "
            "2 failed");

  // A migration that cannot even start says it stopped.
  tally = migrate(dir.file("missing.ini"));
  EXPECT_EQ(counts(tally), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(tally.stopped);
  EXPECT_EQ(narrow(migrationSummary(tally)),
            "0 written, 0 skipped (source missing), 0 skipped (target exists, REPLACE off), "
            "0 failed; the migration stopped early (see the report)");
}

TEST_F(ProcessorReport, ATargetTooLargeForTheProbeStillExists) {
  qx::test::ScopedHome home;
  std::wstring big(1500, L'x');
  // The list below names no root for its target, so the entry goes to QX_HKEY_CONFIG_64, where
  // this value is stored.
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, L"T", L"a", QX_REG_STRING, big.c_str(),
                               static_cast<uint32_t>((big.size() + 1) * sizeof(wchar_t))),
            0);
  std::string list = dir.file("list.ini");
  std::string source = dir.file("source.ini");
  qx::test::writeFile(source, "[S]\na=new\n");
  // The section follows the source alone: with a file as source it is "INI Migration", even though
  // the target is the platform registry. There is no REPLACE line, so an existing target has to be
  // kept.
  qx::test::writeFile(list, "[INI Migration]\nS\\a=T\\a\n");
  // The report stays empty because an entry skipped for an existing target is named on standard
  // error only.
  EXPECT_EQ(report([&](CRegistryProcessor& p) {
              p.migrateFromINIFile(wide(list), wide("9"), wide("10"), wide(source),
                                   wide("QX_REGISTRY"));
            }),
            "");
  // Room for all 1501 characters, terminator included, so that the whole value can be compared.
  wchar_t data[2000];
  uint32_t type = 0, size = sizeof data;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, L"T", L"a", &type, data, &size), 0);
  EXPECT_EQ(std::wstring(data), big);
}

}  // namespace
