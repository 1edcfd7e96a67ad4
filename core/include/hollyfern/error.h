// The program's one error type AppError with its closed code vocabulary, and the two
// conversions of lower-layer failures (I/O, SQLite) into it. Holds data only; no I/O, no locks,
// and none of the records that cross to the page (those live in model.h).
#pragma once

#include <string>
#include <string_view>

#include "hollyfern/result.h"

namespace hollyfern {

// The complete vocabulary of error codes; no other code is ever produced.
enum class ErrorCode {
  invalid_input,
  internal_error,
  database_busy,
  storage_full,
  database_error,
  resource_unavailable,
  unsupported_data_version,
  conflict,
  not_authorized,
  permission_changed,
  identity_unconfirmed,
  merge_confirmation_required,
  open_record_changed,
  root_unavailable,
  bookmark_create_failed,
  bookmark_resolve_failed,
  unsupported_file_type,
  stale_cursor,
  search_cancelled,
  watcher_unavailable,
  watcher_rescan_required,
  web_metadata_unavailable,
  expired_drop,
  drop_preparing,
  drop_in_progress,
  drop_target_changed,
};

// The snake_case word written as the error's `code`.
std::string_view code_name(ErrorCode code);

// A failed file-system call, with the errno it reported.
struct IoError {
  int errno_value = 0;
  bool not_found() const;  // ENOENT or ENOTDIR: nothing exists at the path
};

// A failed database call: the SQLite result code, or 0 when the failure came from our own
// layer (a missing row, a NULL or out-of-range column, a bad parameter).
struct DbError {
  int sqlite_code = 0;
  int primary() const { return sqlite_code & 0xff; }
};

// The program's one error: a code and its message in Chinese and in English.
struct AppError {
  ErrorCode code = ErrorCode::internal_error;
  std::string message;
  std::string message_en;

  AppError() = default;
  AppError(ErrorCode c, std::string zh, std::string en)
      : code(c), message(std::move(zh)), message_en(std::move(en)) {}
  // Every I/O failure becomes resource_unavailable; the details are dropped.
  explicit AppError(const IoError& io);
  // SQLite busy/locked becomes database_busy, full becomes storage_full, the rest database_error.
  explicit AppError(const DbError& db);

  bool operator==(const AppError&) const = default;
};

namespace errors {
AppError io();
AppError database(const DbError& db = {});
AppError state_lock_poisoned();
AppError scan_writer_poisoned();
AppError background_task_failed();
}  // namespace errors

}  // namespace hollyfern
