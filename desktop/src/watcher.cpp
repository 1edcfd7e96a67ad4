// The watcher thread's start, ticks, location refresh with back-off and watched set in step.
#include "watcher.h"

#include <algorithm>
#include <thread>

#include "scan_trigger.h"
#include "wire_writers.h"

namespace hollyfern {

namespace errors {
// Keeps a folder watcher in step with the store's locations and granted files from a single loop.
// run_watcher builds a Watcher through start, then calls tick after each sleep. A tick refreshes
// the locations when that is due or requested, collects the wanted paths from roots and grants,
// and lets synchronise move the watches to them. The event handler and the tick share an atomic
// flag that the tick turns into a scan request. Failures leave as events through the shell.
AppError watcher_not_created() {
  return {ErrorCode::watcher_unavailable, "目录监听不可用，请使用重新扫描",
          "Folder monitoring is unavailable. Use Rescan."};
}
AppError location_not_watched() {
  return {ErrorCode::watcher_unavailable, "一个管理位置监听失败，请检查磁盘并重新扫描",
          "A managed location could not be monitored. Check the disk and rescan."};
}
}  // namespace errors

namespace {

class SteadyClock final : public WatcherClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  bool sleep(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
    return true;
  }
};

// The pointer reaches into the given vector, so it is good only while that vector lives unchanged;
// null means the id is not in the list.
const Root* find_root(const std::vector<Root>& roots, const std::string& id) {
  auto found = std::find_if(roots.begin(), roots.end(), [&](const Root& r) { return r.id == id; });
  return found == roots.end() ? nullptr : &*found;
}

}  // namespace

std::shared_ptr<WatcherClock> steady_watcher_clock() {
  return std::make_shared<SteadyClock>();
}

MakeFolderWatcher inotify_folder_watcher() {
  return [](const Runtime& runtime, const std::string& data_folder,
            WatchHandler handler) -> Result<std::unique_ptr<FolderWatcher>, IoError> {
    HF_ASSIGN(auto watcher, InotifyWatcher::create(runtime.store->file_system(), data_folder,
                                                   std::move(handler)));
    return std::unique_ptr<FolderWatcher>(std::move(watcher));
  };
}

// Each function holds its own share of the store, so the store lives as long as any copy of them.
WatchedLocations WatchedLocations::of(std::shared_ptr<Store> store) {
  return {[store] { return store->roots(); }, [store] { return store->refresh_root_locations(); },
          [store] { return store->file_grants(); }};
}

RootChange compare_roots(const std::vector<Root>& before, const std::vector<Root>& after) {
  RootChange change;
  for (const Root& root : after) {
    const Root* known = find_root(before, root.id);
    if (!known || known->path != root.path || known->location_status != root.location_status)
      change.changed = true;
  }
  // With an empty list before, every location is new, so the loop below could not ask for a scan.
  if (!change.changed || before.empty()) return change;
  // A location new in the list never asks for a scan of its own: adding it already did.
  for (const Root& root : after) {
    const Root* known = find_root(before, root.id);
    if (!root.active || root.location_status != LocationStatus::available || !known) continue;
    // A disk that comes back at the same path goes from another status to available and asks for a
    // scan. One that goes away fails the availability test above and only counts as changed.
    if (known->path != root.path || known->location_status != LocationStatus::available) {
      change.rescan = true;
      break;
    }
  }
  return change;
}

Watcher::Watcher(App& app, const WatcherClock& clock, std::shared_ptr<Runtime> runtime,
                 WatchedLocations locations)
    : app_(app), clock_(clock), runtime_(std::move(runtime)), locations_(std::move(locations)) {}

std::unique_ptr<Watcher> Watcher::start(App& app, const WatcherClock& clock,
                                        const MakeFolderWatcher& make,
                                        std::optional<WatchedLocations> locations) {
  std::shared_ptr<Runtime> runtime = app.runtime();
  // No runtime ends the start without an event, unlike a folder watcher that cannot be made.
  if (!runtime) return nullptr;
  if (!locations) locations = WatchedLocations::of(runtime->store);
  std::unique_ptr<Watcher> watcher(new Watcher(app, clock, runtime, std::move(*locations)));
  // The Watcher has to exist before this call, because the handler takes a share of its rescan
  // flag.
  auto made = make(
      *runtime, runtime->store->data_directory(),
      WatchEventHandler(app.shell(), runtime->store->data_directory(), watcher->rescan_wanted_));
  if (!made) {
    app.shell().emit(Event::operation_error, wire::error_json(errors::watcher_not_created()));
    return nullptr;
  }
  watcher->folder_watcher_ = std::move(made).value();
  watcher->deadline_ = clock.now() + kRefreshInterval;
  return watcher;
}

void Watcher::tick() {
  // Reading and clearing in one step keeps a request that arrives during the refresh: it sets the
  // flag again and the next tick serves it.
  const bool requested = runtime_->refresh_requested.exchange(false, std::memory_order_acq_rel);
  if (requested || clock_.now() >= deadline_) refresh();

  auto roots = locations_.roots();
  if (!roots) return;  // retried at the next tick; what was reported stays wanted
  std::set<std::string> wanted;
  add_wanted_roots(std::move(roots).value(), wanted);
  // Unreadable grants drop their watches for this tick; a later tick sets them up again.
  if (auto grants = locations_.file_grants()) add_wanted_grants(std::move(grants).value(), wanted);
  synchronise(wanted, requested);

  if (rescan_wanted_->exchange(false, std::memory_order_acq_rel)) kick_scan(app_);
}

// The roots are read on both sides of the refresh and compared even when the refresh failed. If
// either read fails, the comparison is skipped, but the outcome is still reported and the next
// deadline set.
void Watcher::refresh() {
  auto before = locations_.roots();
  Result<void> outcome = locations_.refresh();
  auto after = locations_.roots();
  if (before && after) {
    const RootChange change = compare_roots(*before, *after);
    if (change.changed) {
      // A path that could not be watched may work after the change, so synchronise gets to try
      // each one again.
      unwatchable_.clear();
      app_.shell().emit(Event::catalog_changed, "null");
      if (change.rescan) kick_scan(app_);
    }
  }
  report_refresh(outcome);
  // This has to follow report_refresh, which sets the interval used here.
  deadline_ = clock_.now() + interval_;
}

void Watcher::report_refresh(const Result<void>& outcome) {
  if (outcome) {
    last_failure_.reset();
    interval_ = kRefreshInterval;
    return;
  }
  // The same failure in a row is told once; a success forgets it.
  if (last_failure_ != outcome.error().code) {
    app_.shell().emit(Event::operation_error, wire::error_json(outcome.error()));
    last_failure_ = outcome.error().code;
  }
  // Failures in a row give 60, 120, 240 and then 300 seconds: 240 is first cut to 150, half the
  // limit, so doubling can't pass 300.
  interval_ = std::min(interval_, kLongestRefreshInterval / 2) * 2;
}

void Watcher::synchronise(const std::set<std::string>& wanted, bool requested) {
  if (requested) unwatchable_.clear();
  // Forgetting a path that is no longer wanted means it is tried, and told about, afresh if it is
  // wanted again.
  std::erase_if(unwatchable_, [&](const std::string& path) { return !wanted.count(path); });
  // Watches the system ended (a deleted folder, an unmounted disk) are set up again below
  // while still wanted: a folder made again at the path is seen, a missing one is told once.
  for (const std::string& path : folder_watcher_->take_lost())
    watched_.erase(path);
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (wanted.count(*it)) {
      ++it;
      continue;
    }
    folder_watcher_->unwatch(*it);
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    it = watched_.erase(it);
  }
  for (const std::string& path : wanted) {
    if (watched_.count(path) || unwatchable_.count(path)) continue;
    if (folder_watcher_->watch(path)) {
      watched_.insert(path);
      continue;
    }
    // Told once; tried again only after a requested refresh or a change of the locations.
    unwatchable_.insert(path);
    app_.shell().emit(Event::operation_error, wire::error_json(errors::location_not_watched()));
  }
}

void run_watcher(App& app, WatcherClock& clock, const MakeFolderWatcher& make) {
  std::unique_ptr<Watcher> watcher = Watcher::start(app, clock, make);
  if (!watcher) return;
  // The sleep comes first, so the first tick runs one interval after the start.
  while (clock.sleep(kWatcherTick))
    watcher->tick();
}

void start_watcher(App& app, std::shared_ptr<WatcherClock> clock, MakeFolderWatcher make) {
  // The thread owns the clock and the maker but only refers to the app, which therefore has to
  // outlive the thread.
  std::thread([&app, clock = std::move(clock), make = std::move(make)] {
    run_watcher(app, *clock, make);
  }).detach();
}

}  // namespace hollyfern
