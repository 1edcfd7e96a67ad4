/*
 * Keeps workspaces, resources, managed folders, file grants and activities in an SQLite database,
 * and turns a resource id into a web address or file path that may be opened. Store::open brings
 * the schema up to date first; later calls open a connection of their own, so the state lock and
 * SQLite transactions, not a shared handle, keep them consistent. Helpers that take a connection
 * rely on the lock and snapshot of their caller. Resolution tries the stored location first, then
 * the file's own grant, then the managed folder that lists it. Folder authorization compares the
 * file system identity, because a path alone does not show that the same folder is still there.
 */
#include "store.h"

#include <uuid/uuid.h>

#include "activity_origin.h"
#include "catalog.h"
#include "file_locator.h"
#include "migrations.h"
#include "read_frame.h"
#include "root_locator.h"
#include "text.h"
#include "url.h"

namespace hollyfern {
namespace {

// NOMUTEX drops SQLite's own locking of the handle, so one connection must not be used by two
// threads at the same time.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// How long SQLite keeps retrying on a locked database before it reports busy.
constexpr int kBusyTimeoutMs = 1500;
// Counted by text::scalar_count, not in bytes. Both messages in name_invalid spell out this limit,
// so they change together with it.
constexpr std::size_t kMaxLabelLength = 200;

AppError name_invalid() {
  return {ErrorCode::invalid_input, "名称须为 1–200 个字符",
          "Use a name between 1 and 200 characters."};
}

// Works on the text alone: "/data/app.db" gives "/data", "/app.db" gives "/" and "app.db" gives an
// empty string, which Store::open reads as no folder to create.
std::string parent_folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string id() {
  uuid_t raw;
  uuid_generate_random(raw);
  // A UUID in text form has 32 hex digits and 4 hyphens; the 37th byte holds the terminating zero,
  // which the returned string leaves out.
  char out[37];
  uuid_unparse_lower(raw, out);
  return std::string(out, 36);
}

// Times before the epoch become 0, so stored times are not negative. Fractions of a millisecond
// are cut off: 1.2345 s after the epoch gives 1234. A double holds whole milliseconds exactly up
// to 2^53, far beyond present dates.
double millis_since_epoch(std::chrono::system_clock::time_point at) {
  auto since = at.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Wall clock time, so it can step back when the system clock is set; two events in a row need not
// have rising times.
double now() {
  return millis_since_epoch(std::chrono::system_clock::now());
}

// Trims before counting, so a name that trims to nothing is refused and the outer characters that
// trim removes do not use up the limit. The trimmed text is what comes back and should be stored,
// not the argument.
Result<std::string> label(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  std::size_t length = text::scalar_count(trimmed);
  if (length == 0 || length > kMaxLabelLength) return name_invalid();
  return std::string(trimmed);
}

// These strings are written to activities.kind, and kOpenedCondition compares with 'opened' in
// SQL. Changing one would cut existing rows off from the code that looks for them. The empty
// string is reached only by a value outside the enumerators listed here.
std::string_view activity_kind_name(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::workspace_created:
      return "workspace_created";
    case ActivityKind::workspace_renamed:
      return "workspace_renamed";
    case ActivityKind::workspace_deleted:
      return "workspace_deleted";
    case ActivityKind::linked:
      return "linked";
    case ActivityKind::unlinked:
      return "unlinked";
    case ActivityKind::transferred:
      return "transferred";
    case ActivityKind::web_saved:
      return "web_saved";
    case ActivityKind::opened:
      return "opened";
    case ActivityKind::relinked:
      return "relinked";
    case ActivityKind::file_discovered:
      return "file_discovered";
    case ActivityKind::file_modified:
      return "file_modified";
  }
  return "";
}

// Raises the revision on each call and the permission version only when asked. From revision 7 and
// permission version 3, a call with true gives 8 and 4, a call with false gives 8 and 3. Run it in
// the same transaction as the change it announces, or a reader could see one without the other.
Result<void> bump(sql::Connection& connection, bool permission_changed) {
  HF_TRY(sql::run(connection,
                  "UPDATE settings SET value=value+1 WHERE key='revision' OR (?1 AND "
                  "key='permission_version')",
                  permission_changed));
  return {};
}

Result<std::uint32_t> version(sql::Connection& connection, std::string_view key) {
  HF_ASSIGN(auto statement,
            sql::prepare_bound(connection, "SELECT value FROM settings WHERE key=?", key));
  HF_ASSIGN(bool row, statement.step());
  // A missing counter is a database error, not zero: a made-up 0 would look like a real version to
  // whoever compares it.
  if (!row) return errors::database();
  HF_ASSIGN(std::uint32_t value, statement.u32(0));
  return value;
}

// The bookmark service is built on the same file system object that the store uses, so both look
// at files through one implementation.
StoreEnvironment StoreEnvironment::system() {
  auto fs = system_file_system();
  return {fs, system_bookmarks(fs)};
}

// The session id is drawn anew for each Store object. Overviews and resource pages carry it, so a
// caller can tell that their counters come from another opening of the store.
Store::Store(std::string database_path, StoreEnvironment environment)
    : database_path_(std::move(database_path)),
      session_(id()),
      environment_(std::move(environment)) {}

// The steps depend on their order: the folder must exist before SQLite can create the file in it,
// and the tables must be migrated before scan states are updated or locations verified. A failure
// in any step returns the error and no store.
Result<std::shared_ptr<Store>> Store::open(const std::string& database_path,
                                           StoreEnvironment environment) {
  std::string folder = parent_folder(database_path);
  if (!folder.empty()) HF_TRY(environment.file_system->create_directories(folder));

  // The environment is moved into the store here, so code below this line has to reach the file
  // system through the store.
  std::shared_ptr<Store> store(new Store(database_path, std::move(environment)));
  {
    HF_ASSIGN(auto connection, store->connection());
    HF_TRY(migrate(connection));
    // A scan that was running when the process last ended is reported as a partial failure.
    // This mark bumps no counter.
    HF_TRY(connection.exec(
        "UPDATE scan_roots SET scan_state='partial_failure' WHERE scan_state='running'"));
  }
  HF_TRY(store->verify_root_locations());
  return store;
}

// Opens a new, fully configured connection on each call; the caller owns it. Callers in this code
// take the state lock first and connect afterwards, an order to keep in new code.
Result<sql::Connection> Store::connection() const {
  HF_ASSIGN(auto connection, sql::Connection::open(database_path_, kOpenFlags));
  if (int rc = sqlite3_busy_timeout(connection.raw(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return errors::database(DbError{rc});
  }
  // Foreign keys and the synchronous level belong to the connection, so they are set on each new
  // one, while WAL mode stays recorded in the database file. SQLite ignores a change of
  // foreign_keys inside a transaction, so this has to come before any begin. FULL under WAL syncs
  // the log at each commit.
  HF_TRY(
      connection.exec("PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"));
  return connection;
}

std::string Store::data_directory() const {
  return parent_folder(database_path_);
}

// Records one activity and returns its id. It begins no transaction, so the activity row and its
// captured origin form one unit only if the caller has begun one. It does not raise the revision
// either; that is left to bump.
Result<std::string> Store::event(sql::Connection& connection, ActivityKind kind,
                                 std::string_view name,
                                 std::optional<std::string_view> resource_id) const {
  std::string shown(name);
  // An empty name with a resource means "use the resource's current name". The name is copied into
  // the activity, so a later rename leaves the record as it was. Without a resource, an empty name
  // is stored as it is.
  if (shown.empty() && resource_id) {
    HF_ASSIGN(
        auto statement,
        sql::prepare_bound(connection, "SELECT name FROM resources WHERE id=?", *resource_id));
    HF_ASSIGN(bool row, statement.step());
    if (!row) return errors::database();
    HF_ASSIGN(shown, statement.text(0));
  }
  std::string activity_id = id();
  HF_TRY(sql::run(connection,
                  "INSERT INTO activities(id,kind,name,resource_id,at) VALUES(?1,?2,?3,?4,?5)",
                  activity_id, activity_kind_name(kind), shown, resource_id, now()));
  // Comes after the insert because the origin is tied to the activity row by its id.
  // kOpenedCondition later looks up that origin to decide whether an opening still counts for a
  // file.
  if (resource_id) HF_TRY(activity_origin::capture(*this, connection, activity_id, *resource_id));
  return activity_id;
}

// ---- resource visibility and resource records ----

namespace {

// The shared visibility rule is pasted between these two pieces. It has to name the resource by
// the alias r and bring no placeholders of its own, since one value, the id, is bound to the
// finished statement.
constexpr std::string_view kVisibleSelect =
    "SELECT EXISTS(SELECT 1 FROM resources r WHERE r.id=? AND ";
constexpr std::string_view kVisibleSelectEnd = ")";
// Here the rule stands in the column list, not in the condition: it becomes column 8 after the
// eight named columns 0 to 7. A hidden resource therefore still gives a row, which lets the reader
// choose between refusing and redacting.
constexpr std::string_view kResourceSelect =
    "SELECT r.id,r.kind,r.name,r.location,r.status,r.modified_at,r.size,r.favorite,";
constexpr std::string_view kResourceSelectEnd = " FROM resources r WHERE r.id=?";
constexpr const char* kRedactedName = "未授权的文件";
constexpr const char* kRedactedStatus = "permission_denied";

AppError resource_not_authorized() {
  return {ErrorCode::not_authorized, "资源不存在或访问授权已失效",
          "The resource no longer exists or its access authorization is no longer valid."};
}
AppError reauthorize_location() {
  return {ErrorCode::not_authorized, "请重新授权管理位置", "Reauthorize the managed location."};
}

}  // namespace

// An unknown id and a hidden resource get the same error, so the answer does not reveal whether
// the resource exists.
Result<void> Store::visible(sql::Connection& connection, std::string_view resource_id) {
  HF_ASSIGN(auto statement,
            sql::prepare_bound(connection,
                               sql::concat({kVisibleSelect, kVisibilityRule, kVisibleSelectEnd}),
                               resource_id));
  HF_ASSIGN(bool row, statement.step());
  // SELECT EXISTS yields one row whatever it finds, so no row here means the database failed, not
  // that the resource is hidden.
  if (!row) return errors::database();
  HF_ASSIGN(bool is_visible, statement.boolean(0));
  if (!is_visible) return resource_not_authorized();
  return {};
}

// The reader lives for this one call, and its prepared statements go with it. Code that reads many
// records can hold a ResourceReader itself and have them reused.
Result<Resource> Store::resource_db(sql::Connection& connection, std::string_view resource_id,
                                    Hidden hidden) {
  return ResourceReader(connection).read(resource_id, hidden);
}

// Reads one record and the ids of its workspaces. The statements are prepared on the first call
// and reused, so the connection must outlive the reader. An id with no record is a database error,
// whatever the value of hidden.
Result<Resource> ResourceReader::read(std::string_view resource_id, Hidden hidden) {
  if (!record_) {
    // Both statements are prepared into locals before either is stored. If the second fails,
    // record_ stays empty and the next call prepares both again, instead of finding a reader with
    // half its statements.
    HF_ASSIGN(
        auto record,
        connection_->prepare(sql::concat({kResourceSelect, kVisibilityRule, kResourceSelectEnd})));
    HF_ASSIGN(
        auto workspaces,
        connection_->prepare("SELECT workspace_id FROM workspace_resources WHERE resource_id=?"));
    record_ = std::move(record);
    workspaces_ = std::move(workspaces);
  }
  sql::Statement& record = *record_;
  // An earlier call may have left early, by an error or by a refusal, with the statement still on
  // its row. SQLite rejects new bindings on such a statement until it is reset.
  record.reset();
  HF_TRY(sql::bind_all(record, resource_id));
  HF_ASSIGN(bool row, record.step());
  if (!row) return errors::database();
  Resource resource;
  HF_ASSIGN(resource.id, record.text(0));
  HF_ASSIGN(resource.kind, record.text(1));
  HF_ASSIGN(bool is_visible, record.boolean(8));
  if (is_visible) {
    HF_ASSIGN(resource.name, record.text(2));
    HF_ASSIGN(resource.location, record.text(3));
    HF_ASSIGN(resource.status, record.text(4));
    HF_ASSIGN(resource.modified_at, record.real(5));
    HF_ASSIGN(resource.size, record.real(6));
    HF_ASSIGN(resource.favorite, record.boolean(7));
  } else if (hidden == Hidden::refuse) {
    return reauthorize_location();
  } else {
    resource.name = kRedactedName;
    resource.status = kRedactedStatus;
  }
  record.reset();  // ends the read of this record before the next statement

  sql::Statement& workspaces = *workspaces_;
  workspaces.reset();
  HF_TRY(sql::bind_all(workspaces, resource.id));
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

// The left join keeps workspaces without resources, and counting wr.resource_id skips the NULL
// such a row carries, so an empty workspace shows 0; count(*) would show 1. Ties in sort_order put
// the newest first, and the id settles the rest.
constexpr std::string_view kWorkspacesQuery =
    "SELECT w.id,w.name,count(wr.resource_id) FROM workspaces w LEFT JOIN workspace_resources wr "
    "ON wr.workspace_id=w.id GROUP BY w.id ORDER BY w.sort_order,w.created_at DESC,w.id";
constexpr std::string_view kRecentSelect = "SELECT ";
constexpr std::string_view kRecentWhere = " WHERE ";
// The id breaks ties between activities of the same millisecond, so the order and the cut at 100
// do not vary between calls.
constexpr std::string_view kRecentOrder = " ORDER BY a.at DESC,a.id LIMIT 100";

constexpr std::string_view kResourceIdsSelect = "SELECT r.id FROM resources r WHERE ";
// A condition that is true for each row. It fills the place of the visibility rule so that the AND
// that follows still has a left side.
constexpr std::string_view kNoVisibilityFilter = "1";
// A NULL workspace, the kind 'all' and a mode other than 'favorites' or 'recent' each switch their
// filter off. The text ends inside an open EXISTS; the opened condition must come next, and
// kResourceOrder starts with the two brackets that close it.
constexpr std::string_view kResourceFilters =
    " AND (?1 IS NULL OR EXISTS(SELECT 1 FROM workspace_resources wr WHERE wr.workspace_id=?1 AND "
    "wr.resource_id=r.id)) AND (?2='all' OR r.kind=?2) AND (?3<>'favorites' OR r.favorite=1) AND "
    "(?3<>'recent' OR EXISTS(SELECT 1 FROM activities a WHERE ";
// An opening counts for a file only while the record still has the identity that was opened.
constexpr std::string_view kOpenedCondition =
    "a.resource_id=r.id AND a.kind='opened' AND (r.kind='web' OR EXISTS(SELECT 1 FROM "
    "activity_origins o WHERE o.activity_id=a.id AND o.identity=r.identity))";
// In 'recent' mode resources sort by their latest counted opening, otherwise by modification time,
// newest first. The same opened condition goes into filter and sort, so an opening that no longer
// counts cannot lift a file up the list.
constexpr std::string_view kResourceOrder =
    ")) ORDER BY CASE WHEN ?3='recent' THEN (SELECT MAX(a.at) FROM activities a WHERE ";
// Fetches one id more than kResourcePageSize, so the two must change together. The offset counts
// resources, not pages: the second page starts at 100. Ordering by id last keeps equal times in a
// fixed order, without which paging could repeat or skip entries.
constexpr std::string_view kResourceLimit =
    ") ELSE r.modified_at END DESC,r.id LIMIT 101 OFFSET ?4";
// The placeholders are numbered, so ?1 and ?3 count once each although they appear several times.
// The bind in resource_page_ids must give workspace, kind, mode and offset in that order.
constexpr int kResourceParameters = 4;
constexpr std::size_t kResourcePageSize = 100;

Result<std::vector<Workspace>> workspaces_db(sql::Connection& connection) {
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, kWorkspacesQuery, 0));
  std::vector<Workspace> workspaces;
  for (;;) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    Workspace workspace;
    HF_ASSIGN(workspace.id, statement.text(0));
    HF_ASSIGN(workspace.name, statement.text(1));
    HF_ASSIGN(workspace.count, statement.u32(2));
    workspaces.push_back(std::move(workspace));
  }
  return workspaces;
}

Result<std::vector<Activity>> recent_activities_db(sql::Connection& connection) {
  // The select list comes from kActivityColumns, whose order timeline::row_activity relies on when
  // it reads the row.
  std::string text = sql::concat({kRecentSelect, kActivityColumns, kActivityFrom, kRecentWhere,
                                  activity_origin::activity_visible(), kRecentOrder});
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, text, 0));
  std::vector<Activity> activities;
  for (;;) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    HF_ASSIGN(auto activity, timeline::row_activity(statement));
    activities.push_back(std::move(activity));
  }
  return activities;
}

// The ids of one resource page and of the first resource after it, if any.
Result<std::vector<std::string>> resource_page_ids(sql::Connection& connection,
                                                   const ResourceQuery& query) {
  // Inside a workspace hidden members are listed too, for Store::resources to redact. Filtering
  // them here would make them vanish from the page without a trace.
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

// Everything is read through one frame, so the counts, lists and counters agree with each other.
// An error in any part fails the whole overview; no partial one is returned.
Result<Overview> Store::overview() const {
  HF_ASSIGN(auto frame, ReadFrame::begin(*this, errors::state_lock_poisoned()));
  sql::Connection& db = frame.connection();
  Overview overview;
  HF_ASSIGN(overview.roots, roots_db(db));
  HF_ASSIGN(overview.workspaces, workspaces_db(db));
  HF_ASSIGN(overview.activities, recent_activities_db(db));
  overview.session = session_;
  // The frame read both counters in this snapshot before anything else.
  overview.permission_version = frame.permission_version();
  overview.revision = frame.revision();
  overview.sqlite_version = sqlite3_libversion();
  HF_ASSIGN(overview.file_grants, file_grants_db(db));
  return overview;
}

// Ids and records come from the same frame, so a resource cannot be deleted or change visibility
// between the two reads. The counters returned with the page belong to that snapshot as well.
Result<ResourcePage> Store::resources(ResourceQuery query) const {
  HF_ASSIGN(auto frame, ReadFrame::begin(*this, errors::state_lock_poisoned()));
  HF_ASSIGN(auto ids, resource_page_ids(frame.connection(), query));
  ResourcePage page;
  // Must be read before the list is cut: 101 ids mean a further page and shrink to 100, while
  // exactly 100 ids mean this is the last one.
  page.has_more = ids.size() > kResourcePageSize;
  if (page.has_more) ids.resize(kResourcePageSize);
  // Outside a workspace the statement kept visible resources only; inside one, a member the
  // rule no longer covers keeps its place as a placeholder.
  Hidden hidden = query.workspace_id ? Hidden::redact : Hidden::refuse;
  for (const auto& id : ids) {
    HF_ASSIGN(auto resource, resource_db(frame.connection(), id, hidden));
    page.items.push_back(std::move(resource));
  }
  page.session = session_;
  page.permission_version = frame.permission_version();
  page.revision = frame.revision();
  return page;
}

// ---- managed locations and grants ----

namespace {

AppError not_a_folder() {
  return {ErrorCode::invalid_input, "请选择目录", "Select a folder."};
}
AppError folder_name_encoding() {
  return {ErrorCode::invalid_input, "目录名称编码暂不支持",
          "The folder name encoding is not supported."};
}
AppError folder_changed() {
  return {ErrorCode::identity_unconfirmed, "目录已变化，请重新选择",
          "The folder has changed. Select it again."};
}
AppError path_of_another_location() {
  return {ErrorCode::conflict, "此路径已属于另一管理位置，请先核对授权",
          "This path belongs to another managed location. Review its authorization first."};
}

// What the user picked, as the file system showed it before any lock was taken.
struct PickedFolder {
  std::string path;  // canonical
  std::string identity;
  std::vector<std::uint8_t> bookmark;
};

// Follows links and insists on a directory, so a path that now leads to a file is reported as a
// changed folder. A failed metadata call passes on its own error.
Result<std::string> folder_identity(const FileSystem& fs, const std::string& path) {
  HF_ASSIGN(auto meta, fs.metadata(path, Follow::links));
  if (meta.type != FileType::directory) return folder_changed();
  return identity(path, meta);
}

// The folder must still be the one picked: a folder replaced, moved or turned into a
// symbolic link since the pick is refused.
Result<void> check_folder_again(const FileSystem& fs, const PickedFolder& picked) {
  HF_ASSIGN(auto identity_now, folder_identity(fs, picked.path));
  if (identity_now != picked.identity) return folder_changed();
  // Identity alone is not enough: metadata follows links, so a link left at the old path and
  // leading to the moved folder can still show the picked identity. The canonical path then
  // differs from the picked one and gives it away.
  HF_ASSIGN(auto canonical, fs.canonical(picked.path));
  if (canonical != picked.path) return folder_changed();
  return {};
}

// A missing row and a NULL column both come back as nullopt, so callers cannot tell them apart.
Result<std::optional<std::string>> optional_text_row(sql::Statement& statement, int column) {
  HF_ASSIGN(bool row, statement.step());
  if (!row) return std::optional<std::string>();
  HF_ASSIGN(auto value, statement.opt_text(column));
  return value;
}

// These words must match the ones in the CASE of kRootsQuery; any other text is taken for a
// database error.
Result<LocationStatus> location_status(std::string_view text) {
  if (text == "legacy") return LocationStatus::legacy;
  if (text == "available") return LocationStatus::available;
  if (text == "unavailable") return LocationStatus::unavailable;
  return errors::database();
}

// A root without a locator row is 'legacy', one whose locator has valid=1 is 'available', and any
// other is 'unavailable'. This reports the stored flag; root_current also looks at the folder on
// disk.
constexpr const char* kRootsQuery =
    "SELECT s.id,s.path,s.active,s.paused,s.scan_state,s.scanned,s.failures,CASE WHEN "
    "l.root_id IS NULL THEN 'legacy' WHEN l.valid=1 THEN 'available' ELSE 'unavailable' END "
    "FROM scan_roots s LEFT JOIN root_locators l ON l.root_id=s.id ORDER BY s.path";

// Steps 1 to 3 of the authorization test: everything but the look at the folder itself. A
// location covers only what its scan visits (the walk filter): a file the scan never sees would
// keep an old generation and be swept as missing while it is still there.
bool covers_path(const Root& root, std::string_view path,
                 const std::optional<std::string>& data_directory) {
  if (!root.active || !root_locator::lies_within(root.path, path)) return false;
  for (const auto& exclusion : root.exclusions) {
    if (root_locator::excluded(root.path, exclusion, path)) return false;
  }
  return catalog::WalkFilter(root, data_directory).reaches(path);
}

}  // namespace

// Authorizes a folder and returns its root id, reusing an existing id when the folder or its path
// is already known. The slow look at the disk and the bookmark come before the exclusive lock, so
// other work is not held up; the price is that the pick has to be checked again under the lock.
Result<std::string> Store::grant_root(const std::string& path) const {
  const FileSystem& fs = file_system();
  // Outside the lock: the pick as the file system shows it, and its bookmark.
  HF_ASSIGN(auto canonical, fs.canonical(path));
  HF_ASSIGN(auto meta, fs.metadata(canonical, Follow::links));
  if (meta.type != FileType::directory) return not_a_folder();
  HF_ASSIGN(auto picked_identity, identity(canonical, meta));
  // The path is stored as database text, so a name that is not valid UTF-8 is refused before a
  // bookmark is made for it.
  if (!text::is_valid_utf8(canonical)) return folder_name_encoding();
  HF_ASSIGN(auto bookmark, bookmarks().create(canonical));
  PickedFolder picked{std::move(canonical), std::move(picked_identity), std::move(bookmark)};

  auto guard = state_lock().exclusive();
  if (!guard) return errors::state_lock_poisoned();
  HF_ASSIGN(auto connection, this->connection());
  HF_ASSIGN(auto transaction,
            sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
  // Time has passed since the pick, and waiting for the lock may have added more. Without this
  // check, an identity and bookmark could be stored for a folder that no longer stands at that
  // path.
  HF_TRY(check_folder_again(fs, picked));

  // Looks for a location that already holds this very folder, whatever its path. A hit with
  // another path means that the folder was moved or renamed since it was recorded.
  HF_ASSIGN(auto by_identity,
            sql::prepare_bound(connection,
                               "SELECT s.id,s.path FROM scan_roots s JOIN root_locators l ON "
                               "l.root_id=s.id WHERE l.identity=?",
                               picked.identity));
  std::optional<std::string> folder_id, folder_path;
  HF_ASSIGN(bool folder_found, by_identity.step());
  if (folder_found) {
    HF_ASSIGN(folder_id, by_identity.text(0));
    HF_ASSIGN(folder_path, by_identity.text(1));
  }
  HF_ASSIGN(auto by_path,
            sql::prepare_bound(connection, "SELECT id FROM scan_roots WHERE path=?", picked.path));
  HF_ASSIGN(auto path_id, optional_text_row(by_path, 0));

  // The folder belongs to one location and its present path to another. Taking either id would
  // leave two locations claiming one place, so the user has to sort it out.
  if (folder_id && path_id && *folder_id != *path_id) return path_of_another_location();
  // Folder first, then path, then a new id. If root A was recorded at /x/old and the folder is now
  // /x/new, with no root there, A is kept and gets the new path. If another folder now stands at
  // the path of root B, B is kept and gets the new identity.
  std::string root_id = folder_id ? *folder_id : path_id ? *path_id : id();

  // Read before the upsert below overwrites it. For a new root, or one that has no locator yet, it
  // is nullopt and so counts as a different folder.
  HF_ASSIGN(auto previous,
            sql::prepare_bound(connection, "SELECT identity FROM root_locators WHERE root_id=?",
                               root_id));
  HF_ASSIGN(auto previous_identity, optional_text_row(previous, 0));
  if (previous_identity == picked.identity) {
    // The same folder comes back, possibly under a new name: keep the name it had.
    if (folder_path && *folder_path != picked.path) {
      HF_TRY(sql::run(connection, "INSERT OR IGNORE INTO root_aliases VALUES(?1,?2)", root_id,
                      *folder_path));
    }
  } else {
    // Another folder stands at this location now: former paths of the old one mean nothing.
    HF_TRY(sql::run(connection, "DELETE FROM root_aliases WHERE root_id=?", root_id));
  }
  // A new root takes the table defaults for the columns not named. An existing one keeps its id,
  // and with it the rows that refer to it, but becomes active and unpaused, returns to idle and
  // moves to the next generation.
  HF_TRY(sql::run(connection,
                  "INSERT INTO scan_roots(id,path,active) VALUES(?1,?2,1) ON CONFLICT(id) DO "
                  "UPDATE SET path=excluded.path,active=1,paused=0,generation=generation+1,"
                  "scan_state='idle'",
                  root_id, picked.path));
  // Marks the location valid again and replaces identity and bookmark together, since both have to
  // describe the same folder.
  HF_TRY(sql::run(connection,
                  "INSERT INTO root_locators VALUES(?1,?2,?3,1) ON CONFLICT(root_id) DO UPDATE "
                  "SET identity=excluded.identity,bookmark=excluded.bookmark,valid=1",
                  root_id, picked.identity, picked.bookmark));
  // A grant changes which files may be reached, so the permission version rises along with the
  // revision, within the same transaction.
  HF_TRY(bump(connection, true));
  HF_TRY(transaction.commit());
  return root_id;
}

Result<std::vector<Root>> Store::roots() const {
  auto guard = state_lock().shared();
  if (!guard) return errors::state_lock_poisoned();
  HF_ASSIGN(auto connection, this->connection());
  return roots_db(connection);
}

// Works in two passes: the root rows are read to the end and their statement closed, then the
// exclusions of each root are fetched. The caller supplies the lock and, where both passes must
// show one snapshot, the transaction.
Result<std::vector<Root>> Store::roots_db(sql::Connection& connection) const {
  std::vector<Root> roots;
  {
    HF_ASSIGN(auto statement, connection.prepare(kRootsQuery));
    for (;;) {
      HF_ASSIGN(bool row, statement.step());
      if (!row) break;
      Root root;
      HF_ASSIGN(root.id, statement.text(0));
      HF_ASSIGN(root.path, statement.text(1));
      HF_ASSIGN(root.active, statement.boolean(2));
      HF_ASSIGN(root.paused, statement.boolean(3));
      HF_ASSIGN(root.scan_state, statement.text(4));
      HF_ASSIGN(root.scanned, statement.u32(5));
      HF_ASSIGN(root.failures, statement.u32(6));
      HF_ASSIGN(auto status, statement.text(7));
      HF_ASSIGN(root.location_status, location_status(status));
      roots.push_back(std::move(root));
    }
  }
  for (auto& root : roots) {
    HF_ASSIGN(auto statement,
              sql::prepare_bound(connection,
                                 "SELECT relative_path FROM scan_exclusions WHERE root_id=? "
                                 "ORDER BY relative_path",
                                 root.id));
    HF_ASSIGN(root.exclusions, statement.texts());
  }
  return roots;
}

Result<std::vector<Resource>> Store::file_grants() const {
  auto guard = state_lock().shared();
  if (!guard) return errors::state_lock_poisoned();
  HF_ASSIGN(auto connection, this->connection());
  // The list of ids and the records are read by separate statements; the transaction keeps them on
  // one snapshot. Nothing is written, so it ends with a rollback.
  HF_ASSIGN(auto transaction,
            sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
  HF_ASSIGN(auto grants, file_grants_db(connection));
  transaction.rollback();
  return grants;
}

// Reads with Hidden::refuse, so a single active grant whose resource fails the visibility rule
// makes the whole list fail and asks for a new authorization.
Result<std::vector<Resource>> Store::file_grants_db(sql::Connection& connection) const {
  std::vector<std::string> ids;
  {
    HF_ASSIGN(auto statement,
              connection.prepare(
                  "SELECT resource_id FROM file_grants WHERE active=1 ORDER BY resource_id"));
    HF_ASSIGN(ids, statement.texts());
  }
  std::vector<Resource> grants;
  for (const auto& id : ids) {
    HF_ASSIGN(auto resource, resource_db(connection, id, Hidden::refuse));
    grants.push_back(std::move(resource));
  }
  return grants;
}

// Tells whether the root may be relied on right now. An unknown or inactive root gives false, and
// so does a locator marked invalid, without a look at the disk. Otherwise the folder at the stored
// path must still have the stored identity.
Result<bool> Store::root_current(sql::Connection& connection, std::string_view root_id) const {
  HF_ASSIGN(auto statement,
            sql::prepare_bound(connection,
                               "SELECT s.path,l.identity,l.valid FROM scan_roots s LEFT JOIN "
                               "root_locators l ON l.root_id=s.id WHERE s.id=? AND s.active=1",
                               root_id));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return false;
  HF_ASSIGN(auto identity, statement.opt_text(1));
  if (!identity) return true;  // made before locators existed
  HF_ASSIGN(bool valid, statement.boolean(2));
  if (!valid) return false;
  HF_ASSIGN(auto path, statement.text(0));
  return root_locator::matches_directory(file_system(), path, *identity);
}

// Canonical, like the root paths that grant_root stores, so that the walk filter compares like
// with like. A failure gives nullopt instead of an error.
std::optional<std::string> Store::scan_data_directory() const {
  auto canonical = file_system().canonical(data_directory());
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

// The test on the path comes first because root_current costs a query and possibly a look at the
// disk. The path should be canonical, as the paths of granted roots are.
Result<bool> Store::allowed_by_root(sql::Connection& connection, const Root& root,
                                    std::string_view path) const {
  if (!covers_path(root, path, scan_data_directory())) return false;
  return root_current(connection, root.id);
}

Result<bool> Store::path_allowed(sql::Connection& connection, std::string_view path) const {
  HF_ASSIGN(auto roots, roots_db(connection));
  const auto data_directory = scan_data_directory();
  for (const auto& root : roots) {
    // One root that fails does not settle the question: locations may overlap, and another one
    // that covers the path can still be current. With no roots at all the answer is false.
    if (!covers_path(root, path, data_directory)) continue;
    HF_ASSIGN(bool current, root_current(connection, root.id));
    if (current) return true;
  }
  return false;
}

// ---- resource resolution ----

namespace {

AppError url_invalid() {
  return {ErrorCode::invalid_input, "网址无效", "The URL is invalid."};
}
AppError url_scheme_invalid() {
  return {ErrorCode::invalid_input, "网址协议无效", "The URL scheme is invalid."};
}
AppError moved_out_of_scope() {
  return {ErrorCode::not_authorized, "原件已移出授权范围",
          "The original has moved outside the authorized scope."};
}
AppError identity_changed() {
  return {ErrorCode::identity_unconfirmed, "原件身份已变化，请重新指向确认",
          "The original file identity has changed. Relink it to confirm."};
}
AppError identity_not_confirmed() {
  return {ErrorCode::identity_unconfirmed, "原件身份无法确认，请重新指向",
          "The original file identity could not be confirmed. Relink it."};
}

constexpr const char* kStoredRecord = "SELECT kind,location,identity FROM resources WHERE id=?";
constexpr const char* kActiveGrant =
    "SELECT EXISTS(SELECT 1 FROM file_grants WHERE resource_id=? AND active=1)";
// The inner join with root_locators leaves out legacy roots, which have no bookmark to follow. The
// valid flag is not tested, because a location that has become invalid is one the search may find
// again.
constexpr const char* kListedByLocation =
    "SELECT EXISTS(SELECT 1 FROM file_roots f JOIN scan_roots s ON s.id=f.root_id JOIN "
    "root_locators l ON l.root_id=s.id WHERE f.resource_id=? AND s.active=1)";

// Meant for SELECT EXISTS queries with one placeholder, which yield a row even when the answer is
// no.
Result<bool> exists_row(sql::Connection& connection, const char* query, std::string_view value) {
  HF_ASSIGN(auto statement, sql::prepare_bound(connection, query, value));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return errors::database();
  HF_ASSIGN(bool answer, statement.boolean(0));
  return answer;
}

// The scheme is checked on each resolution, so a stored address with a scheme such as file or
// javascript is not handed out for opening. The address itself is returned as stored; parsing
// serves the check alone.
Result<ResolvedResource> web_target(std::string location) {
  auto parsed = url::parse(location);
  if (!parsed) return url_invalid();
  if (parsed->scheme != "http" && parsed->scheme != "https") return url_scheme_invalid();
  return ResolvedResource{std::move(location), true};
}

// The failures of the stored location after which a search for the file may help.
bool worth_a_search(const AppError& error) {
  switch (error.code) {
    case ErrorCode::not_authorized:
    case ErrorCode::resource_unavailable:
    case ErrorCode::identity_unconfirmed:
      return true;
    default:
      return false;
  }
}

// The import failures after which the managed location may still find the file.
bool leaves_the_location_to_try(const AppError& error) {
  switch (error.code) {
    case ErrorCode::identity_unconfirmed:
    case ErrorCode::bookmark_resolve_failed:
    case ErrorCode::bookmark_create_failed:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Checks the stored record against the disk without searching or changing anything. The steps run
// from permission to place to identity: the resource must be visible, its canonical path covered
// by a current location or an active grant, and the file there must be the one recorded.
Result<ResolvedResource> Store::resolve_resource_db(sql::Connection& connection,
                                                    std::string_view resource_id) const {
  HF_TRY(visible(connection, resource_id));
  std::string kind, location;
  std::optional<std::string> stored_identity;
  {
    HF_ASSIGN(auto statement, sql::prepare_bound(connection, kStoredRecord, resource_id));
    HF_ASSIGN(bool row, statement.step());
    if (!row) return errors::database();
    HF_ASSIGN(kind, statement.text(0));
    HF_ASSIGN(location, statement.text(1));
    HF_ASSIGN(stored_identity, statement.opt_text(2));
  }
  if (kind == "web") return web_target(std::move(location));

  const FileSystem& fs = file_system();
  // Links are resolved before the scope is tested. Otherwise a link inside a managed folder could
  // lead to a file outside it and still pass.
  auto canonical = fs.canonical(location);
  if (!canonical) return errors::io();
  HF_ASSIGN(bool in_location, path_allowed(connection, *canonical));
  if (!in_location) {
    // The single-file grant is a fallback, asked for only when no managed location covers the
    // path.
    HF_ASSIGN(bool granted, exists_row(connection, kActiveGrant, resource_id));
    if (!granted) return moved_out_of_scope();
  }
  HF_ASSIGN(auto meta, fs.metadata(*canonical, Follow::links));
  HF_ASSIGN(auto found_identity, identity(*canonical, meta));
  // A record without identity was never confirmed: nothing can match it.
  if (!stored_identity || *stored_identity != found_identity) return identity_changed();
  return ResolvedResource{text::lossy_utf8(*canonical), false};
}

// Holds the shared lock and one read snapshot through the whole check. Callers must have released
// their own hold on the lock, since this takes it again.
Result<ResolvedResource> Store::resolve_resource_current(std::string_view resource_id) const {
  auto guard = state_lock().shared();
  if (!guard) return errors::state_lock_poisoned();
  HF_ASSIGN(auto connection, this->connection());
  HF_ASSIGN(auto transaction,
            sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
  return resolve_resource_db(connection, resource_id);
}

namespace {

// What a search came to: the answer of the whole resolution, or a failure to remember while
// the next way is tried.
struct Search {
  std::optional<Result<ResolvedResource>> answer;
  std::optional<AppError> failure;
};

Search answered(Result<ResolvedResource> answer) {
  return Search{std::move(answer), std::nullopt};
}
Search failed(AppError failure) {
  return Search{std::nullopt, std::move(failure)};
}

// Through the single-file grant: its bookmark leads to where the file is now, and the file
// is imported there under a guard that refuses the write if anything changed meanwhile.
Result<Search> search_through_grant(const Store& store, std::string_view resource_id) {
  std::optional<FileRecovery> guard;
  {
    auto held = store.state_lock().shared();
    if (!held) return errors::state_lock_poisoned();
    HF_ASSIGN(auto connection, store.connection());
    HF_ASSIGN(auto transaction,
              sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
    HF_ASSIGN(guard, FileRecovery::read(connection, resource_id));
  }
  // There is nothing to recover through a grant, so the managed location gets its turn without a
  // failure to remember.
  if (!guard) return Search{};
  // Outside every lock: the bookmark service and the file system.
  auto resolved = store.bookmarks().resolve(guard->bookmark);
  if (!resolved) return failed(std::move(resolved).error());
  const FileSystem& fs = store.file_system();
  auto canonical = fs.canonical(resolved->path);
  if (!canonical) return errors::io();
  auto meta = fs.metadata(*canonical, Follow::links);
  if (!meta) return errors::io();
  HF_ASSIGN(auto found_identity, identity(*canonical, *meta));
  // The bookmark may lead to a folder or to another file; a regular file with the recorded
  // identity is required before anything is imported.
  if (meta->type != FileType::regular || found_identity != guard->file_identity) {
    return failed(identity_not_confirmed());
  }
  // A stale bookmark still resolved, but a fresh one is made for the current path and handed to
  // the import through the guard.
  if (resolved->stale) {
    auto fresh = store.bookmarks().create(*canonical);
    if (!fresh) return failed(std::move(fresh).error());
    guard->fresh_bookmark = std::move(*fresh);
  }
  auto imported =
      store.import_one_checked(*canonical, std::nullopt, false, guard->file_identity, &*guard);
  // A finished import is not itself the answer. The usual resolution runs again, so a recovered
  // file passes the same checks of visibility, scope and identity as any other.
  if (imported) return answered(store.resolve_resource_current(resource_id));
  if (!leaves_the_location_to_try(imported.error())) return std::move(imported).error();
  return failed(std::move(imported).error());
}

// Through the managed location that lists the file: the location is followed if it moved,
// then the recorded location is mapped onto its current path. A failure of the refresh is
// the one to remember: the location itself is out of reach.
Result<Search> search_through_location(const Store& store, std::string_view resource_id) {
  {
    // This block ends before the refresh, so the shared lock and the connection are not held while
    // locations are followed.
    HF_ASSIGN(auto held, shared_state(store, root_locator::location_changed()));
    HF_ASSIGN(auto connection, store.connection());
    HF_ASSIGN(bool listed, exists_row(connection, kListedByLocation, resource_id));
    if (!listed) return Search{};
  }
  std::optional<AppError> refresh_failure;
  if (auto refreshed = store.refresh_root_locations(); !refreshed) {
    // A failure that concerns a location is kept, and the search goes on, since the file may still
    // be found. Any other error stops it here.
    if (!root_locator::is_root_error(refreshed.error())) return std::move(refreshed).error();
    refresh_failure = std::move(refreshed).error();
  }
  HF_ASSIGN(bool recovered, store.recover_root_file_current(resource_id, std::nullopt));
  if (recovered) return answered(store.resolve_resource_current(resource_id));

  // The file was not recovered, yet the refresh may have brought the location up to date so that
  // the stored record holds again. This trial finds out, and the real answer is resolved once the
  // lock taken here is released.
  bool valid_again = false;
  {
    HF_ASSIGN(auto held, shared_state(store, root_locator::location_changed()));
    HF_ASSIGN(auto connection, store.connection());
    HF_ASSIGN(auto transaction,
              sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
    // Its failure says nothing new: the answer stays the failure that led here.
    valid_again = store.resolve_resource_db(connection, resource_id).ok();
  }
  if (valid_again) return answered(store.resolve_resource_current(resource_id));
  return Search{std::nullopt, std::move(refresh_failure)};
}

}  // namespace

// Tries the ways from cheapest to most costly and stops at the first answer. If a file was
// replaced, for instance, the first check gives identity_unconfirmed, which is worth a search; the
// grant's bookmark is followed next, and the managed location after that. Call it without holding
// the state lock, because the steps take it themselves.
Result<ResolvedResource> Store::resolve_resource(std::string_view resource_id) const {
  auto first = resolve_resource_current(resource_id);
  if (first || !worth_a_search(first.error())) return first;

  HF_ASSIGN(auto by_grant, search_through_grant(*this, resource_id));
  if (by_grant.answer) return std::move(*by_grant.answer);
  HF_ASSIGN(auto by_location, search_through_location(*this, resource_id));
  if (by_location.answer) return std::move(*by_location.answer);
  // The most telling failure: the unreachable location, else what the grant's bookmark led
  // to, else the stored location's own failure.
  if (by_location.failure) return std::move(*by_location.failure);
  if (by_grant.failure) return std::move(*by_grant.failure);
  return first;
}

}  // namespace hollyfern
