/*
 * Checks how the desktop program starts and closes, using a headless shell over a temporary data
 * folder. Start-up keeps a fixed order: the catalog opens, the runtime is registered, the watcher
 * callback runs, and only then is the first scan requested. Failures are arranged from outside,
 * through a catalog written beforehand, a callback that throws or a poisoned state lock. Scans run
 * on a pool, so the set_up tests wait for idle executors before they read the timeline.
 */
#include "startup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <system_error>

#include "store/context.h"
#include "support/headless_harness.h"

namespace hollyfern {
namespace {

using Harness = testing::HeadlessHarness;

TEST(OpenRuntime, AFirstStartCreatesTheCatalogInTheApplicationDataFolder) {
  Harness harness;
  auto runtime = open_runtime(*harness.shell);
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  const auto& opened = *runtime;
  EXPECT_EQ(opened->store->database_path(), harness.data_folder() + "/hollyfern.sqlite3");
  EXPECT_EQ(access(opened->store->database_path().c_str(), F_OK), 0);
  EXPECT_FALSE(opened->scan_running.load());
  EXPECT_FALSE(opened->scan_pending.load());
  EXPECT_FALSE(opened->refresh_requested.load());
}

TEST(OpenRuntime, ACatalogFromANewerVersionFailsWithTheStoresChineseText) {
  Harness harness;
  sqlite3* db = nullptr;
  const std::string path = harness.data_folder() + "/hollyfern.sqlite3";
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Setting user_version makes SQLite write the file, so start-up finds an existing catalog at
  // version 8. The number must stay above the version the store supports, or the catalog would
  // open normally.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=8;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto runtime = open_runtime(*harness.shell);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error(), "数据由较新版本创建，请使用匹配的程序");
  EXPECT_EQ(setup_failure_message(runtime.error()),
            "Hollyfern: setup failed: 数据由较新版本创建，请使用匹配的程序");
}

TEST(SetUp, RegistersTheRuntimeAndRequestsTheFirstScanOnlyWhenTheCatalogOpens) {
  {
    Harness harness;
    ASSERT_TRUE(set_up(harness.app).ok());
    harness.executors.wait_idle();
    ASSERT_NE(harness.app.runtime(), nullptr);
    // No managed location: the pass finds nothing and still tells the page to reload.
    EXPECT_EQ(harness.timeline.entries(),
              (std::vector<std::string>{"scan", "event catalog-changed null"}));
  }
  Harness harness;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((harness.data_folder() + "/hollyfern.sqlite3").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=8;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto failed = set_up(harness.app);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "数据由较新版本创建，请使用匹配的程序");
  // Without this wait the empty timeline below would prove little, since a scan requested by
  // mistake might not have been recorded yet.
  harness.executors.wait_idle();
  EXPECT_EQ(harness.app.runtime(), nullptr);
  EXPECT_TRUE(harness.timeline.entries().empty());
}

TEST(SetUp, StartsTheWatcherAfterTheRuntimeAndBeforeTheFirstScan) {
  Harness harness;
  auto started = set_up(harness.app, StoreEnvironment::system(), [&](App& app) {
    harness.timeline.add(app.runtime() ? "watcher with runtime" : "watcher without runtime");
  });
  ASSERT_TRUE(started.ok());
  harness.executors.wait_idle();
  EXPECT_EQ(harness.timeline.entries(), (std::vector<std::string>{"watcher with runtime", "scan",
                                                                  "event catalog-changed null"}));

  // A watcher thread that cannot be started stops start-up before any scan.
  Harness refused;
  auto failed = set_up(refused.app, StoreEnvironment::system(), [](App&) {
    // This is the error std::thread throws when the system cannot start another thread. set_up has
    // to turn it into a failed result rather than let it escape.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(
      failed.error().starts_with("Hollyfern: the folder watcher thread could not be started"))
      << failed.error();
  refused.executors.wait_idle();
  EXPECT_TRUE(refused.timeline.entries().empty());
}

// Once the window closed, the catalog's log is copied back into it and emptied: the process
// leaves with _exit, and the read connections the searches keep open all along never close to
// do it. One is held open here; the log holds a change.
TEST(CloseCatalog, EmptiesTheLogThatTheOpenConnectionsKeep) {
  Harness harness;
  auto runtime = harness.start();
  const std::string database = runtime->store->database_path();
  sqlite3* held = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &held), SQLITE_OK);
  // SQLite opens a database lazily, so a first read is needed before this connection takes part in
  // the log. The statement is finished when exec returns, so the connection keeps the log file in
  // existence without holding a read transaction that would block emptying it.
  ASSERT_EQ(sqlite3_exec(held, "SELECT count(*) FROM settings", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(runtime->store
                  ->mutate({"0f8fad5b-d9cb-469f-a165-70867728950e",
                            mutation::CreateWorkspace{"Kept", std::nullopt}})
                  .ok());
  auto log_size = [&] {
    struct stat log {};
    // A missing log gives -1, so the 0 expected after closing means the file is still there but
    // truncated, not deleted.
    return stat((database + "-wal").c_str(), &log) == 0 ? log.st_size : -1;
  };
  EXPECT_GT(log_size(), 0);
  close_catalog(harness.app);
  EXPECT_EQ(log_size(), 0);
  sqlite3_close(held);
}

// A copy back that fails at close is left to the next start, as before, and leaves its line.
TEST(CloseCatalog, ACopyThatFailsLeavesItsLineInTheFailureLog) {
  Harness harness;
  auto runtime = harness.start();
  context_of(*runtime->store).poison_state_lock();
  close_catalog(harness.app);
  // The whole list is compared, so exactly one line may be logged, and close_catalog has to return
  // normally despite the failure.
  EXPECT_EQ(harness.failures->lines(),
            std::vector<std::string>{
                "copying the catalog's log back at close: internal_error: App state is "
                "unavailable."});
}

TEST(BuildConfigOnThread, ReturnsTheConfiguration) {
  auto config = build_config_on_thread(embedded_pages());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->identifier, "app.hollyfern.desktop");
  EXPECT_NE(config->policy_for("/index.html"), nullptr);
}

}  // namespace
}  // namespace hollyfern
