// The Runtime, the one shared state of the back end (the store, the search-request registry,
// the drop inbox and the scan and refresh flags), and the slot the application handle keeps it
// in. Made by the setup hook; what reaches it goes through the application handle (app.h).
#pragma once

#include <atomic>
#include <memory>

#include "drop_inbox.h"
#include "hollyfern/store.h"
#include "hollyfern/sync.h"
#include "search_requests.h"

namespace hollyfern {

// Created once by the setup hook and never replaced. The drop inbox and the search-request
// registry live here, each behind its own mutex.
struct Runtime {
  explicit Runtime(std::shared_ptr<Store> opened) : store(std::move(opened)) {}

  std::shared_ptr<Store> store;
  PoisonableMutex<SearchRequests> search_requests;  // held only for one registry call
  // The one pending drop of files dropped on the window. Never held with another Runtime
  // mutex, across a store call, a dialog or a wait on a worker.
  PoisonableMutex<DropInbox> drop_inbox;
  std::atomic<bool> scan_running{false};       // a pass loop is queued or running
  std::atomic<bool> scan_pending{false};       // one more pass was requested
  std::atomic<bool> refresh_requested{false};  // the watcher must refresh the locations
};

// The Runtime as registered with the shell: empty until the setup hook has succeeded.
class RuntimeSlot {
 public:
  void set(std::shared_ptr<Runtime> runtime) { runtime_.store(std::move(runtime)); }
  std::shared_ptr<Runtime> get() const { return runtime_.load(); }

 private:
  std::atomic<std::shared_ptr<Runtime>> runtime_;
};

}  // namespace hollyfern
