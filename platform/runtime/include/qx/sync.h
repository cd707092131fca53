// Locks.
//
// QXMutexCreate/Acquire/TryAcquire/Release/Destroy: a process-local recursive mutex behind an
// opaque handle; negative results on failure (QX_E_POINTER for a null handle, QX_E_INVALIDARG for
// reserved arguments that are not 0, QX_E_ACCESSDENIED for releasing a mutex the calling thread
// does not hold, QX_E_FAIL for destroying a held mutex, which then stays valid).
// qx::sync::LockObject is the base of lock classes with the slots wait, tryWait, signal (in that
// order); qx::sync::Mutex wraps the C functions and throws qx::ResultException for a negative
// result.
#ifndef QX_SYNC_H_
#define QX_SYNC_H_

#include "qx/types.h"

extern "C" {
typedef void* QXMUTEX;
// `flags` and `name` are reserved and must be 0.
QXRESULT QXMutexCreate(int flags, const wchar_t* name, QXMUTEX* handle);
QXRESULT QXMutexAcquire(QXMUTEX handle);
// QX_S_OK when acquired, QX_S_FALSE when another thread holds the mutex.
QXRESULT QXMutexTryAcquire(QXMUTEX handle);
QXRESULT QXMutexRelease(QXMUTEX handle);
QXRESULT QXMutexDestroy(QXMUTEX handle);
}

namespace qx::sync {

class LockObject {
 public:
  virtual ~LockObject() = default;
  virtual void wait() = 0;
  virtual bool tryWait() = 0;
  virtual void signal() = 0;
};

class Mutex : public LockObject {
 public:
  Mutex();
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void wait() override;
  bool tryWait() override;
  void signal() override;

 private:
  QXMUTEX m_handle = nullptr;
};

// Scoped wait/signal.
class Guard {
 public:
  explicit Guard(LockObject& lock) : m_lock(lock) { m_lock.wait(); }
  ~Guard() { m_lock.signal(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  LockObject& m_lock;
};

}  // namespace qx::sync

#endif  // QX_SYNC_H_
