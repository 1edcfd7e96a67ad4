// The store's context: its connections, the catalog's clock, its data folder and its locks.
#include "store/context.h"

#include "gathered_log.h"
#include "hollyfern/failure_log.h"
#include "hollyfern/paths.h"
#include "hollyfern/store/ids.h"

namespace hollyfern {

// Each context draws a new session id, so two openings of the same database never share one.
StoreContext::StoreContext(std::string database_path, StoreEnvironment environment)
    : database_path_(std::move(database_path)),
      session_(new_id()),
      environment_(std::move(environment)) {
  // Only the clock and the failure log have a fallback. The file system and bookmark service must
  // be supplied by the caller, since their accessors dereference them unchecked.
  if (!environment_.clock) environment_.clock = system_clock();
  if (!environment_.failure_log) environment_.failure_log = standard_error_log();
}

double StoreContext::now() const {
  return millis_since_epoch(environment_.clock->now());
}

namespace {

// A null name selects SQLite's default file layer.
const char* file_layer(LogWrites writes) {
  switch (writes) {
    case LogWrites::as_sqlite_writes:
      return nullptr;
    case LogWrites::gathered:
      return sql::gathered_log_vfs();
  }
  return nullptr;
}

}  // namespace

Result<sql::Connection> StoreContext::connection(LogWrites writes) const {
  HF_ASSIGN(auto connection,
            sql::Connection::open(database_path_, sql::kReadWriteCreate, file_layer(writes)));
  // The busy wait comes first because the switch to WAL can itself meet a lock. Foreign keys and
  // the synchronous level belong to the connection, not the file, and so are set on every open.
  HF_TRY(connection.wait_when_busy());
  HF_TRY(
      connection.exec("PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"));
  return connection;
}

std::string StoreContext::data_directory() const {
  return paths::parent(database_path_);
}

// The lock is held for as long as the caller keeps the returned guard.
Result<SharedLock::Guard> StoreContext::lock_state(Side side, const AppError& poisoned) const {
  auto guard = side == Side::shared ? state_lock_.shared() : state_lock_.exclusive();
  if (!guard) return poisoned;
  return std::move(*guard);
}

Result<PlainPoisonableMutex::Guard> StoreContext::lock_scan_writer(const AppError& poisoned) const {
  auto guard = scan_writer_lock_.lock();
  if (!guard) return poisoned;
  return std::move(*guard);
}

}  // namespace hollyfern
