/*
 * Exercises IniFile in two ways: reading INI text, and changing real files. The reading tests pass
 * text to IniFile::fromText and compare the object with the one-line form that dump makes, where
 * sets and keys stand in the object's sorted order rather than in the order of the text. The tests
 * on disk share a fixture with a temporary directory and look at the returned code, the object's
 * content and the bytes in the file. A failed write shows in getLastWriteResult, since AddKey
 * itself returns 0 even when the file could not be written.
 */
#include "confmig/inifile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "inifile_testing.h"
#include "qx/testsupport.h"

namespace {

using namespace std::string_literals;
using initest::dump;
using initest::narrow;

// Both texts are std::string rather than char pointers, because some rows hold NUL bytes and a C
// string would end at the first one. content is the expected dump.
struct ReadCase {
  const char* name;
  std::string text;
  std::string content;
};

TEST(IniFileRead, ReadingRules) {
  // With "k=" in front this makes exactly 510 bytes, one full piece. A following "x=2" is then
  // read as a key of its own, while "tail" has no = and so ends the reading before z.
  const std::string longValue(508, 'v');
  // Expected contents are sorted: k==v, which is key k with value "=v", comes before key=value
  // although the text has it second. The byte-order mark rows split their literal before "a=1"
  // because a is a hex digit and would otherwise be taken into the \xBF escape.
  const ReadCase cases[] = {
      {"indented lines are skipped", "[S]\n key=1\n\tk2=2\nk3=3\n", "[S]k3=3"},
      {"text after the last ] is ignored", "[Sec] rest\na=1\n", "[Sec]a=1"},
      {"set names are not trimmed", "[ Sec ]\na=1\n", "[ Sec ]a=1"},
      {"name up to the last ]", "[a]b]\nk=1\n", "[a]b]k=1"},
      {"keys and values trimmed, first = divides", "[S]\nkey = value\t\nk==v\n",
       "[S]k==v;key=value"},
      {"comments only at the first byte", "[S]\n;x=1\n#x=1\n:x=1\nx=1 ;note\n", "[S]x=1 ;note"},
      {"a repeated key keeps its first spelling", "[S]\na=1\nA=2\n", "[S]a=2"},
      {"a repeated header replaces the set", "[S]\na=1\n[T]\nt=1\n[s]\nb=2\n", "[S]b=2|[T]t=1"},
      {"a key line without = ends the reading", "[S]\na=1\nbroken\nb=2\n[T]\nt=1\n", "[S]a=1"},
      {"a header without ] ends the reading", "[S]\na=1\n[T\nt=1\n[U]\nu=1\n", "[S]a=1"},
      {"a last line without line break", "[S]\na=xyz", "[S]a=xyz"},
      {"keys before the first header are ignored", "a=1\n[S]\nb=2\n", "[S]b=2"},
      {"a header without keys creates the set", "[E]\n[S]\na=1\n[F]\n", "[E]|[F]|[S]a=1"},
      {"CR LF line ends", "[S]\r\na=1\r\nb = 2 \r\n", "[S]a=1;b=2"},
      {"an empty line and a blank line are skipped", "[S]\n\n   \na=1\n", "[S]a=1"},
      {"a long line is read in 510-byte pieces", "[S]\nk=" + longValue + "x=2\nz=3\n",
       "[S]k=" + longValue + ";x=2;z=3"},
      {"a long line whose next piece has no = ends the reading",
       "[S]\nk=" + longValue + "tail\nz=3\n", "[S]k=" + longValue},
      {"an empty text", "", ""},
      {"a byte-order mark is not part of the first line", "\xEF\xBB\xBF[S]\na=1\n", "[S]a=1"},
      {"a byte-order mark elsewhere is", "[S]\n\xEF\xBB\xBF" "a=1\nb=2\n",
       "[S]b=2;\xEF\xBB\xBF" "a=1"},
      {"bytes that are not text are kept", "[S\xe9]\nk\xff=v\xfe\n", "[S\xe9]k\xff=v\xfe"},
      // The piece boundary cuts the two bytes of an e-acute: each piece keeps its byte.
      {"a character split by the piece boundary", "[S]\nk=" + std::string(507, 'v') + "\xc3\xa9x=1\n",
       "[S]k=" + std::string(507, 'v') + "\xc3;\xa9x=1"},
      // A NUL byte is a byte of its line: it neither ends nor hides it.
      {"a NUL byte in a key leaves that key out, not the rest", "[S]\nk\0ey=1\nz=2\n"s, "[S]z=2"},
      {"a line that starts with a NUL byte is a key line", "[S]\n\0a=1\nb=2\n"s, "[S]b=2"},
      {"a NUL byte with no = on its line ends the reading", "[S]\na=1\n\0\nb=2\n"s, "[S]a=1"},
      {"a value holding a NUL byte is there, not used", "[S]\nk=before\0after\nz=2\n"s,
       "[S]k=<NUL>;z=2"},
      {"a section name holding a NUL byte is not read", "[S\0x]\nk=1\n[T]\nt=1\n"s, "[T]t=1"},
      {"CR alone does not end a line", "[S]\ra=1\rb=2\r", "[S]"},
  };
  for (const ReadCase& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the message has to say which row it came
    // from.
    SCOPED_TRACE(c.name);
    auto file = IniFile::fromText(c.text);
    EXPECT_EQ(dump(*file), c.content);
  }
}

// What the reading could not use is told, so that it is not taken for absent.
TEST(IniFileRead, WhatTheReadingCouldNotUse) {
  auto file = IniFile::fromText("[S]\na=1\nb\0=2\nc=3\0\n\0d=4\n[T\0]\n"s);
  IniReading reading = file->reading();
  EXPECT_EQ(reading.firstNulLine, 3u);
  EXPECT_EQ(reading.nulLines, 4u);
  EXPECT_FALSE(reading.crOnly);
  qx::String value;
  // A value with a NUL byte has a code of its own, in both forms of GetValue, and its key still
  // exists. A key whose name holds the NUL byte, like b, is simply not found.
  EXPECT_EQ(file->GetValue(L"S", L"c", value), kIniValueHoldsNul);
  wchar_t buffer[8];
  EXPECT_EQ(file->GetValue(L"S", L"c", buffer, 8), kIniValueHoldsNul);
  EXPECT_EQ(file->GetValue(L"S", L"b", value), QX_E_NOTFOUND);
  EXPECT_TRUE(file->KeyExists(L"S", L"c"));

  // CR LF must not set the flag: it stands for text with CR but no LF to end its lines.
  EXPECT_TRUE(IniFile::fromText("[S]\ra=1\r")->reading().crOnly);
  EXPECT_FALSE(IniFile::fromText("[S]\r\na=1\r\n")->reading().crOnly);
}

TEST(IniFileRead, NamesMatchInAnyCase) {
  auto file = IniFile::fromText("[Net\\Proxy]\nHost=h1\n[a\\B]\n[A\\C]\n[A\\C\\D]\n");
  qx::String value;
  EXPECT_EQ(file->GetValue(L"NET\\proxy", L"hOST", value), 0);
  EXPECT_EQ(narrow(value), "h1");
  EXPECT_TRUE(file->KeyExists(L"net\\PROXY", L"host"));
  EXPECT_FALSE(file->KeyExists(L"net\\proxy", L"port"));
  EXPECT_FALSE(file->KeyExists(L"nothing", L"host"));

  // Subsets are found case-sensitively; a set existing only through subsets exists.
  std::vector<qx::String> subsets = file->ListSubsets(L"A");
  // The names come back whole and from all depths, so A\C\D is listed beside A\C. a\B is missing
  // because its parent is spelled with a small a.
  ASSERT_EQ(subsets.size(), 2u);
  EXPECT_EQ(narrow(subsets[0]), "A\\C");
  EXPECT_EQ(narrow(subsets[1]), "A\\C\\D");
  EXPECT_TRUE(file->SetExists(L"A"));
  EXPECT_TRUE(file->SetExists(L"Net"));
  EXPECT_FALSE(file->SetExists(L"net"));  // subsets compare case-sensitively
  EXPECT_TRUE(file->SetExists(L"a\\b"));  // a set itself in any case
  // The start of a name is not enough: Net\Proxy makes Net exist, but not Net\Pro, which ends in
  // the middle of a part.
  EXPECT_FALSE(file->SetExists(L"Net\\Pro"));
  EXPECT_TRUE(file->ListKeys(L"missing").empty());
}

TEST(IniFileRead, GetValueLeavesTheBufferAloneOnFailure) {
  auto file = IniFile::fromText("[S]\nk=abc\n");
  // Seven marks and a terminator, so that a failed call that wrote even one character would show
  // in the comparison below.
  wchar_t buffer[8] = {L'#', L'#', L'#', L'#', L'#', L'#', L'#', L'\0'};
  EXPECT_EQ(file->GetValue(L"S", L"missing", buffer, 8), QX_E_NOTFOUND);
  EXPECT_EQ(file->GetValue(L"T", L"k", buffer, 8), QX_E_NOTFOUND);
  // abc needs four wchar_t with its terminator. With room for three nothing is copied, not even a
  // shortened value.
  EXPECT_EQ(file->GetValue(L"S", L"k", buffer, 3), QX_E_BUFFERTOOSMALL);
  EXPECT_EQ(std::wstring(buffer), L"#######");
  EXPECT_EQ(file->GetValue(L"S", L"k", buffer, 4), 0);  // exactly room for the terminator
  EXPECT_EQ(std::wstring(buffer), L"abc");
}

TEST(IniFileIterators, KeysAndChildSets) {
  auto file = IniFile::fromText(
      "[A\\B\\C]\n[A\\B]\nz=1\ny=2\n[A\\c]\n[A\\B\\D]\n[a\\X]\n[A\\a\\q]\n[Only\\Sub]\n");
  // The set is found in any case, but getSetName gives back the name as it was asked for, not as
  // the file spells it.
  IniFileKeyIterator keys(*file, L"a\\b");
  EXPECT_EQ(narrow(keys.getSetName()), "a\\b");
  ASSERT_TRUE(keys.hasNext());
  EXPECT_EQ(narrow(keys.next()), "y");
  EXPECT_EQ(narrow(keys.next()), "z");
  EXPECT_FALSE(keys.hasNext());
  // Callers have to ask hasNext first: going past the end throws instead of returning an empty
  // name, and the exception carries no description.
  try {
    keys.next();
    FAIL() << "next() past the end";
  } catch (const IniFileException& e) {
    EXPECT_EQ(e.getCode(), kIniNoMoreNames);
    EXPECT_TRUE(e.getDescription().isEmpty());
  }

  // Only has no header and exists just through Only\Sub. That is enough to construct the iterator,
  // which then has no keys; a set that exists in neither way throws below.
  IniFileKeyIterator parentOnly(*file, L"Only");
  EXPECT_FALSE(parentOnly.hasNext());
  try {
    IniFileKeyIterator missing(*file, L"Missing Section");
    FAIL() << "a missing set";
  } catch (const IniFileException& e) {
    EXPECT_EQ(e.getCode(), kIniSetNotFound);
    EXPECT_EQ(narrow(e.getDescription()), "Missing Section");
  }

  IniFileSetIterator children(*file, L"A");
  std::vector<std::string> names;
  while (children.hasNext()) names.push_back(narrow(children.next()));
  // Each child is named once and without its parent: B stands for A\B, A\B\C and A\B\D, and a
  // comes from A\a\q alone. a\X is left out since the parent is matched by case, and capitals sort
  // before small letters.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "c"}));
  EXPECT_THROW(children.next(), IniFileException);
}

// Gives each test its own directory, so that a test can compare the full list of files and notice
// one left behind.
class IniFileOnDisk : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir.file(name);
    qx::test::writeFile(path, content);
    return path;
  }
  // Returned by value: in a call such as IniFile file(wide(path).c_str()) the pointer is valid
  // until the end of that statement and must not be kept longer.
  static std::wstring wide(const std::string& s) {
    return qx::String(s.c_str(), -1, nullptr).str();
  }
  qx::test::TempDir dir;
};

TEST_F(IniFileOnDisk, ConstructorReportsAFileThatCannotBeRead) {
  std::string path = dir.file("absent.ini");
  try {
    IniFile file(wide(path).c_str());
    FAIL() << "no exception";
  } catch (const IniFileException& e) {
    EXPECT_EQ(e.getCode(), kIniCannotOpen);
    EXPECT_EQ(narrow(e.getDescription()), path);
  }
  // A name too long to be passed on whole is refused rather than cut to another file's name.
  std::string longName = dir.file(std::string(300, 'n'));
  EXPECT_THROW(IniFile(wide(longName).c_str()), IniFileException);
  EXPECT_THROW(IniFile(nullptr), IniFileException);

  // A file to be updated must be a regular file; one only read may be a pipe or a device, read
  // to its end up to a cap (which an endless one reaches), but not a directory. Nothing waits.
  std::string fifo = dir.file("fifo");
  // Nobody opens the other end of this FIFO. A blocking open for reading would wait for a writer
  // forever; opened with O_NONBLOCK, as IniStore::read does, it succeeds at once and the first
  // read reports the end, so the file counts as empty.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // reason is compared even where it is empty: a refusal for the kind of file must come without a
  // text from the system.
  struct Case {
    std::string path;
    IniAccess access;
    int32_t code;  // -1: read, empty
    std::string reason;
  } cases[] = {
      {fifo, IniAccess::kRead, -1, ""},
      {"/dev/null", IniAccess::kRead, -1, ""},
      {"/dev/zero", IniAccess::kRead, kIniCannotOpen,
       "it holds more than 64 MiB, the most read from an input that is not a regular file"},
      {dir.path(), IniAccess::kRead, kIniNotRegularFile, ""},
      {fifo, IniAccess::kUpdate, kIniNotRegularFile, ""},
      {"/dev/null", IniAccess::kUpdate, kIniNotRegularFile, ""},
      {dir.path(), IniAccess::kUpdate, kIniNotRegularFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.access == IniAccess::kRead ? " read" : " updated"));
    try {
      IniFile file(wide(c.path).c_str(), c.access);
      // Reached when the constructor returned, so a row that expects a refusal fails here. A row
      // that expects a reading fails in the handler instead if something is thrown.
      EXPECT_EQ(c.code, -1);
      EXPECT_EQ(dump(file), "");
    } catch (const IniFileException& e) {
      EXPECT_EQ(e.getCode(), c.code);
      EXPECT_EQ(narrow(e.getDescription()), c.path);
      EXPECT_EQ(narrow(e.getReason()), c.reason);
    }
  }
  // The system's reason goes with a file that cannot be opened.
  try {
    IniFile file(wide(path).c_str());
  } catch (const IniFileException& e) {
    EXPECT_EQ(narrow(e.getReason()), "No such file or directory");
  }
}

TEST_F(IniFileOnDisk, DeleteKeyAndDeleteSetRemoveTheirLines) {
  std::string path = write("d.ini",
                           "; top\n[A]\na=1\nb=2\n[A\\B]\nc=3\n[A\\B\\C]\nd=4\n; about Ab\n[Ab]\ne=5\n");
  IniFile file(wide(path).c_str());
  EXPECT_EQ(file.DeleteKey(L"a", L"A"), 0);
  // A missing key is reported and must not touch the file; the comparison below sees the effect of
  // the first deletion alone.
  EXPECT_EQ(file.DeleteKey(L"a", L"missing"), QX_E_NOTFOUND);
  EXPECT_EQ(qx::test::readFile(path),
            "; top\n[A]\nb=2\n[A\\B]\nc=3\n[A\\B\\C]\nd=4\n; about Ab\n[Ab]\ne=5\n");
  // A set goes with its subsets, each with the lines below its header.
  EXPECT_EQ(file.DeleteSet(L"A"), 0);
  // The comment about Ab goes as well, because it stood below the header of A\B\C. Ab stays
  // although its name starts with A: a subset's name goes on with a backslash.
  EXPECT_EQ(qx::test::readFile(path), "; top\n[Ab]\ne=5\n");
  EXPECT_EQ(dump(file), "[Ab]e=5");
  EXPECT_EQ(file.DeleteSet(L"Ab"), 0);
  // Deleting the last set leaves the file in place with the lines above its first header.
  EXPECT_EQ(qx::test::readFile(path), "; top\n");
  EXPECT_EQ(dump(file), "");
}

TEST_F(IniFileOnDisk, CheckAndUpdateRereadsAChangedFile) {
  std::string path = write("c.ini", "[S]\na=1\n");
  IniFile file(wide(path).c_str());
  // The result is the file's modification time in whole seconds, which the steps below use as
  // their starting point.
  int32_t seen = file.checkAndUpdate();
  EXPECT_GT(seen, 0);

  qx::test::writeFile(path, "[S]\na=2\n");
  // The same second as before: not seen as a change.
  struct timespec times[2] = {{seen, 0}, {seen, 0}};
  // The write above gave the file a new time. Setting it back to the second already seen makes the
  // outcome independent of how fast the test runs.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(file.checkAndUpdate(), seen);
  // The object still holds the old value while the disk has a=2: the time decides, not the bytes.
  EXPECT_EQ(dump(file), "[S]a=1");

  times[0].tv_sec = times[1].tv_sec = seen + 10;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(file.checkAndUpdate(), seen + 10);
  EXPECT_EQ(dump(file), "[S]a=2");

  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(file.checkAndUpdate(), -1);
  EXPECT_EQ(dump(file), "[S]a=2");  // a failed status changes nothing
}

TEST_F(IniFileOnDisk, WriteKeepsPermissionsAndLinks) {
  std::string path = write("p.ini", "[S]\na=1\n");
  // 0640 differs from the 0600 that temporary files are created with, so the mode is right at the
  // end only if it was carried over.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::string link = dir.file("link.ini");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);

  IniFile file(wide(link).c_str());
  file.AddKey(L"S", L"b", L"2", true);
  EXPECT_EQ(file.getLastWriteResult(), 0);
  struct stat st;
  // lstat looks at the link itself, to see that the write did not put a regular file in its place;
  // stat below follows it to no other file than the target.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(qx::test::readFile(path), "[S]\na=1\nb=2\n");
  EXPECT_EQ(qx::test::listDir(dir.path()), (std::vector<std::string>{"link.ini", "p.ini"}));
}

TEST_F(IniFileOnDisk, AFailedWriteLeavesFileAndContentAsTheyWere) {
  std::string path = write("f.ini", "[S]\na=1\n");
  IniFile file(wide(path).c_str());

  // The file system refuses more than a few bytes per file, as a full disk would.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write beyond RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with an error instead, as the test needs.
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = old;
  // The file has 8 bytes, so it fits, while content with a value of 100 characters does not.
  // Lowering the soft limit alone lets the test raise it again without privileges.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(file.AddKey(L"S", L"b", std::wstring(100, L'x').c_str(), true), 0);
  // Kept for comparison after the limit is lifted, since the limit applies to whatever this
  // process writes to a file, test output included.
  int added = file.getLastWriteResult();
  // The first failure has to take back a new key, this one has to restore the old value of an
  // existing key.
  EXPECT_EQ(file.AddKey(L"S", L"a", std::wstring(100, L'y').c_str(), true), 0);
  int replaced = file.getLastWriteResult();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(added, 1);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(dump(file), "[S]a=1");
  EXPECT_EQ(qx::test::readFile(path), "[S]\na=1\n");
  EXPECT_EQ(qx::test::listDir(dir.path()), std::vector<std::string>{"f.ini"});

  // The next write that succeeds brings only its own change.
  file.AddKey(L"S", L"c", L"3", true);
  EXPECT_EQ(file.getLastWriteResult(), 0);
  // The b refused earlier must not turn up here, which it would if the object had kept it.
  EXPECT_EQ(qx::test::readFile(path), "[S]\na=1\nc=3\n");

  // A target that cannot be replaced (a directory) fails too, leaving nothing behind.
  std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // Neither a directory as the target nor a missing parent directory is created or replaced; both
  // give 1.
  EXPECT_EQ(file.WriteToFile(wide(sub).c_str()), 1);
  EXPECT_EQ(file.WriteToFile(wide(dir.file("nodir/x.ini")).c_str()), 1);
  EXPECT_EQ(qx::test::listDir(dir.path()), (std::vector<std::string>{"f.ini", "sub"}));
  EXPECT_TRUE(qx::test::listDir(sub).empty());
}

TEST_F(IniFileOnDisk, WriteToAnotherFileCreatesIt) {
  auto file = IniFile::fromText("[S]\na=1\n; kept\n");
  EXPECT_EQ(file->WriteToFile(nullptr), 1);  // no file of its own
  file->AddKey(L"S", L"b", L"2", true);
  // Without a file behind the object the write fails like a refused one, and the added key is
  // withdrawn, as the dump shows.
  EXPECT_EQ(file->getLastWriteResult(), 1);
  EXPECT_EQ(dump(*file), "[S]a=1");
  std::string other = dir.file("copy.ini");
  // The mode of a new file depends on the umask, so it is fixed for the call: 0666 without 022
  // gives the 0644 expected below. The old mask is put back right after.
  mode_t mask = umask(022);
  EXPECT_EQ(file->WriteToFile(wide(other).c_str()), 0);
  umask(mask);
  EXPECT_EQ(qx::test::readFile(other), "[S]\na=1\n; kept\n");
  struct stat st;
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
