/*
 * A spinning lock: the writer claims its flag first, then waits until the reader count drains to
 * zero, and records its thread as owner.
 */
#include "xdo/rwlock.h"

#include <pthread.h>
#include <unistd.h>

CRWLock::CRWLock(const char* /*name*/) {}

CRWLock::~CRWLock() = default;

void CRWLock::wait() {
  while (m_writer.exchange(1, std::memory_order_acquire) == 1) usleep(0);
  while (m_readers.load(std::memory_order_acquire) != 0) usleep(0);
  m_owner = static_cast<unsigned long>(pthread_self());
}

bool CRWLock::tryWait() {
  return false;
}

void CRWLock::signal() {
  m_owner = 0;
  m_writer.store(0, std::memory_order_release);
}
