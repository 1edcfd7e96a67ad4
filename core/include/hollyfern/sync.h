// Locks that remember a failed holder, and the plain mutex the rest of the program guards its
// data with. A guard released while an exception unwinds marks its lock poisoned; every later
// acquisition then reports "poisoned" (an empty optional), and the caller answers with its own
// error text (the texts differ by caller). The reader/writer lock is phase-fair: a waiting
// writer holds back readers that arrive after it (glibc's default would starve a mutation
// behind a steady stream of searches), and the readers waiting when a writer leaves all go in
// before the next writer (a writer-first lock would starve searches behind a steady stream of
// mutations).
//
// What the compiler checks: every lock here is a capability of Clang's thread-safety analysis
// (lock_annotations.h), and core and the desktop back end are compiled with -Wthread-safety
// -Werror=thread-safety in the clang tree (`make build-fuzz`, which `make test` and CI run). Data
// marked HF_GUARDED_BY touched without its Mutex held, a function marked HF_REQUIRES called
// without it (or one marked HF_EXCLUDES with it), a Mutex taken twice in one function or still
// held at its end fails that build. MutexLock is the guard the analysis follows, and CondVar
// waits on a Mutex the caller holds (std::condition_variable wants a std::mutex, which carries
// no annotations in libstdc++). GCC, which builds the app, the tests and the benchmarks, ignores
// the annotations.
//
// What it does not check: the analysis reads no constructor, no destructor and no member of a
// capability class annotated as taking or releasing the object itself, so work on guarded data
// that such a body would do is a function of its own (the worker pools' start and end, a kept
// read connection's return, the counters of SharedLock). The guards of SharedLock and
// PoisonableMutex travel out of their factories in an optional or a Result, and the analysis
// cannot follow a guard once it is moved, so their ends are left out of it. That the value of a
// PoisonableMutex is touched only under its lock holds by type instead (the value is reached
// only through a guard), as does that an operation runs under the state lock (the frame views
// of frames.h). Neither is the order in which locks are taken checked: the comments beside the
// locks state it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "hollyfern/lock_annotations.h"

namespace hollyfern {

class PoisonFlag {
 public:
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> poisoned_{false};
};

// A plain mutex as a capability (std::mutex carries no annotations in libstdc++). Never taken
// twice on one thread.
class HF_CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  void lock() HF_ACQUIRE() { mutex_.lock(); }
  void unlock() HF_RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex from its construction to its destruction. `unlock` and `lock` leave it for a
// stretch in between (to run a task outside it); the destructor releases it only when held.
class HF_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) HF_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() HF_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() HF_RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() HF_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// Waits on a Mutex the caller holds: released while waiting, held again on return. A wait may
// end without a notification, so every caller waits in a loop on its own condition, which the
// analysis then checks against the guarded data it reads.
class CondVar {
 public:
  void wait(Mutex& mutex) HF_REQUIRES(mutex) {
    std::unique_lock held(mutex.mutex_, std::adopt_lock);
    ready_.wait(held);
    held.release();  // the caller's hold, not this function's
  }
  // The same, up to `deadline`: false once it has passed.
  bool wait_until(Mutex& mutex, std::chrono::steady_clock::time_point deadline) HF_REQUIRES(mutex) {
    std::unique_lock held(mutex.mutex_, std::adopt_lock);
    const std::cv_status status = ready_.wait_until(held, deadline);
    held.release();
    return status == std::cv_status::no_timeout;
  }
  void notify_one() { ready_.notify_one(); }
  void notify_all() { ready_.notify_all(); }

 private:
  std::condition_variable ready_;
};

// Reader/writer lock without data. Never taken twice on one thread.
class HF_CAPABILITY("shared lock") SharedLock {
 public:
  SharedLock();
  ~SharedLock();
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  // Holds one side of the lock from its construction to its destruction (or until it is
  // moved from).
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() HF_NO_THREAD_SAFETY_ANALYSIS {
      if (!lock_) return;
      // Poison before unlocking, so that no other thread gets in between.
      if (std::uncaught_exceptions() > exceptions_) lock_->poison();
      lock_->unlock();
    }

   private:
    friend class SharedLock;
    struct Shared {};
    struct Exclusive {};
    Guard(SharedLock* lock, Shared) HF_ACQUIRE_SHARED(lock)
        : lock_(lock), exceptions_(std::uncaught_exceptions()) {
      lock->lock_shared();
    }
    Guard(SharedLock* lock, Exclusive) HF_ACQUIRE(lock)
        : lock_(lock), exceptions_(std::uncaught_exceptions()) {
      lock->lock_exclusive();
    }
    SharedLock* lock_;
    int exceptions_;
  };

  // Empty when the lock is poisoned (then it is not held).
  std::optional<Guard> shared() HF_NO_THREAD_SAFETY_ANALYSIS;
  std::optional<Guard> exclusive() HF_NO_THREAD_SAFETY_ANALYSIS;
  bool poisoned() const { return poison_.poisoned(); }
  void poison() { poison_.poison(); }

 private:
  // Called by the guards, whose constructors carry the annotations. Annotated as taking or
  // releasing this lock they would go unchecked, and they change the counters below.
  void lock_shared();
  void lock_exclusive();
  void unlock();

  Mutex state_;  // guards the counters below; held only to change them
  CondVar readers_go_;
  CondVar writers_go_;
  int readers_in_ HF_GUARDED_BY(state_) = 0;       // readers holding the lock
  int readers_waiting_ HF_GUARDED_BY(state_) = 0;  // readers waiting for the writer phase to end
  int writers_waiting_ HF_GUARDED_BY(state_) = 0;
  bool writer_in_ HF_GUARDED_BY(state_) = false;
  // Counts the writers that left with readers waiting.
  std::uint64_t phase_ HF_GUARDED_BY(state_) = 0;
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
    // The guard holds the lock for its whole life, which the analysis cannot see from here.
    T& operator*() const HF_NO_THREAD_SAFETY_ANALYSIS { return owner_->value_; }
    T* operator->() const HF_NO_THREAD_SAFETY_ANALYSIS { return &owner_->value_; }

    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() HF_NO_THREAD_SAFETY_ANALYSIS {
      if (!owner_) return;
      // Poison before unlocking, so that no other thread gets in between.
      if (std::uncaught_exceptions() > exceptions_) owner_->poison_.poison();
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner) HF_ACQUIRE(owner->mutex_)
        : owner_(owner), exceptions_(std::uncaught_exceptions()) {
      owner->mutex_.lock();
    }
    PoisonableMutex* owner_;
    int exceptions_;
  };

  // Empty when poisoned.
  std::optional<Guard> lock() HF_NO_THREAD_SAFETY_ANALYSIS {
    std::optional<Guard> guard(Guard(this));
    if (poison_.poisoned()) return std::nullopt;
    return guard;
  }
  bool poisoned() const { return poison_.poisoned(); }

 private:
  Mutex mutex_;
  PoisonFlag poison_;
  T value_ HF_GUARDED_BY(mutex_);
};

// A mutex guarding no data (the scan writer lock).
struct Unit {};
using PlainPoisonableMutex = PoisonableMutex<Unit>;

}  // namespace hollyfern
