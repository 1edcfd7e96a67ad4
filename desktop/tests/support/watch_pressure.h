// Test fixtures for the folder watcher under pressure: the kernel watch call under a watch
// limit the test sets, and raw event records for what the kernel makes only under pressure
// (a queue overflow, an unmounted disk).
#pragma once

#include <sys/inotify.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "folder_watch.h"

namespace hollyfern::testing {

// Adds watches as the system does and refuses new ones with ENOSPC once the allowance is used
// up, as inotify_add_watch does at the per-user limit (max_user_watches), which no test can
// lower.
class WatchLimit {
 public:
  // New kernel watches allowed from now on; a folder watched already costs nothing again.
  // Negative: no limit (the start).
  void allow(int watches) {
    std::lock_guard lock(mutex_);
    left_ = watches;
  }

  // Must outlive the watcher that calls it (its reader thread adds watches too).
  AddKernelWatch add_watch() {
    return [this](int inotify_fd, const std::string& folder,
                  std::uint32_t mask) -> Result<int, IoError> {
      std::lock_guard lock(mutex_);
      const int wd = inotify_add_watch(inotify_fd, folder.c_str(), mask);
      if (wd < 0) return IoError{errno};
      if (seen_.count(wd)) return wd;
      if (left_ == 0) {
        inotify_rm_watch(inotify_fd, wd);
        return IoError{ENOSPC};
      }
      if (left_ > 0) --left_;
      seen_.insert(wd);
      return wd;
    };
  }

 private:
  std::mutex mutex_;
  int left_ = -1;
  std::set<int> seen_;  // descriptors handed out (the kernel gives a folder's again)
};

// One raw record as read(2) returns it.
inline std::vector<std::byte> record(int wd, std::uint32_t mask, const std::string& name = {}) {
  inotify_event header{};
  header.wd = wd;
  header.mask = mask;
  header.len = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() + 16) / 16 * 16);
  std::vector<std::byte> bytes(sizeof header + header.len);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, name.data(), name.size());
  return bytes;
}

// Records read at once, as one burst.
inline std::vector<std::byte> burst(std::initializer_list<std::vector<std::byte>> records) {
  std::vector<std::byte> bytes;
  for (const auto& one : records)
    bytes.insert(bytes.end(), one.begin(), one.end());
  return bytes;
}

}  // namespace hollyfern::testing
