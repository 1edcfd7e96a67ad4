// Catalog rows written with plain SQL, for tests that need the catalog in a given state
// without going through the operations that normally write it (grants, scans, mutations).
// Every helper fails the running test on a database error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hollyfern/store.h"
#include "sqlite.h"
#include "support/temp_dir.h"

namespace hollyfern::testing {

// A store opened on a fresh database in its own temporary folder, with one connection.
struct CatalogFixture {
  TempDir dir;
  std::shared_ptr<Store> store;
  sql::Connection db;
  CatalogFixture();
};

void exec(sql::Connection& db, std::string_view statement);

void add_file(sql::Connection& db, std::string_view id, std::string_view name,
              std::string_view location, double modified_at = 0);
void add_web(sql::Connection& db, std::string_view id, std::string_view name, std::string_view url,
             double modified_at = 0);
void add_workspace(sql::Connection& db, std::string_view id, std::string_view name);
void add_member(sql::Connection& db, std::string_view workspace_id, std::string_view resource_id);

// A managed location; `active` false means revoked.
void add_root(sql::Connection& db, std::string_view id, std::string_view path, bool active = true,
              bool paused = false);
// The location records the file among its files.
void hold(sql::Connection& db, std::string_view root_id, std::string_view resource_id);
void add_locator(sql::Connection& db, std::string_view root_id, bool valid);
void add_exclusion(sql::Connection& db, std::string_view root_id, std::string_view relative_path);
void add_grant(sql::Connection& db, std::string_view resource_id, bool active = true);

// The identity text a file record holds now.
void set_identity(sql::Connection& db, std::string_view resource_id, std::string_view identity);
// A file the catalog may show: a record with its identity and an active single-file grant.
void add_granted_file(sql::Connection& db, std::string_view id, std::string_view name,
                      std::string_view identity, double modified_at = 0);

// One activity row as a scan or the app would write it.
struct NewActivity {
  std::string id;
  std::string kind;
  double at = 0;
  std::optional<std::string> resource_id = std::nullopt;
  std::string name = "";
  std::optional<double> file_modified_at = std::nullopt;
  std::string source = "app";
};
void add_activity(sql::Connection& db, const NewActivity& row);
// The origin an activity about a file records: the resource and the identity it observed.
void add_origin(sql::Connection& db, std::string_view activity_id, std::string_view resource_id,
                std::optional<std::string_view> identity);
// An activity about a file together with the origin its file's current identity gives it, so
// that it is shown while the file is.
void add_file_activity(sql::Connection& db, const NewActivity& row);

// Bumps revision (and permission_version when asked), as a committed change would.
void bump_counters(sql::Connection& db, bool permission_changed = false);

}  // namespace hollyfern::testing
