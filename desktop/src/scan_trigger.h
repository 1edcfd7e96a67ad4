// Full catalog scans in the background: the one trigger kick_scan, which folds any number of
// requests made during a pass into one further pass, the pass loop on the blocking pool, and
// the rules of the folder watcher (which notifications call for a rescan, which paths are
// watched). Holds no lock of its own: the Runtime's two flags are the only coordination.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "folder_watch.h"
#include "hollyfern/model.h"
#include "shell.h"

namespace hollyfern {

// Requests a full scan; any thread, never blocks, never fails. Starts the pass loop on the
// blocking pool unless one is queued or running, which then makes one more pass. Does nothing
// before the Runtime exists.
void kick_scan(App& app);

// The catalog pass of the app: Store::scan_all.
ScanPass catalog_pass();

// ---- the folder watcher's rules ----

// The watcher's callback: called on the watcher's own thread for every notice. An error or a
// change outside the application-data folder (the database's own writes lie inside it) sets
// `rescan_wanted`, which the watcher thread turns into at most one scan request per tick.
class WatchEventHandler {
 public:
  WatchEventHandler(Shell& shell, std::string data_folder,
                    std::shared_ptr<std::atomic<bool>> rescan_wanted)
      : shell_(shell),
        data_folder_(std::move(data_folder)),
        rescan_wanted_(std::move(rescan_wanted)) {}

  void operator()(const WatchNotice& notice) const;

 private:
  Shell& shell_;
  const std::string data_folder_;
  const std::shared_ptr<std::atomic<bool>> rescan_wanted_;
};

// Adds the path of every active, unpaused managed location whose folder is not unavailable.
void add_wanted_roots(std::vector<Root> roots, std::set<std::string>& watched);
// Adds the location of every file granted one by one.
void add_wanted_grants(std::vector<Resource> grants, std::set<std::string>& watched);

namespace errors {
AppError watcher_rescan_required();
}  // namespace errors

}  // namespace hollyfern
