// The overview and the resource pages, each read in one read frame.
#include "store/pages.h"

#include "activity_origin.h"
#include "frames.h"
#include "store/activities.h"
#include "store/locations.h"
#include "store/resources.h"

namespace hollyfern {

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
  HF_ASSIGN(auto activities, sql::collect(statement, records::row_activity));
  return activities;
}

// The ids of one resource page and of the first resource after it, if any.
Result<std::vector<std::string>> resource_page_ids(sql::Connection& connection,
                                                   const ResourceQuery& query) {
  std::string_view visibility = query.workspace_id ? kNoVisibilityFilter : visibility_rule();
  std::string text =
      sql::concat({kResourceIdsSelect, visibility, kResourceFilters, kOpenedCondition,
                   kResourceOrder, kOpenedCondition, kResourceLimit});
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, text, kResourceParameters));
  HF_TRY(sql::bind_all(statement, query.workspace_id, query.kind, query.mode, query.offset));
  HF_ASSIGN(auto ids, statement.texts());
  return ids;
}

}  // namespace

Result<Overview> records::overview(const StoreContext& store) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  sql::Connection& db = frame.connection();
  Overview overview;
  HF_ASSIGN(overview.roots, records::roots_db(frame));
  HF_ASSIGN(overview.workspaces, workspaces_db(db));
  HF_ASSIGN(overview.activities, recent_activities_db(db));
  overview.session = store.session();
  // The frame read both counters in this snapshot before anything else.
  overview.permission_version = frame.permission_version();
  overview.revision = frame.revision();
  overview.sqlite_version = sqlite3_libversion();
  HF_ASSIGN(overview.file_grants, records::file_grants_db(frame));
  return overview;
}

Result<ResourcePage> records::resources(const StoreContext& store, ResourceQuery query) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  HF_ASSIGN(auto ids, resource_page_ids(frame.connection(), query));
  ResourcePage page;
  page.has_more = ids.size() > kResourcePageSize;
  if (page.has_more) ids.resize(kResourcePageSize);
  // Outside a workspace the statement kept visible resources only; inside one, a member the
  // rule no longer covers keeps its place as a placeholder.
  Hidden hidden = query.workspace_id ? Hidden::redact : Hidden::refuse;
  for (const auto& id : ids) {
    HF_ASSIGN(auto resource, resource_db(frame, id, hidden));
    page.items.push_back(std::move(resource));
  }
  page.session = store.session();
  page.permission_version = frame.permission_version();
  page.revision = frame.revision();
  return page;
}

}  // namespace hollyfern
