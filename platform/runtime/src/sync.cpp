// Process-local recursive mutexes over pthreads.
#include "qx/sync.h"

#include <errno.h>
#include <pthread.h>

#include <new>

#include "qx/exception.h"

namespace {

// The pthread functions return their error number instead of setting errno, so it is passed in
// directly.
QXRESULT fromErrno(int error) {
  switch (error) {
    case 0:
      return QX_S_OK;
    case ENOMEM:
    // Locking a recursive mutex gives EAGAIN when its lock count is at the maximum, so this code
    // can also come from an acquire.
    case EAGAIN:
      return QX_E_OUTOFMEMORY;
    case EPERM:
      return QX_E_ACCESSDENIED;
    case EINVAL:
      return QX_E_INVALIDARG;
    default:
      return QX_E_FAIL;
  }
}

pthread_mutex_t* mutexOf(QXMUTEX handle) {
  return static_cast<pthread_mutex_t*>(handle);
}

}  // namespace

extern "C" {

QXRESULT QXMutexCreate(int flags, const wchar_t* name, QXMUTEX* handle) {
  if (handle == nullptr) return QX_E_POINTER;
  *handle = nullptr;
  if (flags != 0 || name != nullptr) return QX_E_INVALIDARG;
  // The handle is the address of this object, which must not move while in use. The nothrow form
  // turns a failed allocation into a result code, as C callers need.
  auto* mutex = new (std::nothrow) pthread_mutex_t;
  if (mutex == nullptr) return QX_E_OUTOFMEMORY;
  pthread_mutexattr_t attr;
  int error = pthread_mutexattr_init(&attr);
  if (error == 0) {
    error = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (error == 0) error = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  if (error != 0) {
    delete mutex;
    return fromErrno(error);
  }
  *handle = mutex;
  return QX_S_OK;
}

QXRESULT QXMutexAcquire(QXMUTEX handle) {
  if (handle == nullptr) return QX_E_POINTER;
  return fromErrno(pthread_mutex_lock(mutexOf(handle)));
}

QXRESULT QXMutexTryAcquire(QXMUTEX handle) {
  if (handle == nullptr) return QX_E_POINTER;
  int error = pthread_mutex_trylock(mutexOf(handle));
  // A mutex held by another thread is an expected outcome, reported as a success code distinct
  // from QX_S_OK.
  return error == EBUSY ? QX_S_FALSE : fromErrno(error);
}

QXRESULT QXMutexRelease(QXMUTEX handle) {
  if (handle == nullptr) return QX_E_POINTER;
  return fromErrno(pthread_mutex_unlock(mutexOf(handle)));
}

QXRESULT QXMutexDestroy(QXMUTEX handle) {
  if (handle == nullptr) return QX_E_POINTER;
  int error = pthread_mutex_destroy(mutexOf(handle));
  // On failure the memory is kept, so the handle of a held mutex remains usable.
  if (error != 0) return error == EBUSY ? QX_E_FAIL : fromErrno(error);
  delete mutexOf(handle);
  return QX_S_OK;
}

}  // extern "C"

namespace qx::sync {

Mutex::Mutex() {
  ResultCheck(QXMutexCreate(0, nullptr, &m_handle));
}

Mutex::~Mutex() {
  QXMutexDestroy(m_handle);
}

void Mutex::wait() {
  ResultCheck(QXMutexAcquire(m_handle));
}

bool Mutex::tryWait() {
  // ResultCheck hands success codes back, so QX_S_FALSE becomes false, while a failure throws.
  return ResultCheck(QXMutexTryAcquire(m_handle)) == QX_S_OK;
}

void Mutex::signal() {
  ResultCheck(QXMutexRelease(m_handle));
}

}  // namespace qx::sync
