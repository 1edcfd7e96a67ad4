// Resource records and pages: the one visibility rule, the reader of resource records (kept
// or redacted when the rule no longer covers them), the overview and the resource pages.
// Readers work on the caller's connection; `overview` and `resources` take a read frame.
#pragma once

#include <optional>
#include <string_view>

#include "model.h"
#include "sqlite.h"
#include "store/context.h"

namespace hollyfern {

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

// What `store::resource_db` does with a resource the rule no longer covers.
enum class Hidden {
  refuse,  // fail with not_authorized
  redact,  // return the record with only id, kind and workspace ids kept
};

// Reads resource records one after another on one connection, as `store::resource_db` does,
// preparing its two statements once for all the records of one operation (a page or a
// search result) instead of once per record. Lives no longer than the operation.
class ResourceReader {
 public:
  explicit ResourceReader(sql::Connection& connection);
  Result<Resource> read(std::string_view resource_id, Hidden hidden);

 private:
  enum Slot { record, workspaces, slot_count };
  sql::StatementCache<slot_count> statements_;
};

}  // namespace hollyfern

namespace hollyfern::store {

// Succeeds when the resource exists and the visibility rule covers it; else not_authorized.
// Works on the caller's connection or transaction, inside the caller's lock.
Result<void> visible(sql::Connection& connection, std::string_view resource_id);
// Reads one resource with its workspace ids. A missing record is a database_error; one the
// rule no longer covers is refused or redacted as `hidden` says.
Result<Resource> resource_db(sql::Connection& connection, std::string_view resource_id,
                             Hidden hidden);

// The counters, session, SQLite version, managed locations, single-file grants, workspaces
// with their member counts and the latest 100 visible activities, from one snapshot.
Result<Overview> overview(const StoreContext& store);
// One page of at most 100 resources by kind and mode. Outside a workspace only visible
// resources are listed; in a workspace every member keeps its place, hidden ones redacted.
Result<ResourcePage> resources(const StoreContext& store, ResourceQuery query);

}  // namespace hollyfern::store
