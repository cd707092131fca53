/*
 * Checks the registry's C interface end to end, against a store on disk in a home set up for each
 * test. Thin wrappers turn strings into calls and results back into strings, so a test can compare
 * what it wrote with what a read or an enumeration returns. Every test creates its ScopedHome
 * before its first registry call, because the store's path is taken from the runtime home at each
 * call. Two tests fork child processes that write at the same time, and the parent then judges the
 * store by their exit codes and its own reads.
 */
#include "qx/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qx/testsupport.h"

namespace {

using qx::test::ScopedHome;

// A text value as the registry stores it: wide characters with the terminator.
std::string wideBytes(const std::wstring& text) {
  // The length comes from size(), not from a search for a zero, so embedded zeros survive: the 8
  // characters of L"one\0two\0" give 9 with the terminator, 36 bytes where wchar_t has 4.
  return std::string(reinterpret_cast<const char*>(text.c_str()),
                     (text.size() + 1) * sizeof(wchar_t));
}

// Stores exactly the bytes of `data` with no terminator added, so "1" becomes a value of one byte.
QXRESULT set(uint32_t root, const wchar_t* key, const wchar_t* name, uint32_t type,
             const std::string& data) {
  return QXRegistrySetValue(root, key, name, type, data.data(), static_cast<uint32_t>(data.size()));
}

// Reads a setting with plenty of room; returns the code, and the type and bytes read.
QXRESULT get(uint32_t root, const wchar_t* key, const wchar_t* name, uint32_t* type,
             std::string* data) {
  std::vector<char> buffer(4096);
  uint32_t size = static_cast<uint32_t>(buffer.size());
  QXRESULT rc = QXRegistryGetValue(root, key, name, type, buffer.data(), &size);
  // `data` changes only on success, so after a failed read it still holds what an earlier read
  // left there. A value above 4096 bytes would end as QX_E_BUFFERTOOSMALL.
  if (rc == QX_S_OK) data->assign(buffer.data(), size);
  return rc;
}

// Runs `body(w)` in `writers` child processes at once, w from 0, and returns their exit codes (-1
// for a child that did not exit normally). `body` returns the child's exit code (0 to 255).
template <typename F>
std::vector<int> inChildren(int writers, F body) {
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    // _exit ends the child here: it neither returns into the test nor runs the destructors of its
    // copies of the parent's objects, which the parent still uses.
    if (pid == 0) _exit(body(w));
    children.push_back(pid);
  }
  std::vector<int> codes;
  // Waiting begins only after the last fork, so the children overlap. Codes come in the order of
  // w, whichever child ends first.
  for (pid_t pid : children) {
    int status = 0;
    // A failed fork left -1 in the list, and waitpid(-1) would wait for just any child, hence the
    // test of pid first.
    const bool exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    codes.push_back(exited ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

TEST(RegistryTest, RoundTripOfEveryType) {
  ScopedHome home;
  uint32_t number = 0xDEADBEEF;
  struct Case {
    uint32_t type;
    std::string data;
  };
  // All cases go to the same key and name, so from the second on each write must replace type,
  // bytes and length of the one before. The binary literal needs its explicit length 6, as its
  // first byte is zero; the empty value must come back as found with size 0, not as missing.
  const Case cases[] = {
      {QX_REG_STRING, wideBytes(L"C:\\Program Files\\gr\u00fc\u00df")},
      {QX_REG_UINT32, std::string(reinterpret_cast<const char*>(&number), 4)},
      {QX_REG_BINARY, std::string("\x00\x01\xff\x00zz", 6)},
      {QX_REG_BINARY, std::string()},
      {QX_REG_MULTI_STRING, wideBytes(std::wstring(L"one\0two\0", 8))},
      {QX_REG_EXPAND_STRING, wideBytes(L"$QX_HOME/data")},
      {QX_REG_LINK, wideBytes(L"Config\\Other")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", size " << c.data.size());
    ASSERT_EQ(set(QX_HKEY_CONFIG, L"Software\\Test", L"Value", c.type, c.data), QX_S_OK);
    // 99 is no type of the table above, so a read that left the type unset would show.
    uint32_t type = 99;
    std::string data;
    ASSERT_EQ(get(QX_HKEY_CONFIG, L"Software\\Test", L"Value", &type, &data), QX_S_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // Only the store itself stays in the home: no journal or WAL files.
  EXPECT_EQ(qx::test::listDir(home.path()), std::vector<std::string>{"registry.db"});
}

TEST(RegistryTest, MissingSettingsAndBadArguments) {
  ScopedHome home;
  std::string data;
  uint32_t type = 0;
  // No store yet.
  EXPECT_EQ(get(QX_HKEY_CONFIG, L"A", L"x", &type, &data), QX_E_NOTFOUND);
  EXPECT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG, L"A", L"x"), QX_E_NOTFOUND);
  ASSERT_EQ(set(QX_HKEY_CONFIG, L"A", L"x", QX_REG_BINARY, "1"), QX_S_OK);
  EXPECT_EQ(get(QX_HKEY_CONFIG, L"A", L"y", &type, &data), QX_E_NOTFOUND);
  EXPECT_EQ(get(QX_HKEY_CONFIG, L"B", L"x", &type, &data), QX_E_NOTFOUND);
  // Key and name are matched separately: key "A\x" with an empty name is not key "A" with name
  // "x".
  EXPECT_EQ(get(QX_HKEY_CONFIG, L"A\\x", L"", &type, &data), QX_E_NOTFOUND);

  // The valid roots are 1 and 4. Root 0 is accepted by enumeration alone, where it stands for
  // both.
  for (uint32_t root : {0u, 2u, 3u, 5u}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(get(root, L"A", L"x", &type, &data), QX_E_INVALIDARG);
    EXPECT_EQ(set(root, L"A", L"x", QX_REG_BINARY, "1"), QX_E_INVALIDARG);
  }
  EXPECT_EQ(set(QX_HKEY_CONFIG, L"A", L"x", 6, "1"), QX_E_INVALIDARG);
  EXPECT_EQ(set(QX_HKEY_CONFIG, nullptr, L"x", 0, "1"), QX_E_INVALIDARG);
  EXPECT_EQ(set(QX_HKEY_CONFIG, L"A", nullptr, 0, "1"), QX_E_INVALIDARG);
  EXPECT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG, L"A", L"x", 2, nullptr, 4), QX_E_INVALIDARG);
  // One byte over the limit; exactly QX_REG_MAX_DATA bytes would pass this check.
  std::string huge(QX_REG_MAX_DATA + 1, 'x');
  EXPECT_EQ(set(QX_HKEY_CONFIG, L"A", L"x", QX_REG_BINARY, huge), QX_E_INVALIDARG);
  // The size pointer is required even without a buffer, since it carries the room in and the
  // stored size out.
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG, L"A", L"x", &type, nullptr, nullptr),
            QX_E_INVALIDARG);
  // The failed writes changed nothing.
  ASSERT_EQ(get(QX_HKEY_CONFIG, L"A", L"x", &type, &data), QX_S_OK);
  EXPECT_EQ(data, "1");

  // Deleting matches lower-cased names too, so "a" and "X" remove what was written as "A" and "x".
  EXPECT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG, L"a", L"X"), QX_S_OK);
  EXPECT_EQ(get(QX_HKEY_CONFIG, L"A", L"x", &type, &data), QX_E_NOTFOUND);
}

TEST(RegistryTest, ShortBufferGetsThePrefixAndTheRealSize) {
  ScopedHome home;
  const std::string value = "0123456789abcdef";
  ASSERT_EQ(set(QX_HKEY_CONFIG, L"K", L"v", QX_REG_BINARY, value), QX_S_OK);
  for (uint32_t room : {0u, 1u, 8u, 15u, 16u, 17u}) {
    SCOPED_TRACE(room);
    std::vector<unsigned char> buffer(room + 8, 0xAA);  // guard bytes after the room
    uint32_t size = room;
    uint32_t type = 0;
    // With room 0 a null buffer is allowed, which makes the call a query for the size. With room 8
    // it returns QX_E_BUFFERTOOSMALL, sets size to 16 and copies "01234567"; the bytes from index
    // 8 on keep 0xAA.
    QXRESULT rc = QXRegistryGetValue(QX_HKEY_CONFIG, L"K", L"v", &type,
                                     room ? buffer.data() : nullptr, &size);
    EXPECT_EQ(rc, room < value.size() ? QX_E_BUFFERTOOSMALL : QX_S_OK);
    EXPECT_EQ(size, value.size());
    EXPECT_EQ(type, static_cast<uint32_t>(QX_REG_BINARY));
    size_t copied = std::min<size_t>(room, value.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + copied), value.substr(0, copied));
    for (size_t i = copied; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA) << i;
  }
  // The type pointer may be null.
  char out[16];
  uint32_t size = sizeof out;
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG, L"K", L"v", nullptr, out, &size), QX_S_OK);
}

TEST(RegistryTest, RootsAreKeptApart) {
  ScopedHome home;
  ASSERT_EQ(set(QX_HKEY_CONFIG, L"Shared\\Key", L"name", QX_REG_BINARY, "root1"), QX_S_OK);
  ASSERT_EQ(set(QX_HKEY_CONFIG_64, L"Shared\\Key", L"name", QX_REG_BINARY, "root4"), QX_S_OK);
  std::string data;
  uint32_t type;
  ASSERT_EQ(get(QX_HKEY_CONFIG, L"Shared\\Key", L"name", &type, &data), QX_S_OK);
  EXPECT_EQ(data, "root1");
  ASSERT_EQ(get(QX_HKEY_CONFIG_64, L"Shared\\Key", L"name", &type, &data), QX_S_OK);
  EXPECT_EQ(data, "root4");
  // The root is part of the primary key, so deleting under one root leaves the same key and name
  // under the other.
  ASSERT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG_64, L"Shared\\Key", L"name"), QX_S_OK);
  EXPECT_EQ(get(QX_HKEY_CONFIG, L"Shared\\Key", L"name", &type, &data), QX_S_OK);
}

// One visited row. The type is left out, so comparisons of lists say nothing about types.
struct Listed {
  uint32_t root;
  std::wstring key;
  std::wstring name;
  std::string data;
  bool operator==(const Listed&) const = default;
};

// Copies every argument, because the registry frees its rows when the enumeration returns.
// Returning 0 asks for the next row.
int collect(void* context, uint32_t root, const wchar_t* key, const wchar_t* name, uint32_t,
            const void* data, uint32_t size) {
  static_cast<std::vector<Listed>*>(context)->push_back(
      {root, key, name, std::string(static_cast<const char*>(data), size)});
  return 0;
}

std::vector<Listed> list(uint32_t root, const wchar_t* key) {
  std::vector<Listed> out;
  // EXPECT rather than ASSERT, because ASSERT macros need a function that returns void.
  EXPECT_EQ(QXRegistryEnumValues(root, key, collect, &out), QX_S_OK);
  return out;
}

TEST(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  ScopedHome home;
  ASSERT_EQ(
      set(QX_HKEY_CONFIG, L"Software\\Corvane\\\u00c4rger", L"InstallDir", QX_REG_BINARY, "first"),
      QX_S_OK);
  ASSERT_EQ(
      set(QX_HKEY_CONFIG, L"SOFTWARE\\corvane\\\u00e4RGER", L"installdir", QX_REG_BINARY, "second"),
      QX_S_OK);
  std::string data;
  uint32_t type;
  ASSERT_EQ(get(QX_HKEY_CONFIG, L"software\\CORVANE\\\u00e4rger", L"INSTALLDIR", &type, &data),
            QX_S_OK);
  EXPECT_EQ(data, "second");
  EXPECT_EQ(list(QX_HKEY_CONFIG, nullptr),
            (std::vector<Listed>{{1, L"Software\\Corvane\\\u00c4rger", L"InstallDir", "second"}}));
}

TEST(RegistryTest, EnumeratesAKeyAndWhatLiesUnderIt) {
  ScopedHome home;
  ASSERT_EQ(set(1, L"a\\b", L"v1", QX_REG_BINARY, "1"), QX_S_OK);
  ASSERT_EQ(set(1, L"a\\b\\c", L"v2", QX_REG_BINARY, "2"), QX_S_OK);
  // Begins with the text a\b but is not under that key: 'c' (0x63) lies above the ']' (0x5D) that
  // bounds the range, while the '\' (0x5C) of a\b\c lies below it.
  ASSERT_EQ(set(1, L"a\\bc", L"v3", QX_REG_BINARY, "3"), QX_S_OK);
  ASSERT_EQ(set(1, L"a", L"v4", QX_REG_BINARY, "4"), QX_S_OK);
  ASSERT_EQ(set(4, L"a\\b", L"v5", QX_REG_BINARY, "5"), QX_S_OK);
  EXPECT_EQ(list(1, L"A\\B"),
            (std::vector<Listed>{{1, L"a\\b", L"v1", "1"}, {1, L"a\\b\\c", L"v2", "2"}}));
  // Root 0 takes in both roots: v1 and v2 of root 1, v5 of root 4.
  EXPECT_EQ(list(0, L"a\\b").size(), 3u);
  EXPECT_EQ(list(4, nullptr), (std::vector<Listed>{{4, L"a\\b", L"v5", "5"}}));
  EXPECT_EQ(list(0, L"").size(), 5u);
  EXPECT_EQ(list(1, L"zzz").size(), 0u);
  EXPECT_EQ(QXRegistryEnumValues(2, nullptr, collect, nullptr), QX_E_INVALIDARG);

  // A visitor that stops early, and one that writes to the registry while it is called.
  int seen = 0;
  // A non-zero return ends the enumeration, which still reports QX_S_OK.
  auto stopAtTwo = [](void* context, uint32_t, const wchar_t*, const wchar_t*, uint32_t,
                      const void*, uint32_t) { return ++*static_cast<int*>(context) == 2 ? 1 : 0; };
  EXPECT_EQ(QXRegistryEnumValues(0, nullptr, stopAtTwo, &seen), QX_S_OK);
  EXPECT_EQ(seen, 2);
  auto copyToRoot4 = [](void*, uint32_t root, const wchar_t* key, const wchar_t* name,
                        uint32_t type, const void* data, uint32_t size) {
    return QXRegistrySetValue(QX_HKEY_CONFIG_64, key, name, type, data, size) == QX_S_OK ? 0 : 1;
  };
  EXPECT_EQ(QXRegistryEnumValues(1, L"a", copyToRoot4, nullptr), QX_S_OK);
  // Four rows of root 1 lie at or under "a", and all are copied beside v5; v1 shares the key a\b
  // with v5 but not the name, so nothing is replaced.
  EXPECT_EQ(list(4, nullptr).size(), 5u);
}

TEST(RegistryTest, FollowsTheRuntimeHome) {
  std::string data;
  uint32_t type;
  {
    // This home ends with the block; a path remembered from the first call would make the read
    // below find "first".
    ScopedHome first;
    ASSERT_EQ(set(1, L"K", L"v", QX_REG_BINARY, "first"), QX_S_OK);
  }
  ScopedHome second;
  EXPECT_EQ(get(1, L"K", L"v", &type, &data), QX_E_NOTFOUND);
}

TEST(RegistryTest, ConcurrentWritersLoseNothing) {
  ScopedHome home;
  constexpr int kWriters = 2;
  constexpr int kSettings = 40;  // each write syncs the store to disk: keep the run short
  const std::vector<int> codes = inChildren(kWriters, [&](int w) {
    // Failures are counted and passed on as the exit code, since an assertion failing in a child
    // would not reach the parent's test result.
    int failures = 0;
    for (int i = 0; i < kSettings; ++i) {
      std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
      // The value names its writer and index, so a mixed-up row shows: writer 1 at index 5 stores
      // 100005.
      uint32_t value = static_cast<uint32_t>(w * 100000 + i);
      if (QXRegistrySetValue(1, L"Concurrent", name.c_str(), QX_REG_UINT32, &value, 4) != 0)
        ++failures;
      // Both also overwrite one shared setting, which must stay readable throughout.
      if (QXRegistrySetValue(1, L"Concurrent", L"shared", QX_REG_UINT32, &value, 4) != 0)
        ++failures;
    }
    return failures == 0 ? 0 : 1;
  });
  EXPECT_EQ(codes, std::vector<int>(kWriters, 0));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kSettings; ++i) {
      std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
      uint32_t value = 0;
      uint32_t size = 4;
      uint32_t type = 0;
      ASSERT_EQ(QXRegistryGetValue(1, L"Concurrent", name.c_str(), &type, &value, &size), QX_S_OK)
          << w << " " << i;
      EXPECT_EQ(value, static_cast<uint32_t>(w * 100000 + i));
    }
  }
  EXPECT_EQ(list(1, L"Concurrent").size(), static_cast<size_t>(kWriters * kSettings + 1));
  // The shared setting holds the last value of one of the writers, whole.
  uint32_t shared = 0;
  uint32_t size = 4;
  ASSERT_EQ(QXRegistryGetValue(1, L"Concurrent", L"shared", nullptr, &shared, &size), QX_S_OK);
  EXPECT_EQ(size, 4u);
  // Each writer stores rising values in the shared setting, so the last one committed is 39 or
  // 100039.
  EXPECT_TRUE(shared == kSettings - 1 || shared == 100000 + kSettings - 1) << shared;
  EXPECT_EQ(qx::test::listDir(home.path()), std::vector<std::string>{"registry.db"});
}

// A create writes only a setting that is absent, also inside a batch, and of two processes that
// create the same settings at once exactly one writes each.
TEST(RegistryTest, CreateWritesOnlyWhatIsAbsent) {
  ScopedHome home;
  uint32_t one = 1, two = 2, value = 0, size = 4;
  EXPECT_EQ(QXRegistryCreateValue(1, L"K", L"n", QX_REG_UINT32, &one, 4), QX_S_OK);
  // QX_S_FALSE is a success code meaning that nothing was stored; the value stays 1.
  EXPECT_EQ(QXRegistryCreateValue(1, L"k", L"N", QX_REG_UINT32, &two, 4), QX_S_FALSE);
  ASSERT_EQ(QXRegistryGetValue(1, L"K", L"n", nullptr, &value, &size), QX_S_OK);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(QXRegistryBeginBatch(), QX_S_OK);
  EXPECT_EQ(QXRegistryCreateValue(1, L"K", L"m", QX_REG_UINT32, &two, 4), QX_S_OK);
  // The row of the line before is not yet committed, but the batch reads through its own
  // transaction and so finds it present.
  EXPECT_EQ(QXRegistryCreateValue(1, L"K", L"m", QX_REG_UINT32, &one, 4), QX_S_FALSE);
  EXPECT_EQ(QXRegistryCreateValue(1, L"K", L"n", QX_REG_UINT32, &two, 4), QX_S_FALSE);
  ASSERT_EQ(QXRegistryEndBatch(), QX_S_OK);
  size = 4;
  ASSERT_EQ(QXRegistryGetValue(1, L"K", L"m", nullptr, &value, &size), QX_S_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(QXRegistryCreateValue(9, L"K", L"x", QX_REG_UINT32, &one, 4), QX_E_INVALIDARG);

  constexpr int kWriters = 2;
  constexpr int kSettings = 200;
  const std::vector<int> codes = inChildren(kWriters, [&](int w) {
    int created = 0;
    // The first write of a batch takes the write lock and holds it to the end, so the other child
    // waits and then finds the rows there: one child should count 200, the other 0.
    QXRegistryBeginBatch();
    for (int i = 0; i < kSettings; ++i) {
      std::wstring name = L"s" + std::to_wstring(i);
      uint32_t mine = static_cast<uint32_t>(w * 100000 + i);
      created += QXRegistryCreateValue(1, L"Race", name.c_str(), QX_REG_UINT32, &mine, 4) ==
                 QX_S_OK;
    }
    QXRegistryEndBatch();
    return created;  // at most kSettings, below 256
  });
  int created = 0;
  for (int code : codes) {
    // A child that died counts as -1, which must not slip into the sum.
    ASSERT_GE(code, 0);
    created += code;
  }
  // A larger sum would mean that both children claimed the same setting, a smaller one that some
  // create stored nothing.
  EXPECT_EQ(created, kSettings);
  EXPECT_EQ(list(1, L"Race").size(), static_cast<size_t>(kSettings));
}

}  // namespace
