// The operating-system services the store works through: the file system, the bookmark
// service and the clock, and the log of the failures it goes on without. The system's own by
// default; tests pass fakes (a folder that cannot be read, a bookmark that resolves stale, a
// clock that stands still, a log that records its lines).
#pragma once

#include <chrono>
#include <memory>

namespace hollyfern {

class FileSystem;
class BookmarkService;
class FailureLog;

// The wall clock the catalog's times are read from.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The system's clock.
std::shared_ptr<Clock> system_clock();

struct StoreEnvironment {
  std::shared_ptr<FileSystem> file_system;
  std::shared_ptr<BookmarkService> bookmarks;
  // None stands for the system's clock.
  std::shared_ptr<Clock> clock = nullptr;
  // Where a failure the store goes on without leaves its line (failure_log.h); none stands for
  // standard error.
  std::shared_ptr<FailureLog> failure_log = nullptr;
  static StoreEnvironment system();
};

}  // namespace hollyfern
