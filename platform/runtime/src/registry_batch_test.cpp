// Registry batches: one connection and one transaction for a thread's many writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <thread>

#include "qx/registry.h"
#include "qx/testsupport.h"

namespace {

using qx::test::ScopedHome;

QXRESULT setNumber(const wchar_t* name, uint32_t value) {
  return QXRegistrySetValue(QX_HKEY_CONFIG, L"Batch", name, QX_REG_UINT32, &value, sizeof value);
}

// The number stored under `name`, or -1 when there is none; read by this thread.
long long number(const wchar_t* name) {
  uint32_t value = 0, size = sizeof value;
  uint32_t type = 0;
  if (QXRegistryGetValue(QX_HKEY_CONFIG, L"Batch", name, &type, &value, &size) != 0) return -1;
  return value;
}

// The same, read by another thread (its own connection, outside any batch).
long long numberSeenElsewhere(const wchar_t* name) {
  long long seen = -2;
  std::thread reader([&] { seen = number(name); });
  reader.join();
  return seen;
}

TEST(RegistryBatch, WritesAreSeenByOthersOnlyOnceCommitted) {
  ScopedHome home;
  ASSERT_EQ(setNumber(L"before", 1), 0);
  ASSERT_EQ(QXRegistryBeginBatch(), 0);
  ASSERT_EQ(setNumber(L"a", 2), 0);
  EXPECT_EQ(number(L"a"), 2);  // the batch's own thread sees its writes at once
  EXPECT_EQ(number(L"before"), 1);
  EXPECT_EQ(numberSeenElsewhere(L"a"), -1);
  EXPECT_EQ(QXRegistryCommitBatch(), 0);
  EXPECT_EQ(numberSeenElsewhere(L"a"), 2);

  // Nested batches: only the outermost end commits.
  ASSERT_EQ(QXRegistryBeginBatch(), 0);
  ASSERT_EQ(setNumber(L"b", 3), 0);
  ASSERT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG, L"Batch", L"before"), 0);
  EXPECT_EQ(QXRegistryEndBatch(), 0);
  EXPECT_EQ(numberSeenElsewhere(L"b"), -1);
  EXPECT_EQ(QXRegistryEndBatch(), 0);
  EXPECT_EQ(numberSeenElsewhere(L"b"), 3);
  EXPECT_EQ(numberSeenElsewhere(L"before"), -1);

  // Outside a batch there is nothing to commit, and nothing to end.
  EXPECT_EQ(QXRegistryCommitBatch(), 0);
  EXPECT_EQ(QXRegistryEndBatch(), QX_E_FAIL);
}

TEST(RegistryBatch, AWriteRefusedInABatchKeepsTheOthers) {
  ScopedHome home;
  ASSERT_EQ(QXRegistryBeginBatch(), 0);
  ASSERT_EQ(setNumber(L"kept", 1), 0);
  EXPECT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG, L"Batch", L"bad", 99, "x", 1), QX_E_INVALIDARG);
  const wchar_t noText[] = {static_cast<wchar_t>(0xDC80), 0};
  EXPECT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG, L"Batch", noText, QX_REG_STRING, L"", 4),
            QX_E_INVALIDARG);
  EXPECT_EQ(QXRegistryEndBatch(), 0);
  EXPECT_EQ(numberSeenElsewhere(L"kept"), 1);
}

TEST(RegistryBatch, ABatchNeverEndedIsRolledBackWithItsThread) {
  ScopedHome home;
  std::thread writer([] {
    QXRegistryBeginBatch();
    setNumber(L"lost", 1);
  });
  writer.join();
  EXPECT_EQ(number(L"lost"), -1);
  EXPECT_EQ(setNumber(L"after", 2), 0);  // the store is not left locked
  EXPECT_EQ(number(L"after"), 2);
}

// When the disk refuses a write, the commit tells whether the batch's earlier writes were kept:
// they are never lost while the commit reports success.
TEST(RegistryBatch, ACommitNeverHidesLostWrites) {
  ScopedHome home;
  ASSERT_EQ(setNumber(L"first", 1), 0);  // the store exists, with room for small rows
  ASSERT_EQ(QXRegistryBeginBatch(), 0);
  ASSERT_EQ(setNumber(L"earlier", 2), 0);

  struct rlimit old, small;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  small = old;
  small.rlim_cur = 64 * 1024;
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string big(512 * 1024, 'x');
  QXRESULT write = QXRegistrySetValue(QX_HKEY_CONFIG, L"Batch", L"big", QX_REG_BINARY, big.data(),
                                      static_cast<uint32_t>(big.size()));
  QXRESULT committed = QXRegistryEndBatch();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_TRUE(write < 0 || committed < 0) << "the disk refused nothing";
  EXPECT_EQ(committed >= 0, numberSeenElsewhere(L"earlier") == 2) << std::hex << committed;
  EXPECT_EQ(numberSeenElsewhere(L"first"), 1);
}

}  // namespace
