#include "store.h"

#include <uuid/uuid.h>

#include "activity_origin.h"
#include "migrations.h"
#include "text.h"

namespace hollyfern {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 1500;
constexpr std::size_t kMaxLabelLength = 200;

AppError name_invalid() {
  return {ErrorCode::invalid_input, "名称须为 1–200 个字符",
          "Use a name between 1 and 200 characters."};
}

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
  char out[37];
  uuid_unparse_lower(raw, out);
  return std::string(out, 36);
}

double millis_since_epoch(std::chrono::system_clock::time_point at) {
  auto since = at.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

double now() { return millis_since_epoch(std::chrono::system_clock::now()); }

Result<std::string> label(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  std::size_t length = text::scalar_count(trimmed);
  if (length == 0 || length > kMaxLabelLength) return name_invalid();
  return std::string(trimmed);
}

std::string_view activity_kind_name(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::workspace_created: return "workspace_created";
    case ActivityKind::workspace_renamed: return "workspace_renamed";
    case ActivityKind::workspace_deleted: return "workspace_deleted";
    case ActivityKind::linked: return "linked";
    case ActivityKind::unlinked: return "unlinked";
    case ActivityKind::transferred: return "transferred";
    case ActivityKind::web_saved: return "web_saved";
    case ActivityKind::opened: return "opened";
    case ActivityKind::relinked: return "relinked";
    case ActivityKind::file_discovered: return "file_discovered";
    case ActivityKind::file_modified: return "file_modified";
  }
  return "";
}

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
  if (!row) return errors::database();
  HF_ASSIGN(std::uint32_t value, statement.u32(0));
  return value;
}

StoreEnvironment StoreEnvironment::system() {
  auto fs = system_file_system();
  return {fs, system_bookmarks(fs)};
}

Store::Store(std::string database_path, StoreEnvironment environment)
    : database_path_(std::move(database_path)),
      session_(id()),
      environment_(std::move(environment)) {}

Result<std::shared_ptr<Store>> Store::open(const std::string& database_path,
                                           StoreEnvironment environment) {
  std::string folder = parent_folder(database_path);
  if (!folder.empty()) HF_TRY(environment.file_system->create_directories(folder));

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

Result<sql::Connection> Store::connection() const {
  HF_ASSIGN(auto connection, sql::Connection::open(database_path_, kOpenFlags));
  if (int rc = sqlite3_busy_timeout(connection.raw(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return errors::database(DbError{rc});
  }
  HF_TRY(connection.exec(
      "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"));
  return connection;
}

std::string Store::data_directory() const { return parent_folder(database_path_); }

Result<std::string> Store::event(sql::Connection& connection, ActivityKind kind,
                                 std::string_view name,
                                 std::optional<std::string_view> resource_id) const {
  std::string shown(name);
  if (shown.empty() && resource_id) {
    HF_ASSIGN(auto statement, sql::prepare_bound(connection,
                                                 "SELECT name FROM resources WHERE id=?",
                                                 *resource_id));
    HF_ASSIGN(bool row, statement.step());
    if (!row) return errors::database();
    HF_ASSIGN(shown, statement.text(0));
  }
  std::string activity_id = id();
  HF_TRY(sql::run(connection,
                  "INSERT INTO activities(id,kind,name,resource_id,at) VALUES(?1,?2,?3,?4,?5)",
                  activity_id, activity_kind_name(kind), shown, resource_id, now()));
  if (resource_id) HF_TRY(activity_origin::capture(*this, connection, activity_id, *resource_id));
  return activity_id;
}

// ---- resource visibility and resource records ----

namespace {

constexpr std::string_view kVisibleSelect =
    "SELECT EXISTS(SELECT 1 FROM resources r WHERE r.id=? AND ";
constexpr std::string_view kVisibleSelectEnd = ")";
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

Result<void> Store::visible(sql::Connection& connection, std::string_view resource_id) {
  HF_ASSIGN(auto statement,
            sql::prepare_bound(connection,
                               sql::concat({kVisibleSelect, kVisibilityRule, kVisibleSelectEnd}),
                               resource_id));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return errors::database();
  HF_ASSIGN(bool is_visible, statement.boolean(0));
  if (!is_visible) return resource_not_authorized();
  return {};
}

Result<Resource> Store::resource_db(sql::Connection& connection, std::string_view resource_id,
                                    Hidden hidden) {
  return ResourceReader(connection).read(resource_id, hidden);
}

Result<Resource> ResourceReader::read(std::string_view resource_id, Hidden hidden) {
  if (!record_) {
    HF_ASSIGN(auto record, connection_->prepare(sql::concat(
                               {kResourceSelect, kVisibilityRule, kResourceSelectEnd})));
    HF_ASSIGN(auto workspaces,
              connection_->prepare(
                  "SELECT workspace_id FROM workspace_resources WHERE resource_id=?"));
    record_ = std::move(record);
    workspaces_ = std::move(workspaces);
  }
  sql::Statement& record = *record_;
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

}  // namespace hollyfern

