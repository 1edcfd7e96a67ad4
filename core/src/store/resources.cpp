#include "store/resources.h"

#include "paths.h"

namespace hollyfern {

namespace {

constexpr std::string_view kVisibleSelect =
    "SELECT EXISTS(SELECT 1 FROM resources r WHERE r.id=? AND ";
constexpr std::string_view kVisibleSelectEnd = ")";
constexpr std::string_view kResourceSelect =
    "SELECT r.id,r.kind,r.name,r.location,r.status,r.modified_at,r.size,r.favorite,";
constexpr std::string_view kResourceSelectEnd = " FROM resources r WHERE r.id=?";
constexpr const char* kRedactedName = "未授权的文件";

constexpr std::string_view kWebOrGranted =
    "(r.kind='web' OR EXISTS(SELECT 1 FROM file_grants fg WHERE fg.resource_id=r.id AND "
    "fg.active=1) OR EXISTS(\n"
    " SELECT 1 FROM file_roots fr JOIN scan_roots sr ON sr.id=fr.root_id\n"
    " WHERE fr.resource_id=r.id AND sr.active=1\n"
    " AND NOT EXISTS(SELECT 1 FROM root_locators rl WHERE rl.root_id=sr.id AND rl.valid=0)\n"
    " AND ";
constexpr std::string_view kNoExclusionOpen =
    " AND NOT EXISTS(\n"
    "  SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=sr.id AND\n  ";
constexpr std::string_view kNoExclusionClose = "\n )))";

AppError resource_not_authorized() {
  return {ErrorCode::not_authorized, "资源不存在或访问授权已失效",
          "The resource no longer exists or its access authorization is no longer valid."};
}
AppError reauthorize_location() {
  return {ErrorCode::not_authorized, "请重新授权管理位置", "Reauthorize the managed location."};
}

}  // namespace

const std::string& visibility_rule() {
  static const std::string rule = sql::concat(
      {kWebOrGranted, paths::sql_below("r.location", "sr.path"), kNoExclusionOpen,
       paths::sql_excluded("r.location", "sr.path", "ex.relative_path"), kNoExclusionClose});
  return rule;
}

Result<void> store::visible(const Locked& db, std::string_view resource_id) {
  HF_ASSIGN(auto statement,
            sql::one_row(db.connection(),
                         sql::concat({kVisibleSelect, visibility_rule(), kVisibleSelectEnd}),
                         resource_id));
  HF_ASSIGN(bool is_visible, statement.boolean(0));
  if (!is_visible) return resource_not_authorized();
  return {};
}

namespace {
// The record query with the visibility rule, built once: the reader's statement cache keeps
// a view of its text.
std::string_view record_query() {
  static const std::string text =
      sql::concat({kResourceSelect, visibility_rule(), kResourceSelectEnd});
  return text;
}
}  // namespace

Result<Resource> store::resource_db(const Locked& db, std::string_view resource_id, Hidden hidden) {
  return ResourceReader(db).read(resource_id, hidden);
}

ResourceReader::ResourceReader(const Locked& db)
    : statements_(
          db.connection(),
          {record_query(), "SELECT workspace_id FROM workspace_resources WHERE resource_id=?"}) {}

Result<Resource> ResourceReader::read(std::string_view resource_id, Hidden hidden) {
  HF_ASSIGN(sql::Statement * found, statements_.row(Slot::record, resource_id));
  sql::Statement& record = *found;
  Resource resource;
  HF_ASSIGN(resource.id, record.text(0));
  HF_ASSIGN(resource.kind, sql::named(record, 1, parse_resource_kind));
  HF_ASSIGN(bool is_visible, record.boolean(8));
  if (is_visible) {
    HF_ASSIGN(resource.name, record.text(2));
    HF_ASSIGN(resource.location, record.text(3));
    HF_ASSIGN(resource.status, sql::named(record, 4, parse_resource_status));
    HF_ASSIGN(resource.modified_at, record.real(5));
    HF_ASSIGN(resource.size, record.real(6));
    HF_ASSIGN(resource.favorite, record.boolean(7));
  } else if (hidden == Hidden::refuse) {
    return reauthorize_location();
  } else {
    resource.name = kRedactedName;
    resource.status = ResourceStatus::permission_denied;
  }
  record.reset();  // ends the read of this record before the next statement

  HF_ASSIGN(sql::Statement * members, statements_.bound(Slot::workspaces, resource.id));
  sql::Statement& workspaces = *members;
  while (true) {
    HF_ASSIGN(bool member, workspaces.step());
    if (!member) break;
    HF_ASSIGN(auto workspace_id, workspaces.text(0));
    resource.workspace_ids.push_back(std::move(workspace_id));
  }
  workspaces.reset();
  return resource;
}

}  // namespace hollyfern
