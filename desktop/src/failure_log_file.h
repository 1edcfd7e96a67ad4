// The app's failure log (failure_log.h) as a file a user can attach to a report:
// "failures.log" in the per-user state folder ($XDG_STATE_HOME, else ~/.local/state) below the
// bundle identifier. It keeps only the failures the back end goes on without, never what the
// user does, and it is made with its first line: a run that goes on without nothing leaves no
// file and no folder.
//
// Bounded by rotation rather than by truncation: past the bound the file becomes
// "failures.log.1" (replacing an older one) and a new file begins, so the lines just before the
// failure a user reports always survive (at least the bound's worth of them), and the two files
// together never hold more than twice the bound.
//
// Kept only in a folder that is the user's alone (app_paths.h: open_private_folder) and only in
// a regular file of the user's found there, opened without following a link and without
// waiting: a link, a FIFO or a device planted at its name, or a folder another may write to,
// leaves the lines on standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app_paths.h"
#include "hollyfern/failure_log.h"
#include "hollyfern/sync.h"

namespace hollyfern {

inline constexpr std::string_view kFailureLogName = "failures.log";
// Some two thousand lines: hours of a failure that repeats at every search, months of the rare
// ones. A line is never longer than kFailureLineLimit (failure_log.h), well within it.
inline constexpr std::uint64_t kFailureLogBound = 256 * 1024;

class FailureLogFile final : public FailureLog {
 public:
  // The log in `folder`, made with mode 0700 (and the file with 0600) at the first line.
  explicit FailureLogFile(std::string folder, std::uint64_t bound = kFailureLogBound);
  ~FailureLogFile() override;
  FailureLogFile(const FailureLogFile&) = delete;
  FailureLogFile& operator=(const FailureLogFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  // Appends the line after its time. A line the file cannot take (the folder cannot be made or
  // is not the user's alone, the disk is full) goes to standard error instead.
  void keep(std::string_view line) override;
  // Opens the file for appending, making it and its folder when missing; false when it cannot.
  bool open() HF_REQUIRES(mutex_);
  // The file becomes the older one and a new one begins (emptied in place when the rename
  // fails, so that the bound holds either way).
  void rotate() HF_REQUIRES(mutex_);
  void close() HF_REQUIRES(mutex_);

  const std::string folder_;
  const std::string path_;
  const std::uint64_t bound_;
  Mutex mutex_;
  // The folder, held from the first line on, so that the file is always looked up in the folder
  // that was checked.
  Descriptor folder_descriptor_ HF_GUARDED_BY(mutex_);
  Descriptor file_ HF_GUARDED_BY(mutex_);
  std::uint64_t size_ HF_GUARDED_BY(mutex_) = 0;
};

// The app's log: the file in the state folder's folder named after the bundle identifier, or
// standard error when the environment names no state folder (no home folder).
std::shared_ptr<FailureLog> app_failure_log(const UserEnvironment& environment);

}  // namespace hollyfern
