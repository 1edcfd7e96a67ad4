// The Store: the one handle on the catalog database, opened once and shared by all threads.
// It holds no connection: every operation opens its own, works under the store's locks and
// drops the connection when it returns. Operations are grouped below by the module that
// implements them; each module's source file defines its own members.
//
// Lock order: the scan writer lock is taken before the state lock, never after it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bookmark.h"
#include "cancellation.h"
#include "model.h"
#include "platform.h"
#include "sqlite.h"
#include "sync.h"

namespace hollyfern {

// ---- identifiers, clock, names ----

// A random version 4 UUID, lower-case and hyphenated (36 characters).
std::string id();
// Whole milliseconds since 1970 as a double; 0 when the clock reads earlier.
double now();
double millis_since_epoch(std::chrono::system_clock::time_point at);
// A workspace or link name: trimmed, 1 to 200 scalar values.
Result<std::string> label(std::string_view name);

// ---- activity kinds ----

enum class ActivityKind {
  workspace_created,
  workspace_renamed,
  workspace_deleted,
  linked,
  unlinked,
  transferred,
  web_saved,
  opened,
  relinked,
  file_discovered,
  file_modified,
};
std::string_view activity_kind_name(ActivityKind kind);

// ---- counters ----

// Adds 1 to `revision`, and to `permission_version` when authorization changed.
Result<void> bump(sql::Connection& connection, bool permission_changed);
// Reads a counter ("revision" or "permission_version").
Result<std::uint32_t> version(sql::Connection& connection, std::string_view key);

// ---- resource visibility ----

// The resource visibility rule: a condition over a `resources` row aliased `r`. A resource is
// visible when it is a web link, has an active single-file grant, or an active managed
// location (paused or not) records it, has no locator marked invalid, holds its location by
// whole components and excludes neither it nor a folder above it. Every read of resources
// puts this one text into its statement; no query restates the rule.
inline constexpr std::string_view kVisibilityRule =
    "(r.kind='web' OR EXISTS(SELECT 1 FROM file_grants fg WHERE fg.resource_id=r.id AND "
    "fg.active=1) OR EXISTS(\n"
    " SELECT 1 FROM file_roots fr JOIN scan_roots sr ON sr.id=fr.root_id\n"
    " WHERE fr.resource_id=r.id AND sr.active=1\n"
    " AND NOT EXISTS(SELECT 1 FROM root_locators rl WHERE rl.root_id=sr.id AND rl.valid=0)\n"
    " AND instr(r.location,rtrim(sr.path,'/')||'/')=1 AND NOT EXISTS(\n"
    "  SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=sr.id AND\n"
    "  (r.location=rtrim(sr.path,'/')||'/'||ex.relative_path OR "
    "instr(r.location,rtrim(sr.path,'/')||'/'||ex.relative_path||'/')=1)\n"
    " )))";

// What `Store::resource_db` does with a resource the rule no longer covers.
enum class Hidden {
  refuse,  // fail with not_authorized
  redact,  // return the record with only id, kind and workspace ids kept
};

// Reads resource records one after another on one connection, as `Store::resource_db` does,
// preparing its two statements once for all the records of one operation (a page or a
// search result) instead of once per record. Lives no longer than the operation.
class ResourceReader {
 public:
  explicit ResourceReader(sql::Connection& connection) : connection_(&connection) {}
  Result<Resource> read(std::string_view resource_id, Hidden hidden);

 private:
  sql::Connection* connection_;
  std::optional<sql::Statement> record_;
  std::optional<sql::Statement> workspaces_;
};

// The operating-system services the store works through; tests pass fakes.
struct StoreEnvironment {
  std::shared_ptr<FileSystem> file_system;
  std::shared_ptr<BookmarkService> bookmarks;
  static StoreEnvironment system();
};

class Store {
 public:
  // Creates the folder chain, opens and migrates the database, marks scans left running as
  // partial failures and verifies the managed locations' folder identities.
  static Result<std::shared_ptr<Store>> open(const std::string& database_path,
                                             StoreEnvironment environment = StoreEnvironment::system());

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A new connection: read-write, WAL, foreign keys on, synchronous FULL, 1.5 s busy timeout.
  Result<sql::Connection> connection() const;

  const std::string& database_path() const { return database_path_; }
  // The folder that holds the database (the application-data folder).
  std::string data_directory() const;
  const std::string& session() const { return session_; }
  std::uint64_t restore_epoch() const { return restore_epoch_.load(std::memory_order_acquire); }
  const FileSystem& file_system() const { return *environment_.file_system; }
  const BookmarkService& bookmarks() const { return *environment_.bookmarks; }

  // Records one activity of the app (source "app") and its origin; returns the new id.
  // An empty name takes the resource's current name.
  Result<std::string> event(sql::Connection& connection, ActivityKind kind, std::string_view name,
                            std::optional<std::string_view> resource_id) const;

  // ---- root locations (root_locator) ----

  // Compares each managed location's folder with its locator and marks it valid or invalid.
  Result<void> verify_root_locations() const;

  // ---- visibility and resource records (store) ----

  // Succeeds when the resource exists and the visibility rule covers it; else not_authorized.
  // Works on the caller's connection or transaction, inside the caller's lock.
  static Result<void> visible(sql::Connection& connection, std::string_view resource_id);
  // Reads one resource with its workspace ids. A missing record is a database_error; one the
  // rule no longer covers is refused or redacted as `hidden` says.
  static Result<Resource> resource_db(sql::Connection& connection, std::string_view resource_id,
                                      Hidden hidden);

  // ---- mutations (store) ----

  // ---- search ----

  // Quick search: at most 30 files, links and workspaces whose name or location contains the
  // query, in relevance order, on one snapshot under the shared side of the state lock.
  Result<SearchResponse> search_with_cancellation(SearchRequest request,
                                                  SearchCancellation cancellation) const;
  // Paged search: 100 records per page sorted by name, time or relevance, walked with
  // keyset cursors that are valid only for the session, counters and criteria they carry.
  Result<SearchResponse> search_page_with_cancellation(SearchPageRequest request,
                                                       SearchCancellation cancellation) const;

  // ---- overview and resource pages (store), timeline ----

  // ---- managed locations and grants (store, root_locator) ----

  // ---- recovery, import, scan, catalog pass (file_locator, ingest, catalog) ----

  // ---- resolution and open (open_target) ----

  // ---- relink, backup and restore ----

  // The locks, for the modules that implement the operations below.
  SharedLock& state_lock() const { return state_lock_; }
  PlainPoisonableMutex& scan_writer_lock() const { return scan_writer_lock_; }

 private:
  Store(std::string database_path, StoreEnvironment environment);

  std::string database_path_;
  std::string session_;
  StoreEnvironment environment_;
  // Guards every database operation: shared for reads and scan batches, exclusive for the rest.
  mutable SharedLock state_lock_;
  // Held by a scan while it writes one batch; always taken before the state lock.
  mutable PlainPoisonableMutex scan_writer_lock_;
  // Raised by each successful restore; scans and open targets compare it.
  std::atomic<std::uint64_t> restore_epoch_{0};
};

}  // namespace hollyfern
