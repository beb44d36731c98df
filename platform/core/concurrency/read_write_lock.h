// ReadWriteLock: a shared-exclusive lock on which a waiting writer goes before readers that come
// after it, so a steady stream of readers cannot starve writers (std::shared_mutex on glibc lets
// readers in while a writer waits). Meets the SharedMutex requirements: use it with
// std::unique_lock for writing and std::shared_lock for reading. Not recursive.
//
// Threading: any thread.
#pragma once

#include <pthread.h>

namespace platform {

class ReadWriteLock {
 public:
  ReadWriteLock();
  ~ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

}  // namespace platform
