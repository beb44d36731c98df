#include "platform/core/concurrency/read_write_lock.h"

#include <cstdlib>

namespace platform {

ReadWriteLock::ReadWriteLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  // Initialising a lock only fails for want of memory or a bad attribute: nothing to recover.
  if (pthread_rwlock_init(&lock_, &attributes) != 0) std::abort();
  pthread_rwlockattr_destroy(&attributes);
}

ReadWriteLock::~ReadWriteLock() { pthread_rwlock_destroy(&lock_); }

void ReadWriteLock::lock() { pthread_rwlock_wrlock(&lock_); }
bool ReadWriteLock::try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
void ReadWriteLock::unlock() { pthread_rwlock_unlock(&lock_); }
void ReadWriteLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
bool ReadWriteLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
void ReadWriteLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

}  // namespace platform
