// CRWLock: the small spin lock each xdo::Value carries to guard the lazy creation of its
// named-value accessors.
//
// wait spins (yielding with usleep(0)) until it owns the writer flag and no reader is counted;
// signal releases it. tryWait takes nothing and returns false. Nothing raises the reader count,
// so the lock acts as an exclusive, non-recursive spin lock. The name given to the constructor is
// not kept.
#ifndef XDO_RWLOCK_H_
#define XDO_RWLOCK_H_

#include <atomic>
#include <cstdint>

#include "qx/sync.h"

class CRWLock : public qx::sync::LockObject {
 public:
  explicit CRWLock(const char* name);
  ~CRWLock() override;
  CRWLock(const CRWLock&) = delete;
  CRWLock& operator=(const CRWLock&) = delete;

  void wait() override;
  bool tryWait() override;
  void signal() override;

 private:
  std::atomic<uint32_t> m_readers{0};
  std::atomic<uint32_t> m_writer{0};
  unsigned long m_owner = 0;  // pthread_self of the holder; 32 bits on the 32-bit platform
  [[maybe_unused]] uint32_t m_spare = 0;
};

#endif  // XDO_RWLOCK_H_
