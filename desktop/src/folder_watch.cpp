// The inotify watcher: its watch tables, the reader thread and how raw event records become
// notices.
#include "folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "hollyfern/paths.h"

namespace hollyfern {
namespace {

// Change events only: the scan's own reads (open, access, close-nowrite) must not come back
// as scans. Links are never followed, and only folders get a watch of their own.
constexpr std::uint32_t kChangeMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF |
                                      IN_MOVE_SELF;
constexpr std::uint32_t kWatchFlags = kChangeMask | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr int kGatherMilliseconds = 10;

WatchError refusal(int errno_value) {
  return {errno_value == ENOSPC ? WatchRefusal::watch_limit : WatchRefusal::unavailable,
          errno_value};
}

WatchKind kind_of(std::uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return WatchKind::create;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return WatchKind::modify;
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) return WatchKind::remove;
  return WatchKind::other;
}

// The folder and the last component of a file's path.
std::pair<std::string, std::string> split(const std::string& path) {
  return {paths::parent(path), std::string(paths::last_component(path))};
}

// Keys of `map` that are `path` or lie below it, by whole components. They all begin with
// `path` and sort at or after it, so only that range of the map is looked at.
template <class Map>
std::vector<std::string> keys_below(const Map& map, const std::string& path) {
  std::vector<std::string> keys;
  for (auto it = map.lower_bound(path); it != map.end() && it->first.starts_with(path); ++it) {
    if (paths::lies_within(path, it->first)) keys.push_back(it->first);
  }
  return keys;
}

void remove_all(std::vector<std::uint32_t>& from, const std::vector<std::uint32_t>& ids) {
  std::erase_if(
      from, [&](std::uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
}

}  // namespace

AddKernelWatch system_add_watch() {
  return [](int inotify_fd, const std::string& folder, std::uint32_t mask) -> Result<int, IoError> {
    const int wd = inotify_add_watch(inotify_fd, folder.c_str(), mask);
    if (wd < 0) return IoError{errno};
    return wd;
  };
}

Result<std::unique_ptr<InotifyWatcher>, IoError> InotifyWatcher::create(
    const FileSystem& file_system, std::string excluded_folder, WatchHandler handler,
    AddKernelWatch add_watch) {
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return IoError{errno};
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int error = errno;
    close(inotify_fd);
    return IoError{error};
  }
  return std::unique_ptr<InotifyWatcher>(
      new InotifyWatcher(file_system, std::move(excluded_folder), std::move(handler),
                         std::move(add_watch), inotify_fd, wake_fd));
}

InotifyWatcher::InotifyWatcher(const FileSystem& file_system, std::string excluded_folder,
                               WatchHandler handler, AddKernelWatch add_watch, int inotify_fd,
                               int wake_fd)
    : file_system_(file_system),
      excluded_folder_(std::move(excluded_folder)),
      handler_(std::move(handler)),
      add_watch_(std::move(add_watch)),
      inotify_fd_(inotify_fd),
      wake_fd_(wake_fd),
      reader_([this] { read_loop(); }) {}

InotifyWatcher::~InotifyWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof one);
  reader_.join();
  close(inotify_fd_);  // releases every kernel watch
  close(wake_fd_);
}

void InotifyWatcher::read_loop() {
  alignas(inotify_event) std::byte buffer[64 * 1024];
  for (;;) {
    pollfd waits[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents) return;
    // Let a burst gather before reading it: one wake-up per batch instead of one per event.
    // The thread acts on them only at its next tick, and the kernel queue holds far more than
    // a burst makes in this time.
    pollfd wake = {wake_fd_, POLLIN, 0};
    if (poll(&wake, 1, kGatherMilliseconds) > 0) return;
    std::vector<WatchNotice> notices;
    for (;;) {
      ssize_t got = read(inotify_fd_, buffer, sizeof buffer);
      if (got <= 0) break;  // EAGAIN: drained
      collect(std::span(buffer, static_cast<std::size_t>(got)), notices);
    }
    deliver(notices);
  }
}

void InotifyWatcher::handle_records(std::span<const std::byte> records) {
  std::vector<WatchNotice> notices;
  collect(records, notices);
  deliver(notices);
}

void InotifyWatcher::collect(std::span<const std::byte> records,
                             std::vector<WatchNotice>& notices) {
  MutexLock lock(mutex_);
  std::size_t at = 0;
  while (at + sizeof(inotify_event) <= records.size()) {
    inotify_event header;
    std::memcpy(&header, records.data() + at, sizeof header);
    const std::size_t end = at + sizeof header + header.len;
    if (end > records.size()) break;
    const char* name_bytes = reinterpret_cast<const char*>(records.data() + at + sizeof header);
    std::string_view name(name_bytes, header.len == 0 ? 0 : strnlen(name_bytes, header.len));
    handle_one(header.wd, header.mask, name, notices);
    at = end;
  }
}

void InotifyWatcher::deliver(const std::vector<WatchNotice>& notices) const {
  // One error per burst: an unmounted disk ends every watch on it at once, and one rescan
  // covers them all.
  bool failure_told = false;
  for (const WatchNotice& notice : notices) {
    if (std::holds_alternative<WatchFailure>(notice)) {
      if (failure_told) continue;
      failure_told = true;
    }
    handler_(notice);
  }
}

void InotifyWatcher::handle_one(int wd, std::uint32_t mask, std::string_view name,
                                std::vector<WatchNotice>& notices) {
  if (mask & IN_Q_OVERFLOW) {
    // Folders made while events were lost have no watch yet: walk every tree again. A tree
    // whose top folder left its path may have lost its watch with them: it is lost.
    std::vector<std::string> gone;
    for (const auto& [path, target] : targets_) {
      if (!target.tree) continue;
      auto walked = add_tree(path, {target.id}, true);
      if (!walked && walked.error().refusal == WatchRefusal::unavailable) gone.push_back(path);
    }
    for (const std::string& path : gone) {
      unwatch_locked(path);
      lost_.push_back(path);
    }
    notices.push_back(WatchFailure{"the inotify queue overflowed"});
    return;
  }
  auto found = folders_.find(wd);
  if (found == folders_.end()) return;  // a watch already released (its IN_IGNORED, late events)
  Folder& folder = found->second;
  if (mask & (IN_IGNORED | IN_UNMOUNT)) {
    // The kernel dropped a watch we still wanted: what happens there is no longer seen.
    lose(wd, notices, WatchFailure{"a folder watch was lost"});
    return;
  }
  if (mask & IN_DELETE_SELF) {
    lose(wd, notices, WatchEvent{WatchKind::remove, {folder.path}});
    return;
  }
  if (name.empty()) {
    notices.push_back(WatchEvent{kind_of(mask), {folder.path}});
    return;
  }
  const std::string path = paths::join(folder.path, name);
  const bool in_tree = !folder.trees.empty();
  if (in_tree && (mask & IN_ISDIR)) {
    const std::vector<std::uint32_t> trees = folder.trees;  // `folder` may move below
    if (mask & (IN_MOVED_FROM | IN_DELETE)) drop_trees_below(path, trees);
    if (mask & (IN_CREATE | IN_MOVED_TO)) {
      // Files made in it before its watch exists are covered by the scan this event asks for.
      // Only the watch limit fails here; while it holds, every new folder would fail alike,
      // and their own events ask for the scan all the same.
      if (auto added = add_tree(path, trees, false); !added && !limit_told_) {
        limit_told_ = true;
        notices.push_back(WatchFailure{"a new folder could not be watched"});
      }
    }
  }
  if (in_tree || folders_.at(wd).files.count(std::string(name)))
    notices.push_back(WatchEvent{kind_of(mask), {path}});
}

Result<void, WatchError> InotifyWatcher::watch(const std::string& path) {
  MutexLock lock(mutex_);
  if (targets_.count(path)) return {};
  const std::uint32_t id = next_target_++;
  auto metadata = file_system_.metadata(path, Follow::no_links);
  if (metadata && metadata->type == FileType::directory) {
    if (auto added = add_tree(path, {id}, true); !added) {
      drop_trees_below(path, {id});
      return added.error();
    }
    targets_.emplace(path, Target{id, true});
    return {};
  }
  if (!metadata) return refusal(metadata.error().errno_value);
  auto [parent, name] = split(path);
  if (paths::lies_within(excluded_folder_, parent)) {
    targets_.emplace(path, Target{id, false});
    return {};
  }
  HF_ASSIGN(int wd, add_folder(parent));
  folders_.at(wd).files[name] += 1;
  targets_.emplace(path, Target{id, false});
  return {};
}

void InotifyWatcher::unwatch(const std::string& path) {
  MutexLock lock(mutex_);
  unwatch_locked(path);
}

std::vector<std::string> InotifyWatcher::take_lost() {
  MutexLock lock(mutex_);
  return std::exchange(lost_, {});
}

void InotifyWatcher::unwatch_locked(const std::string& path) {
  auto target = targets_.find(path);
  if (target == targets_.end()) return;
  const Target what = target->second;
  targets_.erase(target);
  if (what.tree) {
    // Nested trees and folders renamed since all carry the id: look at every folder.
    std::vector<int> emptied;
    for (auto& [wd, folder] : folders_) {
      remove_all(folder.trees, {what.id});
      if (folder.trees.empty() && folder.files.empty()) emptied.push_back(wd);
    }
    for (int wd : emptied)
      release_if_unused(wd);
    return;
  }
  auto [parent, name] = split(path);
  auto wd = descriptors_.find(parent);
  if (wd == descriptors_.end()) return;
  Folder& folder = folders_.at(wd->second);
  if (auto file = folder.files.find(name); file != folder.files.end() && --file->second == 0)
    folder.files.erase(file);
  release_if_unused(wd->second);
}

Result<void, WatchError> InotifyWatcher::add_tree(const std::string& path,
                                                  const std::vector<std::uint32_t>& trees,
                                                  bool top) {
  std::optional<WatchError> failed;
  bool top_watched = false;
  // The walk calls back on this thread, inside this call, so the lock is still held.
  file_system_.walk(path, [&](const WalkEntry& entry) HF_REQUIRES(mutex_) {
    if (entry.type != FileType::directory || entry.error) return WalkStep::proceed;
    if (paths::lies_within(excluded_folder_, entry.path)) return WalkStep::skip;
    auto wd = add_folder(entry.path);
    if (!wd) {
      // The watch limit fails the whole tree; a subfolder that vanished or cannot be read is
      // passed over (the scan reports what it cannot read).
      if ((top && entry.depth == 0) || wd.error().refusal == WatchRefusal::watch_limit) {
        failed = wd.error();
        return WalkStep::stop;
      }
      return WalkStep::skip;
    }
    top_watched = top_watched || entry.depth == 0;
    Folder& folder = folders_.at(*wd);
    for (std::uint32_t id : trees)
      if (std::find(folder.trees.begin(), folder.trees.end(), id) == folder.trees.end())
        folder.trees.push_back(id);
    return WalkStep::proceed;
  });
  if (failed) return *failed;
  if (top && !top_watched) return WatchError{WatchRefusal::unavailable, ENOENT};
  return {};
}

Result<int, WatchError> InotifyWatcher::add_folder(const std::string& path) {
  auto wd = add_watch_(inotify_fd_, path, kWatchFlags);
  if (!wd) return refusal(wd.error().errno_value);
  // The same folder reached again (nested trees, a file's folder) keeps its first path.
  if (folders_.emplace(*wd, Folder{path, {}, {}}).second) {
    descriptors_.emplace(path, *wd);
    limit_told_ = false;  // a new kernel watch: the limit, if it was reached, no longer holds
  }
  return *wd;
}

void InotifyWatcher::release_if_unused(int wd) {
  auto found = folders_.find(wd);
  if (found == folders_.end() || !found->second.trees.empty() || !found->second.files.empty())
    return;
  inotify_rm_watch(inotify_fd_, wd);  // its IN_IGNORED then names an unknown watch
  forget(wd);
}

void InotifyWatcher::drop_trees_below(const std::string& path,
                                      const std::vector<std::uint32_t>& trees) {
  std::vector<int> touched;
  for (const std::string& key : keys_below(descriptors_, path)) {
    const int wd = descriptors_.at(key);
    remove_all(folders_.at(wd).trees, trees);
    touched.push_back(wd);
  }
  for (int wd : touched)
    release_if_unused(wd);
}

void InotifyWatcher::lose(int wd, std::vector<WatchNotice>& notices, WatchNotice notice) {
  const Folder folder = folders_.at(wd);  // a copy: forget() erases it
  forget(wd);
  notices.push_back(std::move(notice));
  // The watched paths this folder carried: a tree whose top it is, the files watched in it.
  std::vector<std::string> carried;
  if (auto top = targets_.find(folder.path); top != targets_.end() && top->second.tree)
    carried.push_back(folder.path);
  for (const auto& [name, count] : folder.files)
    carried.push_back(paths::join(folder.path, name));
  for (const std::string& path : carried) {
    if (!targets_.count(path)) continue;
    unwatch_locked(path);  // whatever is left of the tree goes too
    lost_.push_back(path);
  }
}

void InotifyWatcher::forget(int wd) {
  auto found = folders_.find(wd);
  if (found == folders_.end()) return;
  if (auto path = descriptors_.find(found->second.path);
      path != descriptors_.end() && path->second == wd)
    descriptors_.erase(path);
  folders_.erase(found);
}

std::size_t InotifyWatcher::kernel_watches() const {
  MutexLock lock(mutex_);
  return folders_.size();
}

std::vector<std::string> InotifyWatcher::watched_folders() const {
  MutexLock lock(mutex_);
  std::vector<std::string> paths;
  paths.reserve(folders_.size());
  for (const auto& [wd, folder] : folders_)
    paths.push_back(folder.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace hollyfern
