// The schema and its migrations: schema 7 made in an empty database, each older step to the next.
#include "migrations.h"

#include <array>
#include <string>

#include "activity_origin.h"

namespace hollyfern {
namespace {

// Returned by `migrate_to` before any step runs, so a refused catalog is left as it was.
AppError newer_version() {
  return {ErrorCode::unsupported_data_version, "数据由较新版本创建，请使用匹配的程序",
          "This data was created by a newer version. Use a matching app version."};
}

// Version 0 to 1: the initial schema, its tables, the full-text tables, then the version.
constexpr std::string_view kInitialTables =
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT INTO settings VALUES('permission_version',0),('revision',0);"
    "CREATE TABLE scan_roots(id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, active INTEGER NOT "
    "NULL, paused INTEGER NOT NULL DEFAULT 0, generation INTEGER NOT NULL DEFAULT 0, scan_state "
    "TEXT NOT NULL DEFAULT 'idle', scanned INTEGER NOT NULL DEFAULT 0, failures INTEGER NOT NULL "
    "DEFAULT 0);"
    "CREATE TABLE scan_exclusions(root_id TEXT NOT NULL REFERENCES scan_roots(id), relative_path "
    "TEXT NOT NULL, PRIMARY KEY(root_id,relative_path));"
    "CREATE TABLE resources(id TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK(kind IN "
    "('file','web')), name TEXT NOT NULL, location TEXT NOT NULL, identity TEXT, modified_at "
    "REAL NOT NULL DEFAULT 0, size REAL NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT "
    "'available', favorite INTEGER NOT NULL DEFAULT 0, created_at REAL NOT NULL);"
    "CREATE UNIQUE INDEX active_file_identity ON resources(identity) WHERE identity IS NOT NULL;"
    "CREATE TABLE file_roots(root_id TEXT NOT NULL REFERENCES scan_roots(id), resource_id TEXT "
    "NOT NULL REFERENCES resources(id), generation INTEGER NOT NULL, PRIMARY "
    "KEY(root_id,resource_id));"
    "CREATE INDEX root_resources ON file_roots(resource_id,root_id);"
    "CREATE TABLE workspaces(id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at REAL NOT NULL);"
    "CREATE TABLE workspace_resources(workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON "
    "DELETE CASCADE, resource_id TEXT NOT NULL REFERENCES resources(id), added_at REAL NOT NULL, "
    "PRIMARY KEY(workspace_id,resource_id));"
    "CREATE TABLE activities(id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, "
    "resource_id TEXT REFERENCES resources(id), at REAL NOT NULL);"
    "CREATE TABLE operations(id TEXT PRIMARY KEY, payload TEXT NOT NULL, result TEXT NOT NULL);"
    "CREATE TABLE search_documents(rowid INTEGER PRIMARY KEY, entity_id TEXT NOT NULL UNIQUE, "
    "kind TEXT NOT NULL, name TEXT NOT NULL, location TEXT NOT NULL);"
    "CREATE INDEX search_documents_name ON search_documents(name,entity_id);";

// Joined on the first call and kept in a static, so the pointer that `run_step` passes on stays
// valid. The separators are added here because the two shared full-text statements carry none.
const std::string& initial_schema() {
  static const std::string text = sql::concat(
      {kInitialTables, kCreateSearchTri, ";", kCreateSearchShort, ";", "PRAGMA user_version=1;"});
  return text;
}

// SQLite adds a NOT NULL column to a table with rows only if it has a default, so existing
// activities become 'app'. `file_modified_at` may be NULL and stays so for them.
constexpr const char* kStep1To2 =
    "ALTER TABLE activities ADD COLUMN source TEXT NOT NULL DEFAULT 'app';"
    "ALTER TABLE activities ADD COLUMN file_modified_at REAL;"
    "CREATE INDEX activities_time ON activities(at DESC,id);"
    "CREATE TABLE file_grants(resource_id TEXT PRIMARY KEY REFERENCES resources(id),active "
    "INTEGER NOT NULL DEFAULT 1);"
    "PRAGMA user_version=2;";

constexpr const char* kStep2To3 =
    "ALTER TABLE workspaces ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0; PRAGMA "
    "user_version=3;";

// Copies each resource's time into its search document. Workspace documents are left out and keep
// NULL, and so does a document whose resource is not found, as the subquery then yields NULL.
constexpr const char* kStep3To4 =
    "ALTER TABLE search_documents ADD COLUMN modified_at REAL;"
    "UPDATE search_documents SET modified_at=(SELECT r.modified_at FROM resources r WHERE "
    "r.id=search_documents.entity_id) WHERE kind<>'workspace';"
    "CREATE INDEX search_documents_modified ON search_documents(modified_at DESC,name,entity_id);"
    "CREATE INDEX search_documents_kind_modified ON "
    "search_documents(kind,modified_at DESC,name,entity_id);"
    "PRAGMA user_version=4;";

constexpr const char* kStep4To5 =
    "CREATE TABLE file_locators(resource_id TEXT PRIMARY KEY REFERENCES resources(id) ON DELETE "
    "CASCADE, identity TEXT NOT NULL, bookmark BLOB NOT NULL);"
    "PRAGMA user_version=5;";

// Unlike in `file_locators`, the bookmark may be NULL here. The index on the identity is not
// unique, so several roots may share one; an alias path is unique within its root only.
constexpr const char* kStep5To6 =
    "CREATE TABLE root_locators(root_id TEXT PRIMARY KEY REFERENCES scan_roots(id) ON DELETE "
    "CASCADE,identity TEXT NOT NULL,bookmark BLOB,valid INTEGER NOT NULL CHECK(valid IN(0,1)));"
    "CREATE INDEX root_locators_identity ON root_locators(identity);"
    "CREATE TABLE root_aliases(root_id TEXT NOT NULL REFERENCES scan_roots(id) ON DELETE "
    "CASCADE,path TEXT NOT NULL,PRIMARY KEY(root_id,path));"
    "PRAGMA user_version=6;";

// Version 6 to 7 in three parts: the tables, the back-fill in code, then the version.
constexpr const char* kStep6To7Tables =
    "CREATE TABLE activity_origins(activity_id TEXT PRIMARY KEY REFERENCES activities(id) ON "
    "DELETE CASCADE, observed_resource_id TEXT, identity TEXT);"
    "CREATE TABLE activity_root_scopes(activity_id TEXT NOT NULL REFERENCES "
    "activity_origins(activity_id) ON DELETE CASCADE, root_id TEXT NOT NULL REFERENCES "
    "scan_roots(id) ON DELETE CASCADE, root_identity TEXT, relative_path TEXT NOT NULL, "
    "retired_location_valid INTEGER NOT NULL DEFAULT 1 CHECK(retired_location_valid IN(0,1)), "
    "PRIMARY KEY(activity_id,root_id));"
    "CREATE TABLE resource_relinks(event_id TEXT PRIMARY KEY REFERENCES activities(id) ON DELETE "
    "CASCADE,source_resource_id TEXT NOT NULL,merged_resource_id TEXT,previous_identity "
    "TEXT,selected_identity TEXT NOT NULL);";
// Kept apart from the tables because the back-fill is C++ code and cannot be part of an SQL batch.
constexpr const char* kStep6To7Version = "PRAGMA user_version=7;";

// Made on every call, each on its own, outside any transaction (with those of the search
// documents).
constexpr std::array<const char*, 8> kIndexes = {
    "CREATE INDEX IF NOT EXISTS activities_resource_kind_time ON "
    "activities(resource_id,kind,at DESC,id DESC)",
    "CREATE INDEX IF NOT EXISTS activities_file_time ON activities(CASE WHEN "
    "kind='file_modified' AND file_modified_at>0 THEN file_modified_at ELSE at END DESC,id DESC)",
    "CREATE INDEX IF NOT EXISTS resources_location ON resources(location)",
    "CREATE INDEX IF NOT EXISTS workspace_resource_memberships ON "
    "workspace_resources(resource_id,workspace_id)",
    "CREATE INDEX IF NOT EXISTS activities_observed_time ON activities(at DESC,id DESC)",
    // The resource lists, walked in their order: every record by its modification time
    // (with its kind, for a list of one kind), and the favourites and the openings, which
    // hold only the few rows of their lists, so that a scan's writes never reach them.
    "CREATE INDEX IF NOT EXISTS resources_modified ON resources(modified_at DESC,id,kind)",
    "CREATE INDEX IF NOT EXISTS resources_favorites ON resources(modified_at DESC,id) WHERE "
    "favorite=1",
    "CREATE INDEX IF NOT EXISTS activities_openings ON activities(at DESC,id) WHERE "
    "kind='opened'",
};

// A step's batch sets the new version itself, so the version commits with the changes.
Result<void> run_batch(sql::Connection& connection, const char* batch) {
  HF_TRY(connection.exec(batch));
  return {};
}

// Relies on the transaction opened by `run_step_if_current`: if the back-fill fails, the new
// tables vanish with it and the version stays 6.
Result<void> run_step_6_to_7(sql::Connection& connection) {
  HF_TRY(connection.exec(kStep6To7Tables));
  // Writes rows for existing activities into tables made by the batch above, so it cannot run
  // earlier.
  HF_TRY(activity_origin::bind_legacy(connection));
  HF_TRY(connection.exec(kStep6To7Version));
  return {};
}

// Must run inside a transaction, since a batch can fail halfway. Each case takes the schema from
// `from` to `from` + 1, and a new version needs a case here as well as a higher `kSchemaVersion`.
Result<void> run_step(sql::Connection& connection, std::uint32_t from) {
  switch (from) {
    case 0:
      return run_batch(connection, initial_schema().c_str());
    case 1:
      return run_batch(connection, kStep1To2);
    case 2:
      return run_batch(connection, kStep2To3);
    case 3:
      return run_batch(connection, kStep3To4);
    case 4:
      return run_batch(connection, kStep4To5);
    case 5:
      return run_batch(connection, kStep5To6);
    case 6:
      return run_step_6_to_7(connection);
    // No step starts at version 7, and the loop of `migrate_to` ends before it gets here.
    default:
      return {};
  }
}

}  // namespace

// A new database reads as 0, which is what makes it start with the initial schema.
Result<std::uint32_t> user_version(sql::Connection& connection) {
  HF_ASSIGN(auto statement, sql::one_row(connection, "PRAGMA user_version"));
  HF_ASSIGN(std::uint32_t value, statement.u32(0));
  return value;
}

// Walks the steps from 0 and lets each decide whether it is due. With a database at version 5 and
// a target of 7, steps 0 to 4 find another version and do nothing, then 5 and 6 run. A target at
// or below the current version changes nothing, and one above 7 ends at 7.
Result<void> migrate_to(sql::Connection& connection, std::uint32_t target) {
  HF_ASSIGN(std::uint32_t current, user_version(connection));
  // The version read here serves only to refuse a newer catalog. It is not used to choose the
  // first step, because another opener may move it before the loop begins.
  if (current > kSchemaVersion) return newer_version();
  for (std::uint32_t from = 0; from < target && from < kSchemaVersion; ++from) {
    // A step that was skipped is no error, so the loop goes on; a failure ends it, with the
    // earlier steps already committed.
    HF_TRY(run_step_if_current(connection, from));
  }
  return {};
}

Result<bool> run_step_if_current(sql::Connection& connection, std::uint32_t from) {
  // Immediate mode takes the write lock at the start. A deferred transaction would take it at the
  // first write, after the version had been read.
  HF_ASSIGN(auto transaction,
            sql::Transaction::begin(connection, sql::Transaction::Mode::immediate));
  // Read under the write lock: a step that another opener committed meanwhile is skipped.
  HF_ASSIGN(std::uint32_t current, user_version(connection));
  // Leaves without a commit, which loses nothing, as only the version has been read.
  if (current != from) return false;
  // SQLite keeps `user_version` in the database file and rolls it back with the rest, so a failed
  // step leaves both the tables and the number as they were.
  HF_TRY(run_step(connection, from));
  HF_TRY(transaction.commit());
  return true;
}

// The indexes come after the steps because they need columns that steps add, such as
// `activities.file_modified_at` from step 1 and `search_documents.modified_at` from step 3. Each
// is committed by itself: if one fails, those before it remain, and the next call passes over them
// through IF NOT EXISTS.
Result<void> migrate(sql::Connection& connection) {
  HF_TRY(migrate_to(connection, kSchemaVersion));
  for (const char* index : kIndexes)
    HF_TRY(connection.exec(index));
  // On a complete schema the steps have already made three of these four;
  // `search_documents_kind_name` is made by this loop alone.
  for (const NamedIndex& index : kSearchDocumentIndexes)
    HF_TRY(connection.exec(index.create));
  return {};
}

}  // namespace hollyfern
