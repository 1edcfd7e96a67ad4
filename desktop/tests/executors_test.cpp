/*
 * Checks how the thread pools grow, shrink, survive throwing tasks and drain on destruction, and
 * how run_blocking carries a body's result or failure back to a callback. Tasks report through
 * promises and atomics; waits on the pool tests' promises are capped at ten seconds, so a stalled
 * pool fails the test there instead of hanging it. A gate holds tasks on their threads to force
 * growth, and a recording log captures what escaping exceptions leave behind.
 */
#include "executors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/recording_log.h"

namespace hollyfern {
namespace {

using namespace std::chrono_literals;

// A gate that blocked tasks wait on until the test opens it.
class Gate {
 public:
  // The predicate covers both orders: a task that arrives after open() returns at once, and a
  // spurious wakeup goes back to waiting. Nothing closes the gate again.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(BlockingPool, ShortWorkIsNotStalledBehindManyLongWaits) {
  // Dialog waits and scan passes hold their threads; a later short task must still run.
  BlockingPool pool;
  Gate gate;
  std::atomic<int> started{0};
  for (int i = 0; i < 40; ++i) {
    pool.post([&] {
      ++started;
      gate.wait();
    });
  }
  std::promise<void> short_done;
  pool.post([&] { short_done.set_value(); });
  EXPECT_EQ(short_done.get_future().wait_for(10s), std::future_status::ready);
  // The 40 waits still hold a thread each because the gate is shut, and the short task needed one
  // more: 40 + 1 = 41.
  EXPECT_GE(pool.threads(), 41u);
  gate.open();
}

TEST(WorkerPool, ThreadsAboveTheMinimumEndWhenIdleAndReturnOnDemand) {
  WorkerPool pool("hf-test", 1, 8, 50ms);
  Gate gate;
  for (int i = 0; i < 4; ++i)
    pool.post([&] { gate.wait(); });
  gate.open();
  // Polls for up to 200 × 10ms, about two seconds, and stops early once one thread is left; the
  // idle time is only 50ms.
  for (int i = 0; i < 200 && pool.threads() > 1; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 1u);
  std::promise<void> done;
  pool.post([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, ATaskThatThrowsLeavesTheWorkerAlive) {
  WorkerPool pool("hf-test", 1, 1, 1s);
  pool.post([] { throw std::runtime_error("boom"); });
  // The pool has a single worker, so this promise is fulfilled only if that worker outlives the
  // throw or is replaced.
  std::promise<void> done;
  pool.post([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

// What a task or a blocking body lets escape is dropped (the task's own answer reports the
// failure), but leaves one line: the exception's type, a system error's code, never the
// exception's text, which may carry a path or bytes of a request.
TEST(WorkerPool, AnEscapingExceptionLeavesOneLineWithoutItsText) {
  struct Case {
    const char* what;
    // Run twice per case, as a plain task and then inside a blocking body, so both log lines must
    // end in the same description.
    std::function<void()> raise;
    std::string described;
  };
  const Case kCases[] = {
      {"a runtime error naming a path",
       [] { throw std::runtime_error("cannot read /home/ada/diary.txt"); },
       "an exception of type std::runtime_error"},
      {"a system error",
       [] { throw std::system_error(EAGAIN, std::generic_category(), "/home/ada"); },
       "an exception of type std::system_error (EAGAIN: Resource temporarily unavailable)"},
      {"memory that ran out", [] { throw std::bad_alloc(); },
       "an exception of type std::bad_alloc"},
      {"no exception class at all", [] { throw 7; }, "an exception of type int"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<testing::RecordingLog>();
    Executors executors(log);
    executors.async.post(c.raise);
    // Lets the first line reach the log before the blocking body starts, since the lines are
    // compared in order.
    executors.wait_idle();
    std::promise<bool> answered;
    run_blocking(
        executors,
        [&] {
          c.raise();
          // Not reached, as each case throws, but it makes the body's result an int and so the
          // callback's argument an optional<int>.
          return 0;
        },
        [&](std::optional<int> value) { answered.set_value(value.has_value()); });
    EXPECT_FALSE(answered.get_future().get());
    executors.wait_idle();
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{
                  "a task on hf-async threw: " + c.described,
                  "a blocking body threw, answered as internal_error: " + c.described}));
  }
}

TEST(WorkerPool, DestructionRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    // The inner scope destroys the pool before the count is read, while the counter outlives the
    // tasks that raise it.
    WorkerPool pool("hf-test", 1, 1, 1s);
    for (int i = 0; i < 100; ++i)
      pool.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(RunBlocking, HandsTheValueOrTheAbortToTheAsyncWorkers) {
  Executors executors;
  struct Outcome {
    std::optional<int> value;
    bool on_blocking_thread = true;
  };
  auto run = [&](bool abort) {
    std::promise<Outcome> promise;
    std::thread::id body_thread;
    run_blocking(
        executors,
        [&, abort] {
          body_thread = std::this_thread::get_id();
          if (abort) throw std::bad_alloc();
          return 42;
        },
        [&](std::optional<int> value) {
          promise.set_value({value, std::this_thread::get_id() == body_thread});
        });
    // Blocks until the callback has delivered, which keeps the locals captured by reference alive
    // while the body and callback use them.
    return promise.get_future().get();
  };
  const Outcome done = run(false);
  EXPECT_EQ(done.value, 42);
  EXPECT_FALSE(done.on_blocking_thread);
  const Outcome aborted = run(true);
  EXPECT_FALSE(aborted.value);
}

TEST(RunBlocking, MovesMoveOnlyStateThrough) {
  Executors executors;
  std::promise<int> promise;
  // The body's capture and its result are both move-only, so a copy of either on the way would not
  // compile; 7 × 6 arrives as 42.
  auto owned = std::make_unique<int>(7);
  run_blocking(
      executors, [owned = std::move(owned)] { return std::make_unique<int>(*owned * 6); },
      [&promise](std::optional<std::unique_ptr<int>> value) { promise.set_value(**value); });
  EXPECT_EQ(promise.get_future().get(), 42);
}

}  // namespace
}  // namespace hollyfern
