#include "platform/core/concurrency/read_write_lock.h"

#include "platform/core/error.h"

namespace platform {

ReadWriteLock::ReadWriteLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  // Initialising a lock only fails for want of memory: the owner's construction fails with it.
  const int failed = pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
  if (failed) throw Error::fromErrno(failed, "read-write lock");
}

ReadWriteLock::~ReadWriteLock() { pthread_rwlock_destroy(&lock_); }

void ReadWriteLock::lock() { pthread_rwlock_wrlock(&lock_); }
bool ReadWriteLock::try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
void ReadWriteLock::unlock() { pthread_rwlock_unlock(&lock_); }
void ReadWriteLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
bool ReadWriteLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
void ReadWriteLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

}  // namespace platform
