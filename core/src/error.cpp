// Errors: the codes' names, I/O and SQLite failures turned into errors, the errors modules share.
#include "hollyfern/error.h"

#include <sqlite3.h>

#include <cerrno>

namespace hollyfern {

// The views returned point at string literals, so they stay valid for the whole run and need no
// owner. The switch has no default, which lets a compiler with enum-switch warnings point out an
// enumerator that has no case here.
std::string_view code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::invalid_input:
      return "invalid_input";
    case ErrorCode::internal_error:
      return "internal_error";
    case ErrorCode::database_busy:
      return "database_busy";
    case ErrorCode::storage_full:
      return "storage_full";
    case ErrorCode::database_error:
      return "database_error";
    case ErrorCode::resource_unavailable:
      return "resource_unavailable";
    case ErrorCode::unsupported_data_version:
      return "unsupported_data_version";
    case ErrorCode::conflict:
      return "conflict";
    case ErrorCode::not_authorized:
      return "not_authorized";
    case ErrorCode::permission_changed:
      return "permission_changed";
    case ErrorCode::identity_unconfirmed:
      return "identity_unconfirmed";
    case ErrorCode::merge_confirmation_required:
      return "merge_confirmation_required";
    case ErrorCode::open_record_changed:
      return "open_record_changed";
    case ErrorCode::root_unavailable:
      return "root_unavailable";
    case ErrorCode::bookmark_create_failed:
      return "bookmark_create_failed";
    case ErrorCode::bookmark_resolve_failed:
      return "bookmark_resolve_failed";
    case ErrorCode::unsupported_file_type:
      return "unsupported_file_type";
    case ErrorCode::stale_cursor:
      return "stale_cursor";
    case ErrorCode::search_cancelled:
      return "search_cancelled";
    case ErrorCode::watcher_unavailable:
      return "watcher_unavailable";
    case ErrorCode::watcher_rescan_required:
      return "watcher_rescan_required";
    case ErrorCode::web_metadata_unavailable:
      return "web_metadata_unavailable";
    case ErrorCode::expired_drop:
      return "expired_drop";
    case ErrorCode::drop_preparing:
      return "drop_preparing";
    case ErrorCode::drop_in_progress:
      return "drop_in_progress";
    case ErrorCode::drop_target_changed:
      return "drop_target_changed";
  }
  // Reached only when the value matches no case, such as an integer cast to ErrorCode; the caller
  // still gets a usable name instead of running off the end of the function.
  return "internal_error";
}

// ENOTDIR counts as well as ENOENT: when a parent in the path is a plain file, nothing can exist
// below it. Other values, such as EACCES, give false.
bool IoError::not_found() const {
  return errno_value == ENOENT || errno_value == ENOTDIR;
}

namespace {
constexpr const char* kDatabaseZh = "本地数据操作失败，请重试或检查备份";
constexpr const char* kDatabaseEn =
    "The local data operation failed. Try again or check your backup.";

// Switches on the primary code, so extended variants share a case: SQLITE_BUSY_SNAPSHOT is 517,
// whose low byte is 5, SQLITE_BUSY, and it ends as database_busy.
ErrorCode database_code(const DbError& db) {
  switch (db.primary()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorCode::database_busy;
    case SQLITE_FULL:
      return ErrorCode::storage_full;
    // Takes everything else, including constraint failures, corruption, interrupts and a code of
    // 0.
    default:
      return ErrorCode::database_error;
  }
}
}  // namespace

// The errno value is dropped here, so a caller that treats a missing path differently must ask
// not_found() before converting.
AppError::AppError(const IoError&) : AppError(errors::io()) {}
AppError::AppError(const DbError& db) : AppError(errors::database(db)) {}

namespace errors {
AppError io() {
  return {ErrorCode::resource_unavailable, "位置不可访问，请检查权限或磁盘连接",
          "This location is unavailable. Check access permissions or the disk connection."};
}
// Only the code varies with the failure; the text is the same for a busy, full or corrupt
// database, so callers must branch on the code.
AppError database(const DbError& db) {
  return {database_code(db), kDatabaseZh, kDatabaseEn};
}
// Shares internal_error with the two errors below, so only the message tells the three apart.
AppError state_lock_poisoned() {
  return {ErrorCode::internal_error, "状态锁不可用", "App state is unavailable."};
}
AppError scan_writer_poisoned() {
  return {ErrorCode::internal_error, "扫描写入锁不可用", "The scan writer is unavailable."};
}
AppError background_task_failed() {
  return {ErrorCode::internal_error, "后台任务未能完成",
          "The background task could not be completed."};
}
}  // namespace errors

}  // namespace hollyfern
