// The store's context: what every catalog operation works through (the database path, the
// session, the file-system, bookmark and clock seams, the locks, the restore epoch, the
// calendar cache, the resource lists' page marks and the scan memory). Internal to core: callers
// outside it hold the `Store` front. Runs no catalog operation itself and knows none of the modules
// built on it.
//
// Lock order: the scan writer lock is taken before the state lock, never after it; the scan
// memory's lock is taken last.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bookmark.h"
#include "calendar_cache.h"
#include "hollyfern/failure_log.h"
#include "hollyfern/model.h"
#include "hollyfern/platform.h"
#include "hollyfern/store/environment.h"
#include "hollyfern/sync.h"
#include "page_marks.h"
#include "scan_memory.h"
#include "sqlite.h"

namespace hollyfern {

class Store;

// Which side of the state lock an operation takes.
enum class Side {
  shared,     // reads and scan batches
  exclusive,  // every other write
};

// How a connection's commits reach its write-ahead log.
enum class LogWrites {
  as_sqlite_writes,  // each frame in the two writes SQLite makes of it
  gathered,          // gathered into few large writes (gathered_log.h): for connections that
                     // commit many pages, batch after batch
};

class StoreContext {
 public:
  StoreContext(std::string database_path, StoreEnvironment environment);
  StoreContext(const StoreContext&) = delete;
  StoreContext& operator=(const StoreContext&) = delete;

  // A new connection: read-write, WAL, foreign keys on, synchronous FULL, 1.5 s busy timeout.
  Result<sql::Connection> connection(LogWrites writes = LogWrites::as_sqlite_writes) const;

  const std::string& database_path() const { return database_path_; }
  // The folder that holds the database (the application-data folder).
  std::string data_directory() const;
  const std::string& session() const { return session_; }
  std::uint64_t restore_epoch() const { return restore_epoch_.load(std::memory_order_acquire); }
  // Called by a restore that succeeded, while it still holds the state lock.
  void raise_restore_epoch() const { restore_epoch_.fetch_add(1, std::memory_order_acq_rel); }
  const FileSystem& file_system() const { return *environment_.file_system; }
  const BookmarkService& bookmarks() const { return *environment_.bookmarks; }
  // Where a failure that an operation goes on without leaves its line.
  FailureLog& failure_log() const { return *environment_.failure_log; }
  // The catalog's time now: whole milliseconds since 1970 by the store's clock, 0 before.
  double now() const;

  // The only way to take the state lock. `poisoned` is the caller's own error for a lock a
  // failed holder left behind (the texts differ by caller).
  Result<SharedLock::Guard> lock_state(Side side, const AppError& poisoned) const;
  // The scan writer lock, held by a scan while it writes one batch; "poisoned" likewise.
  Result<PlainPoisonableMutex::Guard> lock_scan_writer(const AppError& poisoned) const;
  // The last few timeline calendars. Locked only around a look-up or an insert (inside the
  // shared side of the state lock), never while a statement runs.
  PoisonableMutex<CalendarCache>& calendar_cache() const { return calendar_cache_; }
  // Where the later pages of the resource lists resume. Locked only around a look-up or an
  // insert, never while a statement runs.
  PoisonableMutex<PageMarks>& page_marks() const { return page_marks_; }
  // What the scan's own commits left in the catalog (scan_memory.h). Locked by a scan batch or
  // a scan's end inside its side of the state lock, never the other way round.
  PoisonableMutex<ScanMemory>& scan_memory() const { return scan_memory_; }

  // Marks the state lock as left behind by a failed holder (tests of the poisoned paths).
  void poison_state_lock() const { state_lock_.poison(); }

 private:
  std::string database_path_;
  std::string session_;
  StoreEnvironment environment_;
  // Guards every database operation: shared for reads and scan batches, exclusive for the rest.
  mutable SharedLock state_lock_;
  mutable PlainPoisonableMutex scan_writer_lock_;
  // Raised by each successful restore; scans and open targets compare it.
  mutable std::atomic<std::uint64_t> restore_epoch_{0};
  mutable PoisonableMutex<CalendarCache> calendar_cache_;
  mutable PoisonableMutex<PageMarks> page_marks_;
  mutable PoisonableMutex<ScanMemory> scan_memory_;
};

// The context behind a store front (for the modules' tests and the benchmarks).
const StoreContext& context_of(const Store& store);

}  // namespace hollyfern
