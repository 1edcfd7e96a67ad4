// Resource visibility and resource records: the one visibility rule and the reader of resource
// records (kept or redacted when the rule no longer covers them). Readers work inside the
// caller's frame; nothing here takes a lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "frames.h"
#include "hollyfern/model.h"
#include "sqlite.h"

namespace hollyfern {

// The resource visibility rule: a condition over a `resources` row aliased `r`. A resource is
// visible when it is a web link, has an active single-file grant, or an active managed
// location (paused or not) records it, has no locator marked invalid, holds its location by
// whole components and excludes neither it nor a folder above it. Every read of resources
// puts this one text into its statement; no query restates the rule.
const std::string& visibility_rule();

// Calls `hidden` with the id of each resource of the catalog that the visibility rule does not
// cover, in the order of the resources table, for readers that judge a whole snapshot at once
// (the searches' positions). The rule is decided in code, where a statement would test it row
// by row: once per managed location (whether it counts: active, no locator marked invalid;
// its folder and exclusions), then for each file by its location, its single-file grant and
// the locations that record it, all read in three passes. Texts are compared byte for byte
// as the rule's SQL compares them (paths' `*_as_sql`). A resource with anything other than a
// text where the rule compares texts is never reported: how SQL compares it is left to SQL.
// Reads on the caller's connection inside its transaction, so one snapshot is judged.
Result<void> each_hidden_resource(sql::Connection& connection,
                                  const std::function<Result<void>(std::string_view id)>& hidden);

// What `records::resource_db` does with a resource the rule no longer covers.
enum class Hidden {
  refuse,  // fail with not_authorized
  redact,  // return the record with only id, kind and workspace ids kept
  // None can come: the caller read the row with the rule's own test in this transaction, so
  // the record is taken as visible whatever the rule's column says.
  filtered,
};

// The record's eight columns over a `resources` row aliased `r`, in the order of `Resource`.
// A statement that reads records puts the rule (or a test that stands for it) ninth.
inline constexpr std::string_view kResourceColumns =
    "r.id,r.kind,r.name,r.location,r.status,r.modified_at,r.size,r.favorite";

// Reads resource records one after another on one connection, as `records::resource_db` does,
// preparing its two statements once for all the records of one operation (a page or a
// search result) instead of once per record. Lives no longer than the operation.
class ResourceReader {
 public:
  explicit ResourceReader(const Locked& db);
  Result<Resource> read(std::string_view resource_id, Hidden hidden);
  // The record on the row a statement of the caller's stands on: kResourceColumns, then
  // whether the rule covers it. Its workspace ids are read with `add_workspaces`.
  static Result<Resource> from_row(const sql::Statement& row, Hidden hidden);
  Result<void> add_workspaces(Resource& resource);

 private:
  enum Slot { record, workspaces, slot_count };
  sql::StatementCache<slot_count> statements_;
};

}  // namespace hollyfern

namespace hollyfern::records {

// Succeeds when the resource exists and the visibility rule covers it; else not_authorized.
Result<void> visible(const Locked& db, std::string_view resource_id);
// Reads one resource with its workspace ids. A missing record is a database_error; one the
// rule no longer covers is refused or redacted as `hidden` says.
Result<Resource> resource_db(const Locked& db, std::string_view resource_id, Hidden hidden);

}  // namespace hollyfern::records
