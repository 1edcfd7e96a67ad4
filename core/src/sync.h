// Locks that remember a failed holder. A guard released while an exception unwinds marks its
// lock poisoned; every later acquisition then reports "poisoned" (an empty optional), and the
// caller answers with its own error text (the texts differ by caller). The reader/writer lock
// prefers writers: glibc's default would starve a mutation behind a steady stream of searches.
#pragma once

#include <pthread.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace hollyfern {

class PoisonFlag {
 public:
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> poisoned_{false};
};

// Marks the flag when its scope ends by an exception that started inside it.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(PoisonFlag& flag)
      : flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  ~PoisonOnUnwind() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->poison();
  }

 private:
  PoisonFlag* flag_;
  int exceptions_;
};

// Reader/writer lock without data. Never taken twice on one thread.
class SharedLock {
 public:
  SharedLock();
  ~SharedLock();
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (!lock_) return;
      // Poison before unlocking, so that no other thread gets in between.
      if (std::uncaught_exceptions() > exceptions_) lock_->poison();
      pthread_rwlock_unlock(&lock_->lock_);
    }

   private:
    friend class SharedLock;
    explicit Guard(SharedLock* lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) {}
    SharedLock* lock_;
    int exceptions_;
  };

  // Empty when the lock is poisoned (then it is not held).
  std::optional<Guard> shared();
  std::optional<Guard> exclusive();
  bool poisoned() const { return poison_.poisoned(); }
  void poison() { poison_.poison(); }

 private:
  pthread_rwlock_t lock_;
  PoisonFlag poison_;
};

// Mutual-exclusion lock around a value.
template <class T>
class PoisonableMutex {
 public:
  template <class... Args>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Guard {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner)
        : owner_(owner), lock_(owner->mutex_), poison_(owner->poison_) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    PoisonOnUnwind poison_;  // declared after the lock: runs first, while the lock is held
  };

  // Empty when poisoned.
  std::optional<Guard> lock() {
    std::optional<Guard> guard(Guard(this));
    if (poison_.poisoned()) return std::nullopt;
    return guard;
  }
  bool poisoned() const { return poison_.poisoned(); }

 private:
  std::mutex mutex_;
  PoisonFlag poison_;
  T value_;
};

// A mutex guarding no data (the scan writer lock).
struct Unit {};
using PlainPoisonableMutex = PoisonableMutex<Unit>;

}  // namespace hollyfern
