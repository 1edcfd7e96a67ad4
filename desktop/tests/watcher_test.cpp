#include "watcher.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include "hollyfern/paths.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "startup.h"
#include "support/headless_harness.h"
#include "support/location_fixtures.h"
#include "support/watch_pressure.h"
#include "wire_writers.h"

namespace hollyfern {
namespace {

using namespace std::chrono_literals;
using Harness = testing::HeadlessHarness;
using testing::burst;
using testing::make_dirs;
using testing::record;
using testing::write_file;

constexpr std::string_view kChanged = "event catalog-changed null";

class FakeClock final : public WatcherClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  bool sleep(std::chrono::milliseconds duration) override {
    now_ += duration;
    return true;
  }
  std::chrono::seconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_ - start_);
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point{};
  std::chrono::steady_clock::time_point now_ = start_;
};

std::string error_event(const AppError& error) {
  return "event operation-error " + wire::error_json(error);
}

std::size_t count(const std::vector<std::string>& entries, std::string_view entry) {
  return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
}

Root root(std::string id, std::string path, LocationStatus status = LocationStatus::available,
          bool active = true, bool paused = false) {
  Root r;
  r.location_status = status;
  r.id = std::move(id);
  r.path = std::move(path);
  r.active = active;
  r.paused = paused;
  return r;
}

AppError failure(ErrorCode code) {
  return {code, "失败", "Failed."};
}

// How a fixture is set up; the defaults suit most tests.
struct WatcherSetup {
  std::optional<WatchedLocations> locations = std::nullopt;  // else the store's own
  bool real_scans = false;  // the store's catalog pass, else the harness only records "scan"
  // A bookmark that resolves only to the folder it was made for: a folder gone from its path
  // is not searched for elsewhere (the system's would find a renamed parent's child).
  bool fixed_bookmarks = false;
  bool start = true;  // else the test starts the watcher itself with make()
};

// The watcher on a harness runtime, with the real inotify watcher under a watch limit the
// test may set; the test sees every notice the watcher's handler got, and steps the ticks by
// hand.
struct WatcherFixture {
  explicit WatcherFixture(WatcherSetup setup = {})
      : harness(setup.real_scans ? Harness::FakePass([](const Store& s) { return s.scan_all(); })
                                 : Harness::FakePass{}) {
    if (setup.fixed_bookmarks) {
      auto opened = open_runtime(
          *harness.shell, {system_file_system(), std::make_shared<testing::FakeBookmarks>()});
      EXPECT_TRUE(opened.ok());
      runtime = *opened;
      harness.app.set_runtime(runtime);
    } else {
      runtime = harness.start();
    }
    if (setup.start)
      watcher = Watcher::start(harness.app, clock, make(), std::move(setup.locations));
  }
  // The watcher's reader thread calls into this fixture: it ends before anything it touches.
  ~WatcherFixture() { watcher.reset(); }

  // Makes the inotify watcher over the store's file system, under `limit`, recording each
  // notice after the watcher's own handler has seen it.
  MakeFolderWatcher make() {
    return [this](const Runtime& rt, const std::string& data,
                  WatchHandler handler) -> Result<std::unique_ptr<FolderWatcher>, IoError> {
      auto made = InotifyWatcher::create(
          rt.store->file_system(), data,
          [this, handler](const WatchNotice& notice) {
            handler(notice);
            record_notice(notice);
          },
          limit.add_watch());
      if (!made) return made.error();
      inotify = made->get();
      return std::unique_ptr<FolderWatcher>(std::move(made).value());
    };
  }

  // Sleeps one tick on the fake clock, ticks, and lets any scan it asked for finish.
  void tick() {
    clock.sleep(kWatcherTick);
    watcher->tick();
    harness.executors.wait_idle();
  }
  std::size_t scans_after_tick() {
    harness.timeline.clear();
    tick();
    return count(harness.timeline.entries(), "scan");
  }
  // One full scan, as at start-up.
  void scan() {
    kick_scan(harness.app);
    harness.executors.wait_idle();
  }
  // Waits until a notice names the path; gives every notice up to then ("failure" for an
  // error, else each path of the event).
  std::vector<std::string> wait_for(const std::string& path) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(noticed.wait_for(
        lock, 60s,
        [&] { return std::find(notices.begin(), notices.end(), path) != notices.end(); }))
        << "never reported: " << path;
    return notices;
  }
  // inotify keeps the order of events: once a link made in the watched folder is reported,
  // every event before it has been handled. The link is a change like any other.
  std::vector<std::string> settle(const std::string& watched_folder) {
    const std::string marker = watched_folder + "/.settled-" + std::to_string(markers++);
    std::filesystem::create_symlink("nowhere", marker);
    return wait_for(marker);
  }
  void forget_notices() {
    std::lock_guard lock(mutex);
    notices.clear();
  }
  std::string folder(const std::string& relative) {
    make_dirs(harness.home / relative);
    return std::filesystem::canonical(harness.home / relative).string();
  }

  Harness harness;
  testing::WatchLimit limit;
  FakeClock clock;
  std::shared_ptr<Runtime> runtime;
  std::mutex mutex;
  std::condition_variable noticed;
  std::vector<std::string> notices;
  int markers = 0;
  InotifyWatcher* inotify = nullptr;
  std::unique_ptr<Watcher> watcher;

 private:
  void record_notice(const WatchNotice& notice) {
    std::lock_guard lock(mutex);
    if (std::holds_alternative<WatchFailure>(notice))
      notices.push_back("failure");
    else
      for (const std::string& path : std::get<WatchEvent>(notice).paths)
        notices.push_back(path);
    noticed.notify_all();
  }
};

TEST(Watcher, ChangesInAWatchedLocationBecomeOneScanAtTheNextTick) {
  WatcherFixture f;
  const std::string photos = f.folder("photos");
  make_dirs(photos + "/2024");
  ASSERT_TRUE(f.runtime->store->grant_root(photos).ok());
  EXPECT_EQ(f.scans_after_tick(), 0u);
  ASSERT_EQ(f.watcher->watched_paths(), std::set<std::string>{photos});

  // One saved file: one scan, and nothing more at the tick after.
  write_file(photos + "/2024/one.jpg");
  f.settle(photos);
  EXPECT_EQ(f.scans_after_tick(), 1u);
  EXPECT_EQ(f.scans_after_tick(), 0u);

  // A burst of a thousand changes within one tick: still one request.
  for (int i = 0; i < 1000; ++i)
    write_file(photos + "/2024/burst-" + std::to_string(i) + ".jpg");
  f.settle(photos);
  EXPECT_EQ(f.scans_after_tick(), 1u);
  EXPECT_EQ(f.scans_after_tick(), 0u);

  // A new subfolder is caught, and then a file inside it.
  make_dirs(photos + "/2025");
  f.settle(photos);
  EXPECT_EQ(f.scans_after_tick(), 1u);
  auto folders = f.inotify->watched_folders();
  ASSERT_TRUE(std::find(folders.begin(), folders.end(), photos + "/2025") != folders.end());
  write_file(photos + "/2025/new.jpg");
  f.wait_for(photos + "/2025/new.jpg");
  f.settle(photos);
  EXPECT_EQ(f.scans_after_tick(), 1u);
}

TEST(Watcher, WritesInsideTheDataFolderNeverScan) {
  WatcherFixture f;
  // A location that holds the application-data folder (the home folder, say).
  const std::string home = std::filesystem::canonical(f.harness.home.path()).string();
  ASSERT_TRUE(f.runtime->store->grant_root(home).ok());
  f.tick();
  ASSERT_EQ(f.watcher->watched_paths(), std::set<std::string>{home});
  const std::string data = f.harness.data_folder();
  for (const std::string& folder : f.inotify->watched_folders())
    EXPECT_FALSE(paths::lies_within(data, folder)) << folder;

  f.settle(home);
  f.tick();  // whatever the setting up caused
  f.forget_notices();
  for (int i = 0; i < 20; ++i) {
    write_file(data + "/hollyfern.sqlite3-wal", std::string(100, 'w'));
    ASSERT_TRUE(f.runtime->store->overview().ok());  // the store's own reads and writes
  }
  // Not one event came from them: only the marker that ends the wait was reported.
  EXPECT_EQ(f.settle(home).size(), 1u);
}

TEST(Watcher, ALostNotificationIsReportedAndRescans) {
  WatcherFixture f;
  const std::string docs = f.folder("docs");
  ASSERT_TRUE(f.runtime->store->grant_root(docs).ok());
  f.tick();
  f.harness.timeline.clear();

  // The kernel's queue overflowed: the handler reports it and the next tick scans.
  f.inotify->handle_records(record(-1, IN_Q_OVERFLOW));
  EXPECT_EQ(f.harness.timeline.entries(),
            std::vector<std::string>{error_event(errors::watcher_rescan_required())});
  EXPECT_EQ(f.scans_after_tick(), 1u);
}

TEST(Watcher, ARenamedLocationIsRefreshedRewatchedAndRescanned) {
  WatcherFixture f;
  const std::string before = f.folder("photos");
  ASSERT_TRUE(f.runtime->store->grant_root(before).ok());
  f.tick();
  ASSERT_EQ(f.watcher->watched_paths(), std::set<std::string>{before});

  const std::string after = std::filesystem::path(before).parent_path() / "pictures";
  std::filesystem::rename(before, after);
  f.runtime->refresh_requested.store(true);
  f.harness.timeline.clear();
  f.tick();
  // The refresh tells the page first and asks for the scan; each pass then reloads it again.
  auto entries = f.harness.timeline.entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], kChanged);
  EXPECT_EQ(entries[1], "scan");
  EXPECT_EQ(f.watcher->watched_paths(), std::set<std::string>{after});
}

// Scripted location operations: the refresh fails with the queued codes (success when none),
// and each refresh is recorded at the fake time it ran.
struct ScriptedLocations {
  WatchedLocations operations() {
    return {[this]() -> Result<std::vector<Root>> { return roots; },
            [this]() -> Result<void> {
              refreshed_at.push_back(clock->elapsed().count());
              if (failures.empty()) return {};
              ErrorCode code = failures.front();
              if (failures.size() > 1) failures.erase(failures.begin());
              return failure(code);
            },
            [this]() -> Result<std::vector<Resource>> {
              if (grants_fail) return failure(ErrorCode::database_busy);
              return grants;
            }};
  }
  bool grants_fail = false;
  FakeClock* clock = nullptr;
  std::vector<Root> roots;
  std::vector<Resource> grants;
  std::vector<ErrorCode> failures;  // the last one repeats
  std::vector<long> refreshed_at;
};

TEST(Watcher, RefreshesEvery30SecondsAndBacksOffWhileItFails) {
  ScriptedLocations script;
  script.failures = {ErrorCode::root_unavailable};
  WatcherFixture f;
  // Rebuild the watcher on the script.
  script.clock = &f.clock;
  f.watcher = Watcher::start(f.harness.app, f.clock, inotify_folder_watcher(), script.operations());
  const long start = f.clock.elapsed().count();
  f.harness.timeline.clear();
  for (int i = 0; i < 1100 / 2; ++i)
    f.tick();
  std::vector<long> offsets;
  for (long at : script.refreshed_at)
    offsets.push_back(at - start);
  EXPECT_EQ(offsets, (std::vector<long>{30, 90, 210, 450, 750, 1050}));
  // The same code in a row is told once.
  EXPECT_EQ(count(f.harness.timeline.entries(), error_event(failure(ErrorCode::root_unavailable))),
            1u);

  // A success restores the 30 s interval and forgets the code; then two codes are both told.
  script.failures = {};
  f.runtime->refresh_requested.store(true);
  f.tick();
  script.refreshed_at.clear();
  for (int i = 0; i < 30 / 2; ++i)
    f.tick();
  EXPECT_EQ(script.refreshed_at.size(), 1u);
  f.harness.timeline.clear();
  script.failures = {ErrorCode::root_unavailable, ErrorCode::database_busy};
  f.runtime->refresh_requested.store(true);
  f.tick();
  f.runtime->refresh_requested.store(true);
  f.tick();
  f.runtime->refresh_requested.store(true);
  f.tick();
  EXPECT_EQ(f.harness.timeline.entries(),
            (std::vector<std::string>{error_event(failure(ErrorCode::root_unavailable)),
                                      error_event(failure(ErrorCode::database_busy))}));
}

TEST(Watcher, AFolderThatCannotBeWatchedIsToldOnceAndRetriedAfterARequestedRefresh) {
  WatcherFixture f;
  ScriptedLocations script;
  script.clock = &f.clock;
  const std::string missing = f.harness.home / "unplugged";
  const std::string present = f.folder("present");
  script.roots = {root("a", missing), root("b", present)};
  f.watcher = Watcher::start(f.harness.app, f.clock, inotify_folder_watcher(), script.operations());
  const std::string told = error_event(errors::location_not_watched());

  f.harness.timeline.clear();
  for (int i = 0; i < 5; ++i)
    f.tick();
  EXPECT_EQ(count(f.harness.timeline.entries(), told), 1u);
  EXPECT_EQ(f.watcher->watched_paths(), std::set<std::string>{present});

  // A rescan (or include, exclude, resume, a picked folder) asks for the refresh: tried again.
  f.harness.timeline.clear();
  f.runtime->refresh_requested.store(true);
  f.tick();
  EXPECT_EQ(count(f.harness.timeline.entries(), told), 1u);
  make_dirs(missing);
  f.runtime->refresh_requested.store(true);
  f.tick();
  EXPECT_EQ(f.watcher->watched_paths(), (std::set<std::string>{missing, present}));
}

TEST(Watcher, WatchesOnlyScannableLocationsAndGrantsAndFollowsTheirChanges) {
  WatcherFixture f;
  ScriptedLocations script;
  script.clock = &f.clock;
  const std::string a = f.folder("a"), b = f.folder("b"), c = f.folder("c"), d = f.folder("d");
  write_file(f.harness.home / "granted.txt");
  const std::string granted = std::filesystem::canonical(f.harness.home / "granted.txt");
  script.roots = {root("a", a), root("b", b, LocationStatus::legacy),
                  root("c", c, LocationStatus::available, true, true),
                  root("d", d, LocationStatus::unavailable),
                  root("e", f.folder("e"), LocationStatus::available, false)};
  Resource grant;
  grant.location = granted;
  script.grants = {grant};
  f.watcher = Watcher::start(f.harness.app, f.clock, inotify_folder_watcher(), script.operations());
  f.tick();
  EXPECT_EQ(f.watcher->watched_paths(), (std::set<std::string>{a, b, granted}));

  // Resumed, available again, revoked: in step at the next tick.
  script.roots[2].paused = false;
  script.roots[3].location_status = LocationStatus::available;
  script.roots.erase(script.roots.begin());
  f.tick();
  EXPECT_EQ(f.watcher->watched_paths(), (std::set<std::string>{b, c, d, granted}));

  // Granted files that cannot be read this tick lose their watch until they can.
  script.grants_fail = true;
  f.tick();
  EXPECT_EQ(f.watcher->watched_paths(), (std::set<std::string>{b, c, d}));
  script.grants_fail = false;
  f.tick();
  EXPECT_EQ(f.watcher->watched_paths(), (std::set<std::string>{b, c, d, granted}));
}

TEST(Watcher, AWatcherThatCannotBeCreatedIsToldOnceAndNothingFollows) {
  Harness harness;
  harness.start();
  FakeClock clock;
  int made = 0;
  auto refuse = [&](const Runtime&, const std::string&,
                    WatchHandler) -> Result<std::unique_ptr<FolderWatcher>, IoError> {
    ++made;
    return IoError{EMFILE};
  };
  // run_watcher returns at once: no tick, no refresh.
  run_watcher(harness.app, clock, refuse);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(harness.timeline.entries(),
            std::vector<std::string>{error_event(errors::watcher_not_created())});
}

struct CompareCase {
  const char* what;
  std::vector<Root> before;
  std::vector<Root> after;
  RootChange expected;
};

TEST(Watcher, RootListChangesTable) {
  using S = LocationStatus;
  const CompareCase cases[] = {
      {"nothing changed", {root("a", "/a")}, {root("a", "/a")}, {false, false}},
      {"moved and found elsewhere", {root("a", "/a")}, {root("a", "/b")}, {true, true}},
      {"available again", {root("a", "/a", S::unavailable)}, {root("a", "/a")}, {true, true}},
      {"legacy becomes available", {root("a", "/a", S::legacy)}, {root("a", "/a")}, {true, true}},
      {"became unavailable", {root("a", "/a")}, {root("a", "/a", S::unavailable)}, {true, false}},
      {"moved but inactive",
       {root("a", "/a")},
       {root("a", "/b", S::available, false)},
       {true, false}},
      {"added while the refresh ran",
       {root("a", "/a")},
       {root("a", "/a"), root("n", "/n")},
       {true, false}},
      {"the first location", {}, {root("n", "/n")}, {true, false}},
      {"a location gone from the list",
       {root("a", "/a"), root("b", "/b")},
       {root("a", "/a")},
       {false, false}},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RootChange change = compare_roots(c.before, c.after);
    EXPECT_EQ(change.changed, c.expected.changed);
    EXPECT_EQ(change.rescan, c.expected.rescan);
  }
}

// ---- under pressure: each condition is told once, and rescans bring the catalog in step ----

// The catalog's files as "<path> <status>", in path order.
std::vector<std::string> catalog_files(const Store& store) {
  std::vector<std::string> files;
  for (std::uint32_t offset = 0;;) {
    auto page = store.resources({"file", "modified", offset, std::nullopt});
    EXPECT_TRUE(page.ok());
    if (!page) break;
    for (const Resource& resource : page->items)
      files.push_back(resource.location + " " + std::string(resource_status_name(resource.status)));
    if (!page->has_more || page->items.empty()) break;
    offset += static_cast<std::uint32_t>(page->items.size());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every regular file below the folders as the catalog lists an available one, in path order.
std::vector<std::string> disk_files(std::initializer_list<std::string> folders) {
  std::vector<std::string> files;
  for (const std::string& folder : folders)
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && !entry.is_symlink())
        files.push_back(entry.path().string() + " available");
  std::sort(files.begin(), files.end());
  return files;
}

std::size_t count_code(const std::vector<std::string>& entries, std::string_view code) {
  const std::string quoted = "\"" + std::string(code) + "\"";
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
    return e.starts_with("event operation-error") && e.find(quoted) != std::string::npos;
  }));
}

// Every file record, shown or not (those of an unavailable location are hidden).
std::int64_t file_records(const Store& store) {
  return testing::db_int(store, "SELECT count(*) FROM resources WHERE kind='file'");
}

std::optional<LocationStatus> status_of(const Store& store, const std::string& path) {
  auto roots = store.roots();
  if (!roots) return std::nullopt;
  for (const Root& root : *roots)
    if (root.path == path) return root.location_status;
  return std::nullopt;
}

TEST(WatcherPressure, AQueueOverflowIsToldOnceAndTheRescanCatchesUp) {
  WatcherFixture f({.real_scans = true});
  const std::string docs = f.folder("docs");
  write_file(docs + "/kept.txt");
  write_file(docs + "/deleted.txt");
  ASSERT_TRUE(f.runtime->store->grant_root(docs).ok());
  f.scan();
  // What the lost events would have told: changes made before the first tick watches them.
  std::filesystem::remove(docs + "/deleted.txt");
  write_file(docs + "/added.txt");
  EXPECT_EQ(f.scans_after_tick(), 0u);
  ASSERT_EQ(
      catalog_files(*f.runtime->store),
      (std::vector<std::string>{docs + "/deleted.txt available", docs + "/kept.txt available"}));

  // Two overflows and a watch the kernel dropped (the folder's own, descriptor 1), read at
  // once: one report, and the next tick watches the folder again and scans.
  f.harness.timeline.clear();
  f.inotify->handle_records(
      burst({record(-1, IN_Q_OVERFLOW), record(1, IN_IGNORED), record(-1, IN_Q_OVERFLOW)}));
  EXPECT_EQ(f.harness.timeline.entries(),
            std::vector<std::string>{error_event(errors::watcher_rescan_required())});
  EXPECT_EQ(f.scans_after_tick(), 1u);
  EXPECT_EQ(catalog_files(*f.runtime->store),
            (std::vector<std::string>{docs + "/added.txt available", docs + "/deleted.txt missing",
                                      docs + "/kept.txt available"}));
  EXPECT_EQ(f.inotify->watched_folders(), std::vector<std::string>{docs});

  // Nothing more is told or scanned, and changes are seen again.
  f.harness.timeline.clear();
  EXPECT_EQ(f.scans_after_tick(), 0u);
  EXPECT_EQ(f.harness.timeline.entries(), std::vector<std::string>{});
  write_file(docs + "/later.txt");
  f.wait_for(docs + "/later.txt");
  EXPECT_EQ(f.scans_after_tick(), 1u);
}

TEST(WatcherPressure, TheWatchLimitIsToldOnceAndRescansKeepTheCatalogInStep) {
  WatcherFixture f({.real_scans = true});
  const std::string docs = f.folder("docs"), photos = f.folder("photos");
  make_dirs(photos + "/2023");
  make_dirs(photos + "/2024");
  write_file(photos + "/2023/old.jpg");
  ASSERT_TRUE(f.runtime->store->grant_root(docs).ok());
  ASSERT_TRUE(f.runtime->store->grant_root(photos).ok());
  f.scan();
  const std::string told = error_event(errors::location_not_watched());

  // Room for two watches: the docs folder and photos' top; photos cannot be watched whole.
  f.limit.allow(2);
  f.harness.timeline.clear();
  for (int i = 0; i < 3; ++i)
    f.tick();
  EXPECT_EQ(f.harness.timeline.entries(), std::vector<std::string>{told});
  EXPECT_EQ(f.watcher->watched_paths(), std::set<std::string>{docs});
  EXPECT_EQ(f.inotify->watched_folders(), std::vector<std::string>{docs});

  // No watch sees a new photo; the user's rescan brings it in and tries photos again.
  write_file(photos + "/2024/new.jpg");
  EXPECT_EQ(f.scans_after_tick(), 0u);
  f.harness.timeline.clear();
  EXPECT_TRUE(f.harness.call("rescan").first);
  f.tick();
  EXPECT_EQ(count(f.harness.timeline.entries(), told), 1u);
  EXPECT_EQ(catalog_files(*f.runtime->store), disk_files({docs, photos}));

  // With room again, the next rescan watches it.
  f.limit.allow(-1);
  f.harness.timeline.clear();
  EXPECT_TRUE(f.harness.call("rescan").first);
  f.tick();
  EXPECT_EQ(count(f.harness.timeline.entries(), told), 0u);
  EXPECT_EQ(f.watcher->watched_paths(), (std::set<std::string>{docs, photos}));

  // At the limit inside a watched tree: three new folders are told once, and the scan their
  // events ask for finds what was saved in them.
  f.limit.allow(0);
  f.harness.timeline.clear();
  for (const char* name : {"/n1", "/n2", "/n3"}) {
    make_dirs(photos + name);
    write_file(photos + name + "/inside.jpg");
  }
  f.settle(photos);
  EXPECT_EQ(f.harness.timeline.entries(),
            std::vector<std::string>{error_event(errors::watcher_rescan_required())});
  EXPECT_EQ(f.scans_after_tick(), 1u);
  EXPECT_EQ(catalog_files(*f.runtime->store), disk_files({docs, photos}));
}

TEST(WatcherPressure, ADeletedLocationIsToldOnceAndComesBackWhenPickedAgain) {
  WatcherFixture f({.real_scans = true, .fixed_bookmarks = true});
  const std::string photos = f.folder("photos");
  write_file(photos + "/2024/a.jpg");
  ASSERT_TRUE(f.runtime->store->grant_root(photos).ok());
  f.scan();
  f.tick();
  ASSERT_EQ(f.watcher->watched_paths(), std::set<std::string>{photos});

  std::filesystem::remove_all(photos);
  f.wait_for(photos);
  f.harness.timeline.clear();
  for (int i = 0; i < 3; ++i)
    f.tick();
  auto entries = f.harness.timeline.entries();
  EXPECT_EQ(count(entries, error_event(errors::location_not_watched())), 1u);
  EXPECT_EQ(count(entries, "scan"), 1u);
  EXPECT_EQ(count_code(entries, "root_unavailable"), 1u);  // told by that scan
  EXPECT_EQ(status_of(*f.runtime->store, photos), LocationStatus::unavailable);
  EXPECT_EQ(f.watcher->watched_paths(), std::set<std::string>{});
  // Its records are kept, out of sight while the location is unavailable.
  EXPECT_EQ(catalog_files(*f.runtime->store), std::vector<std::string>{});
  EXPECT_EQ(file_records(*f.runtime->store), 1);

  // Made again: another folder, which the catalog does not take for the old one by itself.
  write_file(photos + "/b.jpg");
  f.harness.timeline.clear();
  for (int i = 0; i < 3; ++i)
    f.tick();
  EXPECT_EQ(count(f.harness.timeline.entries(), error_event(errors::location_not_watched())), 0u);
  EXPECT_EQ(status_of(*f.runtime->store, photos), LocationStatus::unavailable);
  EXPECT_EQ(file_records(*f.runtime->store), 1);

  // Picked again (the folder dialog's grant, its refresh request and its scan).
  ASSERT_TRUE(f.runtime->store->grant_root(photos).ok());
  f.runtime->refresh_requested.store(true);
  kick_scan(f.harness.app);
  f.tick();
  EXPECT_EQ(f.watcher->watched_paths(), std::set<std::string>{photos});
  EXPECT_EQ(
      catalog_files(*f.runtime->store),
      (std::vector<std::string>{photos + "/2024/a.jpg missing", photos + "/b.jpg available"}));
  write_file(photos + "/c.jpg");
  f.wait_for(photos + "/c.jpg");
  EXPECT_EQ(f.scans_after_tick(), 1u);
}

TEST(WatcherPressure, AFolderMadeAgainBeforeTheNextTickIsWatchedAgainWithoutAReport) {
  WatcherFixture f;
  ScriptedLocations script;
  script.clock = &f.clock;
  const std::string legacy = f.folder("legacy");
  script.roots = {root("a", legacy, LocationStatus::legacy)};
  f.watcher = Watcher::start(f.harness.app, f.clock, f.make(), script.operations());
  f.tick();

  std::filesystem::remove_all(legacy);
  f.wait_for(legacy);
  make_dirs(legacy);
  f.harness.timeline.clear();
  EXPECT_EQ(f.scans_after_tick(), 1u);  // for the deletion
  EXPECT_EQ(f.harness.timeline.entries(),
            (std::vector<std::string>{"scan", std::string(kChanged)}));
  EXPECT_EQ(f.inotify->watched_folders(), std::vector<std::string>{legacy});
  write_file(legacy + "/new.txt");
  f.wait_for(legacy + "/new.txt");
  EXPECT_EQ(f.scans_after_tick(), 1u);
}

TEST(WatcherPressure, ALocationOnARemovedDiskIsToldOnceAndRescannedWhenItIsBack) {
  WatcherFixture f({.real_scans = true, .fixed_bookmarks = true});
  const std::string disk = f.folder("disk");
  const std::string photos = f.folder("disk/photos");
  write_file(photos + "/2024/a.jpg");
  write_file(photos + "/b.jpg");
  ASSERT_TRUE(f.runtime->store->grant_root(photos).ok());
  f.scan();
  f.tick();
  ASSERT_EQ(f.inotify->kernel_watches(), 2u);

  // Unmounted: the folder leaves its path without a change event (its parent goes, an empty
  // mount point stays), and the kernel ends both watches on the disk in one burst.
  const std::string away = disk + "-away";
  std::filesystem::rename(disk, away);
  make_dirs(disk);
  f.harness.timeline.clear();
  f.inotify->handle_records(burst({record(1, IN_UNMOUNT), record(2, IN_UNMOUNT),
                                   record(1, IN_IGNORED), record(2, IN_IGNORED)}));
  EXPECT_EQ(f.harness.timeline.entries(),
            std::vector<std::string>{error_event(errors::watcher_rescan_required())});
  // The next tick cannot watch it again and scans: the location is unavailable, its records
  // kept; later ticks tell nothing more.
  for (int i = 0; i < 3; ++i)
    f.tick();
  auto entries = f.harness.timeline.entries();
  EXPECT_EQ(count(entries, error_event(errors::location_not_watched())), 1u);
  EXPECT_EQ(count(entries, "scan"), 1u);
  EXPECT_EQ(count_code(entries, "root_unavailable"), 1u);  // told by that scan
  EXPECT_EQ(status_of(*f.runtime->store, photos), LocationStatus::unavailable);
  EXPECT_EQ(catalog_files(*f.runtime->store), std::vector<std::string>{});
  EXPECT_EQ(file_records(*f.runtime->store), 2);

  // Changed elsewhere, then mounted again: within the 30 s refresh the location is found,
  // the page told, and the scan brings the catalog in step.
  write_file(away + "/photos/c.jpg");
  std::filesystem::remove(away + "/photos/b.jpg");
  std::filesystem::remove(disk);
  std::filesystem::rename(away, disk);
  f.harness.timeline.clear();
  for (int i = 0; i < 15; ++i)
    f.tick();
  entries = f.harness.timeline.entries();
  EXPECT_GE(count(entries, std::string(kChanged)), 1u);
  EXPECT_EQ(status_of(*f.runtime->store, photos), LocationStatus::available);
  EXPECT_EQ(f.watcher->watched_paths(), std::set<std::string>{photos});
  EXPECT_EQ(catalog_files(*f.runtime->store),
            (std::vector<std::string>{photos + "/2024/a.jpg available", photos + "/b.jpg missing",
                                      photos + "/c.jpg available"}));
  EXPECT_EQ(count_code(entries, "watcher_unavailable"), 0u);
}

// The thread body's clock, stepped by the test: each sleep waits until the test lets one tick
// run or ends the thread, so the test always knows which tick has run, however slow the
// machine is.
class StepClock final : public WatcherClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point{} + ticks_ * kWatcherTick;
  }
  bool sleep(std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    ++sleeps_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return allowed_ > 0 || stopped_; });
    if (stopped_) return false;
    --allowed_;
    ++ticks_;
    return true;
  }
  // Waits until the thread sleeps for the first time: its start steps are done.
  bool started() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return sleeps_ > 0; });
  }
  // Lets one tick run and waits until it is done (the thread sleeps again).
  bool run_tick() {
    std::unique_lock lock(mutex_);
    const int next = sleeps_ + 1;
    ++allowed_;
    changed_.notify_all();
    return changed_.wait_for(lock, 60s, [&] { return sleeps_ >= next; });
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  long ticks_ = 0;
  int sleeps_ = 0;
  int allowed_ = 0;
  bool stopped_ = false;
};

TEST(Watcher, TheThreadTurnsASavedFileIntoAScan) {
  WatcherFixture f({.start = false});
  const std::string notes = f.folder("notes");
  ASSERT_TRUE(f.runtime->store->grant_root(notes).ok());
  StepClock clock;
  std::thread thread([&] { run_watcher(f.harness.app, clock, f.make()); });
  EXPECT_TRUE(clock.started());
  EXPECT_TRUE(clock.run_tick());  // the first tick sets the watch up
  write_file(notes + "/draft.txt");
  f.settle(notes);
  EXPECT_TRUE(clock.run_tick());  // the next one asks for the scan
  clock.stop();
  thread.join();
  f.harness.executors.wait_idle();
  EXPECT_EQ(count(f.harness.timeline.entries(), "scan"), 1u);
}

}  // namespace
}  // namespace hollyfern
