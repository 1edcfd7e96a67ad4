// Shared model of the catalog: the one error type AppError with its closed code vocabulary,
// the two conversions of lower-layer failures (I/O, SQLite) into it, and the plain records
// that cross to the page as JSON. Holds data only; no I/O, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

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

// The start folder of the folder picker.
enum class SuggestedLocation { desktop, downloads, documents };

// ---- resources ----

// One file or web link as the page sees it (search results also carry workspaces in this
// shape, kind "workspace"). Field order is the JSON key order.
struct Resource {
  std::string id;
  std::string kind;  // "file", "web" or "workspace"
  std::string name;
  std::string location;  // absolute path or URL; empty when redacted
  std::string status;    // "available", "missing", "identity_unconfirmed"; "permission_denied"
  double modified_at = 0;
  double size = 0;
  bool favorite = false;
  std::vector<std::string> workspace_ids;

  bool operator==(const Resource&) const = default;
};

// ---- mutations ----

// ---- search ----

// ---- overview, resource pages and timeline ----

// ---- locations and import ----

// Whether a managed location's folder is where the catalog believes it is.
enum class LocationStatus {
  legacy,       // made before locators existed: no locator row
  available,    // its locator is valid
  unavailable,  // verification found another folder, or none, at its path
};
std::string_view location_status_name(LocationStatus status);

// One managed location as the page sees it. Field order is the JSON key order.
struct Root {
  LocationStatus location_status = LocationStatus::legacy;
  std::string id;
  std::string path;
  bool active = false;
  bool paused = false;
  std::string
      scan_state;  // "idle", "running", "paused", "completed", "partial_failure", "cancelled"
  std::uint32_t scanned = 0;
  std::uint32_t failures = 0;
  std::vector<std::string> exclusions;  // relative paths, ascending

  bool operator==(const Root&) const = default;
};

}  // namespace hollyfern
