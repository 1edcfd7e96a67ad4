/*
 * Takes both locks from real threads and from throwing scopes, and checks who gets in and who is
 * refused. Threads started through Arrivals each take one side and record a letter while still
 * holding it, so the finished string is the order of entry. The ordering tests start one thread at
 * a time and wait for it to block before starting the next, then release the first guard and join.
 * The poison tests need no second thread, since unwinding through a guard is enough.
 */
#include "hollyfern/sync.h"
#include "support/blocked_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace hollyfern {
namespace {

using namespace std::chrono_literals;

TEST(SharedLock, AThrowInsideAGuardedSectionPoisonsIt) {
  SharedLock lock;
  try {
    auto guard = lock.exclusive();
    ASSERT_TRUE(guard);
    throw std::runtime_error("failed halfway");
  } catch (const std::runtime_error&) {
  }
  // Unwinding destroyed the guard with one uncaught exception where its constructor had counted
  // none, so its destructor set the mark.
  EXPECT_TRUE(lock.poisoned());
  // A refused call drops the side it took before returning empty. If it kept the shared side, the
  // exclusive attempt after it would block forever.
  EXPECT_FALSE(lock.shared());
  EXPECT_FALSE(lock.exclusive());
}

TEST(SharedLock, ANormalReleaseDoesNotPoison) {
  SharedLock lock;
  { auto guard = lock.shared(); }
  try {
    throw std::runtime_error("thrown outside any guard");
  } catch (const std::runtime_error&) {
    // The handler has already caught the exception, so the count is 0 both when this guard is made
    // and when it goes.
    auto guard = lock.exclusive();  // taken and released while an exception is handled
  }
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.exclusive());
}

TEST(SharedLock, AnExclusiveTakerWaitsForASharedHolder) {
  SharedLock lock;
  std::atomic<bool> writer_in{false};
  testing::BlockedThread waiting;
  auto reader = lock.shared();
  ASSERT_TRUE(reader);
  std::thread writer([&] {
    waiting.arrive();
    auto guard = lock.exclusive();
    writer_in = true;
  });
  waiting.wait_until_blocked();
  EXPECT_FALSE(writer_in) << "the writer got in while a reader held the lock";
  // Destroys the guard inside the optional: readers_in_ falls from 1 to 0, which wakes the writer.
  reader.reset();
  writer.join();
  EXPECT_TRUE(writer_in);
}

// Threads that take one side of `lock` once each, and the order in which they got in.
class Arrivals {
 public:
  explicit Arrivals(SharedLock& lock) : lock_(lock) {}

  std::thread reader(testing::BlockedThread& waiting) {
    return std::thread([this, &waiting] {
      waiting.arrive();
      auto guard = lock_.shared();
      record('r');
    });
  }
  std::thread writer(testing::BlockedThread& waiting) {
    return std::thread([this, &waiting] {
      waiting.arrive();
      auto guard = lock_.exclusive();
      record('w');
    });
  }
  std::string order() {
    std::lock_guard<std::mutex> guard(mutex_);
    return order_;
  }

 private:
  // Two readers can hold the shared side at once, so the string needs a mutex of its own.
  void record(char who) {
    std::lock_guard<std::mutex> guard(mutex_);
    order_.push_back(who);
  }

  SharedLock& lock_;
  std::mutex mutex_;
  std::string order_;
};

TEST(SharedLock, AWaitingWriterGoesBeforeNewReaders) {
  SharedLock lock;
  Arrivals arrivals(lock);
  testing::BlockedThread writer_waiting, reader_waiting;
  auto first_reader = lock.shared();
  std::thread writer = arrivals.writer(writer_waiting);
  writer_waiting.wait_until_blocked();
  std::thread late_reader = arrivals.reader(reader_waiting);
  // The late reader queues although only a reader holds the lock, because writers_waiting_ is
  // already 1.
  reader_waiting.wait_until_blocked();
  first_reader.reset();
  writer.join();
  late_reader.join();
  EXPECT_EQ(arrivals.order(), "wr") << "a steady stream of readers must not starve a writer";
}

// Mutations that follow each other must not keep searches out: the readers that waited while
// a writer held the lock go in before the next writer.
TEST(SharedLock, ReadersWaitingBehindAWriterGoBeforeTheNextWriter) {
  SharedLock lock;
  Arrivals arrivals(lock);
  testing::BlockedThread reader_waiting, second_reader_waiting, writer_waiting;
  auto first_writer = lock.exclusive();
  ASSERT_TRUE(first_writer);
  std::thread one = arrivals.reader(reader_waiting);
  reader_waiting.wait_until_blocked();
  std::thread two = arrivals.reader(second_reader_waiting);
  second_reader_waiting.wait_until_blocked();
  std::thread next_writer = arrivals.writer(writer_waiting);
  writer_waiting.wait_until_blocked();
  // Counts both waiting readers in at once, so readers_in_ goes from 0 to 2 and the next writer
  // waits for both. Either reader may record first without changing the string.
  first_writer.reset();
  one.join();
  two.join();
  next_writer.join();
  EXPECT_EQ(arrivals.order(), "rrw") << "a steady stream of writers must not starve the readers";
}

TEST(PoisonableMutex, GuardsItsValueAndPoisonsOnThrow) {
  PoisonableMutex<int> counter(0);
  {
    auto guard = counter.lock();
    ASSERT_TRUE(guard);
    **guard = 3;
  }
  // The temporary guard lives until the end of the statement, so the value is read under the lock.
  EXPECT_EQ(**counter.lock(), 3);
  try {
    auto guard = counter.lock();
    throw std::runtime_error("failed halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(counter.lock());
}

}  // namespace
}  // namespace hollyfern
