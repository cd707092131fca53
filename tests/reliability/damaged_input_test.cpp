// Damaged inputs, whole-program: dictionaries with a broken table file in place of each source
// table, INI files with very long lines, bytes that are not text, thousands of sections, and
// paths with spaces, non-ASCII names and symbolic links. Each case checks the exit status and
// the messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

struct Damage {
  const char* name;
  std::string (*apply)(const std::string& bytes);
};

const Damage kDamages[] = {
    {"zero bytes", [](const std::string&) { return std::string(); }},
    {"truncated", [](const std::string& b) { return b.substr(0, b.size() / 2 + 100); }},
    {"bit-flipped",
     [](const std::string& b) {
       // One flipped bit in the page-type byte of every page after the first: each table of
       // the file has a damaged page.
       std::string out = b;
       for (size_t at = 4096; at < out.size(); at += 4096) out[at] ^= 0x10;
       return out;
     }},
    {"foreign", [](const std::string&) { return std::string("[Settings]\nkey=value\n"); }},
};

class DamagedDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    makeSourceDictionary(pristine.path(), home.path(), "PRISTINE", true);
    source = snapshot(pristine.path());
    ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "SALES", "--dict", dict.path(), "--secured"},
                         home.path()).exitCode, 0);
  }
  qx::test::TempDir home;
  qx::test::TempDir pristine;
  qx::test::TempDir dict;
  std::map<std::string, std::string> source;
};

// Every table file of the source damaged in four ways, one at a time. X$File is the key table:
// without it nothing is converted (-12, -9). Any other damaged table stops the conversion too
// (-9), and the partly written target is removed: a dictionary with a table silently left out
// would be reported as converted while rows are missing.
TEST_F(DamagedDictionary, EachTableInFourWays) {
  for (const std::string& table : kGeneration1Files) {
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(table + ", " + damage.name);
      for (const std::string& name : qx::test::listDir(dict.path()))
        unlink(dict.file(name).c_str());
      for (const auto& [name, bytes] : source) qx::test::writeFile(dict.file(name), bytes);
      const std::string damaged = damage.apply(source.at(table));
      qx::test::writeFile(dict.file(table), damaged);
      const auto before = snapshot(dict.path());

      RunResult r = runProgram(KRMDCONV_BIN, {"-o", "2", "-d", dict.path(), "-n", "SALES",
                                              "-DDF"}, home.path());
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(only(snapshot(dict.path()), kGeneration1Files), before);
      EXPECT_EQ(sideFiles(dict.path()), std::vector<std::string>{});
      EXPECT_TRUE(said(r, -9)) << r.out;
      EXPECT_FALSE(said(r, -100)) << r.out;
      EXPECT_EQ(said(r, -12), table == "FILE.DDF") << r.out;
      EXPECT_TRUE(only(snapshot(dict.path()), kGeneration2Files).empty());
    }
  }
}

// confmig on odd INI files: each case gives the list, source and target files and the report
// expected; the exit status is 0 in every case.
class OddIni : public ::testing::Test {
 protected:
  RunResult confmig(const std::string& list, const std::string& source, const std::string& target) {
    qx::test::RunOptions options;
    options.home = home.path();
    return qx::test::run({CONFMIG_BIN, "-ini", list, "-source", source, "-target", target}, options);
  }
  qx::test::TempDir home;
  qx::test::TempDir dir;
};

std::string created(const std::string& name, const std::string& value) {
  return "New registry entry created:\nName:  " + name + "\nValue: " + value + "\n";
}

TEST_F(OddIni, VeryLongLinesAreReadIn510BytePieces) {
  // A 3000-byte value: its first 510-byte piece is a key line, the next piece has no "=" and
  // ends the reading ("C" is never read). The 508 bytes read do not fit one line of the target
  // file (254 bytes at most), so the write is refused and reported, and the target is unchanged.
  // An entry whose key path does not fit the composed side is reported and skipped.
  const std::string longValue(3000, 'v');
  const std::string longPath(300, 'P');
  qx::test::writeFile(dir.file("list.ini"), "[INI Migration]\nA\\B=T\\B\nA\\S=T\\S\n" +
                                                longPath + "\\X=T\\X\n");
  qx::test::writeFile(dir.file("source.ini"), "[A]\nS=short\nB=" + longValue + "\nC=after\n");
  qx::test::writeFile(dir.file("target.ini"), "");
  RunResult r = confmig(dir.file("list.ini"), dir.file("source.ini"), dir.file("target.ini"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  const std::string piece = longValue.substr(0, 510 - 2);  // "B=" takes two bytes of the piece
  EXPECT_EQ(r.out, "Fail to create new entry:\nName:  TB\nValue: " + piece + "\n" +
                       created("TS", "short") + "Entry too long, skipped: " + longPath +
                       "\\X\n");
  EXPECT_EQ(qx::test::readFile(dir.file("target.ini")), "[T]\nS=short\n\n");
}

TEST_F(OddIni, BytesThatAreNotTextAreCarriedNotRefused) {
  qx::test::writeFile(dir.file("list.ini"), "[INI Migration]\nA\\B=T\\B\nA\\C=T\\C\n");
  qx::test::writeFile(dir.file("source.ini"), "[A]\nB=ok\nC=\xff\xfe bad\n");
  qx::test::writeFile(dir.file("target.ini"), "[Keep]\nk=1\n\n");
  RunResult r = confmig(dir.file("list.ini"), dir.file("source.ini"), dir.file("target.ini"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err,
            "confmig: 2 written, 0 skipped (source missing), 0 skipped (target exists, REPLACE "
            "off), 0 failed\n");
  // Into an INI file the bytes go as they are, and the report shows them.
  EXPECT_EQ(r.out, created("TB", "ok") + created("TC", "\xff\xfe bad"));
  EXPECT_EQ(qx::test::readFile(dir.file("target.ini")),
            "[Keep]\nk=1\n\n[T]\nB=ok\nC=\xff\xfe bad\n\n");

  // Not-text bytes in the list itself: the entry names no setting, so nothing happens to it.
  const std::string before = qx::test::readFile(dir.file("target.ini"));
  qx::test::writeFile(dir.file("list2.ini"), "[INI Migration]\n\xc3\x28=\xa0\xa1\n");
  r = confmig(dir.file("list2.ini"), dir.file("source.ini"), dir.file("target.ini"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(qx::test::readFile(dir.file("target.ini")), before);
}

TEST_F(OddIni, ThousandsOfSections) {
  std::string source;
  std::string list = "[INI Migration]\n";
  for (int i = 0; i < 5000; ++i) source += "[S" + std::to_string(i) + "]\nv=" + std::to_string(i) + "\n";
  for (int i = 0; i < 5000; i += 1000)
    list += "S" + std::to_string(i) + "\\v=T" + std::to_string(i) + "\\v,uint\n";
  qx::test::writeFile(dir.file("list.ini"), list);
  qx::test::writeFile(dir.file("source.ini"), source);
  qx::test::writeFile(dir.file("target.ini"), source);  // the target holds 5000 sets too
  RunResult r = confmig(dir.file("list.ini"), dir.file("source.ini"), dir.file("target.ini"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (int i = 0; i < 5000; i += 1000)
    EXPECT_NE(r.out.find(created("T" + std::to_string(i) + "v", std::to_string(i))),
              std::string::npos) << r.out;
  const std::string target = qx::test::readFile(dir.file("target.ini"));
  EXPECT_NE(target.find("[S4999]\nv=4999\n"), std::string::npos);
  EXPECT_NE(target.find("[T4000]\nv=4000\n"), std::string::npos);
}

// Paths with spaces and non-ASCII names, and a target reached through a symbolic link: the
// link stays a link and the file it points at gets the settings.
TEST_F(OddIni, PathsWithSpacesNonAsciiNamesAndSymlinks) {
  const std::string sub = dir.file("my settings \xc3\xa9t\xc3\xa9");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const std::string list = sub + "/liste de migration.ini";
  const std::string source = sub + "/source \xe2\x82\xac.ini";
  const std::string real = sub + "/real target.ini";
  const std::string link = dir.file("link to target.ini");
  qx::test::writeFile(list, "[INI Migration]\nA\\B=T\\B\n");
  qx::test::writeFile(source, "[A]\nB=\xc3\xa9l\xc3\xa8ve\n");
  qx::test::writeFile(real, "");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  RunResult r = confmig(list, source, link);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, created("TB", "\xc3\xa9l\xc3\xa8ve"));
  EXPECT_EQ(qx::test::readFile(real), "[T]\nB=\xc3\xa9l\xc3\xa8ve\n\n");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(OddDictionaryPath, SpacesNonAsciiNamesAndASymlinkedDirectory) {
  qx::test::TempDir home;
  qx::test::TempDir dir;
  const std::string real = dir.file("dictionary \xc3\xa9t\xc3\xa9 2026");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  const std::string link = dir.file("dict link");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  makeSourceDictionary(real, home.path(), "SALES", false);
  const auto source = snapshot(real);
  ASSERT_EQ(runProgram(QXADM_BIN, {"db", "create", "LINKED", "--dict", link}, home.path()).exitCode,
            0);
  RunResult r =
      runProgram(KRMDCONV_BIN, {"-o", "2", "-d", link, "-n", "LINKED", "-DDF"}, home.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(said(r, -100)) << r.out << r.err;
  EXPECT_EQ(only(snapshot(real), kGeneration1Files), source);
  EXPECT_EQ(only(snapshot(real), kGeneration2Files).size(), 13u);
  auto check = runProgram(QXADM_BIN, {"dict", "check", real, "2"}, home.path());
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

}  // namespace
}  // namespace reliability
