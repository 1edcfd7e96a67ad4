// The worker pools' threads: how they wait, grow, end when idle, and drain on destruction.
#include "executors.h"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <thread>

#include "hollyfern/sync.h"

namespace hollyfern {

// Shared with the detached threads, so it outlives the pool object while they end.
struct WorkerPool::State {
  std::string role;
  std::size_t min_threads;
  std::size_t max_threads;
  std::chrono::milliseconds idle;
  std::shared_ptr<std::atomic<std::size_t>> outstanding;  // may be null
  std::shared_ptr<FailureLog> failure_log;

  // Guards every field below.
  Mutex mutex;
  CondVar work_ready;
  CondVar all_ended;
  std::deque<Task> queue HF_GUARDED_BY(mutex);
  std::size_t alive HF_GUARDED_BY(mutex) = 0;
  std::size_t waiting HF_GUARDED_BY(mutex) = 0;
  bool stopping HF_GUARDED_BY(mutex) = false;
};

namespace {

// Waits for a task or the pool's end, up to the idle time: false when neither came.
bool wait_for_work(WorkerPool::State& state) HF_REQUIRES(state.mutex) {
  const auto deadline = std::chrono::steady_clock::now() + state.idle;
  while (state.queue.empty() && !state.stopping) {
    if (!state.work_ready.wait_until(state.mutex, deadline)) break;
  }
  return !state.queue.empty() || state.stopping;
}

void work(std::shared_ptr<WorkerPool::State> state) {
  MutexLock lock(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      if (state->stopping) break;
      ++state->waiting;
      bool woken = wait_for_work(*state);
      --state->waiting;
      if (!woken && state->alive > state->min_threads) break;
      continue;
    }
    auto task = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The task's own reply or outcome reports the failure; the worker lives on, and the log
      // keeps what the report could not carry.
      log_ignored(*state->failure_log, "a task on " + state->role + " threw",
                  current_exception_text());
    }
    task = Task();  // release what the task captured outside the lock
    if (state->outstanding) state->outstanding->fetch_sub(1, std::memory_order_acq_rel);
    lock.lock();
  }
  --state->alive;
  if (state->alive == 0) state->all_ended.notify_all();
}

void start_thread(const std::shared_ptr<WorkerPool::State>& state) HF_REQUIRES(state->mutex) {
  std::thread thread(work, state);
  pthread_setname_np(thread.native_handle(), state->role.substr(0, 15).c_str());
  thread.detach();
  ++state->alive;
}

// The pool's start and end, as functions of their own rather than the constructor's and the
// destructor's bodies, which the lock check does not read.
void start_threads(const std::shared_ptr<WorkerPool::State>& state, std::size_t count) {
  MutexLock lock(state->mutex);
  for (std::size_t i = 0; i < count; ++i)
    start_thread(state);
}

void stop_and_wait(WorkerPool::State& state) {
  MutexLock lock(state.mutex);
  state.stopping = true;
  state.work_ready.notify_all();
  while (state.alive != 0)
    state.all_ended.wait(state.mutex);
}

}  // namespace

WorkerPool::WorkerPool(std::string role, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle,
                       std::shared_ptr<std::atomic<std::size_t>> outstanding,
                       std::shared_ptr<FailureLog> failure_log)
    : state_(std::make_shared<State>()) {
  state_->outstanding = std::move(outstanding);
  state_->failure_log = failure_log ? std::move(failure_log) : standard_error_log();
  state_->role = std::move(role);
  state_->min_threads = min_threads;
  state_->max_threads = std::max<std::size_t>(max_threads, 1);
  state_->idle = idle;
  start_threads(state_, min_threads);
}

WorkerPool::~WorkerPool() {
  stop_and_wait(*state_);
}

void WorkerPool::post(Task task) {
  if (state_->outstanding) state_->outstanding->fetch_add(1, std::memory_order_acq_rel);
  MutexLock lock(state_->mutex);
  state_->queue.push_back(std::move(task));
  state_->work_ready.notify_one();
  // Every waiting thread may already be spoken for by earlier tasks: then one more is needed.
  if (state_->queue.size() > state_->waiting && state_->alive < state_->max_threads) {
    start_thread(state_);
  }
}

std::size_t WorkerPool::threads() const {
  MutexLock lock(state_->mutex);
  return state_->alive;
}

AsyncWorkers::AsyncWorkers(std::shared_ptr<std::atomic<std::size_t>> outstanding,
                           std::shared_ptr<FailureLog> failure_log)
    : WorkerPool("hf-async", std::max(2u, std::thread::hardware_concurrency()),
                 std::max(2u, std::thread::hardware_concurrency()), std::chrono::seconds(10),
                 std::move(outstanding), std::move(failure_log)) {}

BlockingPool::BlockingPool(std::shared_ptr<std::atomic<std::size_t>> outstanding,
                           std::shared_ptr<FailureLog> failure_log)
    : WorkerPool("hf-blocking", 0, 512, std::chrono::seconds(10), std::move(outstanding),
                 std::move(failure_log)) {}

void Executors::wait_idle() const {
  while (outstanding_->load(std::memory_order_acquire) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace hollyfern
