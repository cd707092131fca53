// Changes written to hand-edited INI files: every line a change does not concern stays byte for
// byte, and what is written reads back as the object holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confmig/inifile.h"
#include "inifile_testing.h"
#include "qx/testsupport.h"

namespace {

using namespace std::string_literals;
using initest::dump;
using initest::text;

// One AddKey call with overwriting on. A change marked as not written still gets 0 from AddKey;
// its refusal shows as 1 in getLastWriteResult.
struct Change {
  std::string set, key, value;  // bytes, as the file would hold them
  bool written;                 // whether the change is made
};

// The changes of a row run in order on one object, so after is the result of them all, with the
// refused ones leaving no trace.
struct WriteCase {
  const char* name;
  std::string before;
  std::vector<Change> changes;
  std::string after;
};

// The first piece is "k=" and 508 characters, 510 bytes, which leaves "x=2" for the second. Two
// keys thus share one line on disk, and rewriting either would damage the other.
const std::string kLongLine = "k=" + std::string(508, 'v') + "x=2\n";  // read as k, then x

TEST(IniFileWrite, ChangesKeepEveryOtherLine) {
  // A new key goes before the first one that sorts after it: b lands between a=1 and c=3. An
  // existing name is matched in any case and keeps the file's spelling, so changing c/X rewrites x
  // under [C]. Line ends, comments and neighbours are part of the expected bytes. The last row
  // marks the limits: a value of 254 bytes is written, one of 255 is refused, as are a key of 255
  // and a set name of 256.
  const WriteCase cases[] = {
      {"a file in the sorted format comes out as a whole sorted rewrite writes it",
       "[A]\na=1\nc=3\n\n[C]\nx=1\n\n",
       {{"A", "b", "2", true},
        {"B", "k", "v", true},
        {"c", "X", "9", true},
        {"D", "d", "4", true},
        {"0", "z", "0", true}},
       "[0]\nz=0\n\n[A]\na=1\nb=2\nc=3\n\n[B]\nk=v\n\n[C]\nx=9\n\n[D]\nd=4\n\n"},
      {"an empty file", "", {{"S", "k", "v", true}}, "[S]\nk=v\n\n"},
      {"comments, indented and blank lines stay; a key with an indented line below is kept",
       "; top\n[S]\n# note\n  indented=1\n\na=1\n\tb=2\nc=3 ;kept\n",
       {{"S", "a", "9", false}, {"S", "b", "5", true}, {"S", "c", "4", true}},
       "; top\n[S]\n# note\n  indented=1\n\na=1\n\tb=2\nb=5\nc=4\n"},
      // Readers that know continuation lines read an indented line after a key as part of its
      // value: a new key goes after them, and a key that has them is not changed.
      {"continuation lines belong to their key",
       "[tox]\nenvlist =\n    py38\n\n    py39\n\n# test environments\n[testenv]\ndeps =\n"
       "    pytest\n    ; a comment between\n    mock\nusedevelop = true\n",
       {{"tox", "isolated_build", "true", true},
        {"tox", "envlist", "py310", false},
        {"testenv", "description", "unit tests", true},
        {"testenv", "deps", "none", false},
        {"testenv", "usedevelop", "false", true}},
       "[tox]\nenvlist =\n    py38\n\n    py39\nisolated_build=true\n\n# test environments\n"
       "[testenv]\ndeps =\n    pytest\n    ; a comment between\n    mock\n"
       "description=unit tests\nusedevelop=false\n"},
      {"lines that end in CR alone are not written into",
       "[S]\ra=1\r",
       {{"S", "a", "2", false}, {"S", "b", "2", false}, {"T", "t", "1", false}},
       "[S]\ra=1\r"},
      {"NUL bytes are bytes of their lines",
       "[S]\na=1\n\0x=2\nc\0=3\nd=4\0\n"s,
       {{"S", "b", "2", true}, {"S", "d", "5", true}},
       "[S]\na=1\n\0x=2\nb=2\nc\0=3\nd=5\n"s},
      {"a byte-order mark stays first",
       "\xEF\xBB\xBF[S]\na=1\n",
       {{"S", "b", "2", true}, {"R", "k", "v", true}},
       "\xEF\xBB\xBF[R]\nk=v\n\n[S]\na=1\nb=2\n"},
      {"after a key line without '=': lines stay, the open set takes no key at its end, no new set",
       "[S]\nb=1\nbroken line\n[T]\nt=1\n",
       {{"S", "b", "2", true},
        {"S", "a", "0", true},
        {"S", "c", "3", false},
        {"T", "t", "5", false},
        {"U", "u", "1", false}},
       "[S]\na=0\nb=2\nbroken line\n[T]\nt=1\n"},
      {"after a header without ']': the set before it takes keys, no new set",
       "[S]\na=1\n[T\nt=1\n",
       {{"S", "b", "2", true}, {"R", "r", "1", false}},
       "[S]\na=1\nb=2\n[T\nt=1\n"},
      {"a repeated set: the one read is changed, the other stays",
       "[S]\na=1\nz=1\n[T]\n[s]\nb=2\n",
       {{"S", "c", "3", true}, {"S", "b", "4", true}, {"S", "a", "5", true}},
       "[S]\na=1\nz=1\n[T]\n[s]\na=5\nb=4\nc=3\n"},
      {"a long line stays whole; keys read from its pieces are not rewritten",
       "[S]\n" + kLongLine + "z=1\n",
       {{"S", "k", "new", false},
        {"S", "x", "new", false},
        {"S", "a", "1", true},
        {"S", "y", "1", true},
        {"S", "z", "2", true}},
       "[S]\na=1\n" + kLongLine + "y=1\nz=2\n"},
      {"bytes that are not text stay, and are written as they were read",
       "; caf\xe9\n[S\xe9]\nk\xe9=v\xe9\xff\n",
       {{"S\xe9", "k\xe9", "\xfe\xe9", true}, {"S\xe9", "n", "\xc3\xa9", true}},
       "; caf\xe9\n[S\xe9]\nk\xe9=\xfe\xe9\nn=\xc3\xa9\n"},
      {"new lines end as the file's lines do",
       "[S]\r\na=1\r\nc=3\r\n",
       {{"S", "a", "9", true}, {"S", "b", "2", true}, {"T", "t", "1", true}},
       "[S]\r\na=9\r\nb=2\r\nc=3\r\n\r\n[T]\r\nt=1\r\n\r\n"},
      {"a last line without line end gets one when something follows",
       "[S]\na=1",
       {{"S", "b", "2", true}, {"T", "t", "1", true}},
       "[S]\na=1\nb=2\n\n[T]\nt=1\n\n"},
      {"a repeated key: the line read last is rewritten, with the key as first spelled",
       "[S]\na=1\nA=2\n",
       {{"S", "A", "3", true}},
       "[S]\na=1\na=3\n"},
      {"a new set goes above the comments of the header after it",
       "[A]\na=1\n\n; about C\n# more\n[C]\nc=1\n",
       {{"B", "b", "1", true}},
       "[A]\na=1\n\n[B]\nb=1\n\n; about C\n# more\n[C]\nc=1\n"},
      {"comments that open the file stay on top",
       "; the file\n# of settings\n[S]\na=1\n",
       {{"R", "r", "1", true}},
       "; the file\n# of settings\n\n[R]\nr=1\n\n[S]\na=1\n"},
      {"texts the file could not give back as they are are refused",
       "[S]\na=1\n",
       {{"S", "b", "x\ny", false},
        {"S", "#c", "1", false},
        {"S", "[c", "1", false},
        {"S", " c", "1", false},
        {"S", "d=e", "1", false},
        {"S", "e", " padded", false},
        {"S", "f", std::string(255, 'v'), false},
        {"S", std::string(255, 'k'), "1", false},
        {std::string(256, 's'), "k", "1", false},
        {"S", "g", std::string(254, 'v'), true}},
       "[S]\na=1\ng=" + std::string(254, 'v') + "\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row, so that the listing at the end of the loop shows what this
    // row alone left behind.
    qx::test::TempDir dir;
    const std::string path = dir.file("target.ini");
    qx::test::writeFile(path, c.before);
    {
      // Opened for update once and kept through all changes of the row. Each later change
      // therefore works on the text that the earlier ones left, not on a newly opened file.
      IniFile file(qx::String(path.c_str(), -1, nullptr).getData(), IniAccess::kUpdate);
      for (const Change& change : c.changes) {
        SCOPED_TRACE(change.set + " " + change.key.substr(0, 20));
        // The names and values go through text, which turns bytes into the same characters the
        // reader would make of them. Bytes that are not valid text, such as \xe9 alone, can so be
        // matched and written back unchanged.
        EXPECT_EQ(file.AddKey(text(change.set).getData(), text(change.key).getData(),
                              text(change.value).getData(), true),
                  0);
        // Checked after each change, because the next call overwrites the result.
        EXPECT_EQ(file.getLastWriteResult(), change.written ? 0 : 1);
      }
      // Compared as bytes, since a dump would not show a lost comment, a changed line end or a
      // moved blank line.
      EXPECT_EQ(qx::test::readFile(path), c.after);
      // What the file now says is what the object holds.
      IniFile again(qx::String(path.c_str(), -1, nullptr).getData());
      // This catches a refused change that stayed in the object though the file never got it. The
      // second object was opened while the first was still alive, so that open must not wait for a
      // lock the first may hold.
      EXPECT_EQ(dump(again), dump(file));
    }
    // By now both objects are gone. A temporary file or copy, which the store puts beside the
    // target, would appear in this list, also after refused changes.
    EXPECT_EQ(qx::test::listDir(dir.path()), std::vector<std::string>{"target.ini"});
  }
}

// The last argument of AddKey decides what happens to a key that is already there; names are given
// in another case than the file's to show that they still match.
TEST(IniFileWrite, AnExistingKeyIsKeptUnlessOverwriting) {
  qx::test::TempDir dir;
  const std::string path = dir.file("t.ini");
  qx::test::writeFile(path, "[S]\nKey=1\n");
  IniFile file(qx::String(path.c_str(), -1, nullptr).getData());
  // Refusing to overwrite is told by the return value, -1, unlike a failed write, for which AddKey
  // returns 0. The file is not touched.
  EXPECT_EQ(file.AddKey(L"s", L"KEY", L"2", false), -1);
  EXPECT_EQ(qx::test::readFile(path), "[S]\nKey=1\n");
  EXPECT_EQ(file.AddKey(L"s", L"KEY", L"2", true), 0);
  // The value alone is new: the line keeps the spelling Key and the header stays S, whatever case
  // the caller used.
  EXPECT_EQ(qx::test::readFile(path), "[S]\nKey=2\n");
}

}  // namespace
