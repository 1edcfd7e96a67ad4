// Catalog rows written with plain SQL, for tests that need the catalog in a given state
// without going through the operations that normally write it (grants, scans, mutations).
// Every helper fails the running test on a database error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sqlite.h"
#include "store.h"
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

// Bumps revision (and permission_version when asked), as a committed change would.
void bump_counters(sql::Connection& db, bool permission_changed = false);

}  // namespace hollyfern::testing
