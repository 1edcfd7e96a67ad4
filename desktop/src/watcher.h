// The folder watcher thread: keeps the folder watcher on exactly the managed locations that
// can be scanned and the files granted one by one, turns what it reports into at most one
// scan request per tick, and refreshes the locations' positions every 30 s (at once when a
// command asks), backing off after failures. Reports only through events; holds no lock of
// the back end and none across a store call.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app.h"
#include "folder_watch.h"
#include "hollyfern/model.h"

namespace hollyfern {

// Monotonic time and the thread's sleep; tests step both by hand.
class WatcherClock {
 public:
  virtual ~WatcherClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Sleeps; false ends the thread (the app's clock never does, a test's does when done).
  virtual bool sleep(std::chrono::milliseconds duration) = 0;
};

// The store's location operations the thread calls, each taking the store's locks itself;
// tests script them.
struct WatchedLocations {
  std::function<Result<std::vector<Root>>()> roots;
  std::function<Result<void>()> refresh;
  std::function<Result<std::vector<Resource>>()> file_grants;

  static WatchedLocations of(std::shared_ptr<Store> store);
};

std::shared_ptr<WatcherClock> steady_watcher_clock();

// Makes the folder watcher with the event handler; the app's makes an InotifyWatcher over the
// store's file system that never watches inside the application-data folder.
using MakeFolderWatcher = std::function<Result<std::unique_ptr<FolderWatcher>, IoError>(
    const Runtime& runtime, const std::string& data_folder, WatchHandler handler)>;
MakeFolderWatcher inotify_folder_watcher();

inline constexpr std::chrono::seconds kWatcherTick{2};
inline constexpr std::chrono::seconds kRefreshInterval{30};
inline constexpr std::chrono::seconds kLongestRefreshInterval{300};

class Watcher {
 public:
  // The start steps: the watcher created with the handler, the first refresh 30 s ahead.
  // Empty when the folder watcher cannot be created; that was reported and nothing more
  // happens for the rest of the run. Needs the Runtime.
  static std::unique_ptr<Watcher> start(App& app, const WatcherClock& clock,
                                        const MakeFolderWatcher& make = inotify_folder_watcher(),
                                        std::optional<WatchedLocations> locations = {});

  // One tick, as after each sleep: the refresh when asked for or due, the watched set brought
  // in step with the locations and grants, and the scan request for what was reported.
  void tick();

  const std::set<std::string>& watched_paths() const { return watched_; }

 private:
  Watcher(App& app, const WatcherClock& clock, std::shared_ptr<Runtime> runtime,
          WatchedLocations locations);

  void refresh();
  void report_refresh(const Result<void>& outcome);
  void synchronise(const std::set<std::string>& wanted, bool requested);

  App& app_;
  const WatcherClock& clock_;
  const std::shared_ptr<Runtime> runtime_;
  const WatchedLocations locations_;
  const std::shared_ptr<std::atomic<bool>> rescan_wanted_ =
      std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<FolderWatcher> folder_watcher_;
  // Only this thread uses the sets, so they need no lock.
  std::set<std::string> watched_;
  std::set<std::string> unwatchable_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::seconds interval_ = kRefreshInterval;
  std::optional<ErrorCode> last_failure_;
};

// Whether a refresh changed the list of managed locations, and whether a location known
// before it is now active and available at another path or after another status.
struct RootChange {
  bool changed = false;
  bool rescan = false;
};
RootChange compare_roots(const std::vector<Root>& before, const std::vector<Root>& after);

// The thread body: the start steps, then a tick after every 2 s sleep, until the clock ends
// it (the app's never does).
void run_watcher(App& app, WatcherClock& clock, const MakeFolderWatcher& make);

// Runs the thread body on a detached thread of its own. Throws std::system_error when the
// thread cannot be started.
void start_watcher(App& app, std::shared_ptr<WatcherClock> clock = steady_watcher_clock(),
                   MakeFolderWatcher make = inotify_folder_watcher());

namespace errors {
AppError watcher_not_created();
AppError location_not_watched();
}  // namespace errors

}  // namespace hollyfern
