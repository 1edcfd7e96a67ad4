// Catalog rows written with plain SQL, each helper failing the test on a database error.
#include "support/catalog_rows.h"
#include "frames.h"
#include "store/context.h"
#include "support/frame_view.h"

namespace hollyfern::testing {
namespace {

// Binds the values in order to ?1, ?2 and so on. ADD_FAILURE marks the test failed without
// stopping it, so later helpers still run after an error.
template <class... Values>
void write(sql::Connection& db, std::string_view statement, const Values&... values) {
  auto done = sql::run(db, statement, values...);
  if (!done) ADD_FAILURE() << describe(done.error()) << " in " << statement;
}

}  // namespace

// Members are built in the order they are declared: the folder, the store on a file inside it,
// then a connection from that store. Destruction runs backwards, so the folder goes last.
CatalogFixture::CatalogFixture()
    : store(unwrap(Store::open(dir / "hollyfern.sqlite3"))),
      db(unwrap(context_of(*store).connection())) {}

void exec(sql::Connection& db, std::string_view statement) {
  write(db, statement);
}

// Size 10 and creation time 1 are fixed; columns not named here, such as status and favorite, keep
// the table's defaults.
void add_file(sql::Connection& db, std::string_view id, std::string_view name,
              std::string_view location, double modified_at) {
  write(db,
        "INSERT INTO resources(id,kind,name,location,modified_at,size,created_at) "
        "VALUES(?1,'file',?2,?3,?4,10,1)",
        id, name, location, modified_at);
}

void add_web(sql::Connection& db, std::string_view id, std::string_view name, std::string_view url,
             double modified_at) {
  write(db,
        "INSERT INTO resources(id,kind,name,location,modified_at,created_at) "
        "VALUES(?1,'web',?2,?3,?4,1)",
        id, name, url, modified_at);
}

void add_workspace(sql::Connection& db, std::string_view id, std::string_view name) {
  write(db, "INSERT INTO workspaces(id,name,created_at) VALUES(?1,?2,1)", id, name);
}

void add_member(sql::Connection& db, std::string_view workspace_id, std::string_view resource_id) {
  write(db, "INSERT INTO workspace_resources(workspace_id,resource_id,added_at) VALUES(?1,?2,1)",
        workspace_id, resource_id);
}

void add_root(sql::Connection& db, std::string_view id, std::string_view path, bool active,
              bool paused) {
  write(db, "INSERT INTO scan_roots(id,path,active,paused) VALUES(?1,?2,?3,?4)", id, path, active,
        paused);
}

// The generation is fixed at 1 for each row.
void hold(sql::Connection& db, std::string_view root_id, std::string_view resource_id) {
  write(db, "INSERT INTO file_roots(root_id,resource_id,generation) VALUES(?1,?2,1)", root_id,
        resource_id);
}

// The identity is a fixed text and the bookmark NULL, so only the valid flag differs between
// locators.
void add_locator(sql::Connection& db, std::string_view root_id, bool valid) {
  write(db,
        "INSERT INTO root_locators(root_id,identity,bookmark,valid) "
        "VALUES(?1,'unix:1:2:3:4',NULL,?2)",
        root_id, valid);
}

void add_exclusion(sql::Connection& db, std::string_view root_id, std::string_view relative_path) {
  write(db, "INSERT INTO scan_exclusions(root_id,relative_path) VALUES(?1,?2)", root_id,
        relative_path);
}

// With active false the row is still written, which is a revoked grant and not a missing one.
void add_grant(sql::Connection& db, std::string_view resource_id, bool active) {
  write(db, "INSERT INTO file_grants(resource_id,active) VALUES(?1,?2)", resource_id, active);
}

// The record must exist already: an UPDATE that matches no row is no SQL error, so a mistyped id
// passes unnoticed.
void set_identity(sql::Connection& db, std::string_view resource_id, std::string_view identity) {
  write(db, "UPDATE resources SET identity=?2 WHERE id=?1", resource_id, identity);
}

// The record comes first because set_identity only updates. The location follows from the name,
// "Plan.md" giving "/granted/Plan.md", so files of the same name share one location.
void add_granted_file(sql::Connection& db, std::string_view id, std::string_view name,
                      std::string_view identity, double modified_at) {
  add_file(db, id, name, std::string("/granted/") + std::string(name), modified_at);
  set_identity(db, id, identity);
  add_grant(db, id);
}

// The columns are not in the order of the fields of NewActivity, so a new field has to be matched
// to its placeholder by number.
void add_activity(sql::Connection& db, const NewActivity& row) {
  write(db,
        "INSERT INTO activities(id,kind,name,resource_id,at,source,file_modified_at) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7)",
        row.id, row.kind, row.name, row.resource_id, row.at, row.source, row.file_modified_at);
}

// No column list is given, so the values must match the table's columns in number and order.
void add_origin(sql::Connection& db, std::string_view activity_id, std::string_view resource_id,
                std::optional<std::string_view> identity) {
  write(db, "INSERT INTO activity_origins VALUES(?1,?2,?3)", activity_id, resource_id, identity);
}

// The origin copies the identity the resource has at this moment, so set_identity must come before
// this call to be reflected. If resource_id matches no resource, the SELECT yields nothing and the
// activity stays without an origin.
void add_file_activity(sql::Connection& db, const NewActivity& row) {
  add_activity(db, row);
  write(db, "INSERT INTO activity_origins SELECT ?1,id,identity FROM resources WHERE id=?2", row.id,
        row.resource_id);
}

// Goes through the store's own bump instead of write, so it has to report a failure itself.
void bump_counters(sql::Connection& db, bool permission_changed) {
  auto done = bump(OnConnection(db), permission_changed);
  if (!done) ADD_FAILURE() << describe(done.error());
}

}  // namespace hollyfern::testing
