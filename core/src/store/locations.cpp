// Managed locations and grants read inside a frame: the lists, the current checks, the path rule.
#include "store/locations.h"

#include "hollyfern/paths.h"
#include "store/resources.h"
#include "walk_filter.h"

namespace hollyfern {

namespace {

constexpr const char* kRootsQuery =
    "SELECT s.id,s.path,s.active,s.paused,s.scan_state,s.scanned,s.failures,CASE WHEN "
    "l.root_id IS NULL THEN 'legacy' WHEN l.valid=1 THEN 'available' ELSE 'unavailable' END "
    "FROM scan_roots s LEFT JOIN root_locators l ON l.root_id=s.id ORDER BY s.path";
constexpr const char* kRootExclusions =
    "SELECT relative_path FROM scan_exclusions WHERE root_id=? ORDER BY relative_path";
// The slots of a `RootsLookUp`.
enum RootsSlot : std::size_t { roots_slot, exclusions_slot };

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

bool records::covers_path(const Root& root, const catalog::WalkFilter& filter,
                          std::string_view path) {
  if (!root.active || !paths::lies_within(root.path, path)) return false;
  for (const auto& exclusion : root.exclusions) {
    if (paths::excluded(root.path, exclusion, path)) return false;
  }
  return filter.reaches(path);
}

Result<std::vector<Root>> records::roots_db(const Locked& db) {
  RootsLookUp look_up = roots_look_up(db.connection());
  return roots_db(db, look_up);
}

records::RootsLookUp records::roots_look_up(sql::Connection& connection) {
  return RootsLookUp(connection, {kRootsQuery, kRootExclusions});
}

// The frame is not read: it stands for the lock the caller holds while the kept statements,
// prepared on the frame's connection, read.
Result<std::vector<Root>> records::roots_db(const Locked& /*db*/, RootsLookUp& kept) {
  std::vector<Root> roots;
  {
    HF_ASSIGN(sql::Statement * statement, kept.bound(roots_slot));
    // Left reset: a kept statement on a row would hold the read snapshot open.
    sql::ResetOnExit done(*statement);
    HF_ASSIGN(roots, sql::collect(*statement, row_root));
  }
  for (auto& root : roots) {
    HF_ASSIGN(sql::Statement * statement, kept.bound(exclusions_slot, root.id));
    sql::ResetOnExit done(*statement);
    HF_ASSIGN(root.exclusions, statement->texts());
  }
  return roots;
}

Result<std::vector<Resource>> records::file_grants_db(const Locked& db) {
  // The records are read with their grants, in one statement. An active grant is one of the
  // rule's own reasons, so each is read as visible; a grant without its record reads as no
  // record, a database error, as reading that record by its id would.
  static const std::string text = sql::concat(
      {"SELECT ", kResourceColumns,
       ",1 FROM file_grants fg LEFT JOIN resources r ON r.id=fg.resource_id WHERE fg.active=1 "
       "ORDER BY fg.resource_id"});
  std::vector<Resource> grants;
  {
    HF_ASSIGN(auto statement, db.connection().prepare(text));
    while (true) {
      HF_ASSIGN(bool row, statement.step());
      if (!row) break;
      HF_ASSIGN(auto resource, ResourceReader::from_row(statement, Hidden::filtered));
      grants.push_back(std::move(resource));
    }
  }
  ResourceReader reader(db);
  for (auto& resource : grants)
    HF_TRY(reader.add_workspaces(resource));
  return grants;
}

Result<bool> records::has_active_grant(const Locked& db, std::string_view resource_id) {
  sql::Connection& connection = db.connection();
  HF_ASSIGN(bool granted,
            sql::exists(connection,
                        "SELECT EXISTS(SELECT 1 FROM file_grants WHERE resource_id=? AND active=1)",
                        resource_id));
  return granted;
}

namespace {

constexpr std::string_view kRootCurrent =
    "SELECT s.path,l.identity,l.valid FROM scan_roots s LEFT JOIN root_locators l ON "
    "l.root_id=s.id WHERE s.id=? AND s.active=1";

}  // namespace

Result<bool> records::root_current(const Locked& db, std::string_view root_id) {
  RootCurrentLookUp look_up = root_current_look_up(db.connection());
  return root_current(db, root_id, look_up);
}

records::RootCurrentLookUp records::root_current_look_up(sql::Connection& connection) {
  return RootCurrentLookUp(connection, {kRootCurrent});
}

Result<bool> records::root_current(const Locked& db, std::string_view root_id,
                                   RootCurrentLookUp& kept) {
  HF_ASSIGN(sql::Statement * statement, kept.bound(0, root_id));
  // Left reset: a kept statement on its row would hold the read snapshot open.
  sql::ResetOnExit done(*statement);
  HF_ASSIGN(bool row, statement->step());
  if (!row) return false;
  HF_ASSIGN(auto identity, statement->opt_text(1));
  if (!identity) return true;  // made before locators existed
  HF_ASSIGN(bool valid, statement->boolean(2));
  if (!valid) return false;
  HF_ASSIGN(auto path, statement->text(0));
  return matches_directory(db.store().file_system(), path, *identity);
}

std::optional<std::string> records::scan_data_directory(const StoreContext& store) {
  auto canonical = store.file_system().canonical(store.data_directory());
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

Result<bool> records::allowed_by_root(const Locked& db, const Root& root, std::string_view path) {
  if (!covers_path(root, catalog::WalkFilter(root, scan_data_directory(db.store())), path)) {
    return false;
  }
  return records::root_current(db, root.id);
}

Result<bool> records::path_allowed(const Locked& db, std::string_view path) {
  HF_ASSIGN(auto roots, records::roots_db(db));
  const auto data_directory = scan_data_directory(db.store());
  for (const auto& root : roots) {
    if (!covers_path(root, catalog::WalkFilter(root, data_directory), path)) continue;
    HF_ASSIGN(bool current, records::root_current(db, root.id));
    if (current) return true;
  }
  return false;
}

}  // namespace hollyfern
