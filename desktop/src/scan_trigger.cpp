// The scan request with its pass loop, the folder watcher's callback and the watched set.
#include "scan_trigger.h"

#include "hollyfern/paths.h"
#include "wire_writers.h"

namespace hollyfern {

namespace errors {
AppError watcher_rescan_required() {
  return {ErrorCode::watcher_rescan_required, "目录通知不完整，正在重新核对",
          "Folder notifications are incomplete. Rechecking the files."};
}
}  // namespace errors

namespace {

// One pass: run the catalog pass, report a failure, and tell the page to reload in any case.
// A pass that aborts (throws) counts as failed: otherwise the loop would stop here without
// clearing scan_running, and no scan would ever run again in this process.
void run_pass(App& app, const Runtime& runtime) {
  Result<void> outcome = errors::background_task_failed();
  try {
    outcome = app.scan(*runtime.store);
  } catch (...) {
    outcome = errors::background_task_failed();
    log_ignored(app.failure_log(), "a catalog pass threw, reported as background_task_failed",
                current_exception_text());
  }
  if (!outcome) app.shell().emit(Event::operation_error, wire::error_json(outcome.error()));
  app.shell().emit(Event::catalog_changed, "null");
}

void pass_loop(App& app, const std::shared_ptr<Runtime>& runtime) {
  do {
    runtime->scan_pending.store(false, std::memory_order_release);
    run_pass(app, *runtime);
  } while (runtime->scan_pending.exchange(false, std::memory_order_acq_rel));
  runtime->scan_running.store(false, std::memory_order_release);
  // A request between the swap above and the store found the loop still running: serve it.
  if (runtime->scan_pending.load(std::memory_order_acquire)) kick_scan(app);
}

}  // namespace

void kick_scan(App& app) {
  std::shared_ptr<Runtime> runtime = app.runtime();
  if (!runtime) return;
  runtime->scan_pending.store(true, std::memory_order_release);
  if (runtime->scan_running.exchange(true, std::memory_order_acq_rel)) return;
  app.executors().blocking.post([&app, runtime] { pass_loop(app, runtime); });
}

ScanPass catalog_pass() {
  return [](const Store& store) { return store.scan_all(); };
}

void WatchEventHandler::operator()(const WatchNotice& notice) const {
  if (std::holds_alternative<WatchFailure>(notice)) {
    rescan_wanted_->store(true, std::memory_order_release);
    shell_.emit(Event::operation_error, wire::error_json(errors::watcher_rescan_required()));
    return;
  }
  const WatchEvent& event = std::get<WatchEvent>(notice);
  switch (event.kind) {
    case WatchKind::access:
      return;  // a file was only read: its paths are not looked at
    case WatchKind::create:
    case WatchKind::modify:
    case WatchKind::remove:
    case WatchKind::other:
      break;
  }
  if (event.paths.empty()) {
    rescan_wanted_->store(true, std::memory_order_release);
    return;
  }
  for (const std::string& path : event.paths) {
    if (!paths::lies_within(data_folder_, path)) {
      rescan_wanted_->store(true, std::memory_order_release);
      return;
    }
  }
}

void add_wanted_roots(std::vector<Root> roots, std::set<std::string>& watched) {
  for (Root& root : roots) {
    if (!root.active || root.paused) continue;
    switch (root.location_status) {
      case LocationStatus::unavailable:
        continue;
      case LocationStatus::legacy:
      case LocationStatus::available:
        break;
    }
    watched.insert(std::move(root.path));
  }
}

void add_wanted_grants(std::vector<Resource> grants, std::set<std::string>& watched) {
  for (Resource& grant : grants)
    watched.insert(std::move(grant.location));
}

}  // namespace hollyfern
