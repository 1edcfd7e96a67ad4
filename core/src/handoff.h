// A bounded hand-off from one producing thread to one consuming thread: items in the order
// they were pushed, in chunks, so that the two meet once a chunk and not once an item. The
// producer waits while `capacity` chunks wait to be taken, the consumer while none does.
// Either side may end it: the producer with `finish` once it has nothing more to give, the
// consumer with `close` once it wants nothing more, which also wakes a producer waiting for
// room.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "hollyfern/sync.h"

namespace hollyfern {

template <class T>
class Handoff {
 public:
  explicit Handoff(std::size_t capacity) : capacity_(capacity) {}
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Waits for room; false when the consumer closed the hand-off (the chunk is dropped).
  bool push(std::vector<T> chunk) {
    MutexLock lock(mutex_);
    while (!closed_ && chunks_.size() >= capacity_)
      room_.wait(mutex_);
    if (closed_) return false;
    chunks_.push_back(std::move(chunk));
    ready_.notify_one();
    return true;
  }

  // The producer has nothing more: the consumer takes what waits, then gets nothing.
  void finish() {
    MutexLock lock(mutex_);
    finished_ = true;
    ready_.notify_one();
  }

  // The next chunk, waiting for one; nothing once the producer finished and all were taken.
  std::optional<std::vector<T>> pop() {
    MutexLock lock(mutex_);
    while (!finished_ && chunks_.empty())
      ready_.wait(mutex_);
    if (chunks_.empty()) return std::nullopt;
    std::vector<T> chunk = std::move(chunks_.front());
    chunks_.pop_front();
    room_.notify_one();
    return chunk;
  }

  // The consumer wants nothing more: what waits is dropped and every later push refused.
  void close() {
    MutexLock lock(mutex_);
    closed_ = true;
    chunks_.clear();
    room_.notify_one();
  }

 private:
  const std::size_t capacity_;
  Mutex mutex_;
  CondVar room_;
  CondVar ready_;
  std::deque<std::vector<T>> chunks_ HF_GUARDED_BY(mutex_);
  bool finished_ HF_GUARDED_BY(mutex_) = false;
  bool closed_ HF_GUARDED_BY(mutex_) = false;
};

}  // namespace hollyfern
