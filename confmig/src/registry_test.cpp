/*
 * Checks the registry through the pointer that CreateRegistry returns, mostly over an INI file in
 * a temporary directory and once over the platform registry. The fixture writes a small file and
 * opens it. The tests then set and read values through short helpers and compare the results with
 * the file's bytes. No test commits: the INI tests look at the file right after a write, so they
 * depend on writes that reach the disk at once.
 */
#include "confmig/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "qx/testsupport.h"

namespace {

std::wstring wide(const std::string& s) {
  return qx::String(s.c_str(), -1, nullptr).str();
}

// The registry's calls with the key path and value name given as plain text.
QXRESULT getValue(Registry& registry, ENUM_QX_HKEY root, const wchar_t* keyPath,
                  const wchar_t* valueName, ENUM_QX_REG_TYPE* type, void* data, uint32_t* size) {
  return registry.getValue(root, qx::String(keyPath), qx::String(valueName), type, data, size);
}
QXRESULT setValue(Registry& registry, ENUM_QX_HKEY root, const wchar_t* keyPath,
                  const wchar_t* valueName, ENUM_QX_REG_TYPE type, const void* data,
                  uint32_t size) {
  return registry.setValue(root, qx::String(keyPath), qx::String(valueName), type, data, size);
}

class IniRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("settings.ini");
    // The file has to exist before the registry is created, since opening a missing one throws. It
    // has no section K, so the first number a test writes adds that section.
    qx::test::writeFile(path, "[Corvane\\QX\\9\\Engine]\nName=Main engine\n");
    registry = qx::adopt(CreateRegistry(wide(path).c_str()));
  }
  QXRESULT setNumber(const wchar_t* name, uint32_t value, ENUM_QX_HKEY root = QX_HKEY_CONFIG) {
    // Numbers are written under section K and one root, while getNumber reads section k under
    // another root. Each round trip therefore also shows that case and root make no difference to
    // an INI file.
    return setValue(*registry, root, L"K", name, QX_REG_UINT32, &value, sizeof value);
  }
  QXRESULT getNumber(const wchar_t* name, uint32_t* value, uint32_t* size,
                     ENUM_QX_HKEY root = QX_HKEY_CONFIG_64) {
    ENUM_QX_REG_TYPE type = QX_REG_UINT32;
    QXRESULT r = getValue(*registry, root, L"k", name, &type, value, size);
    EXPECT_EQ(type, QX_REG_UINT32);  // never changed
    return r;
  }

  qx::test::TempDir dir;
  std::string path;
  qx::Ref<Registry> registry;
};

// Numbers of 2^31 and more are written as negative decimal numbers, as the file format has always
// had them; both that form and unsigned decimal text read back as the number.
TEST_F(IniRegistryTest, NumbersAreWrittenAsSignedDecimalText) {
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {{42u, "42"}, {0u, "0"}, {2147483647u, "2147483647"}, {2147483648u, "-2147483648"},
               {3000000000u, "-1294967296"}, {0xFFFFFFFFu, "-1"}};
  // The cases share one key, so each round also replaces the value before it. For 3000000000 the
  // text is 3000000000 - 4294967296 = -1294967296.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(setNumber(L"Count", c.value), 0);
    // The line end is part of the searched text, so a longer number that merely starts with the
    // same digits does not match.
    EXPECT_NE(qx::test::readFile(path).find(std::string("[K]\nCount=") + c.text + "\n"),
              std::string::npos);
    // Both start values are ones the call must overwrite: 8 is more room than a number needs, and
    // the size comes back as 4.
    uint32_t read = 7, size = 8;
    EXPECT_EQ(getNumber(L"COUNT", &read, &size), 0);  // the other root: the same key
    EXPECT_EQ(read, c.value);
    EXPECT_EQ(size, 4u);
  }
}

TEST_F(IniRegistryTest, OnlyADecimalNumberOf32BitsReadsAsANumber) {
  struct Case {
    const char* text;
    QXRESULT result;
    uint32_t value;
  } cases[] = {
      {"0", 0, 0},
      {"007", 0, 7},
      {"4294967295", 0, 4294967295u},
      {"3000000000", 0, 3000000000u},  // as earlier releases wrote it
      {"-1294967296", 0, 3000000000u},  // as the format writes it
      {"-1", 0, 4294967295u},
      {"-5", 0, 4294967291u},
      {"-2147483648", 0, 2147483648u},
      {"-0", 0, 0},
      {"4294967296", kRegInvalidNumber, 0},
      {"99999999999", kRegInvalidNumber, 0},
      {"-2147483649", kRegInvalidNumber, 0},
      {"0x1F", kRegInvalidNumber, 0},
      {"0XfFfFfFfF", kRegInvalidNumber, 0},
      {"+5", kRegInvalidNumber, 0},
      {"-", kRegInvalidNumber, 0},
      {"--1", kRegInvalidNumber, 0},
      {"hello", kRegInvalidNumber, 0},
      {"12x", kRegInvalidNumber, 0},
      {"1 2", kRegInvalidNumber, 0},
      {"", kRegInvalidNumber, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    qx::test::writeFile(path, std::string("[k]\nn=") + c.text + "\n");
    // The file was replaced behind the open registry, so a new registry is opened to read the new
    // text.
    registry = qx::adopt(CreateRegistry(wide(path).c_str()));
    uint32_t read = 7, size = 4;
    EXPECT_EQ(getNumber(L"n", &read, &size), c.result);
    // The text is parsed before anything is copied, so a refused one leaves the caller's 7 in
    // place.
    EXPECT_EQ(read, c.result == 0 ? c.value : 7u);
  }
}

TEST_F(IniRegistryTest, NumberReadFailures) {
  ASSERT_EQ(setNumber(L"Count", 42), 0);
  // Three bytes are one too few for a 32-bit number. The key is looked up before the size is
  // checked, so this failure needs a key that exists.
  uint32_t read = 7, size = 3;
  EXPECT_EQ(getNumber(L"Count", &read, &size), QX_E_FAIL);
  EXPECT_EQ(size, 3u);
  size = 4;
  EXPECT_EQ(getNumber(L"Missing", &read, &size), QX_E_NOTFOUND);
  EXPECT_EQ(read, 7u);
}

TEST_F(IniRegistryTest, TextTypes) {
  ENUM_QX_REG_TYPE type = QX_REG_STRING;
  wchar_t text[16] = {};
  uint32_t size = sizeof text;
  EXPECT_EQ(
      getValue(*registry, QX_HKEY_CONFIG, L"corvane\\qx\\9\\engine", L"NAME", &type, text, &size),
      0);
  EXPECT_EQ(std::wstring(text), L"Main engine");
  EXPECT_EQ(size, sizeof text);  // not changed for text

  // The caller's size bounds the copy: 11 characters and a terminator need 48 bytes.
  wchar_t small[12];
  wmemset(small, L'#', 12);
  // 44 / 4 = 11 characters, which leaves no place for the terminator. The '#' that survives shows
  // that no shortened text was copied.
  size = 44;
  EXPECT_EQ(
      getValue(*registry, QX_HKEY_CONFIG, L"Corvane\\QX\\9\\Engine", L"Name", &type, small, &size),
      QX_E_BUFFERTOOSMALL);
  EXPECT_EQ(small[0], L'#');
  size = 48;
  EXPECT_EQ(
      getValue(*registry, QX_HKEY_CONFIG, L"Corvane\\QX\\9\\Engine", L"Name", &type, small, &size),
      0);

  // An expandable text is stored as ordinary text with its % signs kept. The file does not record
  // the type, so it reads back only when asked for as QX_REG_STRING.
  const wchar_t expand[] = L"%HOME%/data";
  EXPECT_EQ(setValue(*registry, QX_HKEY_CONFIG, L"K", L"Path", QX_REG_EXPAND_STRING, expand,
                     sizeof expand),
            0);
  type = QX_REG_EXPAND_STRING;
  size = sizeof text;
  EXPECT_EQ(getValue(*registry, QX_HKEY_CONFIG, L"K", L"Path", &type, text, &size), QX_E_NOTIMPL);
  type = QX_REG_STRING;
  EXPECT_EQ(getValue(*registry, QX_HKEY_CONFIG, L"K", L"Path", &type, text, &size), 0);
  EXPECT_EQ(std::wstring(text), L"%HOME%/data");
}

TEST_F(IniRegistryTest, RefusedWritesLeaveTheFileUnchanged) {
  std::string before = qx::test::readFile(path);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(setValue(*registry, QX_HKEY_CONFIG, L"K", L"Bin", QX_REG_BINARY, bytes, sizeof bytes),
            QX_E_FAIL);
  // A text the file could not hold whole in one line.
  std::wstring longText(300, L'x');
  // The size counts the terminator, (300 + 1) * 4 = 1204 bytes, so the registry's own length check
  // passes and the refusal comes from the file.
  EXPECT_EQ(setValue(*registry, QX_HKEY_CONFIG, L"K", L"Long", QX_REG_STRING, longText.c_str(),
                     static_cast<uint32_t>((longText.size() + 1) * sizeof(wchar_t))),
            QX_E_FAIL);
  // A text without its terminator inside the given size.
  const wchar_t unterminated[3] = {L'a', L'b', L'c'};
  // 12 bytes give room for 3 characters and wcsnlen finds no terminator among them, so the write
  // ends before the file is asked.
  EXPECT_EQ(setValue(*registry, QX_HKEY_CONFIG, L"K", L"Cut", QX_REG_STRING, unterminated,
                     sizeof unterminated),
            QX_E_INVALIDARG);
  EXPECT_EQ(qx::test::readFile(path), before);
}

TEST_F(IniRegistryTest, AWriteThatFailsOnDiskFails) {
  std::string before = qx::test::readFile(path);
  struct rlimit old, small;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  small = old;
  // The new section and key need 13 bytes, "[K]", "Count=42" and their line ends, so 4 spare bytes
  // are too few. Only the soft limit is lowered, which lets the old one be put back.
  small.rlim_cur = before.size() + 4;
  struct sigaction ignore = {}, previous;
  // SIGXFSZ ends the process by default. With the signal ignored, the write beyond the limit fails
  // with an error instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  QXRESULT r = setNumber(L"Count", 42);
  // The limit and the signal action are restored before the result is checked, so that the test's
  // own output is not subject to the small limit.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(r, QX_E_FAIL);
  EXPECT_EQ(qx::test::readFile(path), before);
}

TEST(CreateRegistryTest, ChoosesByExactName) {
  qx::test::TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The name must be the bare word to be compared with the platform registry's name, so the file
  // is reached through the working directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  qx::test::writeFile("qx_registry", "[A]\nb=from the file\n");
  qx::Ref<Registry> registry;
  // A failure here must not leave the test at once, because the working directory still has to be
  // restored. The pointer is checked after that.
  EXPECT_NO_THROW(registry = qx::adopt(CreateRegistry(L"qx_registry")));
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(registry);
  ENUM_QX_REG_TYPE type = QX_REG_STRING;
  wchar_t text[32];
  uint32_t size = sizeof text;
  EXPECT_EQ(getValue(*registry, QX_HKEY_CONFIG, L"A", L"b", &type, text, &size), 0);
  EXPECT_EQ(std::wstring(text), L"from the file");

  std::string missing = dir.file("missing.ini");
  try {
    qx::adopt(CreateRegistry(wide(missing).c_str()));
    // Reached only if the constructor accepted the missing file.
    FAIL() << "no exception";
  } catch (const IniFileException& e) {
    EXPECT_EQ(e.getCode(), kIniCannotOpen);
    EXPECT_EQ(e.getDescription().toBytes(), missing);
  }

  void* out = nullptr;
  ASSERT_EQ(registry->QueryInterface(IID_Registry, &out), 0);
  EXPECT_EQ(out, static_cast<void*>(registry.get()));
  // Gives back the reference that QueryInterface added; the Ref still holds its own.
  registry->Release();
}

TEST(QXRegistryTest, PassesThroughToThePlatformRegistry) {
  // The temporary home must be in place before CreateRegistry, which asks for the home directory
  // when given the platform name.
  qx::test::ScopedHome home;
  qx::Ref<Registry> registry = qx::adopt(CreateRegistry(L"QX_REGISTRY"));
  const wchar_t value[] = L"v10";
  ASSERT_EQ(setValue(*registry, QX_HKEY_CONFIG_64, L"Corvane\\QX\\10", L"Version", QX_REG_STRING,
                     value, sizeof value),
            0);
  // Roots are kept apart in the platform registry.
  ENUM_QX_REG_TYPE type = QX_REG_UINT32;
  // The type starts as a number on purpose. It is replaced only when a read succeeds, so the
  // failed read under the other root leaves it alone.
  wchar_t text[16] = {};
  uint32_t size = sizeof text;
  EXPECT_LT(getValue(*registry, QX_HKEY_CONFIG, L"Corvane\\QX\\10", L"Version", &type, text, &size),
            0);
  // The size was passed by pointer to a call that failed, so it is set again before the next read.
  size = sizeof text;
  EXPECT_EQ(
      getValue(*registry, QX_HKEY_CONFIG_64, L"corvane\\qx\\10", L"version", &type, text, &size),
      0);
  EXPECT_EQ(type, QX_REG_STRING);  // the stored type is reported back
  EXPECT_EQ(size, sizeof value);
  EXPECT_EQ(std::wstring(text), L"v10");
}

}  // namespace
