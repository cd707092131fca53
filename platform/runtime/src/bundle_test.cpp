/*
 * Checks how message bundles are found, parsed and refused, using real files on disk. Each test
 * writes .properties files below a ScopedHome and loads them, by name through getBundle except in
 * the last test. getBundle looks in the runtime home first, then in the installed folder, then in
 * the build folder. Two tests also write into the build folder, which lies outside the ScopedHome,
 * so they unlink that file themselves.
 */
#include "qx/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "qx/exception.h"
#include "qx/home.h"
#include "qx/testsupport.h"

namespace qx::i18n {
namespace {

using qx::test::ScopedHome;
using qx::test::writeFile;

// A missing key and a bundle that cannot be loaded both carry QX_E_NOTFOUND, so this helper cannot
// tell them apart. An exception of another type is not caught here.
void expectNotFound(const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getResult(), QX_E_NOTFOUND);
  }
}

// The mode matters, as getBundle passes over a folder that its group or others may write. The
// result of mkdir is ignored, so a folder that already exists is no error.
std::string homeBundles(const ScopedHome& home) {
  std::string dir = home.file("bundles");
  mkdir(dir.c_str(), 0755);
  return dir;
}

TEST(StringBundleTest, ParsesPropertiesFile) {
  ScopedHome home;
  // The byte order mark is skipped, so the first line still counts as a comment. An odd number of
  // backslashes at a line's end joins the next line without its leading blanks, which gives "first
  // second third". The entry notcontinued ends in two, an even number, so next stays an entry of
  // its own.
  writeFile(homeBundles(home) + "/TEST.properties",
            "\xef\xbb\xbf# comment\n"
            "! another comment\n"
            "\n"
            "plain=Hello\n"
            "  spaced   =   value with trailing blank \n"
            "escapes=a\\tb\\nc\\\\d\\=e\n"
            "continued=first \\\n"
            "     second \\\n"
            "  third\n"
            "notcontinued=ends in backslash\\\\\n"
            "next=after\n"
            "crlf=windows\r\n"
            "utf8=gr\xc3\xbc\xc3\x9f \xe2\x82\xac\n"
            "empty=\n"
            "nokey\n"
            "key\\=with\\ equals=v\n"
            "dup=one\n"
            "dup=two\n"
            "message=Cannot open {0}: {1}.\n");
  Ref<StringBundle> b = StringBundle::getBundle(String(L"TEST"), nullptr);
  ASSERT_TRUE(b);
  struct Expect {
    const wchar_t* key;
    const wchar_t* value;
  };
  const Expect expects[] = {
      {L"plain", L"Hello"},
      {L"spaced", L"value with trailing blank "},
      {L"escapes", L"a\tb\nc\\d=e"},
      {L"continued", L"first second third"},
      {L"notcontinued", L"ends in backslash\\"},
      {L"next", L"after"},
      {L"crlf", L"windows"},
      {L"utf8", L"gr\u00fc\u00df \u20ac"},
      {L"empty", L""},
      {L"nokey", L""},
      {L"key=with equals", L"v"},
      {L"dup", L"two"},
      {L"message", L"Cannot open {0}: {1}."},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(testing::Message() << e.key);
    EXPECT_EQ(b->getString(String(e.key)).str(), std::wstring(e.value));
  }
  // The file has 14 entries but 13 keys, because the second dup replaces the first.
  EXPECT_EQ(b->size(), std::size(expects));
  EXPECT_FALSE(b->containsKey(String(L"# comment")));
}

TEST(StringBundleTest, AbsentKeyThrowsNotFound) {
  ScopedHome home;
  writeFile(homeBundles(home) + "/small.properties", "a=1\n");
  Ref<StringBundle> b = StringBundle::getBundle(String(L"small"), nullptr);
  expectNotFound([&] { b->getString(String(L"b")); });
  expectNotFound([&] { b->getString(String(L"A")); });  // keys are exact
}

TEST(StringBundleTest, UnknownOrUnsafeNamesThrowNotFound) {
  ScopedHome home;
  homeBundles(home);
  // A file that a name climbing out of the bundle folder would reach.
  writeFile(home.file("outside.properties"), "a=1\n");
  // Only the first name passes isPlainName and is looked for in the folders; the others are empty
  // or hold a slash or "..", and are refused before a file is touched.
  for (const wchar_t* name :
       {L"no-such-bundle", L"", L"../outside", L"..", L"sub/outside", L"/etc/passwd"}) {
    SCOPED_TRACE(testing::Message() << name);
    expectNotFound([&] { StringBundle::getBundle(String(name), nullptr); });
  }
}

TEST(StringBundleTest, RefusesOversizedOrUndecodableFiles) {
  ScopedHome home;
  std::string dir = homeBundles(home);
  // With "k=" in front this makes 1048577 bytes, one over the limit of 1 << 20; the next file has
  // exactly 1048576 and must load.
  writeFile(dir + "/big.properties", "k=" + std::string((1u << 20) - 1, 'x'));
  writeFile(dir + "/fits.properties", "k=" + std::string((1u << 20) - 2, 'x'));
  // The byte 0xff never occurs in UTF-8, so decode throws and load reports the bundle as unknown.
  writeFile(dir + "/binary.properties", "k=\xff\xfe\n");
  expectNotFound([] { StringBundle::getBundle(String(L"big"), nullptr); });
  expectNotFound([] { StringBundle::getBundle(String(L"binary"), nullptr); });
  EXPECT_EQ(StringBundle::getBundle(String(L"fits"), nullptr)->getString(String(L"k")).getLength(),
            (1 << 20) - 2);
}

TEST(StringBundleTest, RuntimeHomeComesBeforeTheProgramsBundles) {
  // A bundle of the program's own folder (the build tree), shadowed by one in the runtime home.
  std::string shared = buildBundleDirectory();
  std::filesystem::create_directories(shared);
  std::string sharedFile = shared + "/rtb_lookup_order.properties";
  writeFile(sharedFile, "origin=program\n");
  {
    ScopedHome home;
    EXPECT_EQ(
        StringBundle::getBundle(String(L"rtb_lookup_order"), nullptr)->getString(String(L"origin")),
        String(L"program"));
    // getBundle reads the files anew on each call, so the next lookup already finds this one
    // first.
    writeFile(homeBundles(home) + "/rtb_lookup_order.properties", "origin=home\n");
    EXPECT_EQ(
        StringBundle::getBundle(String(L"rtb_lookup_order"), nullptr)->getString(String(L"origin")),
        String(L"home"));
  }
  unlink(sharedFile.c_str());
}

// A catalogue of the runtime home that others may write, or in a folder they may write, is
// refused with a line on standard error; the program's own catalogue serves instead.
TEST(StringBundleTest, AnUntrustedCatalogueIsPassedOver) {
  std::string shared = buildBundleDirectory();
  std::filesystem::create_directories(shared);
  std::string sharedFile = shared + "/rtb_untrusted.properties";
  writeFile(sharedFile, "origin=program\n");
  struct Case {
    const char* name;
    mode_t file;
    mode_t folder;
    const char* origin;
  } cases[] = {
      {"trusted", 0644, 0755, "home"},
      {"writable file", 0666, 0755, "program"},
      {"writable folder", 0644, 0777, "program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHome home;
    const std::string dir = homeBundles(home);
    writeFile(dir + "/rtb_untrusted.properties", "origin=home\n");
    // chmod sets the exact bits, which the umask could have narrowed when the file was created.
    ASSERT_EQ(chmod((dir + "/rtb_untrusted.properties").c_str(), c.file), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.folder), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        StringBundle::getBundle(String(L"rtb_untrusted"), nullptr)->getString(String(L"origin")),
        String(c.origin, -1, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    // The position is 0 only when the refusal opens the captured text. The writable folder is
    // refused before its file is opened, the writable file on opening.
    EXPECT_EQ(err.find("qx: refused ") == 0, std::string(c.origin) == "program") << err;
  }
  unlink(sharedFile.c_str());
}

TEST(StringBundleTest, FromFile) {
  ScopedHome home;
  writeFile(home.file("x.properties"), "k = v\n");
  EXPECT_EQ(StringBundle::fromFile(String(home.file("x.properties").c_str(), -1, nullptr))
                ->getString(String(L"k")),
            String(L"v"));
  expectNotFound([&] { StringBundle::fromFile(String(home.file("none").c_str(), -1, nullptr)); });
}

}  // namespace
}  // namespace qx::i18n
