// The overview and the resource pages, each read in one read frame.
#include "store/pages.h"

#include "activity_origin.h"
#include "frames.h"
#include "store/activities.h"
#include "store/list_plans.h"
#include "store/locations.h"

namespace hollyfern {

namespace {

// The LEFT JOIN keeps a workspace without members, and counting wr.resource_id skips the NULL it
// yields: an empty workspace reads 0, where count(*) would read 1. Equal sort_order puts the newer
// workspace first, and the id settles what is still tied.
constexpr std::string_view kWorkspacesQuery =
    "SELECT w.id,w.name,count(wr.resource_id) FROM workspaces w LEFT JOIN workspace_resources wr "
    "ON wr.workspace_id=w.id GROUP BY w.id ORDER BY w.sort_order,w.created_at DESC,w.id";
constexpr std::string_view kRecentSelect = "SELECT ";
constexpr std::string_view kRecentWhere = " WHERE ";
constexpr std::size_t kLatestActivities = 100;
// The id breaks ties between equal times, so which rows fall inside the limit does not vary
// between reads.
constexpr std::string_view kRecentOrder = " ORDER BY a.at DESC,a.id LIMIT ";
constexpr std::string_view kRecentRows = sql::decimal<kLatestActivities>();

// The counts apply no visibility rule, so hidden members are included, just as a workspace's page
// keeps their places.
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

// The visibility condition filters before the LIMIT cuts: with 30 hidden activities among the
// newest 130, the list still holds 100 visible ones.
Result<std::vector<Activity>> recent_activities_db(sql::Connection& connection) {
  std::string text = sql::concat({kRecentSelect, kActivityColumns, kActivityFrom, kRecentWhere,
                                  activity_origin::activity_visible(), kRecentOrder, kRecentRows});
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, text, 0));
  HF_ASSIGN(auto activities, sql::collect(statement, records::row_activity));
  return activities;
}

}  // namespace

Result<Overview> records::overview(const StoreContext& store) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  sql::Connection& db = frame.connection();
  Overview overview;
  HF_ASSIGN(overview.roots, records::roots_db(frame));
  HF_ASSIGN(overview.workspaces, workspaces_db(db));
  HF_ASSIGN(overview.activities, recent_activities_db(db));
  // Taken from the store, not from the frame's snapshot.
  overview.session = store.session();
  // The frame read both counters in this snapshot before anything else.
  overview.permission_version = frame.permission_version();
  overview.revision = frame.revision();
  overview.sqlite_version = sqlite3_libversion();
  // A failed read here, such as a grant whose record is gone, fails the whole overview; no partial
  // one is returned.
  HF_ASSIGN(overview.file_grants, records::file_grants_db(frame));
  return overview;
}

Result<ResourcePage> records::resources(const StoreContext& store, ResourceQuery query) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  // The plan reads through this frame, so the items belong to the same snapshot as the counters
  // set below.
  HF_ASSIGN(auto listed, list_plans::page(frame, query));
  ResourcePage page;
  page.items = std::move(listed.items);
  page.has_more = listed.has_more;
  page.session = store.session();
  page.permission_version = frame.permission_version();
  page.revision = frame.revision();
  return page;
}

}  // namespace hollyfern
