#include "activity_origin.h"

#include "store.h"

namespace hollyfern::activity_origin {
namespace {

constexpr const char* kLegacyOrigins =
    "INSERT INTO activity_origins SELECT a.id,NULL,r.identity FROM activities a JOIN resources r "
    "ON r.id=a.resource_id WHERE r.kind='file' AND NOT EXISTS(SELECT 1 FROM activity_origins o "
    "WHERE o.activity_id=a.id)";

constexpr const char* kLegacyRootScopes =
    "INSERT INTO activity_root_scopes(activity_id,root_id,root_identity,relative_path) SELECT "
    "a.activity_id,s.id,l.identity,substr(r.location,length(rtrim(s.path,'/'))+2) FROM "
    "activity_origins a JOIN activities e ON e.id=a.activity_id JOIN resources r ON "
    "r.id=e.resource_id JOIN file_roots f ON f.resource_id=r.id JOIN scan_roots s ON "
    "s.id=f.root_id LEFT JOIN root_locators l ON l.root_id=s.id WHERE a.observed_resource_id IS "
    "NULL AND s.active=1 AND (l.root_id IS NULL OR l.valid=1) AND "
    "instr(r.location,rtrim(s.path,'/')||'/')=1 AND NOT EXISTS(SELECT 1 FROM "
    "activity_root_scopes present WHERE present.activity_id=a.activity_id AND "
    "present.root_id=s.id) AND NOT EXISTS(SELECT 1 FROM scan_exclusions ex WHERE "
    "ex.root_id=s.id AND (r.location=rtrim(s.path,'/')||'/'||ex.relative_path OR "
    "instr(r.location,rtrim(s.path,'/')||'/'||ex.relative_path||'/')=1));";

}  // namespace

Result<void> bind_legacy(sql::Connection& connection) {
  HF_TRY(sql::run(connection, kLegacyOrigins));
  HF_TRY(connection.exec(kLegacyRootScopes));
  return {};
}

Result<void> capture(const Store&, sql::Connection& connection, std::string_view activity_id,
                     std::string_view resource_id) {
  HF_ASSIGN(auto resource, sql::prepare_bound(connection,
                                              "SELECT kind,identity,location FROM resources "
                                              "WHERE id=?",
                                              resource_id));
  HF_ASSIGN(bool row, resource.step());
  if (!row) return errors::database();
  HF_ASSIGN(std::string kind, resource.text(0));
  if (kind != "file") return {};
  HF_ASSIGN(auto identity, resource.opt_text(1));
  HF_TRY(sql::run(connection, "INSERT INTO activity_origins VALUES(?1,?2,?3)", activity_id,
                  resource_id, identity));
  // The managed-location scopes are recorded once the location module is in place.
  return {};
}

}  // namespace hollyfern::activity_origin
