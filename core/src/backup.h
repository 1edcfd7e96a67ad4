// Backup and restore: the page-wise copy between two databases, and the checks a backup file
// must pass before it may replace the catalog (the store operations backup_to and
// restore_from). A backup is outside input: nothing in its schema runs, and the catalog it
// becomes must serve every read the app makes of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hollyfern/model.h"
#include "hollyfern/platform.h"
#include "sqlite.h"

namespace hollyfern {

class StoreContext;

// Copies the whole main database of the source into the main database of the destination,
// 100 pages a step with a 5 ms pause between steps. A copy that does not reach its end leaves
// the destination as it was. Busy or locked at any step: database_busy, without a retry.
Result<void> copy_snapshot(sql::Connection& source, sql::Connection& destination);

namespace backup {

// See `Store::backup_to`.
Result<void> backup_to(const StoreContext& store, const std::string& destination);
// See `Store::restore_from`.
Result<void> restore_from(const StoreContext& store, const std::string& backup_path);
// Removes the staging files and the unfinished safety copies (with their journals) a restore
// leaves when its process is killed before it could remove them itself; run when the store
// opens, before any restore can start.
void remove_stale_restore_files(const StoreContext& store);

// Every table of the catalog, the full-text tables' own storage included: in a backup each of
// these names must stand for a table, never for a view or an index.
inline constexpr std::array<std::string_view, 29> kCatalogTables = {
    "settings",
    "scan_roots",
    "scan_exclusions",
    "resources",
    "file_roots",
    "workspaces",
    "workspace_resources",
    "activities",
    "operations",
    "search_documents",
    "search_tri",
    "search_tri_data",
    "search_tri_idx",
    "search_tri_content",
    "search_tri_docsize",
    "search_tri_config",
    "search_short",
    "search_short_data",
    "search_short_idx",
    "search_short_content",
    "search_short_docsize",
    "search_short_config",
    "file_grants",
    "file_locators",
    "root_locators",
    "root_aliases",
    "activity_origins",
    "activity_root_scopes",
    "resource_relinks",
};

AppError destination_exists();
AppError busy();
AppError unsupported_version();
AppError integrity_failed();
AppError origins_missing();

// Turns on SQLite's defensive mode and stops trusting the schema, so that what a file's schema
// defines (functions in views, triggers and defaults, virtual tables) cannot act for it.
Result<void> distrust_schema(sql::Connection& connection);

// Fails with integrity_failed when the schema holds a trigger or a view, or gives one of the
// catalog's table names to anything but a table. Runs before anything else reads the copy.
Result<void> check_schema(sql::Connection& connection);

// ---- the steps of a restore, in their order (the benchmark times them one by one) ----
//
// Store::restore_from runs all but the last three before it takes the state lock: they work
// on files of the restore's own in the data folder, never on the live catalog, and what they
// make does not depend on it. The last three run under the exclusive side.

// The page size of the live catalog, read under the shared side of the state lock.
Result<std::uint32_t> live_page_size(const StoreContext& store);
// Copies the picked file, and its write-ahead log when it has one, to `copy` (a new file beside
// the catalog), which is the staged copy: SQLite opens only that, so that nothing is ever
// created beside the picked file, and a file that is not regular (a FIFO, a device) is refused
// without being opened for reading at all.
Result<void> copy_picked(const FileSystem& fs, const std::string& picked, const std::string& copy);
// Opens the staged copy, distrusted, with the busy timeout.
Result<sql::Connection> open_staging(const std::string& path);
// Its version (1 to 7) and its integrity, read in an open transaction.
Result<void> check_backup(sql::Connection& backup);
// After the copy into the staging database: back to the rollback journal, the schema check,
// the upgrade to the current version, the tables and origins the catalog relies on, and then
// a schema that is exactly the one this version makes, indexes included.
Result<void> check_staged(sql::Connection& staging);
// No authorization survives and no receipt is kept; then every value of the catalog must be
// one its reads accept, both counters among them.
Result<void> neutralize(sql::Connection& staging);
// The search index made from the restored records.
Result<void> make_search_index(sql::Connection& staging);
// The staged copy brought to the live catalog's page size: the final copy cannot change the
// page size of a catalog in WAL mode.
Result<void> match_page_size(sql::Connection& staging, std::uint32_t page_size);
// Under the lock: the counters continue from the live catalog's.
Result<void> continue_counters(sql::Connection& staging, std::uint32_t permission_version,
                               std::uint32_t revision);
// Creates the file at the path and copies the source into it as a file of its own (rollback
// journal, no WAL flag). A copy that fails removes what it created, so that no incomplete
// copy is left to pass for a backup.
Result<void> copy_to_new_file(const StoreContext& store, sql::Connection& source,
                              const std::string& path);

}  // namespace backup

}  // namespace hollyfern
