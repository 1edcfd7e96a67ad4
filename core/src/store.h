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
#include <vector>

#include "bookmark.h"
#include "cancellation.h"
#include "model.h"
#include "platform.h"
#include "root_locator.h"
#include "sqlite.h"
#include "sync.h"
#include "timeline.h"

namespace hollyfern {

class RecoveryGuard;
struct Discovered;
struct ResolvedOpen;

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

// Where a record is now: the stored URL of a web link (`web` set), or the canonical path of
// the file that stands for a file record, as text (invalid UTF-8 replaced by U+FFFD).
struct ResolvedResource {
  std::string target;
  bool web = false;

  bool operator==(const ResolvedResource&) const = default;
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
  static Result<std::shared_ptr<Store>> open(
      const std::string& database_path, StoreEnvironment environment = StoreEnvironment::system());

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
  // Follows every invalid locator through its bookmark; a folder found elsewhere becomes the
  // location's path (the former one kept as an alias). Failures that concern one location
  // are set aside; the first that still applies at the end is returned.
  Result<void> refresh_root_locations() const;
  // Every active location that has a locator, in root id order, with both counters.
  Result<std::vector<Anchor>> anchors_db(sql::Connection& connection) const;

  // ---- visibility and resource records (store) ----

  // Succeeds when the resource exists and the visibility rule covers it; else not_authorized.
  // Works on the caller's connection or transaction, inside the caller's lock.
  static Result<void> visible(sql::Connection& connection, std::string_view resource_id);
  // Reads one resource with its workspace ids. A missing record is a database_error; one the
  // rule no longer covers is refused or redacted as `hidden` says.
  static Result<Resource> resource_db(sql::Connection& connection, std::string_view resource_id,
                                      Hidden hidden);

  // ---- mutations (store) ----

  // Applies one mutation exactly once per operation id, in one immediate transaction under the
  // exclusive side of the state lock, and stores its receipt. The same id with the same
  // mutation answers from the receipt and changes nothing; with another mutation, conflict.
  Result<MutationResponse> mutate(MutationRequest request) const;
  // Fails with conflict "工作区已不存在" when the workspace no longer exists.
  static Result<void> workspace_exists(sql::Connection& connection, std::string_view workspace_id);
  // Adds each listed resource to the workspace (at most 1000, each must be visible) and returns
  // the number of memberships created; existing memberships are kept and not counted.
  // The caller checks that the workspace exists.
  Result<std::uint32_t> link_resources(sql::Connection& connection, std::string_view workspace_id,
                                       const std::vector<std::string>& resource_ids) const;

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

  // The counters, session, SQLite version, managed locations, single-file grants, workspaces
  // with their member counts and the latest 100 visible activities, from one snapshot.
  Result<Overview> overview() const;
  // One page of at most 100 resources by kind and mode. Outside a workspace only visible
  // resources are listed; in a workspace every member keeps its place, hidden ones redacted.
  Result<ResourcePage> resources(ResourceQuery query) const;
  // One page of at most 100 activities with the calendar counts of its month and the cursor
  // of the next page; the calendar is served from the calendar cache when it can be.
  Result<TimelinePage> timeline(TimelineRequest request) const;

  // ---- managed locations and grants (store, root_locator) ----

  // Adds the picked folder as a managed location, or grants the location that already holds
  // it (by folder identity, also when it was moved or renamed) or that is recorded at its
  // path. Returns the location's id.
  Result<std::string> grant_root(const std::string& path) const;
  // Every managed location with its exclusions, ordered by path.
  Result<std::vector<Root>> roots() const;
  Result<std::vector<Root>> roots_db(sql::Connection& connection) const;
  // The resource of every active single-file grant, in resource id order.
  Result<std::vector<Resource>> file_grants() const;
  Result<std::vector<Resource>> file_grants_db(sql::Connection& connection) const;
  // Whether the location is active and its folder is where its locator says (a location
  // without locator counts as current). Reads the file system under the caller's lock.
  Result<bool> root_current(sql::Connection& connection, std::string_view root_id) const;
  // Whether this location authorizes the path: active, the path at or under its folder, under
  // none of its exclusions and reached by its scan walk (no link, nothing in the data
  // directory or below a ".git", "node_modules" or ".cache" folder), and the location current.
  // Paused locations authorize too.
  Result<bool> allowed_by_root(sql::Connection& connection, const Root& root,
                               std::string_view path) const;
  // Whether some managed location authorizes the path.
  Result<bool> path_allowed(sql::Connection& connection, std::string_view path) const;
  // The canonical data directory, which no scan enters; none when it cannot be resolved.
  std::optional<std::string> scan_data_directory() const;

  // ---- recovery, import, scan, catalog pass (file_locator, ingest, catalog) ----

  // Finds a file of a managed location whose folder moved by mapping its recorded location
  // from the location's current and former paths onto the current path, and re-imports it
  // there under a RootRecovery guard. True when the record now holds the new location. With
  // a location id only that location is searched.
  Result<bool> recover_root_file_current(std::string_view resource_id,
                                         std::optional<std::string_view> root_id) const;
  // The bookmark an import stores for the file: the guard's updated one, a new one when the
  // import authorizes, or a new one for a granted record that lacks a locator for this
  // identity; otherwise none.
  Result<std::optional<std::vector<std::uint8_t>>> capture_import_locator(
      const std::string& canonical_path, std::string_view identity, bool authorize,
      const RecoveryGuard* guard) const;

  // Imports up to 1000 captured selections, each in its own transaction, optionally into a
  // workspace; one item per selection. A failed file is its item, not an error of the call.
  Result<ImportResult> import_files_checked(const std::vector<ImportSelection>& selections,
                                            const std::optional<std::string>& workspace_id,
                                            bool authorize) const;
  struct ImportedFile {
    std::string resource_id;
    bool present = false;  // nothing new was added
  };
  // The one writer through which a file enters or re-enters the catalog outside a scan.
  Result<ImportedFile> import_one_checked(const std::string& path,
                                          const std::optional<std::string>& workspace_id,
                                          bool authorize,
                                          const std::optional<std::string>& expected_identity,
                                          const RecoveryGuard* guard) const;

  // Scans one active, unpaused managed location: walks it outside the locks, writes its files
  // in batches of 100 and, after a walk without failures, marks the files it no longer holds
  // as missing. A scan made invalid meanwhile ends without error.
  Result<void> scan_root(std::string_view root_id) const;
  // Whether the scan (generation, restore epoch) of the location is still the current one.
  Result<bool> scan_valid(std::string_view root_id, std::int64_t generation,
                          std::uint64_t restore_epoch) const;
  // Writes the batch (emptied by the call) in one immediate transaction; false when the scan
  // is no longer valid and nothing was written. Files that fail the re-checks add to failures.
  Result<bool> commit_batch(std::string_view root_id, std::int64_t generation,
                            std::uint64_t restore_epoch, std::vector<Discovered>& batch,
                            std::uint32_t scanned, std::uint32_t& failures) const;
  // Ends a scan that is no longer valid: still "running" at its generation, it becomes a
  // partial failure.
  Result<void> finish_invalid_scan(std::string_view root_id, std::int64_t generation,
                                   std::uint64_t restore_epoch) const;
  // The catalog pass: follows moved locations, finds files of paused locations again,
  // re-checks every single-file grant and scans every location that may be scanned. Failures
  // of one location are set aside and the first is the answer at the end.
  Result<void> scan_all() const;

  // ---- resolution (store) and open (open_target) ----

  // Checks the stored location of a record on the caller's connection, inside the caller's
  // lock and transaction; writes nothing. A file must still be where it is recorded, with
  // its identity, inside a managed location or under an active single-file grant.
  Result<ResolvedResource> resolve_resource_db(sql::Connection& connection,
                                               std::string_view resource_id) const;
  // The same check on a snapshot of its own, under the shared side of the state lock.
  Result<ResolvedResource> resolve_resource_current(std::string_view resource_id) const;
  // The check, and when the file is gone or replaced, a search for it: through the record's
  // single-file grant and its bookmark, then through the managed location that lists it. What
  // is found is written back before the answer. The caller holds no store lock.
  Result<ResolvedResource> resolve_resource(std::string_view resource_id) const;

  // The first phase of an open: resolves the record (following a moved file), checks that it
  // may be opened and captures what the second phase compares.
  Result<ResolvedOpen> prepare_open(std::string_view resource_id) const;
  // The second phase, after the system accepted the open: records an "opened" activity only
  // when the session, restore epoch, authorization and record are as prepared. Every failure
  // tells that the open itself happened.
  Result<void> record_open_checked(ResolvedOpen prepared) const;

  // ---- relink, backup and restore ----

  // The locks, for the modules that implement the operations below.
  SharedLock& state_lock() const { return state_lock_; }
  PlainPoisonableMutex& scan_writer_lock() const { return scan_writer_lock_; }
  PoisonableMutex<CalendarCache>& calendar_cache() const { return calendar_cache_; }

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
  // The last few timeline calendars. Locked only around a look-up or an insert (inside the
  // shared side of the state lock), never while a statement runs.
  mutable PoisonableMutex<CalendarCache> calendar_cache_;
};

}  // namespace hollyfern
