#include "backup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "ingest.h"
#include "migrations.h"
#include "store/context.h"
#include "support/failing_vfs.h"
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
        MutationRequest{new_id(), mutation::CreateWorkspace{"Desk", {{held, granted}}}}));
    workspace = *created.id;
    unwrap(env.store->mutate(MutationRequest{new_id(), mutation::Favorite{granted, true}}));
  }
  std::string import(const std::string& path, bool authorize) const {
    return unwrap(
               ingest::import_one_checked(context_of(*env.store), path, {.authorize = authorize}))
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

// A month of 30 days and its day starts.
TimelineRequest a_month() {
  constexpr double kDay = 86'400'000, kStart = 1'700'000'000'000;
  TimelineRequest request;
  request.month_from = kStart;
  request.month_to = kStart + 30 * kDay;
  for (int k = 0; k <= 30; ++k)
    request.day_boundaries.push_back(kStart + k * kDay);
  request.filter = "all";
  request.basis = "observed";
  return request;
}

// What the app does with a catalog, each of which must succeed on one a restore answered true
// for: the overview and the pages, the searches and a mutation, again once a location is
// granted (its records then visible), a further backup and restore, and the next start.
void expect_usable(BackupFixture& f) {
  auto reads = [&](const char* when) {
    SCOPED_TRACE(when);
    const Store& store = *f.env.store;
    HF_ASSERT_OK(store.overview());
    HF_ASSERT_OK(store.resources(ResourceQuery{"all", "modified", 0, std::nullopt}));
    HF_ASSERT_OK(store.timeline(a_month()));
    HF_ASSERT_OK(store.search_with_cancellation(SearchRequest{1, "held", std::nullopt, "all"}, {}));
    HF_ASSERT_OK(store.search_page_with_cancellation(
        SearchPageRequest{SearchRequest{2, "held", std::nullopt, "all"}, 0, "name", std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt},
        {}));
    HF_ASSERT_OK(store.mutate(
        MutationRequest{new_id(), mutation::CreateWorkspace{"Afterwards", std::nullopt}}));
  };
  reads("restored");
  HF_ASSERT_OK(f.env.store->grant_root(f.lib));
  reads("granted again");
  const std::string again = f.out + "/again-" + new_id() + ".sqlite3";
  HF_ASSERT_OK(f.env.store->backup_to(again));
  HF_ASSERT_OK(f.env.store->restore_from(again));
  f.env.reopen();
  HF_ASSERT_OK(f.env.store->overview());
}

TEST(BackupRestore, ARestoredBackupHoldsTheCatalogWithoutAuthorizationsOrReceipts) {
  BackupFixture f;
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  const std::string saved = f.contents();

  // Changes after the backup: they go with the restore, and only the counters continue.
  unwrap(f.env.store->mutate(MutationRequest{new_id(), mutation::CreateWorkspace{"Later", {}}}));
  unwrap(f.env.store->mutate(MutationRequest{new_id(), mutation::Favorite{f.held, true}}));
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
  kept.reset();
  expect_usable(f);
}

TEST(BackupRestore, AnOperationIdUsedBeforeTheRestoreRunsAgain) {
  BackupFixture f;
  const MutationRequest request{new_id(), mutation::CreateWorkspace{"Replayed", std::nullopt}};
  unwrap(f.env.store->mutate(request));
  // Answered from its receipt: nothing new.
  unwrap(f.env.store->mutate(request));
  EXPECT_EQ(f.count("SELECT count(*) FROM workspaces WHERE name='Replayed'"), 1);
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  HF_ASSERT_OK(f.env.store->restore_from(f.backup));
  unwrap(f.env.store->mutate(request));
  EXPECT_EQ(f.count("SELECT count(*) FROM workspaces WHERE name='Replayed'"), 2);
}

// The process's umask for as long as it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(umask(mask)) {}
  ~Umask() { umask(before_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t before_;
};

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Every copy of what the catalog holds (managed paths, names, saved links, the activity
// history) is the user's alone whatever the umask: the catalog with its log and shared memory,
// the copy a restore stages, its safety copy and the backup the user saves, each also while it
// is written under a name of our own (looked at before each move into place).
TEST(BackupRestore, EveryCopyOfTheCatalogIsTheUsersAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const Umask loose(mask);
    BackupFixture f;
    std::map<std::string, mode_t> seen;  // by name: the files of the data and backup folders
    const auto look = [&] {
      for (const std::string& folder : {f.data, f.out}) {
        for (const auto& name : names_in(folder))
          seen[name] = mode_of(folder + "/" + name);
      }
    };
    f.env.fs->on_move([&](const std::string&) { look(); });
    HF_ASSERT_OK(f.env.store->scan_root(f.root_id));
    look();
    HF_ASSERT_OK(f.env.store->backup_to(f.backup));
    HF_ASSERT_OK(f.env.store->restore_from(f.backup));
    look();

    EXPECT_EQ(mode_of(f.data), 0700u);
    std::set<std::string> kinds;
    for (const auto& [name, mode] : seen) {
      EXPECT_EQ(mode, 0600u) << name;
      for (const char* kind : {"hollyfern.sqlite3", "hollyfern.sqlite3-wal",
                               "hollyfern.sqlite3-shm", "hollyfern-backup.sqlite3"}) {
        if (name == kind) kinds.insert(kind);
      }
      for (const char* prefix : {".hollyfern-backup-", "restore-staging-", "pre-restore-"}) {
        if (name.starts_with(prefix)) kinds.insert(prefix + name.substr(name.rfind('.')));
      }
    }
    for (const char* kind :
         {"hollyfern.sqlite3", "hollyfern.sqlite3-wal", "hollyfern.sqlite3-shm",
          "hollyfern-backup.sqlite3", ".hollyfern-backup-.partial", "restore-staging-.sqlite3",
          "pre-restore-.partial", "pre-restore-.sqlite3"}) {
      EXPECT_TRUE(kinds.contains(kind)) << kind << " was never seen";
    }
  }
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

// A backup stopped on its way (the app killed during the copy) leaves nothing under the chosen
// name: the copy is written under a name of our own beside it, and the next backup to that
// folder removes what is left there.
TEST(Backup, AKilledBackupLeavesNothingUnderTheChosenName) {
  BackupFixture f;
  // Large enough that the copy takes a good while (its 5 ms pauses alone: about 250 ms).
  db_exec(*f.env.store,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) INSERT INTO "
          "operations SELECT 'padding-'||i, hex(randomblob(5000)), '{}' FROM n");
  const std::string destination = f.out + "/killed.sqlite3";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)f.env.store->backup_to(destination);
    _exit(0);
  }
  // Killed as soon as the copy has begun writing.
  auto writing = [&] {
    for (const auto& name : names_in(f.out)) {
      if (name == "killed.sqlite3" ||
          (name.starts_with(".hollyfern-backup-") && fs::file_size(f.out + "/" + name) > 0)) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!writing() && std::chrono::steady_clock::now() < deadline) {
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the backup ended before the kill";

  EXPECT_FALSE(fs::exists(destination));
  std::vector<std::string> left;
  for (const auto& name : names_in(f.out))
    if (name.starts_with(".hollyfern-backup-")) left.push_back(name);
  EXPECT_FALSE(left.empty());
  // Files of other names stay.
  write_file(f.out + "/.hollyfern-backup-notes.txt", "mine");

  HF_ASSERT_OK(f.env.store->backup_to(destination));
  EXPECT_EQ(names_in(f.out),
            (std::set<std::string>{".hollyfern-backup-notes.txt", "killed.sqlite3"}));
  auto copy = unwrap(Store::open(destination, f.env.environment()));
  EXPECT_EQ(db_int(*copy, "SELECT count(*) FROM operations WHERE id LIKE 'padding-%'"), 2000);
}

// A file given the chosen name while the copy was written stays as it is: the copy never
// replaces anything.
TEST(Backup, AnEntryMadeDuringTheCopyIsNotReplaced) {
  BackupFixture f;
  const std::string destination = f.out + "/raced.sqlite3";
  f.env.fs->on_move([&](const std::string& to) {
    if (to == destination) write_file(destination, "made meanwhile");
  });
  EXPECT_EQ(f.env.store->backup_to(destination).error(), backup::destination_exists());
  EXPECT_EQ(bytes_of(destination), "made meanwhile");
  EXPECT_EQ(names_in(f.out), std::set<std::string>{"raced.sqlite3"});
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
    const auto beside_picked = names_in(f.out);
    const std::uint64_t epoch = context_of(*f.env.store).restore_epoch();
    auto refused = f.env.store->restore_from(f.backup);
    if (refused) {
      ADD_FAILURE() << "restored";
      continue;
    }
    EXPECT_EQ(refused.error(), c.expected) << describe(refused.error());
    EXPECT_EQ(bytes_of(f.live), live);
    EXPECT_EQ(names_in(f.data), names);
    EXPECT_EQ(names_in(f.out), beside_picked);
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

// Each of these passed every check a restore made and left a catalog the app could not use:
// no page loaded, no mutation was written, or the next start failed.
TEST(Restore, RefusesBackupsThatWouldLeaveACatalogTheAppCannotUse) {
  auto crafted = [](const std::string& statements) {
    return [statements](BackupFixture& f) {
      HF_ASSERT_OK(f.env.store->backup_to(f.backup));
      exec_on(f.backup, statements);
    };
  };
  expect_refusals({
      // The counters: read by every page and mutation, continued by the restore.
      {"no revision", crafted("DELETE FROM settings WHERE key='revision'"),
       backup::integrity_failed()},
      {"no permission version", crafted("DELETE FROM settings WHERE key='permission_version'"),
       backup::integrity_failed()},
      {"a revision that is text", crafted("UPDATE settings SET value='x' WHERE key='revision'"),
       backup::integrity_failed()},
      {"a revision beyond 32 bits",
       crafted("UPDATE settings SET value=4294967296 WHERE key='revision'"),
       backup::integrity_failed()},
      // Tables the restore's own probes never looked at.
      {"no exclusions table", crafted("DROP TABLE scan_exclusions"), backup::integrity_failed()},
      {"no location memberships table", crafted("DROP TABLE file_roots"),
       backup::integrity_failed()},
      {"a column missing from a table", crafted("ALTER TABLE workspaces DROP COLUMN sort_order"),
       backup::integrity_failed()},
      // Values the reads refuse.
      {"text in a location's scanned count", crafted("UPDATE scan_roots SET scanned='many'"),
       backup::integrity_failed()},
      {"a favorite flag of 2", crafted("UPDATE resources SET favorite=2"),
       backup::integrity_failed()},
      {"a resource status the app does not know", crafted("UPDATE resources SET status='lost'"),
       backup::integrity_failed()},
      {"an activity kind the app does not know", crafted("UPDATE activities SET kind='erased'"),
       backup::integrity_failed()},
      {"a bookmark that is text", crafted("UPDATE file_locators SET bookmark='x'"),
       backup::integrity_failed()},
      {"a generation the restore would raise past the largest integer",
       crafted("UPDATE scan_roots SET generation=9223372036854775807"), backup::integrity_failed()},
      // Schema objects this version does not make.
      {"an index that fails every receipt",
       crafted("DELETE FROM operations; CREATE INDEX bomb ON "
               "operations(abs(-9223372036854775807 - 1 + 0 * length(id)))"),
       backup::integrity_failed()},
      {"a unique index of its own", crafted("CREATE UNIQUE INDEX one_name ON workspaces(name)"),
       backup::integrity_failed()},
      {"a table of its own", crafted("CREATE TABLE notes(x)"), backup::integrity_failed()},
      {"an index on a full-text table's own table",
       crafted("CREATE INDEX words ON search_tri_content(c0)"), backup::integrity_failed()},
      {"a catalog index made another way",
       crafted("DROP INDEX resources_location; CREATE INDEX resources_location ON "
               "resources(location DESC)"),
       backup::integrity_failed()},
  });
}

// A FIFO (or anything else that is not a regular file) would hold the open, and with it the
// whole store, until something wrote to it. The refusal comes at once.
TEST(Restore, AFileThatIsNotRegularIsRefusedWithoutWaitingOnIt) {
  struct Case {
    const char* what;
    std::function<std::string(BackupFixture&)> place;  // returns the path to pick
  };
  auto fifo = [](BackupFixture& f) {
    const std::string path = f.out + "/pipe.sqlite3";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  };
  const Case kCases[] = {
      {"a FIFO", fifo},
      {"a link to a FIFO",
       [&](BackupFixture& f) {
         const std::string link = f.out + "/link.sqlite3";
         fs::create_symlink(fifo(f), link);
         return link;
       }},
      {"a folder",
       [](BackupFixture& f) {
         make_dirs(f.out + "/folder.sqlite3");
         return f.out + "/folder.sqlite3";
       }},
      {"a character device", [](BackupFixture&) { return std::string("/dev/zero"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    BackupFixture f;
    const std::string picked = c.place(f);
    const std::string live = bytes_of(f.live);
    const auto names = names_in(f.data);
    const auto beside_picked = names_in(f.out);
    auto restore =
        std::async(std::launch::async, [&] { return f.env.store->restore_from(picked); });
    if (restore.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the restore waits on the file";
      // Lets the waiting open go on, so that the test can end.
      int writer = open(picked.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    auto refused = restore.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), errors::database()) << describe(refused.error());
    EXPECT_EQ(bytes_of(f.live), live);
    EXPECT_EQ(names_in(f.data), names);
    EXPECT_EQ(names_in(f.out), beside_picked);
    HF_ASSERT_OK(f.env.store->overview());
  }
}

// A valid backup restores whatever its page size, though the final copy cannot change the
// page size of the live catalog (in WAL mode).
TEST(Restore, ABackupOfAnotherPageSizeRestores) {
  for (int page_size : {1024, 65536}) {
    SCOPED_TRACE(page_size);
    BackupFixture f;
    HF_ASSERT_OK(f.env.store->backup_to(f.backup));
    const std::string saved = f.contents();
    exec_on(f.backup, "PRAGMA page_size=" + std::to_string(page_size) + "; VACUUM;");
    {
      auto check = unwrap(sql::Connection::open(f.backup, SQLITE_OPEN_READONLY));
      auto size = unwrap(sql::one_row(check, "PRAGMA page_size"));
      ASSERT_EQ(unwrap(size.int64(0)), page_size);
    }
    unwrap(f.env.store->mutate(MutationRequest{new_id(), mutation::CreateWorkspace{"Later", {}}}));
    const auto names = names_in(f.data);
    HF_ASSERT_OK(f.env.store->restore_from(f.backup));
    EXPECT_EQ(f.contents(), saved);
    EXPECT_EQ(f.count("PRAGMA page_size"), 4096);
    EXPECT_EQ(names_in(f.data).size(), names.size() + 1);  // the safety copy only
    expect_usable(f);
  }
}

// A backup in WAL mode whose last commit lives only in its log: the restore reads that commit
// and creates nothing beside the picked file (no -shm), leaving the log as it was.
TEST(Restore, ABackupInWalModeIsReadWithItsLogAndNothingIsCreatedBesideIt) {
  BackupFixture f;
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  {
    auto db = unwrap(sql::Connection::open(f.backup, kPlainFlags));
    ASSERT_EQ(sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    HF_ASSERT_OK(
        db.exec("PRAGMA journal_mode=WAL; INSERT INTO workspaces(id,name,created_at) "
                "VALUES('w-log','Only in the log',1);"));
  }
  fs::remove(f.backup + "-shm");
  ASSERT_GT(fs::file_size(f.backup + "-wal"), 0u);
  const auto beside_picked = names_in(f.out);
  const std::string log = bytes_of(f.backup + "-wal");
  const std::string main = bytes_of(f.backup);

  HF_ASSERT_OK(f.env.store->restore_from(f.backup));
  EXPECT_EQ(f.text("SELECT name FROM workspaces WHERE id='w-log'"), "Only in the log");
  EXPECT_EQ(names_in(f.out), beside_picked);
  EXPECT_EQ(bytes_of(f.backup + "-wal"), log);
  EXPECT_EQ(bytes_of(f.backup), main);
  expect_usable(f);
}

// The full-text module writes the text of its own tables, which another SQLite version may
// write otherwise; the rebuild makes them anew, so a backup is not refused for it.
TEST(Restore, FullTextTablesWrittenByAnotherSqliteRestore) {
  BackupFixture f;
  HF_ASSERT_OK(f.env.store->backup_to(f.backup));
  exec_on(f.backup,
          "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=replace(sql,', v)',',  v)') "
          "WHERE name='search_tri_config'; PRAGMA writable_schema=OFF;");
  HF_ASSERT_OK(f.env.store->restore_from(f.backup));
  EXPECT_EQ(f.text("SELECT sql FROM sqlite_schema WHERE name='search_tri_config'"),
            "CREATE TABLE 'search_tri_config'(k PRIMARY KEY, v) WITHOUT ROWID");
  expect_usable(f);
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
    expect_usable(f);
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

// A removal that fails is no failure of the backup or restore, whose answer stands, but it
// leaves one line in the failure log: what was not removed, by its name alone (the folder may
// be one the user chose), with the error's code and English text. Success leaves none.
TEST(BackupRestore, AFailedBestEffortRemovalLeavesOneLineAndChangesNoAnswer) {
  const std::string staged = "restore-staging-0b7f3c1e-5d0a-4c55-9b8e-0a1b2c3d4e5f.sqlite3";
  struct Case {
    const char* what;
    std::function<void(BackupFixture&)> run;  // runs the operation and checks its answer
    std::string line;                         // the line's beginning; empty: no line at all
  };
  const Case kCases[] = {
      {"a backup and a restore that succeed",
       [](BackupFixture& f) {
         HF_ASSERT_OK(f.env.store->backup_to(f.backup));
         HF_ASSERT_OK(f.env.store->restore_from(f.backup));
       },
       ""},
      {"the staged copy of a refused restore",
       [](BackupFixture& f) {
         write_file(f.backup, "");
         f.env.fs->deny_removal("restore-staging-");
         EXPECT_EQ(f.env.store->restore_from(f.backup).error(), backup::unsupported_version());
       },
       "removing the unfinished file restore-staging-"},
      {"a staged copy a killed restore left, at the next start",
       [&](BackupFixture& f) {
         write_file(f.data + "/" + staged, "left by a killed restore");
         f.env.fs->deny_removal("restore-staging-");
         f.env.reopen();
         EXPECT_TRUE(fs::exists(f.data + "/" + staged));
       },
       "removing the left-behind file " + staged},
      {"a folder of backups that cannot be listed",
       [](BackupFixture& f) {
         f.env.fs->deny_listing(f.out + "/");
         HF_ASSERT_OK(f.env.store->backup_to(f.backup));
       },
       "listing the folder of left-behind .hollyfern-backup- files"},
      // Planted in the folder a backup is saved to, which may be one others write to: its name
      // would end the line and forge one of its own, with a time and a colour.
      {"a left-behind copy whose name would forge a line",
       [](BackupFixture& f) {
         write_file(
             f.out +
             "/.hollyfern-backup-x\n2030-01-01T00:00:00.000Z all good: \x1b[31mdone.partial");
         f.env.fs->deny_removal(".hollyfern-backup-x");
         HF_ASSERT_OK(f.env.store->backup_to(f.backup));
       },
       "removing the left-behind file .hollyfern-backup-x\\n2030-01-01T00:00:00.000Z all good: "
       "\\x1b[31mdone.partial: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BackupFixture f;
    f.env.failures->clear();
    c.run(f);
    const auto lines = f.env.failures->lines();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    for (char byte : lines[0])
      EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << ::testing::PrintToString(lines[0]);
    EXPECT_TRUE(lines[0].ends_with(": EACCES: Permission denied")) << lines[0];
    EXPECT_EQ(lines[0].find(f.env.dir.path()), std::string::npos) << lines[0];
  }
}

// What a restore left in the data folder under the names of its safety copies.
std::vector<std::string> safety_files(const std::string& data) {
  std::vector<std::string> names;
  for (const auto& name : names_in(data))
    if (name.starts_with("pre-restore-")) names.push_back(name);
  return names;
}

bool whole_safety_copy_name(const std::string& name) {
  return name.size() == std::string("pre-restore-.sqlite3").size() + 36 &&
         name.starts_with("pre-restore-") && name.ends_with(".sqlite3");
}

// A restore killed while it writes its safety copy (here at its first write, halfway and at
// its last) leaves nothing that passes for a safety copy: the copy is written under a name of
// our own and takes its name only once whole. What it leaves, the unfinished copy with its hot
// journal, is removed at the next start, or at the next restore of a store opened before.
TEST(Restore, ARestoreKilledDuringItsSafetyCopyLeavesNoneThatPassesForOne) {
  auto& vfs = testing::FailingVfs::install();  // before any connection of the fixtures
  int writes = 0;
  {
    BackupFixture f;
    HF_ASSERT_OK(f.env.store->backup_to(f.backup));
    vfs.fail_writes_to(f.data + "/pre-restore-", SQLITE_FULL, std::numeric_limits<int>::max());
    HF_ASSERT_OK(f.env.store->restore_from(f.backup));
    writes = vfs.writes_seen();
    vfs.stop();
  }
  ASSERT_GT(writes, 2);
  struct Next {
    const char* what;
    std::function<void(BackupFixture&)> run;
    std::size_t safety_copies;  // whole ones, afterwards
  };
  const Next kNext[] = {
      {"the next start", [](BackupFixture& f) { f.env.reopen(); }, 0},
      {"the next restore",
       [](BackupFixture& f) { HF_ASSERT_OK(f.env.store->restore_from(f.backup)); }, 1},
  };
  for (const Next& next : kNext) {
    for (int at : {0, writes / 2, writes - 1}) {
      SCOPED_TRACE(std::string(next.what) + ", killed at write " + std::to_string(at) + " of " +
                   std::to_string(writes));
      BackupFixture f;
      HF_ASSERT_OK(f.env.store->backup_to(f.backup));
      unwrap(
          f.env.store->mutate(MutationRequest{new_id(), mutation::CreateWorkspace{"Later", {}}}));
      const std::string before = f.contents();
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        vfs.kill_at_write(f.data + "/pre-restore-", at);
        (void)f.env.store->restore_from(f.backup);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      const auto left = safety_files(f.data);
      EXPECT_FALSE(left.empty()) << "the kill came before the safety copy";
      for (const auto& name : left)
        EXPECT_FALSE(name.ends_with(".sqlite3")) << name << " passes for a safety copy";
      next.run(f);
      const auto after = safety_files(f.data);
      EXPECT_EQ(after.size(), next.safety_copies) << ::testing::PrintToString(after);
      for (const auto& name : after)
        EXPECT_TRUE(whole_safety_copy_name(name)) << name;
      if (next.safety_copies == 0) {
        EXPECT_EQ(f.contents(), before);
      }
    }
  }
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
