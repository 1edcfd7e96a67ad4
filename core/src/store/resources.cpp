#include "store/resources.h"

#include "activity_origin.h"
#include "read_frame.h"
#include "store/locations.h"

namespace hollyfern {

namespace {

constexpr std::string_view kVisibleSelect =
    "SELECT EXISTS(SELECT 1 FROM resources r WHERE r.id=? AND ";
constexpr std::string_view kVisibleSelectEnd = ")";
constexpr std::string_view kResourceSelect =
    "SELECT r.id,r.kind,r.name,r.location,r.status,r.modified_at,r.size,r.favorite,";
constexpr std::string_view kResourceSelectEnd = " FROM resources r WHERE r.id=?";
constexpr const char* kRedactedName = "未授权的文件";

AppError resource_not_authorized() {
  return {ErrorCode::not_authorized, "资源不存在或访问授权已失效",
          "The resource no longer exists or its access authorization is no longer valid."};
}
AppError reauthorize_location() {
  return {ErrorCode::not_authorized, "请重新授权管理位置", "Reauthorize the managed location."};
}

}  // namespace

Result<void> store::visible(sql::Connection& connection, std::string_view resource_id) {
  HF_ASSIGN(
      auto statement,
      sql::one_row(connection, sql::concat({kVisibleSelect, kVisibilityRule, kVisibleSelectEnd}),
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
      sql::concat({kResourceSelect, kVisibilityRule, kResourceSelectEnd});
  return text;
}
}  // namespace

Result<Resource> store::resource_db(sql::Connection& connection, std::string_view resource_id,
                                    Hidden hidden) {
  return ResourceReader(connection).read(resource_id, hidden);
}

ResourceReader::ResourceReader(sql::Connection& connection)
    : statements_(
          connection,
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

// ---- overview and resource pages ----

namespace {

constexpr std::string_view kWorkspacesQuery =
    "SELECT w.id,w.name,count(wr.resource_id) FROM workspaces w LEFT JOIN workspace_resources wr "
    "ON wr.workspace_id=w.id GROUP BY w.id ORDER BY w.sort_order,w.created_at DESC,w.id";
constexpr std::string_view kRecentSelect = "SELECT ";
constexpr std::string_view kRecentWhere = " WHERE ";
constexpr std::string_view kRecentOrder = " ORDER BY a.at DESC,a.id LIMIT 100";

constexpr std::string_view kResourceIdsSelect = "SELECT r.id FROM resources r WHERE ";
constexpr std::string_view kNoVisibilityFilter = "1";
constexpr std::string_view kResourceFilters =
    " AND (?1 IS NULL OR EXISTS(SELECT 1 FROM workspace_resources wr WHERE wr.workspace_id=?1 AND "
    "wr.resource_id=r.id)) AND (?2='all' OR r.kind=?2) AND (?3<>'favorites' OR r.favorite=1) AND "
    "(?3<>'recent' OR EXISTS(SELECT 1 FROM activities a WHERE ";
// An opening counts for a file only while the record still has the identity that was opened.
constexpr std::string_view kOpenedCondition =
    "a.resource_id=r.id AND a.kind='opened' AND (r.kind='web' OR EXISTS(SELECT 1 FROM "
    "activity_origins o WHERE o.activity_id=a.id AND o.identity=r.identity))";
constexpr std::string_view kResourceOrder =
    ")) ORDER BY CASE WHEN ?3='recent' THEN (SELECT MAX(a.at) FROM activities a WHERE ";
constexpr std::string_view kResourceLimit =
    ") ELSE r.modified_at END DESC,r.id LIMIT 101 OFFSET ?4";
constexpr int kResourceParameters = 4;
constexpr std::size_t kResourcePageSize = 100;

Result<std::vector<Workspace>> workspaces_db(sql::Connection& connection) {
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, kWorkspacesQuery, 0));
  HF_ASSIGN(auto workspaces,
            sql::collect(statement, [](const sql::Statement& row) -> sql::DbResult<Workspace> {
              Workspace workspace;
              HF_ASSIGN(workspace.id, row.text(0));
              HF_ASSIGN(workspace.name, row.text(1));
              HF_ASSIGN(workspace.count, row.u32(2));
              return workspace;
            }));
  return workspaces;
}

Result<std::vector<Activity>> recent_activities_db(sql::Connection& connection) {
  std::string text = sql::concat({kRecentSelect, kActivityColumns, kActivityFrom, kRecentWhere,
                                  activity_origin::activity_visible(), kRecentOrder});
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, text, 0));
  HF_ASSIGN(auto activities, sql::collect(statement, timeline::row_activity));
  return activities;
}

// The ids of one resource page and of the first resource after it, if any.
Result<std::vector<std::string>> resource_page_ids(sql::Connection& connection,
                                                   const ResourceQuery& query) {
  std::string_view visibility = query.workspace_id ? kNoVisibilityFilter : kVisibilityRule;
  std::string text =
      sql::concat({kResourceIdsSelect, visibility, kResourceFilters, kOpenedCondition,
                   kResourceOrder, kOpenedCondition, kResourceLimit});
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, text, kResourceParameters));
  HF_TRY(sql::bind_all(statement, query.workspace_id, query.kind, query.mode, query.offset));
  HF_ASSIGN(auto ids, statement.texts());
  return ids;
}

}  // namespace

Result<Overview> store::overview(const StoreContext& store) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  sql::Connection& db = frame.connection();
  Overview overview;
  HF_ASSIGN(overview.roots, store::roots_db(db));
  HF_ASSIGN(overview.workspaces, workspaces_db(db));
  HF_ASSIGN(overview.activities, recent_activities_db(db));
  overview.session = store.session();
  // The frame read both counters in this snapshot before anything else.
  overview.permission_version = frame.permission_version();
  overview.revision = frame.revision();
  overview.sqlite_version = sqlite3_libversion();
  HF_ASSIGN(overview.file_grants, store::file_grants_db(db));
  return overview;
}

Result<ResourcePage> store::resources(const StoreContext& store, ResourceQuery query) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  HF_ASSIGN(auto ids, resource_page_ids(frame.connection(), query));
  ResourcePage page;
  page.has_more = ids.size() > kResourcePageSize;
  if (page.has_more) ids.resize(kResourcePageSize);
  // Outside a workspace the statement kept visible resources only; inside one, a member the
  // rule no longer covers keeps its place as a placeholder.
  Hidden hidden = query.workspace_id ? Hidden::redact : Hidden::refuse;
  for (const auto& id : ids) {
    HF_ASSIGN(auto resource, resource_db(frame.connection(), id, hidden));
    page.items.push_back(std::move(resource));
  }
  page.session = store.session();
  page.permission_version = frame.permission_version();
  page.revision = frame.revision();
  return page;
}

}  // namespace hollyfern
