// The shared lock with a poison mark: its shared and exclusive sides taken and left.
#include "hollyfern/sync.h"

#include <cstdlib>

namespace hollyfern {

SharedLock::SharedLock() = default;

SharedLock::~SharedLock() = default;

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
  MutexLock held(state_);
  if (!writer_in_ && writers_waiting_ == 0) {
    ++readers_in_;
    return;
  }
  // Behind a writer: in when a writer leaves, which counts this reader in for it.
  const std::uint64_t arrived = phase_;
  ++readers_waiting_;
  while (phase_ == arrived)
    readers_go_.wait(state_);
}

void SharedLock::lock_exclusive() {
  MutexLock held(state_);
  ++writers_waiting_;
  while (writer_in_ || readers_in_ != 0)
    writers_go_.wait(state_);
  --writers_waiting_;
  writer_in_ = true;
}

void SharedLock::unlock() {
  MutexLock held(state_);
  if (writer_in_) {
    writer_in_ = false;
    if (readers_waiting_ > 0) {
      // Every reader that waited goes in now, before any writer that waits.
      readers_in_ += std::exchange(readers_waiting_, 0);
      ++phase_;
      readers_go_.notify_all();
    } else {
      writers_go_.notify_one();
    }
    return;
  }
  if (--readers_in_ == 0) writers_go_.notify_one();
}

}  // namespace hollyfern
