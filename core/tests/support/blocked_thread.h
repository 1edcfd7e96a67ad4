// Ordering for lock tests without sleeps: a thread records its id just before it takes a
// lock, and the test waits until the kernel reports that thread asleep, which after that
// point can only mean it waits for the lock.
#pragma once

#include <sys/types.h>

#include <atomic>

namespace hollyfern::testing {

// Set by the thread under test (`arrive()`) right before it takes the lock.
class BlockedThread {
 public:
  void arrive();
  // Returns once the thread arrived and sleeps in the kernel.
  void wait_until_blocked() const;
  // Waits until the thread arrived and sleeps in the kernel (true), or until `done` is set
  // (false): for a call that must not wait on anything, which the thread makes after arriving
  // and marks done when it returns.
  bool blocked_before(const std::atomic<bool>& done) const;

 private:
  std::atomic<pid_t> tid_{0};
};

}  // namespace hollyfern::testing
