#include "store/locations.h"

#include "catalog.h"
#include "root_locator.h"
#include "store/activities.h"
#include "store/ids.h"
#include "store/resources.h"
#include "text.h"

namespace hollyfern {

namespace {

AppError not_a_folder() {
  return {ErrorCode::invalid_input, "请选择目录", "Select a folder."};
}
AppError folder_name_encoding() {
  return {ErrorCode::invalid_input, "目录名称编码暂不支持",
          "The folder name encoding is not supported."};
}
AppError folder_changed() {
  return {ErrorCode::identity_unconfirmed, "目录已变化，请重新选择",
          "The folder has changed. Select it again."};
}
AppError path_of_another_location() {
  return {ErrorCode::conflict, "此路径已属于另一管理位置，请先核对授权",
          "This path belongs to another managed location. Review its authorization first."};
}

// What the user picked, as the file system showed it before any lock was taken.
struct PickedFolder {
  std::string path;  // canonical
  std::string identity;
  std::vector<std::uint8_t> bookmark;
};

Result<std::string> folder_identity(const FileSystem& fs, const std::string& path) {
  HF_ASSIGN(auto meta, fs.metadata(path, Follow::links));
  if (meta.type != FileType::directory) return folder_changed();
  return identity(path, meta);
}

// The folder must still be the one picked: a folder replaced, moved or turned into a
// symbolic link since the pick is refused.
Result<void> check_folder_again(const FileSystem& fs, const PickedFolder& picked) {
  HF_ASSIGN(auto identity_now, folder_identity(fs, picked.path));
  if (identity_now != picked.identity) return folder_changed();
  HF_ASSIGN(auto canonical, fs.canonical(picked.path));
  if (canonical != picked.path) return folder_changed();
  return {};
}

constexpr const char* kRootsQuery =
    "SELECT s.id,s.path,s.active,s.paused,s.scan_state,s.scanned,s.failures,CASE WHEN "
    "l.root_id IS NULL THEN 'legacy' WHEN l.valid=1 THEN 'available' ELSE 'unavailable' END "
    "FROM scan_roots s LEFT JOIN root_locators l ON l.root_id=s.id ORDER BY s.path";

// Steps 1 to 3 of the authorization test: everything but the look at the folder itself. A
// location covers only what its scan visits (the walk filter): a file the scan never sees would
// keep an old generation and be swept as missing while it is still there.
bool covers_path(const Root& root, std::string_view path,
                 const std::optional<std::string>& data_directory) {
  if (!root.active || !root_locator::lies_within(root.path, path)) return false;
  for (const auto& exclusion : root.exclusions) {
    if (root_locator::excluded(root.path, exclusion, path)) return false;
  }
  return catalog::WalkFilter(root, data_directory).reaches(path);
}

// One row of kRootsQuery, without the exclusions.
sql::DbResult<Root> row_root(const sql::Statement& row) {
  Root root;
  HF_ASSIGN(root.id, row.text(0));
  HF_ASSIGN(root.path, row.text(1));
  HF_ASSIGN(root.active, row.boolean(2));
  HF_ASSIGN(root.paused, row.boolean(3));
  HF_ASSIGN(root.scan_state, sql::named(row, 4, parse_scan_state));
  HF_ASSIGN(root.scanned, row.u32(5));
  HF_ASSIGN(root.failures, row.u32(6));
  HF_ASSIGN(root.location_status, sql::named(row, 7, parse_location_status));
  return root;
}

}  // namespace

Result<std::string> store::grant_root(const StoreContext& store, const std::string& path) {
  const FileSystem& fs = store.file_system();
  // Outside the lock: the pick as the file system shows it, and its bookmark.
  HF_ASSIGN(auto canonical, fs.canonical(path));
  HF_ASSIGN(auto meta, fs.metadata(canonical, Follow::links));
  if (meta.type != FileType::directory) return not_a_folder();
  HF_ASSIGN(auto picked_identity, identity(canonical, meta));
  if (!text::is_valid_utf8(canonical)) return folder_name_encoding();
  HF_ASSIGN(auto bookmark, store.bookmarks().create(canonical));
  PickedFolder picked{std::move(canonical), std::move(picked_identity), std::move(bookmark)};

  HF_ASSIGN(auto guard, store.lock_state(Side::exclusive, errors::state_lock_poisoned()));
  HF_ASSIGN(auto connection, store.connection());
  HF_ASSIGN(auto transaction,
            sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
  HF_TRY(check_folder_again(fs, picked));

  HF_ASSIGN(auto by_identity,
            sql::prepare_bound(connection,
                               "SELECT s.id,s.path FROM scan_roots s JOIN root_locators l ON "
                               "l.root_id=s.id WHERE l.identity=?",
                               picked.identity));
  std::optional<std::string> folder_id, folder_path;
  HF_ASSIGN(bool folder_found, by_identity.step());
  if (folder_found) {
    HF_ASSIGN(folder_id, by_identity.text(0));
    HF_ASSIGN(folder_path, by_identity.text(1));
  }
  HF_ASSIGN(auto path_id,
            sql::first_text(connection, "SELECT id FROM scan_roots WHERE path=?", picked.path));

  if (folder_id && path_id && *folder_id != *path_id) return path_of_another_location();
  std::string root_id = folder_id ? *folder_id : path_id ? *path_id : id();

  HF_ASSIGN(
      auto previous_identity,
      sql::first_text(connection, "SELECT identity FROM root_locators WHERE root_id=?", root_id));
  if (previous_identity == picked.identity) {
    // The same folder comes back, possibly under a new name: keep the name it had.
    if (folder_path && *folder_path != picked.path) {
      HF_TRY(sql::run(connection, "INSERT OR IGNORE INTO root_aliases VALUES(?1,?2)", root_id,
                      *folder_path));
    }
  } else {
    // Another folder stands at this location now: former paths of the old one mean nothing.
    HF_TRY(sql::run(connection, "DELETE FROM root_aliases WHERE root_id=?", root_id));
  }
  HF_TRY(sql::run(connection,
                  "INSERT INTO scan_roots(id,path,active) VALUES(?1,?2,1) ON CONFLICT(id) DO "
                  "UPDATE SET path=excluded.path,active=1,paused=0,generation=generation+1,"
                  "scan_state='idle'",
                  root_id, picked.path));
  HF_TRY(sql::run(connection,
                  "INSERT INTO root_locators VALUES(?1,?2,?3,1) ON CONFLICT(root_id) DO UPDATE "
                  "SET identity=excluded.identity,bookmark=excluded.bookmark,valid=1",
                  root_id, picked.identity, picked.bookmark));
  HF_TRY(bump(connection, true));
  HF_TRY(transaction.commit());
  return root_id;
}

Result<std::vector<Root>> store::roots(const StoreContext& store) {
  HF_ASSIGN(auto guard, store.lock_state(Side::shared, errors::state_lock_poisoned()));
  HF_ASSIGN(auto connection, store.connection());
  return store::roots_db(connection);
}

Result<std::vector<Root>> store::roots_db(sql::Connection& connection) {
  std::vector<Root> roots;
  {
    HF_ASSIGN(auto statement, connection.prepare(kRootsQuery));
    HF_ASSIGN(roots, sql::collect(statement, row_root));
  }
  for (auto& root : roots) {
    HF_ASSIGN(auto statement,
              sql::prepare_bound(connection,
                                 "SELECT relative_path FROM scan_exclusions WHERE root_id=? "
                                 "ORDER BY relative_path",
                                 root.id));
    HF_ASSIGN(root.exclusions, statement.texts());
  }
  return roots;
}

Result<std::vector<Resource>> store::file_grants(const StoreContext& store) {
  HF_ASSIGN(auto guard, store.lock_state(Side::shared, errors::state_lock_poisoned()));
  HF_ASSIGN(auto connection, store.connection());
  HF_ASSIGN(auto transaction,
            sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
  HF_ASSIGN(auto grants, store::file_grants_db(connection));
  transaction.rollback();
  return grants;
}

Result<std::vector<Resource>> store::file_grants_db(sql::Connection& connection) {
  std::vector<std::string> ids;
  {
    HF_ASSIGN(auto statement,
              connection.prepare(
                  "SELECT resource_id FROM file_grants WHERE active=1 ORDER BY resource_id"));
    HF_ASSIGN(ids, statement.texts());
  }
  std::vector<Resource> grants;
  for (const auto& id : ids) {
    HF_ASSIGN(auto resource, store::resource_db(connection, id, Hidden::refuse));
    grants.push_back(std::move(resource));
  }
  return grants;
}

Result<bool> store::has_active_grant(sql::Connection& connection, std::string_view resource_id) {
  HF_ASSIGN(bool granted,
            sql::exists(connection,
                        "SELECT EXISTS(SELECT 1 FROM file_grants WHERE resource_id=? AND active=1)",
                        resource_id));
  return granted;
}

Result<bool> store::root_current(sql::Connection& connection, const FileSystem& fs,
                                 std::string_view root_id) {
  HF_ASSIGN(auto statement,
            sql::prepare_bound(connection,
                               "SELECT s.path,l.identity,l.valid FROM scan_roots s LEFT JOIN "
                               "root_locators l ON l.root_id=s.id WHERE s.id=? AND s.active=1",
                               root_id));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return false;
  HF_ASSIGN(auto identity, statement.opt_text(1));
  if (!identity) return true;  // made before locators existed
  HF_ASSIGN(bool valid, statement.boolean(2));
  if (!valid) return false;
  HF_ASSIGN(auto path, statement.text(0));
  return root_locator::matches_directory(fs, path, *identity);
}

std::optional<std::string> store::scan_data_directory(const StoreContext& store) {
  auto canonical = store.file_system().canonical(store.data_directory());
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

Result<bool> store::allowed_by_root(sql::Connection& connection, const StoreContext& store,
                                    const Root& root, std::string_view path) {
  if (!covers_path(root, path, scan_data_directory(store))) return false;
  return store::root_current(connection, store.file_system(), root.id);
}

Result<bool> store::path_allowed(sql::Connection& connection, const StoreContext& store,
                                 std::string_view path) {
  HF_ASSIGN(auto roots, store::roots_db(connection));
  const auto data_directory = scan_data_directory(store);
  for (const auto& root : roots) {
    if (!covers_path(root, path, data_directory)) continue;
    HF_ASSIGN(bool current, store::root_current(connection, store.file_system(), root.id));
    if (current) return true;
  }
  return false;
}

}  // namespace hollyfern
