// Backup and restore: the page-wise copy, the checks and staging of a backup, the restore's steps.
#include "backup.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "hollyfern/failure_log.h"
#include "hollyfern/paths.h"
#include "hollyfern/store/ids.h"
#include "migrations.h"
#include "search.h"
#include "store/context.h"

namespace hollyfern {
namespace {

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

// Runs a journal-mode pragma, which answers the mode it leaves: it must be the rollback journal.
Result<void> expect_rollback_journal(sql::Connection& connection, const char* pragma) {
  HF_ASSIGN(auto statement, sql::one_row(connection, pragma));
  HF_ASSIGN(auto mode, statement.text(0));
  if (mode != "delete") return errors::database();
  return {};
}

// The online copy takes over the source's journal flag, so a copy of the live catalog would
// open in WAL mode: -wal and -shm files beside it, and no opening at all from a read-only
// folder. A copy that stands on its own goes back to the rollback journal.
Result<void> leave_wal(sql::Connection& connection) {
  return expect_rollback_journal(connection, "PRAGMA journal_mode=DELETE");
}

// The files a backup or restore makes for itself, by name: each is one of these names followed
// by a new id and the ending, or such a name followed by the suffix of one of its journals.
constexpr std::string_view kStagingPrefix = "restore-staging-";
constexpr std::string_view kStagingEnding = ".sqlite3";
constexpr std::string_view kPartialPrefix = ".hollyfern-backup-";
constexpr std::string_view kPartialEnding = ".partial";
// The restore's safety copy while it is written, beside the catalog; whole, it takes the name
// of a safety copy, "pre-restore-" with the same id and ".sqlite3".
constexpr std::string_view kSafetyPrefix = "pre-restore-";
constexpr std::string_view kSafetyPartialEnding = ".partial";
constexpr std::string_view kSafetyEnding = ".sqlite3";
constexpr std::array<std::string_view, 4> kJournalSuffixes = {"", "-journal", "-wal", "-shm"};

bool made_by_us(std::string_view name, std::string_view prefix, std::string_view ending) {
  if (!name.starts_with(prefix)) return false;
  for (std::string_view suffix : kJournalSuffixes) {
    if (name.ends_with(sql::concat({ending, suffix}))) return true;
  }
  return false;
}

// A file beside the given one: the same folder, the given name.
std::string beside(const std::string& path, std::string_view name) {
  return sql::concat({std::string_view(path).substr(0, path.rfind('/') + 1), name});
}

// Removes the files of ours in the folder that a killed process left. Best effort: one that
// cannot be removed now is tried again the next time. The log names the files by their names
// alone: they are ours, but the folder may be one the user chose for a backup.
void remove_left_behind(const StoreContext& store, const std::string& folder,
                        std::string_view prefix, std::string_view ending) {
  const FileSystem& fs = store.file_system();
  auto entries = fs.list_directory(folder.empty() ? "." : folder);
  if (!entries) {
    return log_if_failed(store.failure_log(),
                         sql::concat({"listing the folder of left-behind ", prefix, " files"}),
                         entries);
  }
  for (const auto& entry : *entries) {
    if (entry.type == FileType::regular && made_by_us(entry.name, prefix, ending)) {
      log_if_failed(store.failure_log(),
                    sql::concat({"removing the left-behind file ", entry.name}),
                    fs.remove_file(folder + entry.name));
    }
  }
}

// Whether the file, opened anew, is in the rollback journal mode. The switch back from WAL can
// report success when a failing disk kept the header from being rewritten (the failed write is
// one SQLite does not wait for), and a file still flagged WAL opens only where -wal and -shm
// files can be created beside it.
Result<void> check_rollback_journal(const std::string& path) {
  HF_ASSIGN(auto copy, sql::Connection::open(path, SQLITE_OPEN_READONLY));
  return expect_rollback_journal(copy, "PRAGMA journal_mode");
}

// A database file the backup or restore creates: removed with its journal files when the
// object goes, unless kept. Declared before the file's connection, so that it goes after the
// connection closed. A backup or safety copy that did not reach its end must not stay behind,
// where it would pass for a complete one.
class NewFile {
 public:
  NewFile(const StoreContext& store, std::string path) : store_(store), path_(std::move(path)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (kept_) return;
    for (std::string_view suffix : kJournalSuffixes) {
      // The operation has its answer already; only the log is left to tell (by the file's
      // name, its folder may be the user's), and the next start or backup tries again.
      const std::string path = sql::concat({path_, suffix});
      log_if_failed(store_.failure_log(),
                    sql::concat({"removing the unfinished file ", paths::last_component(path)}),
                    store_.file_system().remove_file(path));
    }
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  const StoreContext& store_;
  std::string path_;
  bool kept_ = false;
};

// What the file system said about the picked file, as a database failure: the backup could
// not be read (or, with a full disk, not copied).
AppError unreadable(const IoError& io) {
  if (io.errno_value == ENOSPC || io.errno_value == EDQUOT) {
    return errors::database(DbError{SQLITE_FULL});
  }
  return errors::database();
}

constexpr const char* kIntegrityCheck = "PRAGMA integrity_check";
constexpr const char* kForeignKeyCheck = "PRAGMA foreign_key_check";
constexpr std::string_view kSchemaStart =
    "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type IN('trigger','view') OR "
    "(type<>'table' AND lower(name) IN(";
constexpr std::string_view kSchemaEnd = ")))";
// The tables the full-text module keeps behind the two search tables are left out: their text
// is the module's own and may differ between SQLite versions, and the restore's index rebuild
// makes them anew. Any other object on or beside them still counts.
constexpr const char* kEverySchemaObject =
    "SELECT type||' '||name||' '||tbl_name||' '||coalesce(sql,'') FROM sqlite_schema WHERE NOT "
    "(type='table' AND name IN('search_tri_data','search_tri_idx','search_tri_content',"
    "'search_tri_docsize','search_tri_config','search_short_data','search_short_idx',"
    "'search_short_content','search_short_docsize','search_short_config')) ORDER BY type,name";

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
constexpr const char* kPageSize = "PRAGMA page_size";
// The checks read each index of the staged copy against its table, and the search rebuild
// writes the full-text tables anew: with SQLite's default cache of 2 MB most of those pages
// would be read from the file again and again (16 MiB stays well within the restore's memory).
// The staged copy needs no wait for the disk at its commits: a restore stopped before its end
// throws it away, and the final copy reads it through the same file.
constexpr const char* kStagingTuning = "PRAGMA cache_size=-16384; PRAGMA synchronous=OFF;";

// ---- the values the catalog's reads accept ----

// What a column holds for the reads of it to succeed: the typed getters (sqlite.h) refuse any
// other storage class and the counters anything out of range, so a single such value fails
// every page, search or mutation that meets its row.
enum class Holds {
  text,
  text_or_null,
  integer,
  count,  // an unsigned 32-bit integer
  flag,   // 0 or 1
  number,
  number_or_null,
  blob,
  blob_or_null,
};

struct Column {
  std::string_view name;
  Holds holds;
};

struct TableValues {
  std::string_view table;
  std::span<const Column> columns;
};

constexpr Column kScanRoots[] = {
    {"id", Holds::text},       {"path", Holds::text},          {"active", Holds::flag},
    {"paused", Holds::flag},   {"generation", Holds::integer}, {"scan_state", Holds::text},
    {"scanned", Holds::count}, {"failures", Holds::count},
};
constexpr Column kScanExclusions[] = {{"root_id", Holds::text}, {"relative_path", Holds::text}};
constexpr Column kResources[] = {
    {"id", Holds::text},
    {"kind", Holds::text},
    {"name", Holds::text},
    {"location", Holds::text},
    {"identity", Holds::text_or_null},
    {"modified_at", Holds::number},
    {"size", Holds::number},
    {"status", Holds::text},
    {"favorite", Holds::flag},
    {"created_at", Holds::number},
};
constexpr Column kFileRoots[] = {
    {"root_id", Holds::text}, {"resource_id", Holds::text}, {"generation", Holds::integer}};
constexpr Column kWorkspaces[] = {{"id", Holds::text},
                                  {"name", Holds::text},
                                  {"created_at", Holds::number},
                                  {"sort_order", Holds::integer}};
constexpr Column kWorkspaceResources[] = {
    {"workspace_id", Holds::text}, {"resource_id", Holds::text}, {"added_at", Holds::number}};
constexpr Column kActivities[] = {
    {"id", Holds::text},
    {"kind", Holds::text},
    {"name", Holds::text},
    {"resource_id", Holds::text_or_null},
    {"at", Holds::number},
    {"source", Holds::text},
    {"file_modified_at", Holds::number_or_null},
};
constexpr Column kFileGrants[] = {{"resource_id", Holds::text}, {"active", Holds::flag}};
constexpr Column kFileLocators[] = {
    {"resource_id", Holds::text}, {"identity", Holds::text}, {"bookmark", Holds::blob}};
constexpr Column kRootLocators[] = {{"root_id", Holds::text},
                                    {"identity", Holds::text},
                                    {"bookmark", Holds::blob_or_null},
                                    {"valid", Holds::flag}};
constexpr Column kRootAliases[] = {{"root_id", Holds::text}, {"path", Holds::text}};
constexpr Column kActivityOrigins[] = {{"activity_id", Holds::text},
                                       {"observed_resource_id", Holds::text_or_null},
                                       {"identity", Holds::text_or_null}};
constexpr Column kActivityRootScopes[] = {
    {"activity_id", Holds::text},
    {"root_id", Holds::text},
    {"root_identity", Holds::text_or_null},
    {"relative_path", Holds::text},
    {"retired_location_valid", Holds::flag},
};
constexpr Column kResourceRelinks[] = {
    {"event_id", Holds::text},
    {"source_resource_id", Holds::text},
    {"merged_resource_id", Holds::text_or_null},
    {"previous_identity", Holds::text_or_null},
    {"selected_identity", Holds::text},
};

// Every table the restore keeps: the receipts are emptied and the search tables made anew.
constexpr TableValues kKeptTables[] = {
    {"scan_roots", kScanRoots},
    {"scan_exclusions", kScanExclusions},
    {"resources", kResources},
    {"file_roots", kFileRoots},
    {"workspaces", kWorkspaces},
    {"workspace_resources", kWorkspaceResources},
    {"activities", kActivities},
    {"file_grants", kFileGrants},
    {"file_locators", kFileLocators},
    {"root_locators", kRootLocators},
    {"root_aliases", kRootAliases},
    {"activity_origins", kActivityOrigins},
    {"activity_root_scopes", kActivityRootScopes},
    {"resource_relinks", kResourceRelinks},
};

// Both counters present, each an unsigned 32-bit integer: `version` reads them for every page
// and mutation, and the restore's own update of a missing one would change nothing.
constexpr const char* kCountersReadable =
    "SELECT count(*)=2 FROM settings WHERE key IN('permission_version','revision') AND "
    "typeof(value)='integer' AND value BETWEEN 0 AND 4294967295";

// The texts of closed sets, each read back by its parser: one the app does not know fails the
// read of its row.
struct ClosedSet {
  const char* query;
  bool (*known)(std::string_view);
};
constexpr ClosedSet kClosedSets[] = {
    {"SELECT DISTINCT kind FROM resources",
     [](std::string_view text) { return parse_resource_kind(text).has_value(); }},
    {"SELECT DISTINCT status FROM resources",
     [](std::string_view text) { return parse_resource_status(text).has_value(); }},
    {"SELECT DISTINCT scan_state FROM scan_roots",
     [](std::string_view text) { return parse_scan_state(text).has_value(); }},
    {"SELECT DISTINCT kind FROM activities",
     [](std::string_view text) { return parse_activity_kind(text).has_value(); }},
    {"SELECT DISTINCT source FROM activities",
     [](std::string_view text) { return parse_activity_source(text).has_value(); }},
};

std::string accepted(std::string_view column, Holds holds) {
  const std::string_view type = "typeof(";
  switch (holds) {
    case Holds::text:
      return sql::concat({type, column, ")='text'"});
    case Holds::text_or_null:
      return sql::concat({type, column, ") IN('text','null')"});
    case Holds::integer:
      return sql::concat({type, column, ")='integer'"});
    case Holds::count:
      return sql::concat({type, column, ")='integer' AND ", column, " BETWEEN 0 AND 4294967295"});
    case Holds::flag:
      return sql::concat({type, column, ")='integer' AND ", column, " IN(0,1)"});
    case Holds::number:
      return sql::concat({type, column, ") IN('integer','real')"});
    case Holds::number_or_null:
      return sql::concat({type, column, ") IN('integer','real','null')"});
    case Holds::blob:
      return sql::concat({type, column, ")='blob'"});
    case Holds::blob_or_null:
      return sql::concat({type, column, ") IN('blob','null')"});
  }
  return "0";
}

// "SELECT EXISTS(SELECT 1 FROM t WHERE NOT(a) OR NOT(b) ...)": true when a row holds a value
// its reads refuse. Built from the constant names above only.
std::string refused_rows(const TableValues& table) {
  std::string text = sql::concat({"SELECT EXISTS(SELECT 1 FROM ", table.table, " WHERE "});
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) text += " OR ";
    text += "NOT(";
    text += accepted(table.columns[i].name, table.columns[i].holds);
    text += ')';
  }
  text += ')';
  return text;
}

// ---- the schema ----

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

Result<std::vector<std::string>> schema_objects(sql::Connection& connection) {
  HF_ASSIGN(auto statement, connection.prepare(kEverySchemaObject));
  HF_ASSIGN(auto objects, statement.texts());
  return objects;
}

// The schema this version makes, read from a new catalog in memory: every accepted version
// upgrades to exactly this, each object with the same text.
Result<std::vector<std::string>> current_schema() {
  HF_ASSIGN(auto fresh, sql::Connection::open(":memory:", sql::kReadWriteCreate));
  HF_TRY(migrate(fresh));
  return schema_objects(fresh);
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

// Nothing the upgraded copy's schema holds beyond what this version makes (an index of its
// own could fail every write of a table) and nothing of it missing or altered.
Result<void> check_same_schema(sql::Connection& staging) {
  static const Result<std::vector<std::string>> expected = current_schema();
  if (!expected) return expected.error();
  HF_ASSIGN(auto found, schema_objects(staging));
  if (found != *expected) return backup::integrity_failed();
  return {};
}

Result<void> check_values(sql::Connection& staging) {
  HF_ASSIGN(bool counters, single_flag(staging, kCountersReadable));
  if (!counters) return backup::integrity_failed();
  for (const TableValues& table : kKeptTables) {
    HF_ASSIGN(bool refused, single_flag(staging, refused_rows(table)));
    if (refused) return backup::integrity_failed();
  }
  for (const ClosedSet& set : kClosedSets) {
    HF_ASSIGN(auto statement, staging.prepare(set.query));
    for (;;) {
      HF_ASSIGN(bool row, statement.step());
      if (!row) break;
      if (statement.is_null(0)) return backup::integrity_failed();
      auto text = statement.text(0);
      if (!text || !set.known(*text)) return backup::integrity_failed();
    }
  }
  return {};
}

// A page size SQLite accepts: a power of two from 512 to 65536.
bool valid_page_size(std::uint32_t size) {
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

}  // namespace

Result<void> copy_snapshot(sql::Connection& source, sql::Connection& destination) {
  HF_TRY(destination.wait_when_busy());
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

Result<std::uint32_t> live_page_size(const StoreContext& store) {
  HF_ASSIGN(auto step, LockedStep::begin(store, Side::shared, errors::state_lock_poisoned()));
  HF_ASSIGN(auto statement, sql::one_row(step.connection(), kPageSize));
  HF_ASSIGN(std::uint32_t size, statement.u32(0));
  return size;
}

Result<void> copy_picked(const FileSystem& fs, const std::string& picked, const std::string& copy) {
  if (auto copied = fs.copy_regular_file(picked, copy); !copied) return unreadable(copied.error());
  // A commit may live only in the log beside the file; the log holds nothing of its own.
  auto log = fs.copy_regular_file(sql::concat({picked, "-wal"}), sql::concat({copy, "-wal"}));
  if (!log && !log.error().not_found()) return unreadable(log.error());
  return {};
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
  HF_ASSIGN(auto staging, sql::Connection::open(path, sql::kReadWriteCreate));
  HF_TRY(distrust_schema(staging));
  HF_TRY(staging.wait_when_busy());
  HF_TRY(staging.exec(kStagingTuning));
  return staging;
}

Result<void> check_staged(sql::Connection& staging) {
  HF_TRY(leave_wal(staging));
  HF_TRY(check_schema(staging));
  HF_TRY(migrate(staging));
  HF_TRY(check_tables(staging));
  return check_same_schema(staging);
}

Result<void> neutralize(sql::Connection& staging) {
  HF_ASSIGN(auto transaction, sql::Transaction::begin(staging, sql::Transaction::Mode::deferred));
  HF_TRY(staging.exec(kNeutralize));
  // After the changes above: a generation raised past the largest integer is no longer one.
  HF_TRY(check_values(staging));
  HF_TRY(transaction.commit());
  return {};
}

Result<void> make_search_index(sql::Connection& staging) {
  HF_ASSIGN(auto transaction, sql::Transaction::begin(staging, sql::Transaction::Mode::deferred));
  HF_TRY(search::rebuild(staging));
  HF_TRY(transaction.commit());
  return {};
}

Result<void> match_page_size(sql::Connection& staging, std::uint32_t page_size) {
  if (!valid_page_size(page_size)) return errors::database();
  HF_ASSIGN(auto statement, sql::one_row(staging, kPageSize));
  HF_ASSIGN(std::uint32_t current, statement.u32(0));
  statement.reset();
  if (current == page_size) return {};
  // A pragma takes no bound value; the number is the live catalog's own, checked above.
  const std::string set = sql::concat({kPageSize, "=", std::to_string(page_size)});
  HF_TRY(staging.exec(set.c_str()));
  HF_TRY(staging.exec("VACUUM"));
  HF_ASSIGN(auto changed, sql::one_row(staging, kPageSize));
  HF_ASSIGN(std::uint32_t now, changed.u32(0));
  if (now != page_size) return errors::database();
  return {};
}

Result<void> continue_counters(sql::Connection& staging, std::uint32_t permission_version,
                               std::uint32_t revision) {
  HF_ASSIGN(auto transaction, sql::Transaction::begin(staging, sql::Transaction::Mode::deferred));
  HF_TRY(sql::run(staging, kSetPermissionVersion, std::int64_t{permission_version} + 1));
  HF_TRY(sql::run(staging, kSetRevision, std::int64_t{revision} + 1));
  HF_TRY(transaction.commit());
  return {};
}

Result<void> copy_to_new_file(const StoreContext& store, sql::Connection& source,
                              const std::string& path) {
  NewFile file(store, path);
  // A copy is read by no one but the user, as the catalog: made here, since SQLite would make
  // it 0644 less the umask (and its journals, which take its mode, the same).
  HF_TRY(store.file_system().create_private_file(path));
  {
    HF_ASSIGN(auto destination, sql::Connection::open(path, sql::kReadWriteCreate));
    HF_TRY(copy_snapshot(source, destination));
    HF_TRY(leave_wal(destination));
  }
  HF_TRY(check_rollback_journal(path));
  file.keep();
  return {};
}

// Gives the whole copy at `partial` the name `whole`, or removes it when it cannot.
Result<void> move_into_place(const StoreContext& store, const std::string& partial,
                             const std::string& whole) {
  NewFile copy(store, partial);
  if (auto moved = store.file_system().move_without_replacing(partial, whole); !moved) {
    return AppError(moved.error());
  }
  copy.keep();
  return {};
}

// The safety copy of the live catalog, written under a name of our own beside it and given
// the name of a safety copy only once it is whole: a restore stopped on its way (killed, or
// the machine off) leaves nothing that passes for one, only a file of ours that the next start
// or restore removes.
Result<void> keep_safety_copy(const StoreContext& store, sql::Connection& live) {
  const std::string id_text = new_id();
  const std::string partial =
      beside(store.database_path(), sql::concat({kSafetyPrefix, id_text, kSafetyPartialEnding}));
  HF_TRY(copy_to_new_file(store, live, partial));
  return move_into_place(
      store, partial,
      beside(store.database_path(), sql::concat({kSafetyPrefix, id_text, kSafetyEnding})));
}

Result<void> backup_to(const StoreContext& store, const std::string& destination) {
  const FileSystem& fs = store.file_system();
  // Not followed: a link at the chosen name, even one that leads nowhere, is an entry there.
  if (fs.metadata(destination, Follow::no_links)) return destination_exists();
  // The copy is written under a name of our own beside the destination and takes the chosen
  // name only once it is whole, so that a backup stopped on its way leaves nothing there.
  const std::string folder = beside(destination, "");
  const std::string partial = sql::concat({folder, kPartialPrefix, new_id(), kPartialEnding});
  {
    HF_ASSIGN(auto held, store.lock_state(Side::exclusive, errors::state_lock_poisoned()));
    // Under the lock, so that no copy of a backup running meanwhile is taken for one left.
    remove_left_behind(store, folder, kPartialPrefix, kPartialEnding);
    // The frame's read of the counters fixes the snapshot the copy is taken from.
    HF_ASSIGN(auto live, ReadFrame::begin(store, std::move(held)));
    HF_TRY(copy_to_new_file(store, live.connection(), partial));
  }
  NewFile whole(store, partial);
  if (auto moved = fs.move_without_replacing(partial, destination); !moved) {
    if (moved.error().errno_value == EEXIST) return destination_exists();
    return AppError(moved.error());
  }
  whole.keep();
  return {};
}

Result<void> restore_from(const StoreContext& store, const std::string& backup_path) {
  const FileSystem& fs = store.file_system();
  HF_ASSIGN(std::uint32_t page_size, live_page_size(store));

  // Before the state lock: the backup is copied beside the database, and the copy checked,
  // upgraded, neutralized and indexed there, where the live catalog's readers and writers never
  // look. Staged in a file, not in memory, which a large catalog would not fit in. The file is
  // declared before its connection, so it is removed after the connection closed, whatever the
  // outcome.
  NewFile staged(store, beside(store.database_path(),
                               sql::concat({kStagingPrefix, new_id(), kStagingEnding})));
  HF_TRY(copy_picked(fs, backup_path, staged.path()));
  HF_ASSIGN(auto staging, open_staging(staged.path()));
  {
    HF_ASSIGN(auto reading, sql::Transaction::begin(staging, sql::Transaction::Mode::deferred));
    HF_TRY(check_backup(staging));
  }
  HF_TRY(check_staged(staging));
  HF_TRY(neutralize(staging));
  HF_TRY(make_search_index(staging));
  HF_TRY(match_page_size(staging, page_size));

  // Under the exclusive side: the counters of the catalog replaced, its safety copy and the
  // copy over it, with no other operation in between.
  HF_ASSIGN(auto held, store.lock_state(Side::exclusive, errors::state_lock_poisoned()));
  // Under the lock, so that no safety copy being written meanwhile is taken for one left.
  remove_left_behind(store, beside(store.database_path(), ""), kSafetyPrefix, kSafetyPartialEnding);
  HF_ASSIGN(auto live, ReadFrame::begin(store, std::move(held)));
  HF_TRY(continue_counters(staging, live.permission_version(), live.revision()));
  HF_TRY(keep_safety_copy(store, live.connection()));
  HF_ASSIGN(auto replacing, LockedStep::begin(store, std::move(live).end()));
  HF_TRY(copy_snapshot(staging, replacing.connection()));
  store.raise_restore_epoch();
  // The copy went into the catalog's log, as long as the catalog: copied back and emptied while
  // no other operation can wait on it. The restore is done whatever this copy does; one that
  // cannot be made now is left to the next scan or the close.
  log_if_failed(store.failure_log(), "copying the restored catalog's log back into it",
                replacing.connection().empty_log());
  return {};
}

void remove_stale_restore_files(const StoreContext& store) {
  const std::string folder = beside(store.database_path(), "");
  remove_left_behind(store, folder, kStagingPrefix, kStagingEnding);
  remove_left_behind(store, folder, kSafetyPrefix, kSafetyPartialEnding);
}

}  // namespace backup

}  // namespace hollyfern
