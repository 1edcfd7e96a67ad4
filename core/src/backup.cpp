#include "backup.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "frames.h"
#include "migrations.h"
#include "search.h"
#include "store/context.h"
#include "store/ids.h"

namespace hollyfern {

namespace backup {

AppError destination_exists() {
  return {ErrorCode::conflict, "备份目标已存在，请选择新文件名",
          "The backup destination already exists. Choose a new filename."};
}
AppError busy() {
  return {ErrorCode::database_busy, "本地数据正忙，请稍后重试",
          "Local data is busy. Please try again."};
}
AppError unsupported_version() {
  return {ErrorCode::unsupported_data_version, "备份版本不受支持",
          "This backup version is not supported."};
}
AppError integrity_failed() {
  return {ErrorCode::database_error, "备份完整性校验失败",
          "The backup failed its integrity check."};
}
AppError origins_missing() {
  return {ErrorCode::database_error, "备份缺少必要的历史授权记录",
          "The backup is missing required activity authorization records."};
}

}  // namespace backup

namespace {

constexpr int kNewFileFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 1500;
constexpr int kPagesPerStep = 100;
constexpr std::chrono::milliseconds kStepPause{5};

struct BackupCloser {
  void operator()(sqlite3_backup* copy) const { sqlite3_backup_finish(copy); }
};
using BackupHandle = std::unique_ptr<sqlite3_backup, BackupCloser>;

bool busy_code(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Result<void> set_busy_timeout(sql::Connection& connection) {
  if (int rc = sqlite3_busy_timeout(connection.raw(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return errors::database(DbError{rc});
  }
  return {};
}

// The online copy takes over the source's journal flag, so a copy of the live catalog would
// open in WAL mode: -wal and -shm files beside it, and no opening at all from a read-only
// folder. A copy that stands on its own goes back to the rollback journal.
Result<void> leave_wal(sql::Connection& connection) {
  HF_ASSIGN(auto statement, connection.prepare("PRAGMA journal_mode=DELETE"));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return errors::database();
  HF_ASSIGN(auto mode, statement.text(0));
  if (mode != "delete") return errors::database();
  return {};
}

constexpr std::string_view kStagingPrefix = "restore-staging-";
constexpr std::string_view kStagingName = ".sqlite3";
constexpr std::array<std::string_view, 4> kJournalSuffixes = {"", "-journal", "-wal", "-shm"};

// A staged copy or one of its journal files, by name.
bool staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  for (std::string_view suffix : kJournalSuffixes) {
    const std::string ending = sql::concat({kStagingName, suffix});
    if (name.ends_with(ending)) return true;
  }
  return false;
}

// Whether the file, opened anew, is in the rollback journal mode. The switch back from WAL can
// report success when a failing disk kept the header from being rewritten (the failed write is
// one SQLite does not wait for), and a file still flagged WAL opens only where -wal and -shm
// files can be created beside it.
Result<void> check_rollback_journal(const std::string& path) {
  HF_ASSIGN(auto copy, sql::Connection::open(path, SQLITE_OPEN_READONLY));
  HF_ASSIGN(auto statement, copy.prepare("PRAGMA journal_mode"));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return errors::database();
  HF_ASSIGN(auto mode, statement.text(0));
  if (mode != "delete") return errors::database();
  return {};
}

// A database file the backup or restore creates: removed with its journal files when the
// object goes, unless kept. Declared before the file's connection, so that it goes after the
// connection closed. A backup or safety copy that did not reach its end must not stay behind,
// where it would pass for a complete one.
class NewFile {
 public:
  NewFile(const FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (kept_) return;
    for (std::string_view suffix : kJournalSuffixes) {
      // Nothing is left to report to: the operation has its answer already.
      (void)fs_.remove_file(sql::concat({path_, suffix}));
    }
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  const FileSystem& fs_;
  std::string path_;
  bool kept_ = false;
};

constexpr const char* kIntegrityCheck = "PRAGMA integrity_check";
constexpr const char* kForeignKeyCheck = "PRAGMA foreign_key_check";
constexpr std::string_view kSchemaStart =
    "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type IN('trigger','view') OR "
    "(type<>'table' AND lower(name) IN(";
constexpr std::string_view kSchemaEnd = ")))";

constexpr std::array<std::string_view, 6> kCheckedTables = {
    "resources", "workspaces", "workspace_resources", "operations", "settings", "scan_roots"};
constexpr std::string_view kProbeStart = "SELECT * FROM ";
constexpr std::string_view kProbeEnd = " LIMIT 0";
constexpr std::array<const char*, 6> kColumnProbes = {
    "SELECT resource_id,identity,bookmark FROM file_locators LIMIT 0",
    "SELECT root_id,identity,bookmark,valid FROM root_locators LIMIT 0",
    "SELECT root_id,path FROM root_aliases LIMIT 0",
    "SELECT activity_id,observed_resource_id,identity FROM activity_origins LIMIT 0",
    "SELECT activity_id,root_id,root_identity,relative_path,retired_location_valid FROM "
    "activity_root_scopes LIMIT 0",
    "SELECT event_id,source_resource_id,merged_resource_id,previous_identity,selected_identity "
    "FROM resource_relinks LIMIT 0",
};
constexpr const char* kOrphanActivity =
    "SELECT EXISTS(SELECT 1 FROM activities a JOIN resources r ON r.id=a.resource_id WHERE "
    "r.kind='file' AND NOT EXISTS(SELECT 1 FROM activity_origins o WHERE o.activity_id=a.id))";
constexpr const char* kNeutralize =
    "UPDATE root_locators SET valid=0;"
    "UPDATE scan_roots SET active=0,paused=0,generation=generation+1,scan_state='idle';"
    "UPDATE file_grants SET active=0;"
    "DELETE FROM operations;";
constexpr const char* kSetPermissionVersion =
    "UPDATE settings SET value=?1 WHERE key='permission_version'";
constexpr const char* kSetRevision = "UPDATE settings SET value=?1 WHERE key='revision'";

// A file beside the database: the same folder, the given name.
std::string beside(const std::string& database_path, std::string_view name) {
  return sql::concat(
      {std::string_view(database_path).substr(0, database_path.rfind('/') + 1), name});
}

std::string schema_check_text() {
  std::string text(kSchemaStart);
  for (std::size_t i = 0; i < backup::kCatalogTables.size(); ++i) {
    if (i > 0) text += ',';
    text += '\'';
    text += backup::kCatalogTables[i];
    text += '\'';
  }
  text += kSchemaEnd;
  return text;
}

Result<bool> single_flag(sql::Connection& connection, std::string_view query) {
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, query, 0));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return errors::database();
  HF_ASSIGN(bool flag, statement.boolean(0));
  return flag;
}

// Every table and column the restore and the catalog rely on, in the upgraded copy.
Result<void> check_tables(sql::Connection& staging) {
  for (std::string_view table : kCheckedTables) {
    HF_TRY(staging.prepare(sql::concat({kProbeStart, table, kProbeEnd})));
  }
  for (const char* probe : kColumnProbes)
    HF_TRY(staging.prepare(probe));
  HF_ASSIGN(bool orphan, single_flag(staging, kOrphanActivity));
  if (orphan) return backup::origins_missing();
  return {};
}

}  // namespace

Result<void> copy_snapshot(sql::Connection& source, sql::Connection& destination) {
  HF_TRY(set_busy_timeout(destination));
  BackupHandle copy(sqlite3_backup_init(destination.raw(), "main", source.raw(), "main"));
  if (!copy) return errors::database(DbError{sqlite3_extended_errcode(destination.raw())});
  for (;;) {
    int rc = sqlite3_backup_step(copy.get(), kPagesPerStep);
    if (rc == SQLITE_OK) {
      std::this_thread::sleep_for(kStepPause);
      continue;
    }
    if (rc == SQLITE_DONE) break;
    if (busy_code(rc)) return backup::busy();
    return errors::database(DbError{rc});
  }
  int rc = sqlite3_backup_finish(copy.release());
  if (rc != SQLITE_OK) return errors::database(DbError{rc});
  return {};
}

namespace backup {

Result<void> distrust_schema(sql::Connection& connection) {
  for (auto [option, value] :
       {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0}}) {
    int applied = -1;
    int rc = sqlite3_db_config(connection.raw(), option, value, &applied);
    if (rc != SQLITE_OK) return errors::database(DbError{rc});
    if (applied != value) return errors::database();
  }
  return {};
}

Result<void> check_schema(sql::Connection& connection) {
  static const std::string text = schema_check_text();
  HF_ASSIGN(bool refused, single_flag(connection, text));
  if (refused) return integrity_failed();
  return {};
}

Result<sql::Connection> open_backup(const std::string& path) {
  HF_ASSIGN(auto connection, sql::Connection::open(path, SQLITE_OPEN_READONLY));
  HF_TRY(distrust_schema(connection));
  HF_TRY(set_busy_timeout(connection));
  return connection;
}

Result<void> check_backup(sql::Connection& backup) {
  HF_ASSIGN(std::uint32_t version, user_version(backup));
  if (version < 1 || version > kSchemaVersion) return unsupported_version();
  std::string integrity;
  {
    HF_ASSIGN(auto statement, backup.prepare(kIntegrityCheck));
    HF_ASSIGN(bool row, statement.step());
    if (!row) return errors::database();
    HF_ASSIGN(integrity, statement.text(0));
  }
  HF_ASSIGN(auto foreign_keys, backup.prepare(kForeignKeyCheck));
  HF_ASSIGN(bool violation, foreign_keys.step());
  if (integrity != "ok" || violation) return integrity_failed();
  return {};
}

Result<sql::Connection> open_staging(const std::string& path) {
  HF_ASSIGN(auto staging, sql::Connection::open(path, kNewFileFlags));
  HF_TRY(distrust_schema(staging));
  return staging;
}

Result<void> check_staged(sql::Connection& staging) {
  HF_TRY(leave_wal(staging));
  HF_TRY(check_schema(staging));
  HF_TRY(migrate(staging));
  return check_tables(staging);
}

// live catalog's, and the search index is made from the restored records.
Result<void> neutralize(sql::Connection& staging, std::uint32_t permission_version,
                        std::uint32_t revision) {
  HF_ASSIGN(auto transaction, sql::Transaction::begin(staging, sql::Transaction::Mode::deferred));
  HF_TRY(staging.exec(kNeutralize));
  HF_TRY(sql::run(staging, kSetPermissionVersion, std::int64_t{permission_version} + 1));
  HF_TRY(sql::run(staging, kSetRevision, std::int64_t{revision} + 1));
  HF_TRY(search::rebuild(staging));
  HF_TRY(transaction.commit());
  return {};
}

Result<void> copy_to_new_file(const FileSystem& fs, sql::Connection& source,
                              const std::string& path) {
  NewFile file(fs, path);
  {
    HF_ASSIGN(auto destination, sql::Connection::open(path, kNewFileFlags));
    HF_TRY(copy_snapshot(source, destination));
    HF_TRY(leave_wal(destination));
  }
  HF_TRY(check_rollback_journal(path));
  file.keep();
  return {};
}

}  // namespace backup

namespace backup {

Result<void> backup_to(const StoreContext& store, const std::string& destination) {
  // Not followed: a link at the chosen name, even one that leads nowhere, is an entry there.
  if (store.file_system().metadata(destination, Follow::no_links)) return destination_exists();
  HF_ASSIGN(auto lock, store.lock_state(Side::exclusive, errors::state_lock_poisoned()));
  HF_ASSIGN(auto live, store.connection());
  HF_ASSIGN(auto transaction, sql::Transaction::begin(live, sql::Transaction::Mode::deferred));
  // The read fixes the snapshot the copy is taken from.
  HF_TRY(version(live, "revision"));
  return copy_to_new_file(store.file_system(), live, destination);
}

Result<void> restore_from(const StoreContext& store, const std::string& backup_path) {
  HF_ASSIGN(auto lock, store.lock_state(Side::exclusive, errors::state_lock_poisoned()));

  // Staged in a file beside the database, not in memory, which a large catalog would not fit
  // in. The file is declared before its connection, so it is removed after the connection
  // closed, whatever the outcome.
  NewFile staged(store.file_system(),
                 beside(store.database_path(), sql::concat({kStagingPrefix, id(), kStagingName})));
  HF_ASSIGN(auto staging, open_staging(staged.path()));
  {
    HF_ASSIGN(auto source, open_backup(backup_path));
    HF_ASSIGN(auto reading, sql::Transaction::begin(source, sql::Transaction::Mode::deferred));
    HF_TRY(check_backup(source));
    HF_TRY(copy_snapshot(source, staging));
  }
  HF_TRY(check_staged(staging));
  {
    HF_ASSIGN(auto live, store.connection());
    HF_ASSIGN(auto reading, sql::Transaction::begin(live, sql::Transaction::Mode::deferred));
    HF_ASSIGN(std::uint32_t permission_version, version(live, "permission_version"));
    HF_ASSIGN(std::uint32_t revision, version(live, "revision"));
    HF_TRY(neutralize(staging, permission_version, revision));
    HF_TRY(copy_to_new_file(store.file_system(), live,
                            beside(store.database_path(), "pre-restore-" + id() + ".sqlite3")));
  }
  HF_ASSIGN(auto live, store.connection());
  HF_TRY(copy_snapshot(staging, live));
  store.raise_restore_epoch();
  return {};
}

// A killed restore leaves its staged copy, as large as the catalog, in the data folder. Best
// effort: a file that cannot be removed now is tried again at the next start.
void remove_stale_staging(const StoreContext& store) {
  const FileSystem& fs = store.file_system();
  const std::string folder = beside(store.database_path(), "");
  auto entries = fs.list_directory(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.type == FileType::regular && staging_name(entry.name)) {
      (void)fs.remove_file(folder + entry.name);
    }
  }
}

}  // namespace backup

}  // namespace hollyfern
