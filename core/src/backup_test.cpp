#include "backup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "ingest.h"
#include "migrations.h"
#include "store.h"
#include "store/context.h"
#include "store/ids.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::Counters;
using testing::counters;
using testing::db_exec;
using testing::db_int;
using testing::db_text;
using testing::describe;
using testing::LocationStore;
using testing::make_dirs;
using testing::sql_quote;
using testing::unwrap;
using testing::write_file;
namespace fs = std::filesystem;

constexpr int kPlainFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void exec_on(const std::string& path, const std::string& statements) {
  auto db = unwrap(sql::Connection::open(path, kPlainFlags));
  auto done = db.exec(statements.c_str());
  ASSERT_TRUE(done.ok()) << describe(done.error()) << " in " << statements;
}

// A catalog database of the given schema version at the path, as an older app left it.
void catalog_at_version(const std::string& path, std::uint32_t version_number,
                        const std::string& statements = "") {
  {
    auto db = unwrap(sql::Connection::open(path, kPlainFlags));
    HF_ASSERT_OK(migrate_to(db, version_number));
  }
  if (!statements.empty()) exec_on(path, statements);
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A catalog with a managed location holding one file, a granted loose file, a favorite, a
// workspace with both files, a stored receipt and a few activities.
struct BackupFixture {
  LocationStore env;
  std::string data = env.dir / "data";
  std::string live = data + "/hollyfern.sqlite3";
  std::string out = env.folder("out");
  std::string backup = out + "/hollyfern-backup.sqlite3";
  std::string lib = env.folder("lib");
  std::string loose = env.folder("loose");
  std::string root_id = unwrap(env.store->grant_root(lib));
  std::string held, granted, workspace;

  BackupFixture() {
    write_file(lib + "/held.txt", "held");
    write_file(loose + "/granted.txt", "granted");
    held = import(lib + "/held.txt", false);
    granted = import(loose + "/granted.txt", true);
    auto created = unwrap(env.store->mutate(
        MutationRequest{id(), mutation::CreateWorkspace{"Desk", {{held, granted}}}}));
    workspace = *created.id;
    unwrap(env.store->mutate(MutationRequest{id(), mutation::Favorite{granted, true}}));
  }
  std::string import(const std::string& path, bool authorize) const {
    return unwrap(ingest::import_one_checked(context_of(*env.store), path, std::nullopt, authorize,
                                             std::nullopt, nullptr))
        .resource_id;
  }
  std::int64_t count(const std::string& query) const { return db_int(*env.store, query); }
  std::string text(const std::string& query) const { return db_text(*env.store, query); }
  // What a user sees of the catalog: workspaces, resources with favorites, activities.
  std::string contents() const {
    return text(
        "SELECT (SELECT group_concat(id||name,',') FROM (SELECT * FROM workspaces ORDER BY id))"
        "||'/'||(SELECT group_concat(id||name||location||favorite,',') FROM (SELECT * FROM "
        "resources ORDER BY id))||'/'||(SELECT group_concat(id||kind,',') FROM (SELECT * FROM "
        "activities ORDER BY id))||'/'||(SELECT group_concat(workspace_id||resource_id,',') "
        "FROM (SELECT * FROM workspace_resources ORDER BY 1,2))");
  }
};

// Holds the folder's immutable flag for its lifetime: not even root may create a file in it,
// so the folder is read-only for the process. Empty when the file system refuses the flag.
class ReadOnlyFolder {
 public:
  static std::optional<ReadOnlyFolder> make(const std::string& path) {
    ReadOnlyFolder folder(path);
    if (!folder.set(true)) return std::nullopt;
    return folder;
  }
  ReadOnlyFolder(ReadOnlyFolder&& other) noexcept : path_(std::exchange(other.path_, "")) {}
  ~ReadOnlyFolder() {
    if (!path_.empty()) set(false);
  }

 private:
  explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {}
  bool set(bool immutable) const {
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }
  std::string path_;
};

TEST(BackupRestore, ARestoredBackupHoldsTheCatalogWithoutAuthorizationsOrReceipts) {
  BackupFixture f;
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  const std::string saved = f.contents();

  // Changes after the backup: they go with the restore, and only the counters continue.
  unwrap(f.env.store->mutate(MutationRequest{id(), mutation::CreateWorkspace{"Later", {}}}));
  unwrap(f.env.store->mutate(MutationRequest{id(), mutation::Favorite{f.held, true}}));
  const Counters live_before = counters(*f.env.store);
  const std::uint64_t epoch = context_of(*f.env.store).restore_epoch();
  const auto names_before = names_in(f.data);

  HF_ASSERT_OK(f.env.store->restore_from(f.backup));
  EXPECT_EQ(f.contents(), saved);
  EXPECT_EQ(counters(*f.env.store),
            (Counters{live_before.revision + 1, live_before.permission_version + 1}));
  EXPECT_EQ(context_of(*f.env.store).restore_epoch(), epoch + 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM scan_roots WHERE active=0 AND paused=0 AND "
                    "scan_state='idle' AND generation>0"),
            1);
  EXPECT_EQ(f.count("SELECT count(*) FROM root_locators WHERE valid=1"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM file_grants WHERE active=1"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM operations"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM search_documents"), 3);
  EXPECT_EQ(f.count("SELECT count(*) FROM search_tri WHERE search_tri MATCH 'held'"), 1);
  // Nothing is visible until the user grants again.
  EXPECT_TRUE(unwrap(f.env.store->resources(ResourceQuery{"all", "modified", 0, std::nullopt}))
                  .items.empty());

  // The one new file of the data directory is the safety copy of the catalog as it was.
  auto names_after = names_in(f.data);
  std::vector<std::string> added;
  for (const auto& name : names_after)
    if (!names_before.count(name)) added.push_back(name);
  ASSERT_EQ(added.size(), 1u);
  const std::string& safety = added.front();
  EXPECT_EQ(safety.size(), std::string("pre-restore-.sqlite3").size() + 36);
  EXPECT_EQ(safety.rfind("pre-restore-", 0), 0u);
  auto kept = unwrap(Store::open(f.data + "/" + safety, f.env.environment()));
  EXPECT_EQ(counters(*kept), live_before);
  EXPECT_EQ(db_text(*kept,
                    "SELECT group_concat(name,',') FROM (SELECT name FROM workspaces "
                    "ORDER BY name)"),
            "Desk,Later");
}

TEST(BackupRestore, AnOperationIdUsedBeforeTheRestoreRunsAgain) {
  BackupFixture f;
  const MutationRequest request{id(), mutation::CreateWorkspace{"Replayed", std::nullopt}};
  unwrap(f.env.store->mutate(request));
  // Answered from its receipt: nothing new.
  unwrap(f.env.store->mutate(request));
  EXPECT_EQ(f.count("SELECT count(*) FROM workspaces WHERE name='Replayed'"), 1);
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  HF_ASSERT_OK(f.env.store->restore_from(f.backup));
  unwrap(f.env.store->mutate(request));
  EXPECT_EQ(f.count("SELECT count(*) FROM workspaces WHERE name='Replayed'"), 2);
}

TEST(Backup, AnEntryAtTheDestinationIsAConflict) {
  BackupFixture f;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> place;
  };
  const Case kCases[] = {
      {"a file", [](const std::string& path) { write_file(path, "mine"); }},
      {"a folder", [](const std::string& path) { make_dirs(path); }},
      {"a dangling symbolic link",
       [&](const std::string& path) { fs::create_symlink(f.out + "/nowhere", path); }},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string path = f.out + "/taken" + std::to_string(n++);
    c.place(path);
    const auto status = fs::symlink_status(path).type();
    const std::string content = fs::is_regular_file(path) ? bytes_of(path) : "";
    EXPECT_EQ(f.env.store->backup_to(path).error(), backup::destination_exists());
    EXPECT_EQ(fs::symlink_status(path).type(), status);
    if (status == fs::file_type::regular) {
      EXPECT_EQ(bytes_of(path), content);
    }
    EXPECT_FALSE(fs::exists(f.out + "/nowhere"));
  }
}

// The copy carries no WAL flag: it opens without -wal and -shm files, so also from a folder
// where nothing may be created.
TEST(BackupRestore, ABackupRestoresFromAReadOnlyFolder) {
  BackupFixture f;
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  const std::string header = bytes_of(f.backup).substr(18, 2);
  EXPECT_EQ(header, std::string("\x01\x01", 2));  // rollback journal, not WAL
  // A copy made before backups left WAL mode still restores from a writable folder.
  const std::string older = f.out + "/older-backup.sqlite3";
  fs::copy_file(f.live, older);
  ASSERT_EQ(bytes_of(older).substr(18, 2), std::string("\x02\x02", 2));
  HF_ASSERT_OK(f.env.store->restore_from(older));
  fs::remove(older);

  const auto names = names_in(f.out);
  auto read_only = ReadOnlyFolder::make(f.out);
  if (!read_only) GTEST_SKIP() << "the file system cannot make a folder immutable";
  ASSERT_FALSE(fs::exists(f.out + "/probe") || std::ofstream(f.out + "/probe").is_open());
  HF_ASSERT_OK(f.env.store->restore_from(f.backup));
  EXPECT_EQ(names_in(f.out), names);
}

// What the refusals have in common: the live catalog byte for byte as it was, no safety copy,
// no staged copy left behind and the restore epoch unchanged.
struct RefusalCase {
  const char* what;
  std::function<void(BackupFixture&)> make;  // writes the file at f.backup
  AppError expected;
};

void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackupFixture f;
    c.make(f);
    const std::string live = bytes_of(f.live);
    const auto names = names_in(f.data);
    const std::uint64_t epoch = context_of(*f.env.store).restore_epoch();
    auto refused = f.env.store->restore_from(f.backup);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.expected) << describe(refused.error());
    EXPECT_EQ(bytes_of(f.live), live);
    EXPECT_EQ(names_in(f.data), names);
    EXPECT_EQ(context_of(*f.env.store).restore_epoch(), epoch);
  }
}

TEST(Restore, RefusesFilesThatAreNoUsableCatalog) {
  auto own_backup = [](BackupFixture& f, const std::string& statements) {
    HF_ASSERT_OK(f.env.store->backup_to(f.backup));
    exec_on(f.backup, statements);
  };
  expect_refusals({
      {"an empty file (version 0)", [](BackupFixture& f) { write_file(f.backup, ""); },
       backup::unsupported_version()},
      {"a plain database without the catalog",
       [](BackupFixture& f) { exec_on(f.backup, "CREATE TABLE notes(x)"); },
       backup::unsupported_version()},
      {"a newer version (8)", [&](BackupFixture& f) { own_backup(f, "PRAGMA user_version=8"); },
       backup::unsupported_version()},
      {"not a database at all",
       [](BackupFixture& f) { write_file(f.backup, std::string(8192, 'x')); }, errors::database()},
      {"a damaged page",
       [&](BackupFixture& f) {
         own_backup(f, "UPDATE resources SET location='/ZZMARKERZZ' WHERE kind='file' AND id=" +
                           sql_quote(f.held));
         std::string bytes = bytes_of(f.backup);
         auto at = bytes.find("ZZMARKERZZ");
         ASSERT_NE(at, std::string::npos);
         bytes[at] = 'Y';
         std::ofstream(f.backup, std::ios::binary | std::ios::trunc) << bytes;
       },
       backup::integrity_failed()},
      {"a foreign-key violation",
       [&](BackupFixture& f) {
         own_backup(f,
                    "INSERT INTO workspace_resources VALUES('gone'," + sql_quote(f.held) + ",1)");
       },
       backup::integrity_failed()},
      {"an activity about a file without origin in version 7",
       [&](BackupFixture& f) {
         const std::string of_held =
             " WHERE activity_id IN (SELECT id FROM activities WHERE resource_id=" +
             sql_quote(f.held) + ")";
         own_backup(f, "DELETE FROM activity_root_scopes" + of_held +
                           "; DELETE FROM activity_origins" + of_held);
       },
       backup::origins_missing()},
      {"a missing catalog table",
       [&](BackupFixture& f) { own_backup(f, "DROP TABLE root_aliases"); }, errors::database()},
  });
}

// A backup is outside input: its schema may hold objects that would run inside the live
// catalog after the copy, e.g. a trigger that grants every file again after the restore.
TEST(Restore, RefusesASchemaThatWouldActForTheBackup) {
  auto crafted = [](const std::string& statements) {
    return [statements](BackupFixture& f) {
      HF_ASSERT_OK(f.env.store->backup_to(f.backup));
      exec_on(f.backup, statements);
    };
  };
  expect_refusals({
      {"a trigger that re-activates grants",
       crafted("CREATE TRIGGER regrant AFTER UPDATE ON file_grants BEGIN UPDATE file_grants SET "
               "active=1 WHERE active=0; END"),
       backup::integrity_failed()},
      {"a view in place of a catalog table",
       crafted("DROP TABLE operations; CREATE VIEW operations AS SELECT '' AS id,'' AS payload,"
               "'' AS result"),
       backup::integrity_failed()},
      {"a view of its own", crafted("CREATE VIEW extra AS SELECT * FROM resources"),
       backup::integrity_failed()},
      {"an index named as a catalog table",
       crafted("DROP TABLE root_aliases; CREATE INDEX Root_Aliases ON resources(name)"),
       backup::integrity_failed()},
  });
}

// Older backups are upgraded on the staged copy (with its schema distrusted); up to version 6
// the upgrade gives activities about files the origins version 7 requires.
TEST(Restore, OlderBackupsAreUpgraded) {
  for (std::uint32_t version_number = 1; version_number < kSchemaVersion; ++version_number) {
    SCOPED_TRACE(version_number);
    BackupFixture f;
    catalog_at_version(f.backup, version_number,
                       "INSERT INTO resources(id,kind,name,location,identity,created_at) "
                       "VALUES('old','file','old.txt','/old/old.txt','unix:1:2:3:4',1);"
                       "INSERT INTO activities(id,kind,name,resource_id,at) "
                       "VALUES('seen','file_discovered','old.txt','old',1);");
    HF_ASSERT_OK(f.env.store->restore_from(f.backup));
    EXPECT_EQ(f.text("SELECT identity FROM activity_origins WHERE activity_id='seen'"),
              "unix:1:2:3:4");
    EXPECT_EQ(f.count("SELECT count(*) FROM search_documents WHERE entity_id='old'"), 1);
    EXPECT_EQ(f.count("PRAGMA user_version"), kSchemaVersion);
  }
}

TEST(Restore, ALockedLiveCatalogFailsTheFinalCopyAndKeepsTheSafetyCopy) {
  BackupFixture f;
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  const std::string before = f.contents();
  const auto names = names_in(f.data);
  {
    // Another process writing the catalog holds its write lock through the whole restore.
    auto other = unwrap(context_of(*f.env.store).connection());
    HF_ASSERT_OK(other.exec("BEGIN IMMEDIATE"));
    auto refused = f.env.store->restore_from(f.backup);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), backup::busy());
  }
  EXPECT_EQ(f.contents(), before);
  EXPECT_EQ(context_of(*f.env.store).restore_epoch(), 0u);
  auto names_after = names_in(f.data);
  ASSERT_EQ(names_after.size(), names.size() + 1);
  for (const auto& name : names_after)
    if (!names.count(name)) {
      EXPECT_EQ(name.rfind("pre-restore-", 0), 0u) << name;
    }
}

// A restore killed before its end leaves its staged copy (as large as the catalog) and the
// copy's journal; the next start removes them and nothing else.
TEST(Restore, TheStagedCopyOfAKilledRestoreIsRemovedAtTheNextStart) {
  BackupFixture f;
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  HF_ASSERT_OK(f.env.store->restore_from(f.backup));
  const auto kept = names_in(f.data);
  const std::string staged = "restore-staging-0b7f3c1e-5d0a-4c55-9b8e-0a1b2c3d4e5f.sqlite3";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    write_file(f.data + "/" + staged + suffix, "left by a killed restore");
  for (const char* other : {"restore-staging-notes.txt", "my-restore-staging-1.sqlite3"})
    write_file(f.data + "/" + other, "not a staged copy");
  make_dirs(f.data + "/restore-staging-folder.sqlite3");
  f.env.reopen();

  auto names = kept;
  for (const char* other : {"restore-staging-notes.txt", "my-restore-staging-1.sqlite3",
                            "restore-staging-folder.sqlite3"})
    names.insert(other);
  EXPECT_EQ(names_in(f.data), names);
}

TEST(BackupRestore, APoisonedStateLockRefusesBoth) {
  BackupFixture f;
  context_of(*f.env.store).poison_state_lock();
  EXPECT_EQ(f.env.store->backup_to(f.backup).error(), errors::state_lock_poisoned());
  EXPECT_FALSE(fs::exists(f.backup));
  EXPECT_EQ(f.env.store->restore_from(f.backup).error(), errors::state_lock_poisoned());
}

// The names the schema check guards are every table a new catalog has.
TEST(Backup, TheGuardedNamesAreTheCatalogsTables) {
  testing::TempDir dir;
  catalog_at_version(dir / "fresh.sqlite3", kSchemaVersion);
  auto db = unwrap(sql::Connection::open(dir / "fresh.sqlite3", kPlainFlags));
  auto tables = unwrap(db.prepare(
      "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite%' ORDER BY 1"));
  auto names = unwrap(tables.texts());
  std::set<std::string> fresh(names.begin(), names.end());
  std::set<std::string> guarded(backup::kCatalogTables.begin(), backup::kCatalogTables.end());
  EXPECT_EQ(guarded, fresh);
}

}  // namespace
}  // namespace hollyfern
