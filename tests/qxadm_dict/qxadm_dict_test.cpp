// qxadm dict load / dump / check on real dictionaries.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qx/testsupport.h"
#include "security/password_record.h"

namespace {

using qx::test::RunResult;

// Puts the program's path in front, so callers pass only the arguments that follow it.
RunResult qxadm(const std::vector<std::string>& args, const std::string& home) {
  std::vector<std::string> argv{QXADM_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return qx::test::run(argv, {.home = home});
}

class DictTest : public ::testing::Test {
 protected:
  // Adds the "dict" word and runs under the fixture's home, which all commands of one test share.
  RunResult dict(const std::vector<std::string>& args) {
    std::vector<std::string> a{"dict"};
    a.insert(a.end(), args.begin(), args.end());
    return qxadm(a, home.path());
  }
  qx::test::ScopedHome home;
};

struct RoundTrip {
  const char* file;
  const char* gen;
  size_t files;  // table files the load makes
};

// The two dumps are compared with each other, not with the input file, because a dump need not
// repeat the input's wording: a password given as plain text, for instance, comes back as hex.
TEST_F(DictTest, LoadDumpLoadDumpIsIdentical) {
  const RoundTrip cases[] = {
      {QXADM_EXAMPLES_DIR "/dictionary-gen1.json", "1", 13},
      {QXADM_DICT_DATA_DIR "/dictionary-gen2.json", "2", 7},
  };
  for (const RoundTrip& k : cases) {
    SCOPED_TRACE(k.file);
    qx::test::TempDir a, b;
    RunResult r = dict({"load", a.path(), k.gen, k.file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(qx::test::listDir(a.path()).size(), k.files);  // and no side files
    RunResult first = dict({"dump", a.path(), k.gen});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // The first dump is itself the input of the second load, so dump must write only what load
    // accepts, in a form that loses nothing.
    qx::test::writeFile(b.file("dump.json"), first.out);
    ASSERT_EQ(dict({"load", b.path(), k.gen, b.file("dump.json")}).exitCode, 0);
    RunResult second = dict({"dump", b.path(), k.gen});
    EXPECT_EQ(second.out, first.out);
    RunResult check = dict({"check", a.path(), k.gen});
    EXPECT_EQ(check.exitCode, 0) << check.out;
  }
}

TEST_F(DictTest, ExampleContentSurvivesTheStore) {
  qx::test::TempDir d;
  ASSERT_EQ(dict({"load", d.path(), "1", QXADM_EXAMPLES_DIR "/dictionary-gen1.json"}).exitCode, 0);
  RunResult dump = dict({"dump", d.path(), "1"});
  // The needles are matched byte for byte. The one for the password spans a line break, so it also
  // fixes the dump's indentation.
  for (const char* needle :
       {"\"secured\": true", "\"Xf$Name\": \"CUSTOMER\"", "\"Xe$DataType\": 255",
        "\"Xu$Password\": {\n          \"hex\": \"dbc2dcc801999a6b0b\"", "\"Xv$Trustee\": 0",
        "\"Xvar$Pdf\": \"ACCOUNT(1:1) = 'C'\"", "\"Xo$MappingIndex\": 120"})
    EXPECT_NE(dump.out.find(needle), std::string::npos) << needle;
  // The dictionary's own rows are made by the store, not dumped.
  EXPECT_EQ(dump.out.find("\"X$Field\": [\n      {\n        \"Xe$Id\": 1,"), std::string::npos);
  RunResult check = dict({"check", d.path(), "1"});
  // The row counts belong to the example dictionary and must be changed together with it.
  EXPECT_NE(check.out.find("X$File (FILE.DDF): 16 rows"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("X$Rights (RIGHTS.DDF): 3 rows"), std::string::npos);
}

TEST_F(DictTest, GenerationTwoStreamsAndLongRecords) {
  qx::test::TempDir d;
  ASSERT_EQ(dict({"load", d.path(), "2", QXADM_DICT_DATA_DIR "/dictionary-gen2.json"}).exitCode, 0);
  RunResult dump = dict({"dump", d.path(), "2"});
  EXPECT_NE(dump.out.find("\"Xvar$Pdf\": \"KIND = 'K'\""), std::string::npos) << dump.out;
  // The value begins with a zero byte, so code that treated it as a C string would lose all of it.
  EXPECT_NE(dump.out.find("\"hex\": \"00ff10\""), std::string::npos);
  // 4294967295 is 2^32 - 1, the largest unsigned 32-bit number; read as signed it would come out
  // as -1.
  EXPECT_NE(dump.out.find("\"Xr$Rights\": 4294967295"), std::string::npos);
  // 100000 is above 65535, so an identifier cut to 16 bits would show here as 34464.
  EXPECT_NE(dump.out.find("\"Xv$Id\": 100000"), std::string::npos);
  // A name that is not valid UTF-8 cannot be written as JSON text, so it is dumped as hex and
  // keeps its bytes.
  EXPECT_NE(dump.out.find("\"Xu$Name\": {\n          \"hex\": \"6a6f73e9\""), std::string::npos);
  EXPECT_NE(qx::test::readFile(d.file("KRVARIANT.DDF")).size(), 0u);
}

TEST_F(DictTest, LoadRefusesAnExistingDictionaryAndLeavesItAlone) {
  qx::test::TempDir d;
  ASSERT_EQ(dict({"load", d.path(), "1", QXADM_EXAMPLES_DIR "/dictionary-gen1.json"}).exitCode, 0);
  // The bytes of one table and the number of files are both checked after the refusal: the first
  // shows a rewritten table, the second an added or removed file.
  const std::string before = qx::test::readFile(d.file("FILE.DDF"));
  RunResult r = dict({"load", d.path(), "1", QXADM_EXAMPLES_DIR "/dictionary-gen1.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("already holds a generation-1 dictionary"), std::string::npos) << r.err;
  EXPECT_EQ(qx::test::readFile(d.file("FILE.DDF")), before);
  EXPECT_EQ(qx::test::listDir(d.path()).size(), 13u);
  // The other generation is free.
  EXPECT_EQ(dict({"load", d.path(), "2", QXADM_DICT_DATA_DIR "/dictionary-gen2.json"}).exitCode, 0);
}

TEST_F(DictTest, BadInputsNameTheirPlaceAndLeaveNothing) {
  // `message` is the part of the error text that must appear, not the whole of it.
  struct Case {
    const char* what;
    const char* gen;
    std::string json;
    const char* message;
  };
  // Rows in the messages count from 1, so the second object of X$File is row 2. The long name has
  // 21 letters against a limit of 19. The hex password has 18 digits, which is 9 bytes: the record
  // size of generation 1, refused in generation 2, where 155 are needed.
  const Case cases[] = {
      {"bad json", "1", "{\"tables\": {", "invalid JSON"},
      {"unknown table", "1", R"({"tables": {"X$Nope": []}})", "unknown table \"X$Nope\""},
      {"unknown column", "1", R"({"tables": {"X$File": [{"Xf$Name": "A"}, {"Xf$Colour": 1}]}})",
       "X$File row 2, column Xf$Colour: no such column in generation 1"},
      {"column of the other generation", "1", R"({"tables": {"X$Rights": [{"Xr$Object": 1}]}})",
       "X$Rights row 1, column Xr$Object: no such column"},
      {"wrong type", "1", R"({"tables": {"X$File": [{"Xf$Flags": "16"}]}})",
       "X$File row 1, column Xf$Flags: an integer is expected"},
      {"number too big", "1", R"({"tables": {"X$File": [{"Xf$Id": 70000}]}})",
       "X$File row 1, column Xf$Id: the number does not fit the column"},
      {"text too long", "1", R"({"tables": {"X$File": [{"Xf$Name": "ABCDEFGHIJKLMNOPQRSTU"}]}})",
       "X$File row 1, column Xf$Name: text longer than 19 bytes"},
      {"record of the wrong size", "2",
       R"({"tables": {"X$User": [{"Xu$Name": "a", "Xu$Password": {"hex": "0102030405060708ff"}}]}})",
       "X$User row 1, column Xu$Password: a record of 155 bytes is expected, not 9"},
      {"bad hex", "1", R"({"tables": {"X$User": [{"Xu$Password": {"hex": "zz"}}]}})",
       "X$User row 1, column Xu$Password: invalid hex digits"},
      {"generation mismatch", "2", R"({"generation": 1, "tables": {}})",
       "\"generation\" does not match"},
      {"duplicate file", "1",
       R"({"tables": {"X$File": [{"Xf$Name": "A"}, {"Xf$Name": "B"}, {"Xf$Name": "A"}]}})",
       "X$File row 3: a row with the same key is already stored; nothing was loaded"},
      {"duplicate field in one file", "1",
       R"({"tables": {"X$File": [{"Xf$Id": 20, "Xf$Name": "A"}],
            "X$Field": [{"Xe$File": 20, "Xe$Name": "F"}, {"Xe$File": 20, "Xe$Name": "F"}]}})",
       "X$Field row 2: a row with the same key is already stored"},
      {"duplicate user", "1", R"({"tables": {"X$User": [{"Xu$Name": "u"}, {"Xu$Name": "u"}]}})",
       "X$User row 2: a row with the same key is already stored"},
      {"a column given twice", "1", R"({"tables": {"X$File": [{"Xf$Name": "A", "Xf$Name": "B"}]}})",
       "the name \"Xf$Name\" is given twice in one object"},
      {"tables given twice", "1",
       R"({"tables": {"X$File": [{"Xf$Name": "A"}]}, "tables": {"X$File": []}})",
       "the name \"tables\" is given twice in one object"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The input has a directory of its own, so that `d` can be required to be empty afterwards.
    qx::test::TempDir d, in;
    qx::test::writeFile(in.file("d.json"), k.json);
    RunResult r = dict({"load", d.path(), k.gen, in.file("d.json")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    // This also holds for errors met late, such as the duplicate in row 3, where two good rows
    // came first: a failed load must take away the files it has made.
    EXPECT_TRUE(qx::test::listDir(d.path()).empty());
  }
}

// The first {"hex": "..."} of Xu$Password in a dump, as bytes.
std::vector<uint8_t> passwordRecord(const std::string& dump) {
  const std::string marker = "\"Xu$Password\": {";
  size_t at = dump.find(marker);
  // An empty result makes the caller's check of the record size fail, so a dump without a password
  // does not pass.
  if (at == std::string::npos) return {};
  // Searched separately from the marker because the dump puts a line break and indentation between
  // the two. It takes the next hex value after the marker, so the first password in the dump must
  // be one written as hex.
  size_t open = dump.find("\"hex\": \"", at);
  if (open == std::string::npos) return {};
  // Steps over the 8 characters of "hex": " with its quotes, colon and space, to the first digit.
  open += 8;
  size_t close = dump.find('"', open);
  std::vector<uint8_t> bytes;
  // Two digits make one byte: 18 digits give 9 bytes, the last read at offset 16. A single digit
  // left over at the end would be dropped.
  for (size_t i = open; i + 1 < close; i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(dump.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Loads the same plain password in each generation, takes the stored record out of the dump and
// reads it back with the security library's own functions. This checks both the form of the record
// and that it still holds the password.
TEST_F(DictTest, PlainPasswordsAreStoredInTheGenerationsForm) {
  struct Case {
    const char* gen;
    size_t recordSize;
  };
  for (const Case& k : {Case{"1", 9}, Case{"2", 155}}) {
    SCOPED_TRACE(k.gen);
    qx::test::TempDir d, in;
    qx::test::writeFile(
        in.file("d.json"),
        R"({"tables": {"X$User": [{"Xu$Name": "u", "Xu$Password": {"plain": "secret"}}]}})");
    RunResult r = dict({"load", d.path(), k.gen, in.file("d.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RunResult dump = dict({"dump", d.path(), k.gen});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out.find("secret"), std::string::npos);  // never stored in the clear
    std::vector<uint8_t> record = passwordRecord(dump.out);
    // Must come before the reading below, which chooses its function by this size, and must stop
    // the test if it fails.
    ASSERT_EQ(record.size(), k.recordSize) << dump.out;
    std::string plain;
    // The 9-byte record of generation 1 and the 155-byte record of generation 2 have different
    // readers; giving a record to the other one would test nothing useful.
    QXRESULT rc = k.recordSize == 9
                      ? qx::security::readTraditionalRecord(record.data(), record.size(), plain)
                      : qx::security::readLongPasswordRecord(record.data(), record.size(), plain);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(plain, "secret");
  }
}

// The steps build on one directory, so their order matters. DEPEND.DDF stays missing to the end,
// which is harmless because the first check shows that its absence alone leaves the status at 0.
TEST_F(DictTest, CheckReportsMissingAndDamagedTables) {
  qx::test::TempDir d;
  ASSERT_EQ(dict({"load", d.path(), "1", QXADM_EXAMPLES_DIR "/dictionary-gen1.json"}).exitCode, 0);
  // An optional table missing is reported but not an error.
  std::remove(d.file("DEPEND.DDF").c_str());
  RunResult r = dict({"check", d.path(), "1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("X$Depend (DEPEND.DDF): missing"), std::string::npos) << r.out;
  // A damaged table is an error.
  std::string view = qx::test::readFile(d.file("VIEW.DDF"));
  // Cuts the last 100 bytes, so the table must be longer than that; the start of the file stays
  // intact.
  qx::test::writeFile(d.file("VIEW.DDF"), view.substr(0, view.size() - 100));
  r = dict({"check", d.path(), "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("X$View (VIEW.DDF): damaged"), std::string::npos) << r.out;
  // A key table missing is an error.
  qx::test::writeFile(d.file("VIEW.DDF"), view);
  std::remove(d.file("INDEX.DDF").c_str());
  r = dict({"check", d.path(), "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("X$Index (INDEX.DDF): missing"), std::string::npos) << r.out;
  // No dictionary at all: dump says so.
  qx::test::TempDir empty;
  RunResult dump = dict({"dump", empty.path(), "2"});
  EXPECT_EQ(dump.exitCode, 1);
  EXPECT_NE(dump.err.find("holds no generation-2 dictionary"), std::string::npos);
}

// A load killed while it builds leaves a partial dictionary: later readers refuse or read it,
// never crash, and the other generation's files in the directory stay as they were.
TEST_F(DictTest, AKilledLoadLeavesNothingThatCrashesAReader) {
  qx::test::TempDir d, in;
  ASSERT_EQ(dict({"load", d.path(), "1", QXADM_EXAMPLES_DIR "/dictionary-gen1.json"}).exitCode, 0);
  // Name and bytes of each generation-1 file, taken before the second load, to be compared at the
  // end.
  std::map<std::string, std::string> gen1;
  for (const auto& name : qx::test::listDir(d.path()))
    gen1[name] = qx::test::readFile(d.file(name));
  std::string big = R"({"tables": {"X$File": [)";
  // The comma goes before each entry but the first, as JSON allows none after the last.
  for (int i = 0; i < 3000; ++i)
    big += (i ? "," : "") + std::string(R"({"Xf$Name": "F)") + std::to_string(i) + "\"}";
  big += R"(], "X$Field": [)";
  // Ten fields for each of 3000 file numbers: entry 0 is C0 of file 14, entry 10 is C0 of file 15
  // and entry 29999 is C9 of file 3013. No pair of file and name comes twice, so the load is not
  // refused for a duplicate key.
  for (int i = 0; i < 30000; ++i)
    big += (i ? "," : "") + std::string(R"({"Xe$File": )") + std::to_string(14 + i / 10) +
           R"(, "Xe$Name": "C)" + std::to_string(i % 10) + "\"}";
  big += "]}}";
  qx::test::writeFile(in.file("big.json"), big);
  // Built by hand because dict() has no way to pass a time limit.
  std::vector<std::string> argv{QXADM_BIN, "dict", "load", d.path(), "2", in.file("big.json")};
  // The size of the input is meant to keep the load busy beyond the 3 seconds, but that depends on
  // the machine. A load that finishes in time with status 0 is accepted too, and the checks below
  // must hold either way.
  RunResult killed = qx::test::run(argv, {.home = home.path(), .timeoutSeconds = 3});
  EXPECT_TRUE(killed.exitCode == 0 || killed.timedOut) << killed.err;
  for (const char* command : {"check", "dump"}) {
    RunResult r = dict({command, d.path(), "2"});
    // A signal other than 0 means the reader was ended by one, as in a crash. Status 1 is allowed
    // below, since refusing a partial dictionary is a proper answer.
    EXPECT_EQ(r.signal, 0) << command;
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << command;
  }
  for (const auto& [name, bytes] : gen1) EXPECT_EQ(qx::test::readFile(d.file(name)), bytes) << name;
}

// Status 2 is kept for a wrong command line: no subcommand, missing operands, a generation other
// than 1 or 2, an unknown word. Errors in the data or the dictionary give 1 in the load, check and
// dump tests above.
TEST_F(DictTest, BadCommandLines) {
  EXPECT_EQ(dict({}).exitCode, 2);
  EXPECT_EQ(dict({"load", "/tmp"}).exitCode, 2);
  EXPECT_EQ(dict({"dump", "/tmp", "3"}).exitCode, 2);
  EXPECT_EQ(dict({"frobnicate"}).exitCode, 2);
}

}  // namespace
