#include "qx/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qx/exception.h"

namespace {

TEST(SyncTest, CFunctions) {
  QXMUTEX mutex = nullptr;
  EXPECT_EQ(QXMutexCreate(0, nullptr, nullptr), QX_E_POINTER);
  EXPECT_EQ(QXMutexCreate(1, nullptr, &mutex), QX_E_INVALIDARG);
  EXPECT_EQ(mutex, nullptr);
  ASSERT_EQ(QXMutexCreate(0, nullptr, &mutex), QX_S_OK);
  ASSERT_NE(mutex, nullptr);
  // Recursive: the holder may acquire again.
  EXPECT_EQ(QXMutexAcquire(mutex), QX_S_OK);
  EXPECT_EQ(QXMutexAcquire(mutex), QX_S_OK);
  EXPECT_EQ(QXMutexTryAcquire(mutex), QX_S_OK);
  // Another thread cannot take it, nor release it.
  QXRESULT otherTry = QX_E_FAIL;
  QXRESULT otherRelease = QX_S_OK;
  std::thread([&] {
    otherTry = QXMutexTryAcquire(mutex);
    otherRelease = QXMutexRelease(mutex);
  }).join();
  EXPECT_EQ(otherTry, QX_S_FALSE);
  EXPECT_LT(otherRelease, 0);
  // Held: cannot be destroyed.
  EXPECT_LT(QXMutexDestroy(mutex), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(QXMutexRelease(mutex), QX_S_OK);
  EXPECT_LT(QXMutexRelease(mutex), 0);  // not held any more
  EXPECT_EQ(QXMutexDestroy(mutex), QX_S_OK);
  EXPECT_EQ(QXMutexAcquire(nullptr), QX_E_POINTER);
  EXPECT_EQ(QXMutexRelease(nullptr), QX_E_POINTER);
}

TEST(SyncTest, MutexSerialisesThreads) {
  qx::sync::Mutex mutex;
  long counter = 0;  // a plain counter: only the mutex keeps the increments whole
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        qx::sync::Guard guard(mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(SyncTest, MutexThrowsOnFailure) {
  qx::sync::Mutex mutex;
  EXPECT_TRUE(mutex.tryWait());
  mutex.signal();
  // Releasing a mutex the thread does not hold is a failure, raised as a ResultException.
  try {
    mutex.signal();
    FAIL() << "no exception";
  } catch (const qx::ResultException& e) {
    EXPECT_LT(e.getResult(), 0);
  }
  bool otherGot = true;
  mutex.wait();
  std::thread([&] { otherGot = mutex.tryWait(); }).join();
  EXPECT_FALSE(otherGot);
  mutex.signal();
}

}  // namespace
