#include "sync.h"

#include <cstdlib>

namespace hollyfern {

SharedLock::SharedLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // Writers first: with the default, readers that keep overlapping starve a waiting writer.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (pthread_rwlock_init(&lock_, &attr) != 0) std::abort();
  pthread_rwlockattr_destroy(&attr);
}

SharedLock::~SharedLock() {
  pthread_rwlock_destroy(&lock_);
}

std::optional<SharedLock::Guard> SharedLock::shared() {
  std::optional<Guard> guard(Guard(this, Guard::Shared{}));
  if (poison_.poisoned()) return std::nullopt;
  return guard;
}

std::optional<SharedLock::Guard> SharedLock::exclusive() {
  std::optional<Guard> guard(Guard(this, Guard::Exclusive{}));
  if (poison_.poisoned()) return std::nullopt;
  return guard;
}

void SharedLock::lock_shared() {
  if (pthread_rwlock_rdlock(&lock_) != 0) std::abort();
}

void SharedLock::lock_exclusive() {
  if (pthread_rwlock_wrlock(&lock_) != 0) std::abort();
}

void SharedLock::unlock() {
  pthread_rwlock_unlock(&lock_);
}

}  // namespace hollyfern
