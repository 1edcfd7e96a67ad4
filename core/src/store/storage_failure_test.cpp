// The catalog on a full or failing disk: a VFS shim under SQLite fails writes from a chosen
// write on, at every write an operation makes in turn. Each failing operation must answer
// storage_full or database_error with the database text, leave the catalog exactly as it was
// (or, for a scan, hold only whole batches), and the same operation must succeed once the disk
// works again. Beside them, the room the catalog's log takes on the disk: it must not keep a
// disk with room for the catalog from holding it, nor stay long once the work that wrote it
// is done.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "hollyfern/store.h"
#include "sqlite.h"
#include "store/context.h"
#include "support/failing_vfs.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::FailingVfs;
using testing::FileKinds;
using testing::unwrap;
using testing::write_file;

FailingVfs& vfs() {
  return FailingVfs::install();
}

// Every row of every table, each as one text, in a fixed order: equal dumps, equal catalogs.
std::vector<std::string> dump(const sql::Connection& connection) {
  using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;
  auto prepare = [&](const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection.raw(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql;
    return Statement(statement, &sqlite3_finalize);
  };
  std::vector<std::string> tables;
  for (auto names = prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                            "LIKE 'sqlite_%' ORDER BY name");
       sqlite3_step(names.get()) == SQLITE_ROW;) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(names.get(), 0)));
  }
  std::vector<std::string> rows;
  for (const std::string& table : tables) {
    std::vector<std::string> of_table;
    auto select = prepare("SELECT * FROM \"" + table + "\"");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      std::string row = table;
      for (int column = 0; column < sqlite3_column_count(select.get()); ++column) {
        const unsigned char* text = sqlite3_column_text(select.get(), column);
        row += '|';
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      of_table.push_back(std::move(row));
    }
    std::sort(of_table.begin(), of_table.end());
    rows.insert(rows.end(), of_table.begin(), of_table.end());
  }
  return rows;
}

std::vector<std::string> dump(const Store& store) {
  return dump(unwrap(context_of(store).connection()));
}

// A database file the store wrote beside the catalog or at a chosen path, read as it is.
std::vector<std::string> dump_file(const std::string& path) {
  return dump(unwrap(sql::Connection::open(path, SQLITE_OPEN_READONLY)));
}

std::string file_integrity(const std::string& path) {
  auto connection = unwrap(sql::Connection::open(path, SQLITE_OPEN_READONLY));
  auto check = unwrap(connection.prepare("PRAGMA integrity_check"));
  return unwrap(check.step()) ? unwrap(check.text(0)) : "";
}

std::string integrity(const Store& store) {
  return testing::db_text(store, "PRAGMA integrity_check");
}

struct Injection {
  const char* name;
  int code;
  ErrorCode answer;
};
const Injection kInjections[] = {
    {"SQLITE_FULL", SQLITE_FULL, ErrorCode::storage_full},
    {"SQLITE_IOERR_WRITE", SQLITE_IOERR_WRITE, ErrorCode::database_error},
};

void expect_database_text(const AppError& error, ErrorCode code) {
  EXPECT_EQ(error.code, code);
  EXPECT_EQ(error.message, "本地数据操作失败，请重试或检查备份");
  EXPECT_EQ(error.message_en, "The local data operation failed. Try again or check your backup.");
}

// A location with a few scanned files, so that a mutation has resources to link.
struct Catalog {
  testing::LocationStore env;
  std::string root_path = env.folder("docs");
  std::string root_id = unwrap(env.store->grant_root(root_path));
  std::vector<std::string> resource_ids;

  explicit Catalog(int files) {
    vfs();  // before any connection, so that every file opens through the shim
    for (int i = 0; i < files; ++i)
      write_file(root_path + "/f" + std::to_string(i) + ".txt");
  }
  void scan_and_collect() {
    HF_ASSERT_OK(env.store->scan_root(root_id));
    auto connection = unwrap(context_of(*env.store).connection());
    auto ids = unwrap(connection.prepare("SELECT id FROM resources ORDER BY id"));
    while (unwrap(ids.step()))
      resource_ids.push_back(unwrap(ids.text(0)));
  }
  std::int64_t count(const std::string& sql) const { return testing::db_int(*env.store, sql); }
};

// The writes a sweep fails: to the files whose path starts with `path` (any file when empty)
// of the given kinds. `committed_in_log`: the files are a database in WAL mode, whose commit is
// safe in the log before a checkpoint writes the database file.
struct Writes {
  std::string path;
  FileKinds kinds = FileKinds::all;
  bool committed_in_log = true;
  // The operation reads the file back once written: a fault only that finds (a write SQLite
  // did not report) is a database_error whatever the disk said.
  bool read_back = false;
};

// Fails the operation at its first write, then at its second, and so on, until it succeeds;
// `check` looks at each failure. Past the first
// eight writes, only every `stride`-th is failed. The failures take turns over the points.
// Returns the number of points tried.
template <class Operation, class Check>
int sweep(std::span<const Injection> injections, const Writes& writes, int stride,
          Operation operation, Check check) {
  int points = 0;
  for (int pass = 0;; pass += pass < 8 ? 1 : stride) {
    const Injection& injection = injections[points % injections.size()];
    SCOPED_TRACE(std::string(injection.name) + ", writes let through: " + std::to_string(pass));
    vfs().fail_writes_to(writes.path, injection.code, pass, writes.kinds);
    auto outcome = operation();
    const int failed = vfs().writes_failed();
    const int failed_after_commit = writes.committed_in_log ? vfs().database_writes_failed() : 0;
    vfs().stop();
    if (failed == failed_after_commit) {
      // Nothing failed, or only the checkpoint after the commit: the operation is done.
      EXPECT_TRUE(outcome.ok()) << testing::describe(outcome.error());
      return points;
    }
    ++points;
    // SQLite needs no write after the last data is safe (the rollback journal's closing header
    // update, for one): a failure there may be absorbed, and the caller checks what was
    // written is whole.
    if (outcome.ok()) return points;
    expect_database_text(outcome.error(),
                         writes.read_back && outcome.error().code == ErrorCode::database_error
                             ? ErrorCode::database_error
                             : injection.answer);
    check();
  }
}

TEST(StorageFailure, AMutationThatCannotWriteChangesNothingAndSucceedsWhenRetried) {
  for (const Injection& injection : kInjections) {
    SCOPED_TRACE(injection.name);
    Catalog catalog(3);
    catalog.scan_and_collect();
    const std::vector<std::string> before = dump(*catalog.env.store);
    const MutationRequest request{"0f8fad5b-d9cb-469f-a165-70867728950e",
                                  mutation::CreateWorkspace{"Trip", catalog.resource_ids}};
    const int points = sweep(
        {&injection, 1}, Writes{}, 1, [&] { return catalog.env.store->mutate(request); },
        [&] {
          EXPECT_EQ(integrity(*catalog.env.store), "ok");
          EXPECT_EQ(dump(*catalog.env.store), before);
        });
    // The sweep ended with the request run through once: its receipt answers it again.
    EXPECT_EQ(catalog.count("SELECT count(*) FROM workspaces"), 1);
    EXPECT_EQ(catalog.count("SELECT count(*) FROM workspace_resources"), 3);
    const std::vector<std::string> done = dump(*catalog.env.store);
    auto replay = catalog.env.store->mutate(request);
    HF_ASSERT_OK(replay);
    EXPECT_EQ(dump(*catalog.env.store), done);
    EXPECT_GT(points, 0);
    std::printf("mutation, %s: %d injection points, each refused whole\n", injection.name, points);
  }
}

// The transactions a scan of `files` new files commits on a working disk.
int scan_commits(int files) {
  Catalog catalog(files);
  vfs().fail_writes(SQLITE_FULL, std::numeric_limits<int>::max(), FileKinds::wal);
  auto scanned = catalog.env.store->scan_root(catalog.root_id);
  const int commits = vfs().commits_seen();
  vfs().stop();
  EXPECT_TRUE(scanned.ok());
  return commits;
}

TEST(StorageFailure, AScanThatCannotWriteKeepsOnlyWholeBatchesAndTheNextScanCompletesIt) {
  constexpr int kFiles = 250;  // two full batches of 100 and a last one of 50
  // Points in every transaction of the scan (its start, the three batches, the final one):
  // its first write, and its third (a batch's commit reaches the log in a few writes of up to
  // 64 KiB; a transaction too small for the point lets the scan through).
  const int commits = scan_commits(kFiles);
  struct Point {
    int after_commits;
    int pass;
  };
  std::vector<Point> points;
  for (int k = 0; k < commits; ++k) {
    for (int pass : {0, 2})
      points.push_back({k, pass});
  }
  // The two failures take turns over the points: the store maps both in one place, and the
  // mutation test above runs each at every point.
  std::vector<std::int64_t> kept;
  std::string table;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Injection& injection = kInjections[i % std::size(kInjections)];
    const auto [after_commits, pass] = points[i];
    const std::string point = std::to_string(after_commits) + "+" + std::to_string(pass);
    SCOPED_TRACE(std::string(injection.name) + " after commits+writes " + point);
    Catalog catalog(kFiles);
    vfs().fail_writes(injection.code, pass, FileKinds::wal, after_commits);
    auto scanned = catalog.env.store->scan_root(catalog.root_id);
    const int failed = vfs().writes_failed();
    vfs().stop();
    if (failed == 0) {
      HF_ASSERT_OK(scanned);
      continue;
    }
    ASSERT_FALSE(scanned.ok());
    expect_database_text(scanned.error(), injection.answer);
    EXPECT_EQ(integrity(*catalog.env.store), "ok");
    // Whatever was committed is whole batches, each with its activities and index rows
    // (all three when the final transaction failed).
    const std::int64_t files = catalog.count("SELECT count(*) FROM resources");
    kept.push_back(files);
    table += " " + point + ":" + injection.name + ":" + std::to_string(files);
    EXPECT_TRUE(files % 100 == 0 || files == kFiles) << files;
    EXPECT_EQ(catalog.count("SELECT count(*) FROM activities WHERE kind='file_discovered'"), files);
    EXPECT_EQ(catalog.count("SELECT count(*) FROM search_documents"), files);
    EXPECT_EQ(catalog.count("SELECT count(*) FROM file_roots"), files);
    // The next scan, on a working disk, completes the catalog without doubling anything.
    HF_ASSERT_OK(catalog.env.store->scan_root(catalog.root_id));
    EXPECT_EQ(catalog.count("SELECT count(*) FROM resources WHERE status='available'"), kFiles);
    EXPECT_EQ(catalog.count("SELECT count(*) FROM activities WHERE kind='file_discovered'"),
              kFiles);
    EXPECT_EQ(catalog.count("SELECT count(*) FROM search_documents"), kFiles);
    EXPECT_EQ(catalog.count("SELECT count(*) FROM scan_roots WHERE scan_state='completed'"), 1);
  }
  // Failures in the batches kept the batches before; one in the final transaction kept all.
  for (std::int64_t committed : {0, 100, 200, kFiles}) {
    EXPECT_NE(std::find(kept.begin(), kept.end(), committed), kept.end()) << committed;
  }
  std::printf("scan of %d files (%d transactions), commits+writes:failure:files kept:%s\n", kFiles,
              commits, table.c_str());
}

// The size of the file at the path, 0 when there is none.
std::int64_t size_of(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// What the files of a folder hold, shared memory aside, as the room a disk gives counts them.
std::int64_t folder_bytes(const std::string& folder) {
  std::int64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.path().string().ends_with("-shm")) bytes += size_of(entry.path().string());
  }
  return bytes;
}

constexpr std::int64_t kMegabyte = 1 << 20;

// A scan of this many new files writes a log many times the catalog's size.
constexpr int kScannedFiles = 1500;

// A disk with room for the catalog and a few MB more: the long log a first scan keeps would
// fill it long before the scan's end, and the catalog's own growth at each copy of the log
// needs room beside the log. The scan sees the room run short and goes on with a short log.
// A scan blind to the room left fails there; one that sees it is refused by the same disk
// smaller still, keeping whole batches, and finishes once the disk has grown.
TEST(StorageFailure, AScanOnADiskWithRoomForTheCatalogAndAFewMegabytesFinishes) {
  std::int64_t catalog_bytes = 0;
  {
    Catalog reference(kScannedFiles);
    HF_ASSERT_OK(reference.env.store->scan_root(reference.root_id));
    catalog_bytes = folder_bytes(reference.env.dir / "data");  // no log is left beside it
  }
  {
    // Blind to the room left (the real disk has plenty), a scan keeps its long log until the
    // disk is full, and copying the log back then finds no room for the catalog's growth.
    Catalog blind(kScannedFiles);
    vfs().limit_room(blind.env.dir / "data", catalog_bytes + 6 * kMegabyte);
    auto refused = blind.env.store->scan_root(blind.root_id);
    vfs().stop();
    ASSERT_FALSE(refused.ok()) << "the disk was never full: the fixture shows nothing";
    expect_database_text(refused.error(), ErrorCode::storage_full);
  }
  Catalog catalog(kScannedFiles);
  const std::string data = catalog.env.dir / "data";
  // The file system reports the room the small disk has left, as statvfs would.
  catalog.env.fs->report_free_space([] { return vfs().room_left(); });
  vfs().limit_room(data, folder_bytes(data) + catalog_bytes / 4);
  auto refused = catalog.env.store->scan_root(catalog.root_id);
  vfs().stop();
  ASSERT_FALSE(refused.ok());
  expect_database_text(refused.error(), ErrorCode::storage_full);
  EXPECT_EQ(integrity(*catalog.env.store), "ok");
  const std::int64_t kept = catalog.count("SELECT count(*) FROM resources");
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kScannedFiles);
  EXPECT_EQ(kept % 100, 0);

  vfs().limit_room(data, catalog_bytes + 6 * kMegabyte);
  auto scanned = catalog.env.store->scan_root(catalog.root_id);
  const int refusals = vfs().writes_failed();
  vfs().stop();
  HF_ASSERT_OK(scanned);
  EXPECT_EQ(integrity(*catalog.env.store), "ok");
  EXPECT_EQ(catalog.count("SELECT count(*) FROM scan_roots WHERE scan_state='completed'"), 1);
  EXPECT_EQ(catalog.count("SELECT count(*) FROM resources WHERE status='available'"),
            kScannedFiles);
  EXPECT_EQ(catalog.count("SELECT count(*) FROM activities WHERE kind='file_discovered'"),
            kScannedFiles);
  EXPECT_EQ(catalog.count("SELECT count(*) FROM search_documents"), kScannedFiles);
  std::printf("scan of %d files on a disk of %.1f MB (catalog %.1f MB): %d refused writes\n",
              kScannedFiles, static_cast<double>(catalog_bytes + 6 * kMegabyte) / kMegabyte,
              static_cast<double>(catalog_bytes) / kMegabyte, refusals);
}

// After the work that makes it long, the catalog's log is copied back and emptied: a catalog
// pass (its scans keep a log of up to 160 MB) and a restore (its final copy goes through the
// log, all of the catalog). The app's read connections stay open while it runs, so the close
// of a last connection, which would do the same, never comes; one is held open here.
TEST(StorageFailure, TheLogIsShortAgainAfterAPassAndAfterARestore) {
  struct Case {
    const char* what;
    std::function<Result<void>(Catalog&, const std::string& backup)> run;
  };
  const Case kCases[] = {
      {"a catalog pass",
       [](Catalog& catalog, const std::string&) {
         // As many new files again, for a scan that writes as much as the first one.
         for (int i = 0; i < kScannedFiles; ++i)
           write_file(catalog.root_path + "/g" + std::to_string(i) + ".txt");
         return catalog.env.store->scan_all();
       }},
      {"a restore",
       [](Catalog& catalog, const std::string& backup) {
         return catalog.env.store->restore_from(backup);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Catalog catalog(kScannedFiles);
    const std::string backup = catalog.env.folder("out") + "/backup.sqlite3";
    catalog.scan_and_collect();
    HF_ASSERT_OK(catalog.env.store->backup_to(backup));
    const std::string log = catalog.env.store->database_path() + "-wal";
    auto held = unwrap(context_of(*catalog.env.store).connection());
    HF_ASSERT_OK(c.run(catalog, backup));
    EXPECT_LE(size_of(log), kMegabyte) << size_of(log) / kMegabyte << " MB";
    EXPECT_EQ(integrity(*catalog.env.store), "ok");
  }
}

// In WAL mode a commit writes the log only; the database file is written by checkpoints,
// which SQLite runs when the last connection closes or the log grows, and on request.
TEST(StorageFailure, AFailedCheckpointLosesNothingAndTheNextOperationSucceeds) {
  for (const Injection& injection : kInjections) {
    SCOPED_TRACE(injection.name);
    Catalog catalog(150);
    catalog.scan_and_collect();
    // Held open, so that no connection the store closes is the last one and checkpoints.
    std::optional<sql::Connection> holder = unwrap(context_of(*catalog.env.store).connection());
    auto checkpoint = [&] {
      return sqlite3_exec(holder->raw(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr,
                          nullptr);
    };
    HF_ASSERT_OK(
        catalog.env.store->mutate({"6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6",
                                   mutation::CreateWorkspace{"Kept", catalog.resource_ids}}));
    const std::vector<std::string> committed = dump(*catalog.env.store);

    vfs().fail_writes(injection.code, 0, FileKinds::main_db);
    const int refused = checkpoint();
    vfs().stop();
    EXPECT_EQ(refused & 0xff, injection.code & 0xff);
    EXPECT_GT(vfs().writes_failed(), 0);
    EXPECT_EQ(integrity(*catalog.env.store), "ok");
    EXPECT_EQ(dump(*catalog.env.store), committed);

    // The next operation and the next checkpoint go through, and a new session reads it all.
    HF_ASSERT_OK(catalog.env.store->mutate(
        {"7a2b3c4d-8b4d-4c5e-9f60-718293a4b5c6",
         mutation::RenameWorkspace{
             testing::db_text(*catalog.env.store, "SELECT id FROM workspaces"), "Renamed"}}));
    EXPECT_EQ(checkpoint(), SQLITE_OK);
    const std::vector<std::string> renamed = dump(*catalog.env.store);
    holder.reset();
    catalog.env.reopen();
    EXPECT_EQ(integrity(*catalog.env.store), "ok");
    EXPECT_EQ(dump(*catalog.env.store), renamed);
  }
}

// ---- backup and restore ----

// The entries of a folder, without the live catalog's own log and shared-memory files (which
// come and go with its connections).
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != "hollyfern.sqlite3-wal" && name != "hollyfern.sqlite3-shm") names.insert(name);
  }
  return names;
}

// A scanned catalog with a workspace, a backup of it, and a change made after the backup, so
// that a restore changes what the catalog holds.
struct BackedUpCatalog : Catalog {
  std::string data = env.dir / "data";
  std::string out = env.folder("out");
  std::string backup = out + "/backup.sqlite3";

  BackedUpCatalog() : Catalog(3) {
    scan_and_collect();
    unwrap(env.store->mutate(
        {"0f8fad5b-d9cb-469f-a165-70867728950e", mutation::CreateWorkspace{"Trip", resource_ids}}));
    EXPECT_TRUE(env.store->backup_to(backup).ok());
    unwrap(env.store->mutate(
        {"1e2d3c4b-d9cb-469f-a165-70867728950e", mutation::CreateWorkspace{"Later", {}}}));
  }
  std::uint64_t epoch() const { return context_of(*env.store).restore_epoch(); }
};

// The backup's copy in progress (written under a name of its own beside the chosen one) and its
// journal are the only files a backup writes (the live catalog is only read). A failed backup
// leaves nothing there, so no incomplete file can be taken for a backup later, and the same
// name takes the next backup.
TEST(StorageFailure, ABackupThatCannotWriteLeavesNoFileAndTheNextOneSucceeds) {
  BackedUpCatalog catalog;
  const std::string destination = catalog.out + "/again.sqlite3";
  const std::vector<std::string> before = dump(*catalog.env.store);
  const std::set<std::string> names = names_in(catalog.out);
  const int points = sweep(
      kInjections, Writes{catalog.out + "/.hollyfern-backup-", FileKinds::all, false, true}, 1,
      [&] { return catalog.env.store->backup_to(destination); },
      [&] {
        EXPECT_EQ(names_in(catalog.out), names);
        EXPECT_EQ(dump(*catalog.env.store), before);
      });
  EXPECT_GT(points, 0);
  EXPECT_EQ(dump_file(destination), before);
  EXPECT_EQ(file_integrity(destination), "ok");
  // A file of its own: rollback journal, no WAL flag in the header.
  std::ifstream header(destination, std::ios::binary);
  char versions[20] = {};
  header.read(versions, sizeof versions);
  EXPECT_EQ(std::string(versions + 18, 2), std::string("\x01\x01", 2));
  // Reading the live catalog writes nothing there.
  const std::string taken = catalog.out + "/taken-while-live-fails.sqlite3";
  const int live_points = sweep(
      kInjections, Writes{catalog.env.store->database_path()}, 1,
      [&] { return catalog.env.store->backup_to(taken); }, [] {});
  EXPECT_EQ(live_points, 0);
  std::printf(
      "backup: %d injection points in the backup file, each left no file; %d in the "
      "live catalog\n",
      points, live_points);
}

// The files a restore writes, in its order: the staging copy, the safety copy of the live
// catalog, and the live catalog itself in the final copy. Whichever fails, the live catalog is
// whole as before, the restore epoch stays, no staging copy and no incomplete safety copy are
// left; a failed final copy leaves the complete safety copy the restore made before it.
struct RestorePoint {
  const char* what;
  const char* file;  // the start of the names of the written files in the data folder
  bool keeps_safety_copy;
};

void expect_whole_catalog_after_failures(const RestorePoint& point) {
  BackedUpCatalog catalog;
  const std::vector<std::string> before = dump(*catalog.env.store);
  std::set<std::string> names = names_in(catalog.data);
  const std::uint64_t epoch = catalog.epoch();
  const int points = sweep(
      kInjections,
      Writes{catalog.data + "/" + point.file, FileKinds::all, point.keeps_safety_copy, true}, 4,
      [&] { return catalog.env.store->restore_from(catalog.backup); },
      [&] {
        EXPECT_EQ(integrity(*catalog.env.store), "ok");
        EXPECT_EQ(dump(*catalog.env.store), before);
        EXPECT_EQ(catalog.epoch(), epoch);
        std::set<std::string> now = names_in(catalog.data);
        if (point.keeps_safety_copy) {
          std::vector<std::string> added;
          std::set_difference(now.begin(), now.end(), names.begin(), names.end(),
                              std::back_inserter(added));
          ASSERT_EQ(added.size(), 1u);
          EXPECT_EQ(added.front().rfind("pre-restore-", 0), 0u) << added.front();
          EXPECT_EQ(dump_file(catalog.data + "/" + added.front()), before);
          names = now;
        }
        EXPECT_EQ(now, names);
      });
  EXPECT_GT(points, 0);
  EXPECT_EQ(catalog.epoch(), epoch + 1);
  EXPECT_EQ(catalog.count("SELECT count(*) FROM workspaces WHERE name='Later'"), 0);
  EXPECT_EQ(catalog.count("SELECT count(*) FROM workspaces WHERE name='Trip'"), 1);
  EXPECT_EQ(integrity(*catalog.env.store), "ok");
  std::printf("restore, %s: %d injection points, each left the catalog whole\n", point.what,
              points);
}

// The files a restore writes, in its order: the staging copy, the safety copy of the live
// catalog, and the live catalog itself in the final copy. Whichever fails, the live catalog is
// whole as before, the restore epoch stays, no staging copy and no incomplete safety copy are
// left; a failed final copy leaves the complete safety copy the restore made before it.
TEST(StorageFailure, ARestoreThatCannotStageLeavesTheCatalogWholeAndTheNextOneSucceeds) {
  expect_whole_catalog_after_failures({"staging copy", "restore-staging-", false});
}
TEST(StorageFailure, ARestoreThatCannotKeepASafetyCopyLeavesNoneAndTheNextOneSucceeds) {
  expect_whole_catalog_after_failures({"safety copy", "pre-restore-", false});
}
TEST(StorageFailure, ARestoreWhoseFinalCopyFailsKeepsTheOldCatalogAndTheNextOneSucceeds) {
  expect_whole_catalog_after_failures({"final copy", "hollyfern.sqlite3", true});
}

}  // namespace
}  // namespace hollyfern
