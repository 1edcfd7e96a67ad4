// The catalog on a full or failing disk: a VFS shim under SQLite fails writes from a chosen
// write on, at every write an operation makes in turn. Each failing operation must answer
// storage_full or database_error with the database text, leave the catalog exactly as it was
// (or, for a scan, hold only whole batches), and the same operation must succeed once the disk
// works again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store.h"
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
std::vector<std::string> dump(const Store& store) {
  auto connection = unwrap(context_of(store).connection());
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

// Fails the operation at its first write, then at its second, and so on, until it runs
// through without reaching a failing write; `check` looks at each failure. Returns the number
// of injection points the operation has.
template <class Operation, class Check>
int sweep(const Injection& injection, FileKinds kinds, Operation operation, Check check) {
  for (int pass = 0;; ++pass) {
    SCOPED_TRACE("writes let through: " + std::to_string(pass));
    vfs().fail_writes(injection.code, pass, kinds);
    auto outcome = operation();
    const int failed = vfs().writes_failed();
    const int failed_after_commit = vfs().database_writes_failed();
    vfs().stop();
    if (failed == failed_after_commit) {
      // Nothing failed, or only the checkpoint after the commit: the operation is done.
      EXPECT_TRUE(outcome.ok()) << testing::describe(outcome.error());
      return pass;
    }
    if (outcome.ok()) {
      ADD_FAILURE() << "succeeded although a write failed";
      return pass;
    }
    expect_database_text(outcome.error(), injection.answer);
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
        injection, FileKinds::all, [&] { return catalog.env.store->mutate(request); },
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
  // its first write, and one further in (a transaction too small for it lets the scan
  // through).
  const int commits = scan_commits(kFiles);
  struct Point {
    int after_commits;
    int pass;
  };
  std::vector<Point> points;
  for (int k = 0; k < commits; ++k) {
    for (int pass : {0, 40})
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

}  // namespace
}  // namespace hollyfern
