/*
 * Runs the command frame, the mutate command and the open and reveal bodies on a headless shell
 * and checks what they leave behind. Answers, events and scans go into one timeline, so a test can
 * compare their order as well as their text. The frame tests give run_body ready-made results, the
 * mutate and open tests send whole commands to a real store, and the body tests use a catalog with
 * scripted results. The helpers that return timeline entries first wait for the executors to go
 * idle, so that work queued behind the answer is included.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "hollyfern/store/ids.h"
#include "support/headless_harness.h"
#include "wire_writers.h"

namespace hollyfern {
namespace {

using nlohmann::json;
using Harness = testing::HeadlessHarness;

// The timeline entry of one catalog-changed event, whose payload is null.
const std::string kChanged = "event catalog-changed null";

// Writes a command's reply into the timeline, so that its place among events and scans can be
// compared. It keeps a reference, so the timeline must outlive every Reply that owns such a sink.
class TimelineSink final : public ReplySink {
 public:
  explicit TimelineSink(testing::Timeline& timeline) : timeline_(timeline) {}
  void deliver(bool ok, std::string text) override {
    timeline_.add(std::string(ok ? "answer ok " : "answer error ") + text);
  }

 private:
  testing::Timeline& timeline_;
};

// The harness with its catalog open; the Runtime's flag is reported in the timeline.
struct FrameHarness : Harness {
  // The base receives the scan callback before the runtime member is filled. The callback reads it
  // through `this` only when a scan runs, so no scan may run until start() has returned and the
  // assignment is done.
  FrameHarness()
      : Harness([this](const Store&) -> Result<void> {
          timeline.add(runtime->refresh_requested.load() ? "scan with refresh requested"
                                                         : "scan without refresh requested");
          return {};
        }) {
    runtime = start();
    // This runs before the event's own entry is added. The extra entry therefore stands directly
    // ahead of an event that was sent with the flag set, and is absent when the event went out
    // first.
    on_event = [this](Event, const std::string&) {
      if (runtime->refresh_requested.load()) timeline.add("(refresh already requested)");
    };
  }

  CommandCall call_of(Command command) {
    return {app, runtime, command_row(command), Reply(std::make_unique<TimelineSink>(timeline))};
  }
  // Runs a body through the frame as the command's task would and waits for everything.
  template <class Body>
  std::vector<std::string> run(Command command, Body body, bool location_change = false) {
    // Entries or a flag left by an earlier run would look like effects of this one; clearing both
    // lets one harness serve many runs.
    timeline.clear();
    runtime->refresh_requested = false;
    run_body(call_of(command), std::move(body), location_change);
    // The scan and its events can still be queued when run_body returns, so the entries are read
    // only once the executors are idle.
    executors.wait_idle();
    return timeline.entries();
  }

  std::shared_ptr<Runtime> runtime;
};

// A store failure with recognisable texts. The tests compare the whole error, so a frame or body
// that replaced it with another would be noticed.
const AppError kStoreError(ErrorCode::not_authorized, "未授权此文件",
                           "This file is not authorized.");

// Each body only returns a ready result or throws, so what appears in the timeline comes from the
// frame and the command's table row.
TEST(CommandFrame, AfterStepsFollowTheTableRowOfTheCommand) {
  FrameHarness harness;
  const std::string failed = "answer error " + wire::error_json(kStoreError);
  const std::string aborted = "answer error " + wire::error_json(errors::background_task_failed());

  // open_resource and reveal_resource: "catalog-changed" after every attempt that ended.
  EXPECT_EQ(harness.run(Command::open_resource, [] { return Result<void>(); }),
            (std::vector<std::string>{kChanged, "answer ok null"}));
  // The body failed but did return, so the event still goes out, ahead of the error answer.
  EXPECT_EQ(harness.run(Command::reveal_resource, [&] { return Result<void>(kStoreError); }),
            (std::vector<std::string>{kChanged, failed}));
  // A body that throws counts as not ended: the exception becomes the background_task_failed
  // answer, and the event that open_resource otherwise sends is left out.
  EXPECT_EQ(harness.run(Command::open_resource,
                        []() -> Result<void> { throw std::runtime_error("worker died"); }),
            (std::vector<std::string>{aborted}));

  // overview: never an event.
  EXPECT_EQ(harness.run(Command::overview, [] { return Result<bool>(true); }),
            (std::vector<std::string>{"answer ok true"}));

  // restore and pick_relink: "catalog-changed" only for true.
  EXPECT_EQ(harness.run(Command::restore, [] { return Result<bool>(true); }),
            (std::vector<std::string>{kChanged, "answer ok true"}));
  EXPECT_EQ(harness.run(Command::pick_relink, [] { return Result<bool>(false); }),
            (std::vector<std::string>{"answer ok false"}));

  // pick_files: "catalog-changed" only when something came back.
  EXPECT_EQ(harness.run(Command::pick_files,
                        [] { return Result<std::optional<std::string>>(std::nullopt); }),
            (std::vector<std::string>{"answer ok null"}));

  // pick_root: refresh, then "catalog-changed", then the scan, only for an id.
  auto granted = harness.run(Command::pick_root, [] {
    // Two layers: the Result says that the pick went through, the optional inside it that an id
    // came back. An empty optional would be a success without an id.
    return Result<std::optional<std::string>>(std::optional<std::string>("root-1"));
  });
  // The entry comes from on_event, which found the flag set, so the refresh was requested before
  // the event was sent.
  EXPECT_EQ(granted.front(), "(refresh already requested)");
  EXPECT_EQ(granted[1], kChanged);
  // The answer and the scan are looked up without regard to position, since their order relative
  // to each other is not fixed here.
  EXPECT_NE(std::find(granted.begin(), granted.end(), "answer ok \"root-1\""), granted.end());
  EXPECT_NE(std::find(granted.begin(), granted.end(), "scan with refresh requested"),
            granted.end());
  EXPECT_EQ(harness.run(Command::pick_root,
                        [] { return Result<std::optional<std::string>>(kStoreError); }),
            (std::vector<std::string>{failed}));
}

// A managed location to pause, resume, exclude from and include again.
struct MutateHarness : FrameHarness {
  MutateHarness() {
    testing::make_dirs(home / "docs/sub");
    auto granted = runtime->store->grant_root(home / "docs");
    // EXPECT and not ASSERT, because gtest's ASSERT contains a return that a constructor does not
    // allow. After a failed grant root_id is empty.
    EXPECT_TRUE(granted.ok());
    root_id = granted.ok() ? *granted : "";
  }
  // Sends the mutation as a whole command. The operation id is new on each call unless one is
  // passed in; passing the same id twice replays the operation.
  std::vector<std::string> mutate(const json& mutation,
                                  const std::string& operation_id = new_id()) {
    timeline.clear();
    runtime->refresh_requested = false;
    call("mutate", {{"request", {{"operation_id", operation_id}, {"mutation", mutation}}}});
    executors.wait_idle();
    return timeline.entries();
  }
  std::string root_id;
};

TEST(MutateCommand, SendsTheEventThenRefreshesAndScansAfterLocationChanges) {
  MutateHarness harness;
  const json resume = {{"type", "set_paused"}, {"id", harness.root_id}, {"value", false}};
  struct Case {
    const char* what;
    json mutation;
    bool succeeds;
    // Whether a refresh and a scan must follow a success. A failing row expects neither, even when
    // the mutation would have changed a location.
    bool location_change;
  };
  // The rows share one store and depend on their order: resume undoes the pause before it, and the
  // first include undoes the exclude, which leaves nothing excluded for the second.
  const Case cases[] = {
      {"pause", {{"type", "set_paused"}, {"id", harness.root_id}, {"value", true}}, true, false},
      {"resume", resume, true, true},
      {"exclude",
       {{"type", "exclude"}, {"root_id", harness.root_id}, {"relative_path", "sub"}},
       true,
       true},
      {"include",
       {{"type", "include"}, {"root_id", harness.root_id}, {"relative_path", "sub"}},
       true,
       true},
      {"include of nothing excluded still refreshes",
       {{"type", "include"}, {"root_id", harness.root_id}, {"relative_path", "sub"}},
       true,
       true},
      {"exclude in an unknown location",
       {{"type", "exclude"}, {"root_id", new_id()}, {"relative_path", "sub"}},
       false,
       true},
      {"a workspace that does not exist",
       {{"type", "rename_workspace"}, {"id", new_id()}, {"name", "x"}},
       false,
       false},
      {"a change of nothing still reloads",
       {{"type", "reorder_workspaces"}, {"ids", json::array()}},
       true,
       false},
      {"create a workspace", {{"type", "create_workspace"}, {"name", "项目"}}, true, false},
      {"rebuild the search index", json::array({"rebuild_search"}), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = harness.mutate(c.mutation);
    ASSERT_FALSE(entries.empty());
    if (!c.succeeds) {
      // A failed mutation leaves the answer as its only entry, so this also rules out an event and
      // a scan.
      ASSERT_EQ(entries.size(), 1u);
      // rfind with position 0 can match only at the start, which makes this a prefix test that
      // leaves the error code and texts open.
      EXPECT_EQ(entries[0].rfind("answer error {\"code\":", 0), 0u) << entries[0];
      EXPECT_FALSE(harness.runtime->refresh_requested.load());
      continue;
    }
    // The event first, while the flag is not yet set; the answer after it.
    EXPECT_EQ(entries[0], kChanged);
    // The answer can land anywhere behind the event, even between the entries of the scan. It is
    // located here and taken out further down, so that the remaining entries can be compared in
    // order.
    auto answer = std::find_if(entries.begin(), entries.end(),
                               [](const std::string& e) { return e.starts_with("answer"); });
    ASSERT_NE(answer, entries.end());
    EXPECT_EQ(answer->rfind("answer ok {\"id\":", 0), 0u) << *answer;
    EXPECT_EQ(harness.runtime->refresh_requested.load(), c.location_change);
    // After a location change the scan runs with the flag set and is followed by a second
    // catalog-changed. That event finds the flag already set, so on_event adds its entry, which
    // the first event did not cause. Other mutations must leave nothing here.
    const std::vector<std::string> after_scan =
        c.location_change ? std::vector<std::string>{"scan", "scan with refresh requested",
                                                     "(refresh already requested)", kChanged}
                          : std::vector<std::string>{};
    // Starts behind the first event, which is already checked; with the answer erased, only the
    // entries of the scan can remain.
    std::vector<std::string> rest(entries.begin() + 1, entries.end());
    rest.erase(std::find(rest.begin(), rest.end(), *answer));
    EXPECT_EQ(rest, after_scan);
  }

  // A replayed resume answers from its receipt and does all of it again.
  const std::string operation = new_id();
  auto first = harness.mutate(resume, operation);
  auto again = harness.mutate(resume, operation);
  // Sorted because the answer's place among the scan's entries may differ between the two runs.
  // The comparison includes the answer's text, so the replay has to return the same id as the
  // first run.
  std::sort(first.begin(), first.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(first, again);
  EXPECT_NE(std::find(again.begin(), again.end(), "scan with refresh requested"), again.end());
}

// ---- the bodies that hand a resource to the system ----

// A managed location holding one scanned file, with the real catalog pass.
struct OpenHarness : Harness {
  OpenHarness() : Harness([](const Store& store) { return store.scan_all(); }) {
    runtime = start();
    testing::write_file(home / "docs/报告.txt", "report");
    auto granted = runtime->store->grant_root(home / "docs");
    EXPECT_TRUE(granted.ok());
    // The file and the grant have to exist before the scan starts, and the scan has to end before
    // the query, or the page would not list the file.
    kick_scan(app);
    executors.wait_idle();
    auto [ok, page] =
        call("resources", {{"query", {{"kind", "file"}, {"mode", "modified"}, {"offset", 0}}}});
    EXPECT_TRUE(ok) << page;
    // Unless exactly one file is listed, file_id stays empty, and the test stops on that before it
    // uses the id.
    if (ok && page["items"].size() == 1) {
      file_id = page["items"][0]["id"];
      file_path = page["items"][0]["location"];
    }
    timeline.clear();
  }
  // The call's answer and what happened before it.
  std::vector<std::string> attempt(const std::string& command, const std::string& id) {
    timeline.clear();
    call(command, {{"id", id}});
    executors.wait_idle();
    return timeline.entries();
  }
  // Asks for the "recent" listing and looks for the id in it, which shows whether an open was
  // recorded. The query is sent as an array of values here, while the constructor sends an object
  // with keys.
  bool recently_opened(const std::string& id) {
    auto [ok, page] = call("resources", {{"query", json::array({nullptr, "all", "recent", 0})}});
    for (const auto& item : page["items"]) {
      if (item["id"] == id) return true;
    }
    return false;
  }

  std::shared_ptr<Runtime> runtime;
  std::string file_id;
  std::string file_path;
};

TEST(OpenAndRevealCommands, HandTheFileToTheSystemAndAlwaysReloadThePage) {
  OpenHarness harness;
  ASSERT_FALSE(harness.file_id.empty());
  // Only the end is compared, so the test does not depend on how the store writes the path of the
  // home folder.
  EXPECT_TRUE(harness.file_path.ends_with("/docs/报告.txt")) << harness.file_path;

  // A refused open: the system's text is replaced, nothing is recorded, the page reloads.
  harness.shell->refuse_opener(true);
  EXPECT_EQ(harness.attempt("open_resource", harness.file_id),
            (std::vector<std::string>{kChanged,
                                      "answer error " + wire::error_json(errors::open_refused())}));
  EXPECT_FALSE(harness.recently_opened(harness.file_id));

  harness.shell->refuse_opener(false);
  EXPECT_EQ(harness.attempt("open_resource", harness.file_id),
            (std::vector<std::string>{kChanged, "answer ok null"}));
  EXPECT_TRUE(harness.recently_opened(harness.file_id));
  EXPECT_EQ(harness.attempt("reveal_resource", harness.file_id),
            (std::vector<std::string>{kChanged, "answer ok null"}));
  // The refused open is in the list too: the shell was asked and said no, which is different from
  // never being asked.
  EXPECT_EQ(
      harness.shell->opener_calls(),
      (std::vector<std::string>{"open_path " + harness.file_path, "open_path " + harness.file_path,
                                "reveal_path " + harness.file_path}));

  // A resource that does not resolve: the store's error, and still the reload.
  auto missing = harness.attempt("reveal_resource", new_id());
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], kChanged);
  EXPECT_EQ(missing[1].rfind("answer error {\"code\":", 0), 0u) << missing[1];
  // No id: the shell's argument string, and nothing else.
  harness.timeline.clear();
  // The missing argument is refused before the frame's steps apply, so no event comes with it,
  // unlike for the unknown id above.
  harness.call("open_resource");
  const auto refused = harness.timeline.entries();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("answer error \"命令“open_resource”缺少参数“id”"))
      << refused[0];
  // Still the three calls from before: neither the unknown id nor the missing argument reached the
  // opener.
  EXPECT_EQ(harness.shell->opener_calls().size(), 3u);
}

// The bodies are templates over their catalog, so this type and the next need only the members
// that the bodies use.
struct Prepared {
  ResourceKind kind = ResourceKind::file;
  std::string target;
};
struct Resolved {
  std::string target;
  bool web = false;
};

// The store operations the two bodies use, scripted.
struct FakeCatalog {
  // Each operation returns its preset result whatever argument it gets. The defaults describe a
  // local file for which everything succeeds, and a test overrides just the one it is about.
  Result<Prepared> prepared = Prepared{ResourceKind::file, "/docs/a.txt"};
  Result<void> recorded;
  Result<Resolved> resolved = Resolved{"/docs/a.txt", false};
  // The operations are const, so the log they append to has to be mutable. It keeps the calls in
  // order.
  mutable std::vector<std::string> calls;

  Result<Prepared> prepare_open(const std::string& id) const {
    calls.push_back("prepare " + id);
    return prepared;
  }
  Result<void> record_open_checked(Prepared target) const {
    // Logs the target and not the id, which shows that the body passes on what prepare_open
    // returned.
    calls.push_back("record " + target.target);
    return recorded;
  }
  Result<Resolved> resolve_resource(const std::string& id) const {
    calls.push_back("resolve " + id);
    return resolved;
  }
};

TEST(OpenResourceBody, OpensThenRecordsAndNeverRecordsARefusedOpen) {
  const AppError changed(ErrorCode::open_record_changed, "资料已变化", "The record changed.");
  struct Case {
    const char* what;
    Prepared prepared;
    bool refuse;
    Result<void> recorded;
    std::vector<std::string> opener;
    std::vector<std::string> store;
    std::optional<AppError> error;
  };
  // The kind chooses between open_path and open_url. In the last row the file has already been
  // opened when the record fails; the body still returns that error, and the opener's call
  // remains.
  const Case cases[] = {
      {"a file opens by path",
       {ResourceKind::file, "/docs/a.txt"},
       false,
       {},
       {"open_path /docs/a.txt"},
       {"prepare r1", "record /docs/a.txt"},
       std::nullopt},
      {"a web link opens by URL",
       {ResourceKind::web, "https://example.org/"},
       false,
       {},
       {"open_url https://example.org/"},
       {"prepare r1", "record https://example.org/"},
       std::nullopt},
      {"a refused open records nothing",
       {ResourceKind::file, "/docs/a.txt"},
       true,
       {},
       {"open_path /docs/a.txt"},
       {"prepare r1"},
       errors::open_refused()},
      {"a failed record is the result",
       {ResourceKind::file, "/docs/a.txt"},
       false,
       changed,
       {"open_path /docs/a.txt"},
       {"prepare r1", "record /docs/a.txt"},
       changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each row, so that opener_calls() starts empty and can be compared as a
    // whole.
    Harness harness;
    harness.shell->refuse_opener(c.refuse);
    FakeCatalog catalog;
    catalog.prepared = c.prepared;
    catalog.recorded = c.recorded;
    auto result = open_resource_body(*harness.shell, catalog, "r1");
    EXPECT_EQ(harness.shell->opener_calls(), c.opener);
    EXPECT_EQ(catalog.calls, c.store);
    // ASSERT, because error() below may be read only from a result that failed.
    ASSERT_EQ(result.ok(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    }
  }

  Harness harness;
  FakeCatalog catalog;
  // When the prepare step fails, the store's error is returned as it is and the opener is never
  // asked.
  catalog.prepared = kStoreError;
  auto result = open_resource_body(*harness.shell, catalog, "r1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kStoreError);
  EXPECT_TRUE(harness.shell->opener_calls().empty());
}

TEST(RevealResourceBody, RevealsFilesOnlyAndHidesTheOpenersOwnError) {
  struct Case {
    const char* what;
    Result<Resolved> resolved;
    bool refuse;
    std::vector<std::string> opener;
    std::optional<AppError> error;
  };
  // Three sources of failure: a web target is turned down before the opener is asked, the opener's
  // refusal becomes reveal_failed, and an error of the store passes through unchanged.
  const Case cases[] = {
      {"a file is shown",
       Resolved{"/docs/a.txt", false},
       false,
       {"reveal_path /docs/a.txt"},
       std::nullopt},
      {"a web link has no original",
       Resolved{"https://example.org/", true},
       false,
       {},
       errors::web_link_not_local()},
      {"a refused reveal",
       Resolved{"/docs/a.txt", false},
       true,
       {"reveal_path /docs/a.txt"},
       errors::reveal_failed()},
      {"a resource that does not resolve", kStoreError, false, {}, kStoreError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness harness;
    harness.shell->refuse_opener(c.refuse);
    FakeCatalog catalog;
    catalog.resolved = c.resolved;
    auto result = reveal_resource_body(*harness.shell, catalog, "r1");
    EXPECT_EQ(harness.shell->opener_calls(), c.opener);
    ASSERT_EQ(result.ok(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace hollyfern
