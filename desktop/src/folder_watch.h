// The recursive folder watcher on inotify: one kernel watch per folder of every watched tree,
// added as folders appear and dropped as they go, and single files watched through their
// parent folder. Subscribes to change events only (never open, access or close-nowrite) and
// hands each one, or an error, to one handler on a reader thread of its own; one error is
// told per burst, and the watch limit once until a watch can be added again. Never follows a
// link and never watches the excluded folder (the application-data folder) or below it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "hollyfern/platform.h"
#include "hollyfern/result.h"
#include "hollyfern/sync.h"

namespace hollyfern {

// ---- what the watcher hands its handler ----
// Its own types, so that whoever handles them (the scan trigger's rules) depends on the
// watcher and never the other way round.

// How an event is classified; only access events are told apart.
enum class WatchKind { access, create, modify, remove, other };

struct WatchEvent {
  WatchKind kind = WatchKind::other;
  std::vector<std::string> paths;  // absolute
};

// The watcher reported an error; its own text is never shown.
struct WatchFailure {
  std::string text;
};

using WatchNotice = std::variant<WatchEvent, WatchFailure>;

// ---- the watcher ----

// Why a path could not be watched.
enum class WatchRefusal {
  watch_limit,  // the per-user kernel watch limit (max_user_watches) is reached
  unavailable,  // missing, not readable, or not a folder or file
};

struct WatchError {
  WatchRefusal refusal = WatchRefusal::unavailable;
  int errno_value = 0;
};

// What the watcher thread needs of a recursive watcher; tests may stand in for it.
class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  // A folder: it and every folder below it. Any other entry (a file, a link): that entry
  // alone, through its parent folder, so that an atomic save (a new file renamed over it)
  // still counts. A missing path fails. On failure nothing of the path stays watched.
  virtual Result<void, WatchError> watch(const std::string& path) = 0;
  // Stops watching what `watch(path)` set up; nothing happens for a path not watched.
  virtual void unwatch(const std::string& path) = 0;
  // The paths given to `watch` whose watch the system ended since the last call (the folder
  // was deleted or its disk unmounted): nothing of them is watched any more, and a folder
  // made again at the path is not seen until it is watched again.
  virtual std::vector<std::string> take_lost() = 0;
};

using WatchHandler = std::function<void(const WatchNotice& notice)>;

// Adds one kernel watch as inotify_add_watch does: the watch descriptor, or the call's errno.
// Tests stand in for it to reach what the kernel gives only under pressure (ENOSPC at the
// per-user watch limit).
using AddKernelWatch = std::function<Result<int, IoError>(int inotify_fd, const std::string& folder,
                                                          std::uint32_t mask)>;
AddKernelWatch system_add_watch();

class InotifyWatcher final : public FolderWatcher {
 public:
  // Creates the inotify instance and the reader thread. Fails with the kernel's errno (the
  // per-user instance limit, for example).
  static Result<std::unique_ptr<InotifyWatcher>, IoError> create(
      const FileSystem& file_system, std::string excluded_folder, WatchHandler handler,
      AddKernelWatch add_watch = system_add_watch());
  ~InotifyWatcher() override;  // stops the reader thread and releases every watch
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  Result<void, WatchError> watch(const std::string& path) override;
  void unwatch(const std::string& path) override;
  std::vector<std::string> take_lost() override;

  // Kernel watches held now (one per watched folder).
  std::size_t kernel_watches() const;
  // The folders watched now, sorted.
  std::vector<std::string> watched_folders() const;
  // Handles a buffer of raw event records as read(2) gives them, as one burst; the reader
  // thread's own step, open to tests that need records the kernel will not make on demand (a
  // queue overflow, an unmounted disk).
  void handle_records(std::span<const std::byte> records);

  struct Folder {
    std::string path;
    std::vector<std::uint32_t> trees;  // the watched trees that hold this folder
    std::map<std::string, int> files;  // names of single files watched here, with counts
  };

 private:
  struct Target {
    std::uint32_t id = 0;
    bool tree = false;  // else one file
  };

  InotifyWatcher(const FileSystem& file_system, std::string excluded_folder, WatchHandler handler,
                 AddKernelWatch add_watch, int inotify_fd, int wake_fd);

  void read_loop();
  void collect(std::span<const std::byte> records, std::vector<WatchNotice>& notices)
      HF_EXCLUDES(mutex_);
  void deliver(const std::vector<WatchNotice>& notices) const HF_EXCLUDES(mutex_);
  // All under `mutex_`.
  Result<void, WatchError> add_tree(const std::string& path,
                                    const std::vector<std::uint32_t>& trees, bool top)
      HF_REQUIRES(mutex_);
  Result<int, WatchError> add_folder(const std::string& path) HF_REQUIRES(mutex_);
  void release_if_unused(int wd) HF_REQUIRES(mutex_);
  void drop_trees_below(const std::string& path, const std::vector<std::uint32_t>& trees)
      HF_REQUIRES(mutex_);
  void forget(int wd) HF_REQUIRES(mutex_);
  void unwatch_locked(const std::string& path) HF_REQUIRES(mutex_);
  // The kernel ended the folder's watch: the watched paths it carried are lost.
  void lose(int wd, std::vector<WatchNotice>& notices, WatchNotice notice) HF_REQUIRES(mutex_);
  void handle_one(int wd, std::uint32_t mask, std::string_view name,
                  std::vector<WatchNotice>& notices) HF_REQUIRES(mutex_);

  const FileSystem& file_system_;
  const std::string excluded_folder_;
  const WatchHandler handler_;
  const AddKernelWatch add_watch_;
  const int inotify_fd_;
  const int wake_fd_;

  // Guards the watch tables below; the handler is never called while it is held.
  mutable Mutex mutex_;
  std::unordered_map<int, Folder> folders_ HF_GUARDED_BY(mutex_);  // by watch descriptor
  std::map<std::string, int> descriptors_ HF_GUARDED_BY(mutex_);   // folder path: watch descriptor
  std::map<std::string, Target> targets_ HF_GUARDED_BY(mutex_);    // by the path given to watch()
  std::uint32_t next_target_ HF_GUARDED_BY(mutex_) = 1;
  std::vector<std::string> lost_ HF_GUARDED_BY(mutex_);  // for take_lost
  // A new folder refused at the watch limit was told; cleared when a watch is added again.
  bool limit_told_ HF_GUARDED_BY(mutex_) = false;

  std::thread reader_;
};

}  // namespace hollyfern
