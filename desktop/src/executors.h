// Executors named by role. The main thread belongs to the shell (Shell::run_on_main). The
// async workers run command tasks and never wait for long; the blocking pool runs what holds
// a thread (store calls, dialog waits, scan passes) and grows on demand, so a long dialog or
// scan never stalls a short command behind it. Threads are detached: the process leaves
// with _exit and nothing waits for them, but a pool that is destroyed drains its queue first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "hollyfern/failure_log.h"
#include "task.h"

namespace hollyfern {

class WorkerPool {
 public:
  // Keeps at least `min_threads` alive, starts more while every thread is busy, up to
  // `max_threads`; a thread above the minimum ends after `idle` without work. `outstanding`,
  // when given, counts the tasks queued or running (several pools may share one count).
  // `failure_log` takes a line for each exception a task lets escape (none: standard error).
  WorkerPool(std::string role, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle,
             std::shared_ptr<std::atomic<std::size_t>> outstanding = nullptr,
             std::shared_ptr<FailureLog> failure_log = nullptr);
  ~WorkerPool();  // runs what is queued, then returns when every thread has ended
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task; any thread. An exception escaping a task leaves a line in the failure log
  // and is dropped: the task's own reply or outcome reports the failure.
  void post(Task task);
  // Threads alive now (for tests).
  std::size_t threads() const;

  struct State;  // shared with the detached threads

 private:
  std::shared_ptr<State> state_;
};

// A fixed set of threads for command tasks: one per core, at least two.
class AsyncWorkers : public WorkerPool {
 public:
  explicit AsyncWorkers(std::shared_ptr<std::atomic<std::size_t>> outstanding = nullptr,
                        std::shared_ptr<FailureLog> failure_log = nullptr);
};

// Elastic: threads are made on demand (up to 512) and end after 10 s idle.
class BlockingPool : public WorkerPool {
 public:
  explicit BlockingPool(std::shared_ptr<std::atomic<std::size_t>> outstanding = nullptr,
                        std::shared_ptr<FailureLog> failure_log = nullptr);
};

class Executors {
  // Tasks queued or running in either pool; declared first, so it outlives both.
  const std::shared_ptr<std::atomic<std::size_t>> outstanding_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  // Declared before the pools, whose threads write to it from their start.
  const std::shared_ptr<FailureLog> failure_log_;

 public:
  // `failure_log` takes the line of every exception the pools' tasks let escape (none:
  // standard error); the application handle hands it on to the rest of the back end.
  explicit Executors(std::shared_ptr<FailureLog> failure_log = nullptr)
      : failure_log_(failure_log ? std::move(failure_log) : standard_error_log()) {}

  AsyncWorkers async{outstanding_, failure_log_};
  BlockingPool blocking{outstanding_, failure_log_};

  const std::shared_ptr<FailureLog>& failure_log() const { return failure_log_; }

  // Waits until no task is queued or running in either pool. A task counts until it has
  // ended, so work handed from one pool to the other is never missed. For tests and the test
  // host; the app never waits for its workers.
  void wait_idle() const;
};

// Runs `body` on the blocking pool and then `then` on the async workers with its value, or
// with nothing when the body aborted (threw): the caller turns that into internal_error, and
// what was thrown, which that answer does not carry, goes to the failure log.
template <class Body, class Then>
void run_blocking(Executors& executors, Body body, Then then) {
  using Value = std::invoke_result_t<Body&>;
  executors.blocking.post([&executors, body = std::move(body), then = std::move(then)]() mutable {
    std::optional<Value> outcome;
    try {
      outcome.emplace(body());
    } catch (...) {
      outcome.reset();
      log_ignored(*executors.failure_log(), "a blocking body threw, answered as internal_error",
                  current_exception_text());
    }
    executors.async.post([then = std::move(then), outcome = std::move(outcome)]() mutable {
      then(std::move(outcome));
    });
  });
}

}  // namespace hollyfern
