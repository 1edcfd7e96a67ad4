// Locks that remember a failed holder. A guard released while an exception unwinds marks its
// lock poisoned; every later acquisition then reports "poisoned" (an empty optional), and the
// caller answers with its own error text (the texts differ by caller). The reader/writer lock
// is phase-fair: a waiting writer holds back readers that arrive after it (glibc's default
// would starve a mutation behind a steady stream of searches), and the readers waiting when a
// writer leaves all go in before the next writer (a writer-first lock would starve searches
// behind a steady stream of mutations).
//
// The locks carry Clang's thread-safety annotations, and core is compiled with
// -Wthread-safety where the compiler is clang: the value of a PoisonableMutex touched without
// its lock, or a lock taken or released outside the guards, fails that build. The analysis
// cannot follow a guard once it is moved (every guard here travels out of its factory in an
// optional or a Result), so the guards' own ends are left out of it; that an operation runs
// under the state lock is checked by type instead (the frame views of frames.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#if defined(__clang__)
#define HF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HF_THREAD_ANNOTATION(x)
#endif
#define HF_CAPABILITY(x) HF_THREAD_ANNOTATION(capability(x))
#define HF_GUARDED_BY(x) HF_THREAD_ANNOTATION(guarded_by(x))
#define HF_ACQUIRE(...) HF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define HF_ACQUIRE_SHARED(...) HF_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define HF_RELEASE(...) HF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define HF_RELEASE_GENERIC(...) HF_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define HF_NO_THREAD_SAFETY_ANALYSIS HF_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace hollyfern {

class PoisonFlag {
 public:
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> poisoned_{false};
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
  void lock_shared() HF_ACQUIRE_SHARED();
  void lock_exclusive() HF_ACQUIRE();
  void unlock() HF_RELEASE_GENERIC();

  std::mutex state_;  // guards the counters below; held only to change them
  std::condition_variable readers_go_;
  std::condition_variable writers_go_;
  int readers_in_ = 0;       // readers holding the lock
  int readers_waiting_ = 0;  // readers waiting for the writer phase to end
  int writers_waiting_ = 0;
  bool writer_in_ = false;
  std::uint64_t phase_ = 0;  // counts the writers that left with readers waiting
  PoisonFlag poison_;
};

// A plain mutex as a capability (std::mutex carries no annotations in libstdc++).
class HF_CAPABILITY("mutex") Mutex {
 public:
  void lock() HF_ACQUIRE() { mutex_.lock(); }
  void unlock() HF_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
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
