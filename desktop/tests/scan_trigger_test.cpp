/*
 * Tests what starts a catalog pass and what is watched for changes. kick_scan runs passes in the
 * background; requests made during one collapse into a single further pass, and a pass ends with a
 * catalog-changed event, preceded by an operation-error event if it failed. The watcher's handler
 * sets a flag when a notice calls for a rescan, and the watched set is gathered from roots and
 * grants. The kick_scan tests run on a harness whose timeline records passes, events and answers
 * in order, and call wait_idle before they check the final record.
 */
#include "scan_trigger.h"

#include <gtest/gtest.h>

#include "hollyfern/paths.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <stdexcept>

#include "support/headless_harness.h"
#include "wire_writers.h"

namespace hollyfern {
namespace {

using nlohmann::json;
using Harness = testing::HeadlessHarness;

constexpr std::string_view kChanged = "event catalog-changed null";

// Holds the first pass until the test lets it go, and tells when that pass has begun.
class FirstPassGate {
 public:
  // The count is taken under the lock, and wait releases the mutex while it blocks, which lets
  // open take it from the test's thread. Later passes find the count above zero and return at
  // once.
  Result<void> pass() {
    std::unique_lock lock(mutex_);
    if (passes_++ == 0) {
      began_.set_value();
      opened_.wait(lock, [&] { return open_; });
    }
    return {};
  }
  // Call it once per gate: a promise hands out its future a single time, and a second get_future
  // throws.
  void wait_until_begun() { began_.get_future().wait(); }
  void open() {
    std::lock_guard lock(mutex_);
    // The flag stays set, so an open that comes before the pass starts to wait is not lost.
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::promise<void> began_;
  int passes_ = 0;
  bool open_ = false;
};

std::size_t count(const std::vector<std::string>& entries, std::string_view entry) {
  return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
}

TEST(KickScan, RequestsDuringAPassCollapseIntoExactlyOneMorePass) {
  // Declared before the harness and so destroyed after it, because the pass given to the harness
  // refers to the gate.
  FirstPassGate gate;
  Harness harness([&](const Store&) { return gate.pass(); });
  auto runtime = harness.start();
  kick_scan(harness.app);
  // Without this wait the requests below might arrive before the first pass has begun, and the
  // number of passes would no longer be certain.
  gate.wait_until_begun();
  for (int i = 0; i < 10; ++i)
    kick_scan(harness.app);
  gate.open();
  harness.executors.wait_idle();
  // Eleven requests, two passes: the one held by the gate and one for the ten that came meanwhile.
  EXPECT_EQ(harness.timeline.entries(), (std::vector<std::string>{"scan", std::string(kChanged),
                                                                  "scan", std::string(kChanged)}));
  EXPECT_FALSE(runtime->scan_running.load());
  EXPECT_FALSE(runtime->scan_pending.load());

  // Idle again: two requests in a row make one loop of at most two passes.
  harness.timeline.clear();
  kick_scan(harness.app);
  kick_scan(harness.app);
  harness.executors.wait_idle();
  const auto entries = harness.timeline.entries();
  // The second request may come before, during or after the first pass, so the exact number
  // depends on timing; the pairing of passes and events does not.
  EXPECT_GE(count(entries, "scan"), 1u);
  EXPECT_LE(count(entries, "scan"), 2u);
  EXPECT_EQ(count(entries, "scan"), count(entries, kChanged));
}

TEST(KickScan, RescanWhileAPassRunsAnswersAtOnceAndOneMorePassFollows) {
  FirstPassGate gate;
  Harness harness([&](const Store&) { return gate.pass(); });
  auto runtime = harness.start();
  kick_scan(harness.app);
  gate.wait_until_begun();
  // The gate is still shut, so these calls could not return if rescan waited for the running pass.
  for (int i = 0; i < 3; ++i) {
    auto [ok, answer] = harness.call("rescan");
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, nullptr);
  }
  EXPECT_TRUE(runtime->refresh_requested.load());
  gate.open();
  harness.executors.wait_idle();
  const auto entries = harness.timeline.entries();
  EXPECT_EQ(count(entries, "scan"), 2u);
  EXPECT_EQ(count(entries, kChanged), 2u);
  EXPECT_EQ(count(entries, "answer ok null"), 3u);
}

TEST(KickScan, AFailedOrAbortedPassIsReportedAndScansGoOn) {
  struct Case {
    const char* what;
    std::function<Result<void>()> pass;
    AppError reported;
    // What the failure log holds after each pass: what was thrown, which the page's error
    // does not carry (and never its text).
    std::vector<std::string> logged;
  };
  const AppError failure(ErrorCode::database_busy, "本地数据操作失败，请重试或检查备份",
                         "The local data operation failed. Try again or check your backup.");
  // A pass can fail by returning an error or by throwing. The returned error reaches the page as
  // it is and logs nothing; the thrown one is replaced by a general error, so its type goes to the
  // failure log.
  const Case cases[] = {
      {"a failed pass sends its error", [&]() -> Result<void> { return failure; }, failure, {}},
      // An aborting pass used to leave scan_running set for the rest of the process.
      {"an aborted pass counts as failed",
       []() -> Result<void> { throw std::runtime_error("the catalog pass aborted"); },
       errors::background_task_failed(),
       {"a catalog pass threw, reported as background_task_failed: an exception of type "
        "std::runtime_error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness harness([&](const Store&) { return c.pass(); });
    auto runtime = harness.start();
    // The second round shows that a failure leaves nothing behind that blocks the next pass.
    for (int round = 0; round < 2; ++round) {
      harness.timeline.clear();
      kick_scan(harness.app);
      harness.executors.wait_idle();
      EXPECT_EQ(
          harness.timeline.entries(),
          (std::vector<std::string>{"scan", "event operation-error " + wire::error_json(c.reported),
                                    std::string(kChanged)}));
      EXPECT_FALSE(runtime->scan_running.load());
      EXPECT_EQ(harness.failures->lines(), c.logged);
      harness.failures->clear();
    }
  }
}

TEST(KickScan, DoesNothingBeforeTheRuntimeExists) {
  Harness harness;
  kick_scan(harness.app);
  harness.executors.wait_idle();
  EXPECT_TRUE(harness.timeline.entries().empty());
}

TEST(InsideFolder, ComparesWholeComponents) {
  struct Case {
    std::string folder;
    std::string path;
    bool inside;
  };
  // A plain prefix test would accept /data/app2 for /data/app. Comparing by component refuses it,
  // while a trailing or doubled slash makes no difference.
  const Case cases[] = {
      {"/home/u/.local/share/app.hollyfern.desktop", "/home/u/.local/share/app.hollyfern.desktop",
       true},
      {"/data/app", "/data/app/hollyfern.sqlite3-wal", true},
      {"/data/app", "/data/app/web/cache/x", true},
      {"/data/app", "/data/app2/hollyfern.sqlite3", false},
      {"/data/app", "/data/ap", false},
      {"/data/app", "/data", false},
      {"/data/app", "/other/data/app/x", false},
      {"/data/app/", "/data/app/x", true},
      {"/data/app", "/data//app/x", true},
      {"/", "/anything", true},
      {"/data/app", "relative/data/app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " holds " + c.path);
    EXPECT_EQ(paths::lies_within(c.folder, c.path), c.inside);
  }
}

TEST(WatchEventHandler, OnlyChangesOutsideTheDataFolderOrErrorsAskForARescan) {
  const std::string folder = "/home/u/.local/share/app.hollyfern.desktop";
  struct Case {
    const char* what;
    WatchNotice notice;
    bool rescan;
  };
  // An access event asks for no rescan; the other events do if they name no path or at least one
  // outside the folder. The journal pair lies wholly inside and stays quiet, since otherwise the
  // app's own writes to its catalog could set off further rescans.
  const Case cases[] = {
      {"an error", WatchFailure{"queue overflow"}, true},
      {"an access event outside", WatchEvent{WatchKind::access, {"/home/u/docs/a.txt"}}, false},
      {"an access event without paths", WatchEvent{WatchKind::access, {}}, false},
      {"a change without paths", WatchEvent{WatchKind::modify, {}}, true},
      {"an unspecified event without paths", WatchEvent{WatchKind::other, {}}, true},
      {"a write of the database", WatchEvent{WatchKind::modify, {folder + "/hollyfern.sqlite3"}},
       false},
      {"the database and its journal",
       WatchEvent{WatchKind::create,
                  {folder + "/hollyfern.sqlite3-wal", folder + "/hollyfern.sqlite3-shm"}},
       false},
      {"one path inside, one outside",
       WatchEvent{WatchKind::remove, {folder + "/hollyfern.sqlite3", "/home/u/docs/a.txt"}}, true},
      {"a sibling named like the folder with more letters",
       WatchEvent{WatchKind::create, {folder + "x/hollyfern.sqlite3"}}, true},
      {"a change in a managed folder", WatchEvent{WatchKind::create, {"/home/u/docs/new.txt"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness and flag for each case, so neither an event nor a set flag carries over.
    Harness harness;
    auto rescan_wanted = std::make_shared<std::atomic<bool>>(false);
    WatchEventHandler handler(*harness.shell, folder, rescan_wanted);
    handler(c.notice);
    EXPECT_EQ(rescan_wanted->load(), c.rescan);
    const std::vector<std::string> events = harness.timeline.entries();
    if (std::holds_alternative<WatchFailure>(c.notice)) {
      EXPECT_EQ(events,
                (std::vector<std::string>{"event operation-error " +
                                          wire::error_json(errors::watcher_rescan_required())}));
      // The watcher's own text must not reach the page.
      EXPECT_EQ(events.front().find("queue overflow"), std::string::npos);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST(WatchedSet, HoldsAvailableUnpausedActiveLocationsAndGrantedFiles) {
  auto root = [](std::string path, bool active, bool paused, LocationStatus status) {
    Root r;
    r.path = std::move(path);
    r.active = active;
    r.paused = paused;
    r.location_status = status;
    return r;
  };
  // Paused, inactive and unavailable roots must drop out, while a legacy location is still
  // watched.
  std::vector<Root> roots = {
      root("/a", true, false, LocationStatus::available),
      root("/legacy", true, false, LocationStatus::legacy),
      root("/paused", true, true, LocationStatus::available),
      root("/revoked", false, false, LocationStatus::available),
      root("/gone", true, false, LocationStatus::unavailable),
  };
  Resource grant;
  grant.location = "/elsewhere/file.txt";
  Resource inside_a;
  // The same location as the first root, so the set must hold /a once.
  inside_a.location = "/a";

  std::set<std::string> watched;
  add_wanted_roots(std::move(roots), watched);
  add_wanted_grants({grant, inside_a}, watched);
  EXPECT_EQ(watched, (std::set<std::string>{"/a", "/elsewhere/file.txt", "/legacy"}));
}

}  // namespace
}  // namespace hollyfern
