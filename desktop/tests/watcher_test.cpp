#include "watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/headless_harness.h"
#include "support/location_fixtures.h"
#include "wire_writers.h"

namespace hollyfern {
namespace {

using namespace std::chrono_literals;
using Harness = testing::HeadlessHarness;
using testing::make_dirs;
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

// The watcher on a harness runtime, with the real inotify watcher; the test sees every
// notice the watcher's handler got, and steps the ticks by hand.
struct WatcherFixture {
  explicit WatcherFixture(std::optional<WatchedLocations> locations = {}) {
    runtime = harness.start();
    auto make = [this](const Runtime& rt, const std::string& data,
                       WatchHandler handler) -> Result<std::unique_ptr<FolderWatcher>, IoError> {
      auto made = InotifyWatcher::create(rt.store->file_system(), data,
                                         [this, handler](const WatchNotice& notice) {
                                           handler(notice);
                                           std::lock_guard lock(mutex);
                                           ++notices;
                                           noticed.notify_all();
                                         });
      if (!made) return made.error();
      inotify = made->get();
      return std::unique_ptr<FolderWatcher>(std::move(made).value());
    };
    watcher = Watcher::start(harness.app, clock, make, std::move(locations));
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
  void wait_for_notices(std::size_t at_least) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(noticed.wait_for(lock, 10s, [&] { return notices >= at_least; }))
        << notices << " of " << at_least;
  }
  std::size_t notices_so_far() {
    std::lock_guard lock(mutex);
    return notices;
  }
  std::string folder(const std::string& relative) {
    make_dirs(harness.home / relative);
    return std::filesystem::canonical(harness.home / relative).string();
  }

  Harness harness;
  FakeClock clock;
  std::shared_ptr<Runtime> runtime;
  InotifyWatcher* inotify = nullptr;
  std::unique_ptr<Watcher> watcher;
  std::mutex mutex;
  std::condition_variable noticed;
  std::size_t notices = 0;
};

TEST(Watcher, ChangesInAWatchedLocationBecomeOneScanAtTheNextTick) {
  WatcherFixture f;
  const std::string photos = f.folder("photos");
  make_dirs(photos + "/2024");
  ASSERT_TRUE(f.runtime->store->grant_root(photos).ok());
  EXPECT_EQ(f.scans_after_tick(), 0u);
  ASSERT_EQ(f.watcher->watched_paths(), std::set<std::string>{photos});

  // One saved file: one scan, and nothing more at the tick after.
  std::size_t before = f.notices_so_far();
  write_file(photos + "/2024/one.jpg");
  f.wait_for_notices(before + 1);
  EXPECT_EQ(f.scans_after_tick(), 1u);
  EXPECT_EQ(f.scans_after_tick(), 0u);

  // A burst of a thousand changes within one tick: still one request.
  before = f.notices_so_far();
  for (int i = 0; i < 1000; ++i)
    write_file(photos + "/2024/burst-" + std::to_string(i) + ".jpg");
  f.wait_for_notices(before + 1000);
  EXPECT_EQ(f.scans_after_tick(), 1u);
  EXPECT_EQ(f.scans_after_tick(), 0u);

  // A new subfolder is caught, and then a file inside it.
  before = f.notices_so_far();
  make_dirs(photos + "/2025");
  f.wait_for_notices(before + 1);
  EXPECT_EQ(f.scans_after_tick(), 1u);
  auto folders = f.inotify->watched_folders();
  ASSERT_TRUE(std::find(folders.begin(), folders.end(), photos + "/2025") != folders.end());
  before = f.notices_so_far();
  write_file(photos + "/2025/new.jpg");
  f.wait_for_notices(before + 1);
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
    EXPECT_FALSE(inside_folder(data, folder)) << folder;

  f.tick();  // whatever the setting up caused
  for (int i = 0; i < 20; ++i) {
    write_file(data + "/hollyfern.sqlite3-wal", std::string(100, 'w'));
    ASSERT_TRUE(f.runtime->store->overview().ok());  // the store's own reads and writes
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.scans_after_tick(), 0u);
}

TEST(Watcher, ALostNotificationIsReportedAndRescans) {
  WatcherFixture f;
  const std::string docs = f.folder("docs");
  ASSERT_TRUE(f.runtime->store->grant_root(docs).ok());
  f.tick();
  f.harness.timeline.clear();

  // The kernel's queue overflowed: the handler reports it and the next tick scans.
  inotify_event overflow{};
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  std::byte bytes[sizeof overflow];
  std::memcpy(bytes, &overflow, sizeof overflow);
  f.inotify->handle_records(bytes);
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
  WatcherFixture f(std::nullopt);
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

// The thread body with a clock that sleeps a millisecond per tick and stops when told.
class QuickClock final : public WatcherClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point{} + ticks_.load() * kWatcherTick;
  }
  bool sleep(std::chrono::milliseconds) override {
    std::this_thread::sleep_for(1ms);
    ++ticks_;
    return !stop_.load();
  }
  void stop() { stop_.store(true); }

 private:
  std::atomic<long> ticks_{0};
  std::atomic<bool> stop_{false};
};

TEST(Watcher, TheThreadTurnsASavedFileIntoAScan) {
  Harness harness;
  auto runtime = harness.start();
  make_dirs(harness.home / "notes");
  const std::string notes = std::filesystem::canonical(harness.home / "notes");
  ASSERT_TRUE(runtime->store->grant_root(notes).ok());
  QuickClock clock;
  std::thread thread([&] { run_watcher(harness.app, clock, inotify_folder_watcher()); });
  // Keep saving until a scan came (the first ticks may come before the watch exists).
  bool scanned = false;
  for (int i = 0; i < 500 && !scanned; ++i) {
    write_file(notes + "/draft.txt", std::to_string(i));
    std::this_thread::sleep_for(10ms);
    auto entries = harness.timeline.entries();
    scanned = std::find(entries.begin(), entries.end(), "scan") != entries.end();
  }
  clock.stop();
  thread.join();
  harness.executors.wait_idle();
  EXPECT_TRUE(scanned);
}

}  // namespace
}  // namespace hollyfern
