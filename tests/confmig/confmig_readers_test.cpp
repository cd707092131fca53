// confmig and the other readers and writers of a target file: continuation lines, NUL bytes,
// line endings, edits another program makes during a run, entries that name one setting twice or
// a root that does not exist, and targets that cannot be replaced by a rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "confmig_fixture.h"
#include "qx/registry.h"
#include "qx/testsupport.h"

namespace {

using namespace std::string_literals;
using confmigtest::ConfMig;
using confmigtest::created;
using confmigtest::failed;
using confmigtest::skipped;
using confmigtest::summary;

// Every reader of the file sees the settings the migration did not touch as before, and the
// migrated ones as migrated: continuation lines stay with their key, line ends stay the file's.
TEST_F(ConfMig, OtherReadersSeeTheUntouchedSettingsAsBefore) {
  const std::string list =
      "[INI Migration]\nREPLACE=yes\nS\\a=tox\\isolated_build\nS\\b=tox\\envlist\n"
      "S\\c=testenv\\description\nS\\d=zz\\k\n";
  const std::string source = "[S]\na=true\nb=py310\nc=unit tests\nd=1\n";
  const std::string tox =
      "[tox]\nenvlist =\n    py38\n    py39\n\n[testenv]\ndeps =\n    pytest\n"
      "    # a comment between\n    mock\nusedevelop = true\n";
  const std::string continued =
      "confmig: the target setting tox\\envlist was not written: has continuation lines that "
      "other readers take as part of its value; not changed\n";
  std::string crOnly;
  for (const char* setting : {"tox\\isolated_build", "tox\\envlist", "testenv\\description", "zz\\k"})
    crOnly += "confmig: the target setting "s + setting +
              " was not written: the file's lines end in a carriage return alone, which other "
              "readers take as line breaks that this reader does not see; it is not written into\n";
  std::vector<confmigtest::TargetCase> cases = {
      // A new key goes after the continuation lines of the key before it; a key that has them
      // is not changed, since those readers would add them to the new value.
      {"a tox.ini", list, source, tox,
       created("toxisolated_build", "true") + failed("toxenvlist", "py310") +
           created("testenvdescription", "unit tests") + created("zzk", "1"),
       continued + summary(3, 0, 0, 1),
       "[tox]\nenvlist =\n    py38\n    py39\nisolated_build=true\n\n[testenv]\ndeps =\n"
       "    pytest\n    # a comment between\n    mock\ndescription=unit tests\nusedevelop = true\n"
       "\n[zz]\nk=1\n\n"},
      {"CR LF line ends", list, source,
       "[tox]\r\nenvlist = py38\r\n[testenv]\r\nusedevelop = true\r\n",
       created("toxisolated_build", "true") + created("toxenvlist", "py310") +
           created("testenvdescription", "unit tests") + created("zzk", "1"),
       summary(4, 0, 0, 0),
       "[tox]\r\nenvlist=py310\r\nisolated_build=true\r\n[testenv]\r\n"
       "description=unit tests\r\nusedevelop = true\r\n\r\n[zz]\r\nk=1\r\n\r\n"},
      {"no line end at the end", "[INI Migration]\nS\\d=zz\\k\nS\\a=old\\z\n", source,
       "[old]\na=0", created("oldz", "true") + created("zzk", "1"), summary(2, 0, 0, 0),
       "[old]\na=0\nz=true\n\n[zz]\nk=1\n\n"},
      {"CR alone", list, source, "[tox]\renvlist = py38\r",
       failed("toxisolated_build", "true") + failed("toxenvlist", "py310") +
           failed("testenvdescription", "unit tests") + failed("zzk", "1"),
       "confmig: the target TARGET: its lines end in a carriage return alone, which this reader "
       "does not take as line breaks: it was read as one line, and is not written into\n" +
           crOnly + summary(0, 0, 0, 4),
       "[tox]\renvlist = py38\r"},
  };
  checkTargets(cases);
}

// A NUL byte is a byte of its line: it never ends the reading or hides a line, and the entry,
// setting or key that holds one is named and left alone.
TEST_F(ConfMig, NulBytesAreNamedAndCostOnlyTheirOwnEntry) {
  const std::string list = "[INI Migration]\nS\\a=T\\a\nS\\n\0ul=T\\x\nS\\v=T\\v\0x\n\0S\\b=T\\b\n"
                           "S\\c=T\\c\nS\\d=T\\d\n"s;
  const std::string source = "[S]\na=1\nc=before\0after\n\0d=2\nd=4\n"s;
  std::vector<confmigtest::TargetCase> cases = {
      {"in the list, the source and the target", list, source, "[T]\nz\0=0\nk=1\n"s,
       created("Ta", "1") + created("Td", "4"),
       "confmig: the migration list LIST: 3 lines, the first line 3, hold a NUL byte in a section name, key or value: a "
           "section or key holding one is not read, a value holding one not used\n"
           "confmig: the source SOURCE: 2 lines, the first line 3, hold a NUL byte in a section name, key or value: a "
           "section or key holding one is not read, a value holding one not used\n"
           "confmig: the target TARGET: line 2 holds a NUL byte in a section name, key or value: "
           "a section or key holding one is not read, a value holding one not used\n"
           "confmig: the source setting S\\c cannot be read: it holds a NUL byte; it was not "
           "migrated\n"
           "confmig: the entry S\\v holds a NUL byte in its target side; not migrated\n" +
           summary(2, 0, 0, 2),
       "[T]\na=1\nd=4\nz\0=0\nk=1\n"s},
  };
  checkTargets(cases);
}

// Two entries that name one target setting, and an entry that names a root that does not exist,
// are named; the report keeps the Part's lines.
TEST_F(ConfMig, EntriesThatCollideOrNameNoRootAreNamed) {
  const std::string source = "[S]\na=1\nb=2\nc=3\n";
  const std::string entries =
      "S\\a=T\\x\nS\\b=T\\X\nQX_HKEY_CONFIG_128\\S\\c=T\\c\nS\\c=QX_HKEY_config\\T\\c\n";
  std::vector<confmigtest::TargetCase> cases = {
      {"REPLACE on: the last one's value is kept", "[INI Migration]\nREPLACE=yes\n" + entries,
       source, "", created("Tx", "1") + created("TX", "2"),
       "confmig: the entry QX_HKEY_CONFIG_128\\S\\c names the root QX_HKEY_CONFIG_128, which is "
       "none of QX_HKEY_CONFIG, QX_HKEY_CONFIG_32 and QX_HKEY_CONFIG_64; not migrated\n"
       "confmig: the entries S\\a and S\\b both name the target setting T\\X: it keeps the value "
       "of S\\b, written last\n"
       "confmig: the entry S\\c names the root QX_HKEY_config, which is none of QX_HKEY_CONFIG, "
       "QX_HKEY_CONFIG_32 and QX_HKEY_CONFIG_64; not migrated\n" +
           summary(2, 0, 0, 2),
       "[T]\nx=2\n\n"},
      {"REPLACE off: the first one's value is kept", "[INI Migration]\n" + entries, source, "",
       created("Tx", "1"),
       "confmig: the entry QX_HKEY_CONFIG_128\\S\\c names the root QX_HKEY_CONFIG_128, which is "
       "none of QX_HKEY_CONFIG, QX_HKEY_CONFIG_32 and QX_HKEY_CONFIG_64; not migrated\n"
       "confmig: the entries S\\a and S\\b both name the target setting T\\X: it keeps the value "
       "of S\\a (REPLACE off)\n"
       "confmig: the entry S\\c names the root QX_HKEY_config, which is none of QX_HKEY_CONFIG, "
       "QX_HKEY_CONFIG_32 and QX_HKEY_CONFIG_64; not migrated\n" +
           skipped("target exists, REPLACE off", "S\\b", "T\\X") + summary(1, 0, 1, 2),
       "[T]\nx=1\n\n"},
  };
  checkTargets(cases);
}

// Another program edits the target while a long run goes on: it appends a line, and replaces
// the file with an edited copy (as sed -i does), adding the setting the run writes last (k999,
// last in key order). The run stops after its first commit while its report waits in a FIFO that
// the test reads; the edits are made then. Both stay, and the run's setting that appeared
// meanwhile is skipped (REPLACE is off).
TEST_F(ConfMig, EditsOfAnotherProgramDuringARunAreKept) {
  constexpr int kEntries = 5000;
  const ManyEntries files = manyEntries(kEntries, [](int i) { return std::to_string(i); });
  const std::string& listPath = files.list;
  const std::string& source = files.source;
  const std::string target = file("target.ini", "[T]\nold=1\n[Z]\nz=1\n");
  const std::string fifo = dir.file("report");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int report = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(report, 0);
  fcntl(report, F_SETPIPE_SZ, 4096);  // a few reports fill it: the run waits there

  qx::test::RunResult r;
  std::thread migration([&] {
    r = run({"-ini", listPath, "-source", source, "-target", target, "-log", fifo});
  });
  std::string text;
  auto readSome = [&](int timeoutMs) {
    pollfd p = {report, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    ssize_t n = read(report, buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<size_t>(n));
    return n > 0;
  };
  // The first reports: the first commit is done, and the run now waits on its report.
  while (text.find('\n') == std::string::npos && readSome(60000)) {
  }
  ASSERT_NE(text.find("New registry entry created:"), std::string::npos) << text;
  ASSERT_EQ(system(("echo appended=1 >> '" + target + "'").c_str()), 0);
  ASSERT_EQ(system(("sed -i 's/^old=1$/old=edited\\nk999=edited/' '" + target + "'").c_str()), 0);
  while (readSome(60000)) {
  }
  migration.join();
  close(report);

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, skipped("target exists, REPLACE off", "S\\k999", "T\\k999") +
                       summary(kEntries - 1, 0, 1, 0));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 * (kEntries - 1));
  const std::string after = qx::test::readFile(target);
  for (const char* line : {"old=edited\n", "k999=edited\n", "z=1\nappended=1\n", "k0=0\n",
                                  "k4999=4999\n"})
    EXPECT_NE(after.find(line), std::string::npos) << line;
  EXPECT_EQ(after.find("k999=999\n"), std::string::npos);
  EXPECT_EQ(qx::test::lines(after).size(), static_cast<size_t>(kEntries) + 5);
}

// A target that a rename cannot replace, because it has other names or is a mount point of its
// own, is rewritten in place: every name sees the new content, and no copy is left beside it.
TEST_F(ConfMig, ATargetWithOtherNamesOrItsOwnMountIsRewrittenInPlace) {
  std::string list = file("list.ini", "[INI Migration]\nS\\a=T\\a\n");
  std::string source = file("source.ini", "[S]\na=new\n");
  std::string target = file("target.ini", "[T]\nold=1\n");
  std::string other = dir.file("other name.ini");
  ASSERT_EQ(link(target.c_str(), other.c_str()), 0);
  qx::test::RunResult r = confmig({"-ini", list, "-source", source, "-target", target});
  EXPECT_EQ(r.out, created("Ta", "new"));
  EXPECT_EQ(qx::test::readFile(other), "[T]\na=new\nold=1\n");
  EXPECT_EQ(qx::test::listDir(dir.path()),
            (std::vector<std::string>{"list.ini", "other name.ini", "source.ini", "target.ini"}));

  if (!qx::test::isRoot()) GTEST_SKIP() << "a bind mount needs root";
  std::string outside = file("outside.ini", "[T]\nold=1\n");
  std::string mounted = file("mounted.ini", "");
  ASSERT_EQ(mount(outside.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr), 0);
  r = confmig({"-ini", list, "-source", source, "-target", mounted});
  umount2(mounted.c_str(), MNT_DETACH);
  EXPECT_EQ(r.out, created("Ta", "new"));
  EXPECT_EQ(qx::test::readFile(outside), "[T]\na=new\nold=1\n");
  EXPECT_EQ(qx::test::listDir(dir.path()),
            (std::vector<std::string>{"list.ini", "mounted.ini", "other name.ini", "outside.ini",
                                      "source.ini", "target.ini"}));
}

}  // namespace
