#include "support/catalog_rows.h"

namespace hollyfern::testing {
namespace {

template <class... Values>
void write(sql::Connection& db, std::string_view statement, const Values&... values) {
  auto done = sql::run(db, statement, values...);
  if (!done) ADD_FAILURE() << describe(done.error()) << " in " << statement;
}

}  // namespace

CatalogFixture::CatalogFixture()
    : store(unwrap(Store::open(dir / "hollyfern.sqlite3"))), db(unwrap(store->connection())) {}

void exec(sql::Connection& db, std::string_view statement) {
  write(db, statement);
}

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

void hold(sql::Connection& db, std::string_view root_id, std::string_view resource_id) {
  write(db, "INSERT INTO file_roots(root_id,resource_id,generation) VALUES(?1,?2,1)", root_id,
        resource_id);
}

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

void add_grant(sql::Connection& db, std::string_view resource_id, bool active) {
  write(db, "INSERT INTO file_grants(resource_id,active) VALUES(?1,?2)", resource_id, active);
}

void bump_counters(sql::Connection& db, bool permission_changed) {
  auto done = bump(db, permission_changed);
  if (!done) ADD_FAILURE() << describe(done.error());
}

}  // namespace hollyfern::testing
