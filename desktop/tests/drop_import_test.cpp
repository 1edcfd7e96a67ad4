/*
 * Follows a drop of files from the drag events to the import, first on DropInbox alone, then
 * through handle_drag and the commands import_drop and cancel_drop. reserve issues a token,
 * captured stores the selections, begin binds the target and marks the drop in flight, and finish,
 * failed or cancel settles it. The inbox holds at most one pending drop, and the steps after
 * reserve must present its token. The harness tests compare entries of a timeline, which is
 * cleared before an action and read once the background work is idle.
 */
#include "drop_import.h"

#include <gtest/gtest.h>

#include <functional>

#include "commands.h"
#include "drop_inbox.h"
#include "support/headless_harness.h"
#include "support/location_fixtures.h"

namespace hollyfern {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A fixed point in time. Ages are made by adding to it, so the expiry rows need no waiting and hit
// their limits exactly.
const MonotonicTime kStart{};

// The selections share one identity and carry no error, so comparing two lists comes down to the
// paths and their order.
std::vector<ImportSelection> selections_of(const std::vector<std::string>& paths) {
  std::vector<ImportSelection> out;
  for (const auto& path : paths)
    out.push_back({path, "unix:1:2:3:4", std::nullopt});
  return out;
}

// An inbox holding one captured drop of two files, reserved at kStart.
DropInbox captured_inbox() {
  DropInbox inbox;
  // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns an inbox.
  auto reserved = inbox.reserve({"/a", "/b"}, kStart);
  EXPECT_TRUE(reserved.ok());
  EXPECT_TRUE(inbox.captured(reserved->token, selections_of(reserved->paths)));
  return inbox;
}

std::string token_of(const DropInbox& inbox) {
  return inbox.pending ? inbox.pending->token : "";
}

// Each row takes a fresh captured drop, changes it with its setup and calls begin once. Age is
// checked before the token: at 301 s even the token "other" discards the drop, while at 0 s it
// leaves it pending. The other refusals keep the drop, so the import can be tried again.
TEST(DropInbox, BeginChecksInOrder) {
  using Setup = std::function<void(DropInbox&)>;
  struct Case {
    const char* what;
    Setup setup;
    std::optional<std::string> token;  // none: the pending drop's own
    std::optional<std::string> workspace;
    MonotonicTime::duration age;
    // None means that begin must succeed.
    std::optional<ErrorCode> refused;
    bool pending_after;
  };
  // The setups write the inbox's fields directly, which reaches one state at a time without
  // running the steps that normally lead to it.
  const Setup nothing = [](DropInbox&) {};
  const Setup empty = [](DropInbox& inbox) { inbox.pending.reset(); };
  const Setup uncaptured = [](DropInbox& inbox) { inbox.pending->capture_complete = false; };
  const Setup running = [](DropInbox& inbox) { inbox.pending->in_flight = true; };
  // Bound to no workspace is a state of its own, different from unbound: an unbound drop accepts a
  // workspace, this one refuses it.
  const Setup bound_none = [](DropInbox& inbox) {
    inbox.pending->import_target = TargetNoWorkspace{};
  };
  const Setup bound_a = [](DropInbox& inbox) {
    inbox.pending->import_target = TargetWorkspace{"ws-a"};
  };
  // The limit is exclusive: an age of 299.999 s passes and 300 s does not.
  const Case cases[] = {
      {"no pending drop", empty, "t", {}, 0s, ErrorCode::expired_drop, false},
      {"299.999 s old is still valid", nothing, {}, {}, 299999ms, {}, true},
      {"300 s old is discarded", nothing, {}, {}, 300s, ErrorCode::expired_drop, false},
      {"an expired drop goes even for another token",
       nothing,
       "other",
       {},
       301s,
       ErrorCode::expired_drop,
       false},
      {"another token leaves the drop", nothing, "other", {}, 0s, ErrorCode::expired_drop, true},
      {"a token differing in case is another token",
       nothing,
       "UPPER",
       {},
       0s,
       ErrorCode::expired_drop,
       true},
      {"not captured yet", uncaptured, {}, {}, 0s, ErrorCode::drop_preparing, true},
      {"an import of it running", running, {}, {}, 0s, ErrorCode::drop_in_progress, true},
      {"unbound takes a workspace", nothing, {}, "ws-a", 0s, {}, true},
      {"bound to none, then a workspace",
       bound_none,
       {},
       "ws-a",
       0s,
       ErrorCode::drop_target_changed,
       true},
      {"bound to a workspace, then none",
       bound_a,
       {},
       {},
       0s,
       ErrorCode::drop_target_changed,
       true},
      {"bound to a workspace, then another",
       bound_a,
       {},
       "ws-b",
       0s,
       ErrorCode::drop_target_changed,
       true},
      {"bound to a workspace, the same again", bound_a, {}, "ws-a", 0s, {}, true},
      {"bound to none, none again", bound_none, {}, {}, 0s, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DropInbox inbox = captured_inbox();
    c.setup(inbox);
    // Read after the setup, so a row without a token of its own uses the one that is pending at
    // that moment.
    const std::string token = c.token.value_or(token_of(inbox));
    // Stays none when the setup emptied the inbox; otherwise it keeps the flag, to show that a
    // refusal did not change it.
    const auto before =
        inbox.pending ? std::optional<bool>(inbox.pending->in_flight) : std::optional<bool>();
    auto begun = inbox.begin(token, c.workspace, kStart + c.age);
    EXPECT_EQ(inbox.pending.has_value(), c.pending_after);
    if (c.refused) {
      ASSERT_FALSE(begun.ok());
      EXPECT_EQ(begun.error().code, *c.refused);
      if (inbox.pending) {
        EXPECT_EQ(inbox.pending->in_flight, *before);  // nothing changed
      }
      continue;
    }
    ASSERT_TRUE(begun.ok()) << begun.error().message_en;
    EXPECT_EQ(*begun, selections_of({"/a", "/b"}));
    EXPECT_TRUE(inbox.pending->in_flight);
    // A successful begin leaves no drop unbound. A call without a workspace binds it to "no
    // workspace", and later calls must then agree with that.
    const ImportTarget bound = c.workspace ? ImportTarget(TargetWorkspace{*c.workspace})
                                           : ImportTarget(TargetNoWorkspace{});
    EXPECT_EQ(inbox.pending->import_target, bound);
  }
}

// 1 to 1000 paths are accepted. A refusal clears the hover count, since the drag is over, but
// leaves the earlier drop and its token usable.
TEST(DropInbox, ReserveRefusesZeroAndMoreThanAThousandPathsAndKeepsTheEarlierDrop) {
  DropInbox inbox = captured_inbox();
  const std::string earlier = token_of(inbox);
  for (std::size_t count : {std::size_t{0}, std::size_t{1001}}) {
    inbox.hover_count = 5;
    // The paths are all the same. 1001 copies are still refused although they name one file, so
    // the count is checked before repeats are removed.
    std::vector<std::string> paths(count, "/x");
    auto reserved = inbox.reserve(paths, kStart);
    ASSERT_FALSE(reserved.ok());
    EXPECT_EQ(reserved.error(), errors::drop_count());
    EXPECT_EQ(token_of(inbox), earlier);
    EXPECT_EQ(inbox.hover_count, 0u);
  }
  std::vector<std::string> thousand;
  for (int i = 0; i < 1000; ++i)
    thousand.push_back("/f" + std::to_string(i));
  // An accepted drop replaces the earlier one at once, with a new token and its capture still
  // open, so the old token stops working before the new files have been read.
  auto accepted = inbox.reserve(thousand, kStart + 1s);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->paths.size(), 1000u);
  EXPECT_NE(accepted->token, earlier);
  EXPECT_EQ(accepted->token.size(), 36u);
  EXPECT_EQ(token_of(inbox), accepted->token);
  EXPECT_FALSE(inbox.pending->capture_complete);
  EXPECT_EQ(inbox.pending->created, kStart + 1s);
}

// Paths are compared exactly, so "/A" stays beside "/a", and the order is that of first
// appearance: /b, /a, /b, /A, /a becomes /b, /a, /A.
TEST(DropInbox, ReserveKeepsTheFirstOfRepeatedPaths) {
  DropInbox inbox;
  auto reserved = inbox.reserve({"/b", "/a", "/b", "/A", "/a"}, kStart);
  ASSERT_TRUE(reserved.ok());
  EXPECT_EQ(reserved->paths, (std::vector<std::string>{"/b", "/a", "/A"}));
}

// A capture can end after its drop was replaced. The token check makes such a late result return
// false and not overwrite the newer drop.
TEST(DropInbox, CapturedOnlyOnceAndOnlyForThePendingToken) {
  DropInbox inbox;
  auto first = inbox.reserve({"/a"}, kStart);
  auto second = inbox.reserve({"/b"}, kStart);
  EXPECT_FALSE(inbox.captured(first->token, selections_of({"/a"})));  // replaced meanwhile
  EXPECT_TRUE(inbox.captured(second->token, selections_of({"/b"})));
  // A second capture for the same token is refused, so the selections cannot change once they are
  // stored.
  EXPECT_FALSE(inbox.captured(second->token, selections_of({"/c"})));
  EXPECT_EQ(inbox.pending->selections, selections_of({"/b"}));
  // An old drop is still captured: only begin looks at its age.
  DropInbox old;
  auto reserved = old.reserve({"/a"}, kStart);
  EXPECT_TRUE(old.captured(reserved->token, selections_of({"/a"})));
}

// Sets just the path and status of each item and leaves its three optional fields empty.
ImportResult result_of(std::vector<std::pair<std::string, ImportStatus>> items) {
  ImportResult result;
  for (auto& [path, status] : items)
    result.items.push_back({path, status, std::nullopt, std::nullopt, std::nullopt});
  return result;
}

// Of the four files /a and /d stay, in their old order. /c is done, and /b is dropped as well: a
// failed file does not wait for a retry. The token and the bound target stay, and the in-flight
// flag is cleared so that begin can run again.
TEST(DropInbox, FinishKeepsOnlyWhatWaitsForAuthorization) {
  DropInbox inbox;
  auto reserved = inbox.reserve({"/a", "/b", "/c", "/d"}, kStart);
  ASSERT_TRUE(inbox.captured(reserved->token, selections_of(reserved->paths)));
  ASSERT_TRUE(inbox.begin(reserved->token, "ws", kStart).ok());
  inbox.finish(reserved->token, result_of({{"/a", ImportStatus::not_authorized},
                                           {"/b", ImportStatus::failed},
                                           {"/c", ImportStatus::added},
                                           {"/d", ImportStatus::not_authorized}}));
  ASSERT_TRUE(inbox.pending.has_value());
  EXPECT_EQ(inbox.pending->selections, selections_of({"/a", "/d"}));
  EXPECT_FALSE(inbox.pending->in_flight);
  EXPECT_EQ(inbox.pending->import_target, ImportTarget(TargetWorkspace{"ws"}));

  // The retry imports those two; when none waits any more the drop is gone.
  ASSERT_EQ(inbox.begin(reserved->token, "ws", kStart + 10s).value(), selections_of({"/a", "/d"}));
  // Neither status waits for authorization, so the pending drop is removed as a whole, and the
  // token then gets the same answer as an expired one.
  inbox.finish(reserved->token,
               result_of({{"/a", ImportStatus::added}, {"/d", ImportStatus::already_present}}));
  EXPECT_FALSE(inbox.pending.has_value());
  EXPECT_EQ(inbox.begin(reserved->token, "ws", kStart + 11s).error().code, ErrorCode::expired_drop);
}

// finish and failed need both the pending token and a running import. Without this, a late result
// could end a newer drop or clear its flag.
TEST(DropInbox, FinishAndFailedTouchOnlyTheirOwnDropInFlight) {
  DropInbox inbox = captured_inbox();
  const std::string token = token_of(inbox);
  const auto all_done = result_of({{"/a", ImportStatus::added}, {"/b", ImportStatus::added}});
  inbox.finish(token, all_done);  // not in flight: nothing
  EXPECT_TRUE(inbox.pending.has_value());
  ASSERT_TRUE(inbox.begin(token, std::nullopt, kStart).ok());
  inbox.finish("other", all_done);
  inbox.failed("other");
  EXPECT_TRUE(inbox.pending->in_flight);
  // failed ends the running import but keeps the selections and the bound target, so the same
  // import can be started again.
  inbox.failed(token);
  EXPECT_FALSE(inbox.pending->in_flight);
  EXPECT_EQ(inbox.pending->selections, selections_of({"/a", "/b"}));
  EXPECT_EQ(inbox.pending->import_target, ImportTarget(TargetNoWorkspace{}));
}

TEST(DropInbox, CancelDiscardsOnlyItsOwnTokenInAnyState) {
  DropInbox inbox = captured_inbox();
  EXPECT_FALSE(inbox.cancel("other"));
  // Puts the drop in flight, so the cancel that follows shows that a running import does not
  // protect it.
  ASSERT_TRUE(inbox.begin(token_of(inbox), std::nullopt, kStart).ok());
  EXPECT_TRUE(inbox.cancel(token_of(inbox)));
  EXPECT_FALSE(inbox.pending.has_value());
  EXPECT_FALSE(inbox.cancel(""));
}

// ---- the window's drag events and the two commands ----

struct DropHarness : testing::HeadlessHarness {
  // Drag events raised by the shell go to handle_drag, the same function that drag() below calls
  // directly.
  DropHarness() {
    shell->on_drag([this](const DragEvent& event) { handle_drag(app, event); });
    shell->on_host_event([this](std::string_view name, const std::string& payload) {
      timeline.add(std::string(name) + " " + payload);
    });
  }
  // Delivers the event on this thread, as the main thread would, and waits for the capture.
  std::vector<std::string> drag(DragEvent::Kind kind, std::vector<std::string> paths = {},
                                double x = 10, double y = 20) {
    // Clearing first limits the returned entries to this event. The capture runs in the
    // background, so reading the timeline before the executors are idle could miss files-dropped.
    timeline.clear();
    handle_drag(app, DragEvent{kind, std::move(paths), x, y});
    executors.wait_idle();
    return timeline.entries();
  }
  // Returns a copy, and the lock is released at the end of the statement, so a test can look at
  // the result without blocking the handler.
  std::optional<PendingDrop> pending() { return (*runtime->drop_inbox.lock())->pending; }
  std::string token() { return pending() ? pending()->token : ""; }
  // The exception leaves the block while the guard is alive, so the guard is destroyed during
  // unwinding, and that poisons the lock. It is caught here, so the test goes on with an inbox
  // that can no longer be used.
  void poison_inbox() {
    try {
      auto guard = runtime->drop_inbox.lock();
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  }

  // Member initializers run before the constructor body, so the runtime is already open when the
  // hooks are set.
  std::shared_ptr<Runtime> runtime = start();
};

// 10 and 20 are the default position of drag(), so this fits only drops delivered without
// coordinates of their own.
std::string dropped(std::string_view event, std::size_t count, const std::string& token) {
  return "event " + std::string(event) + " " + wire::drop_json(count, token, 10, 20);
}

// The hover count is the number of paths as delivered, 2 here, while the drop events give the
// number left after repeats are removed, 1.
TEST(DragHandler, RepeatedPathsCountInTheDragButOnceInTheDrop) {
  DropHarness h;
  const std::string file = h.home / "a.txt";
  testing::write_file(file);
  EXPECT_EQ(h.drag(DragEvent::Kind::enter, {file, file}),
            (std::vector<std::string>{"event files-dragging {\"count\":2,\"x\":10.0,\"y\":20.0}"}));
  // An over event brings no paths, so its count of 2 is the one stored by the enter event; only
  // the position is new.
  EXPECT_EQ(h.drag(DragEvent::Kind::over, {}, 11.5, 0),
            (std::vector<std::string>{"event files-dragging {\"count\":2,\"x\":11.5,\"y\":0.0}"}));
  auto seen = h.drag(DragEvent::Kind::drop, {file, file});
  const std::string token = h.token();
  // The order matters: the hover ends first, then the start announces the token, and files-dropped
  // follows with the same token once the capture is complete.
  EXPECT_EQ(seen, (std::vector<std::string>{"event files-drag-left null",
                                            dropped("files-drop-started", 1, token),
                                            dropped("files-dropped", 1, token)}));
  auto pending = h.pending();
  ASSERT_TRUE(pending && pending->capture_complete);
  ASSERT_EQ(pending->selections.size(), 1u);
  EXPECT_TRUE(pending->selections[0].identity.has_value());
  EXPECT_EQ((*h.runtime->drop_inbox.lock())->hover_count, 0u);
  EXPECT_EQ(h.drag(DragEvent::Kind::leave),
            (std::vector<std::string>{"event files-drag-left null"}));
}

TEST(DragHandler, RefusedDropsLeaveTheEarlierDropAndTheHoverCountAtZero) {
  DropHarness h;
  h.drag(DragEvent::Kind::drop, {"/nowhere/a"});
  const std::string earlier = h.token();
  ASSERT_FALSE(earlier.empty());
  for (std::size_t count : {std::size_t{0}, std::size_t{1001}}) {
    SCOPED_TRACE(count);
    // Sets the hover count to 1, so the zero checked below must come from the refused drop.
    h.drag(DragEvent::Kind::enter, {"/x"});
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i)
      paths.push_back("/p" + std::to_string(i));
    // There is no files-drop-started event, as a refused drop gets no token that could be
    // announced.
    EXPECT_EQ(h.drag(DragEvent::Kind::drop, paths),
              (std::vector<std::string>{
                  "event files-drag-left null",
                  "event operation-error " + wire::error_json(errors::drop_count())}));
    EXPECT_EQ(h.token(), earlier);
    EXPECT_EQ((*h.runtime->drop_inbox.lock())->hover_count, 0u);
  }
  std::vector<std::string> thousand;
  for (int i = 0; i < 1000; ++i)
    thousand.push_back("/nowhere/" + std::to_string(i));
  // The three entries are drag-left, drop-started and dropped, so index 2 is the one sent after
  // the capture.
  auto seen = h.drag(DragEvent::Kind::drop, thousand);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], dropped("files-dropped", 1000, h.token()));
  // Paths that cannot be read are captured too: they come back as failed items.
  EXPECT_TRUE(h.pending()->selections[0].error.has_value());
}

// The scripted file system sends the second drop from inside the first one's path lookup, which
// fixes the moment of the overlap without timing. The first token is then no longer pending, so
// its capture is refused and its files-dropped event is left out.
TEST(DragHandler, ANewDropDuringACaptureGivesNoFilesDroppedForTheOldOne) {
  DropHarness h;
  auto files = std::make_shared<testing::ScriptedFileSystem>();
  const std::string first = h.home / "first.txt";
  const std::string second = h.home / "second.txt";
  testing::write_file(first);
  testing::write_file(second);
  // Without this flag another lookup of the first path would send the second drop again and
  // replace its token.
  bool replaced = false;
  files->on_canonical([&](const std::string& path) {
    if (path != first || replaced) return;
    replaced = true;  // while the first drop is captured, the second one arrives
    handle_drag(h.app, DragEvent{DragEvent::Kind::drop, {second}, 1, 2});
  });
  // This runtime replaces the one that the harness started. h.token() and h.pending() still look
  // at the old one's inbox, so the checks below go through this one.
  auto runtime = open_runtime(*h.shell, {files, std::make_shared<testing::FakeBookmarks>()});
  ASSERT_TRUE(runtime.ok());
  h.app.set_runtime(*runtime);
  h.timeline.clear();
  handle_drag(h.app, DragEvent{DragEvent::Kind::drop, {first}, 10, 20});
  h.executors.wait_idle();
  const auto seen = h.timeline.entries();
  std::vector<std::string> dropped_events;
  for (const auto& entry : seen) {
    if (entry.starts_with("event files-dropped ")) dropped_events.push_back(entry);
  }
  const std::string token = (*(*runtime)->drop_inbox.lock())->pending->token;
  // The position 1, 2 belongs to the second drop; an event from the first would show 10, 20.
  EXPECT_EQ(dropped_events,
            (std::vector<std::string>{"event files-dropped " + wire::drop_json(1, token, 1, 2)}));
  EXPECT_EQ((*(*runtime)->drop_inbox.lock())->pending->selections[0].path, second);
}

// With the lock poisoned, enter can still count its own 3 paths, but over has no stored count to
// read and reports 0. A drop cannot be reserved and ends in an error event after the usual
// drag-left.
TEST(DragHandler, APoisonedInboxStillAnswersEveryEvent) {
  DropHarness h;
  h.drag(DragEvent::Kind::enter, {"/a", "/b"});
  h.poison_inbox();
  EXPECT_EQ(h.drag(DragEvent::Kind::enter, {"/a", "/b", "/c"}),
            (std::vector<std::string>{"event files-dragging {\"count\":3,\"x\":10.0,\"y\":20.0}"}));
  EXPECT_EQ(h.drag(DragEvent::Kind::over),
            (std::vector<std::string>{"event files-dragging {\"count\":0,\"x\":10.0,\"y\":20.0}"}));
  EXPECT_EQ(h.drag(DragEvent::Kind::leave),
            (std::vector<std::string>{"event files-drag-left null"}));
  const std::string failed =
      "event operation-error " + wire::error_json(errors::background_task_failed());
  EXPECT_EQ(h.drag(DragEvent::Kind::drop, {"/a"}),
            (std::vector<std::string>{"event files-drag-left null", failed}));
  // Both commands fail at the lock, before the token is looked at; otherwise "t" would be answered
  // as an unknown token.
  for (auto [command, args] : {std::pair{"import_drop", json{{"token", "t"},
                                                             {"workspaceId", nullptr},
                                                             {"authorize", false},
                                                             {"language", "en"}}},
                               std::pair{"cancel_drop", json{{"token", "t"}}}}) {
    auto [ok, answer] = h.call(command, args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, json::parse(wire::error_json(errors::background_task_failed())));
  }
}

// A managed location with one file inside it, and one file outside every location.
struct ImportHarness : DropHarness {
  // The files are written first, so the managed folder exists by the time it is granted as a root.
  // Both paths are already set, because member initializers run before this body.
  ImportHarness() {
    testing::write_file(inside);
    testing::write_file(outside);
    EXPECT_TRUE(runtime->store->grant_root(home / "managed").ok());
  }
  // Clears the timeline, so saw() afterwards speaks of this import alone. A missing workspace is
  // sent as an explicit null.
  std::pair<bool, json> import(const std::string& token, bool authorize,
                               std::optional<std::string> workspace = std::nullopt) {
    timeline.clear();
    json workspace_json = workspace ? json(*workspace) : json(nullptr);
    return call("import_drop", {{"token", token},
                                {"workspaceId", workspace_json},
                                {"authorize", authorize},
                                {"language", "en"}});
  }
  std::vector<std::string> statuses(const json& result) {
    std::vector<std::string> out;
    for (const auto& item : result["items"])
      out.push_back(item["status"].get<std::string>());
    return out;
  }
  bool saw(std::string_view prefix) {
    for (const auto& entry : timeline.entries()) {
      if (entry.starts_with(prefix)) return true;
    }
    return false;
  }

  std::string inside = home / "managed/in.txt";
  std::string outside = home / "loose/out.txt";
};

// One token serves three imports. The first adds the managed file and leaves the outside one
// waiting, the second is declined and changes nothing, and the third is granted and ends the drop.
// A fourth finds nothing pending.
TEST(ImportDrop, WithoutAuthorizationThenWithIt) {
  ImportHarness h;
  h.drag(DragEvent::Kind::drop, {h.inside, h.outside});
  const std::string token = h.token();

  auto [ok, first] = h.import(token, false);
  ASSERT_TRUE(ok) << first;
  EXPECT_EQ(h.statuses(first), (std::vector<std::string>{"added", "not_authorized"}));
  // With authorize false a file outside the managed location is reported as not_authorized, and
  // the user is not asked.
  EXPECT_FALSE(h.saw("host-dialog"));
  EXPECT_TRUE(h.saw("event catalog-changed"));
  ASSERT_EQ(h.pending()->selections.size(), 1u);
  EXPECT_EQ(h.pending()->selections[0].path, h.outside);

  // Declined: exactly as without authorization.
  h.shell->queue_answers({{DialogAnswer::Kind::confirm, {}, false}});
  // Declining is a normal result, not an error: the call succeeds, and the file keeps waiting
  // under the same token.
  auto [declined_ok, declined] = h.import(token, true);
  ASSERT_TRUE(declined_ok);
  EXPECT_EQ(h.statuses(declined), (std::vector<std::string>{"not_authorized"}));
  EXPECT_TRUE(h.saw("host-dialog {\"kind\":\"message\",\"title\":\"Authorize selected files\""));

  h.shell->queue_answers({{DialogAnswer::Kind::confirm, {}, true}});
  auto [granted_ok, granted] = h.import(token, true);
  ASSERT_TRUE(granted_ok);
  EXPECT_EQ(h.statuses(granted), (std::vector<std::string>{"added"}));
  EXPECT_FALSE(h.pending().has_value());

  auto [late_ok, late] = h.import(token, false);
  EXPECT_FALSE(late_ok);
  EXPECT_EQ(late["code"], "expired_drop");
  // The refused call imported nothing, so it must not tell the window to reload the catalog.
  EXPECT_FALSE(h.saw("event catalog-changed"));
}

TEST(ImportDrop, BeforeTheCaptureAndWithAnotherTarget) {
  ImportHarness h;
  std::string token;
  {
    // The block releases the inbox lock before the import, which needs it too. Reserving here and
    // not through a drop event means that no capture runs, so the drop stays in its preparing
    // state.
    auto inbox = h.runtime->drop_inbox.lock();
    // The command measures the age against the real clock. kStart would make the drop look expired
    // on a machine whose steady clock is past 300 s, and the answer would be expired_drop.
    token = (*inbox)->reserve({h.outside}, std::chrono::steady_clock::now())->token;
  }
  auto [ok, early] = h.import(token, false);
  EXPECT_FALSE(ok);
  EXPECT_EQ(early["code"], "drop_preparing");
  // A refused begin binds nothing, so a later import may still choose its workspace.
  EXPECT_TRUE(std::holds_alternative<TargetUnbound>(h.pending()->import_target));

  h.drag(DragEvent::Kind::drop, {h.outside});
  token = h.token();
  auto [first_ok, first] = h.import(token, false);
  ASSERT_TRUE(first_ok);
  // The import before this one bound the drop to no workspace, so naming one now is refused, and
  // the waiting file stays.
  auto [changed_ok, changed] = h.import(token, false, "some-workspace");
  EXPECT_FALSE(changed_ok);
  EXPECT_EQ(changed["code"], "drop_target_changed");
  EXPECT_EQ(h.pending()->selections.size(), 1u);
}

// The file lies in the managed location and would otherwise be added, so the unknown workspace
// alone makes it fail. Failed files do not wait for authorization, so the drop ends, and
// catalog-changed is sent although nothing was added.
TEST(ImportDrop, AnImportWhoseEveryFileFailsStillAnswersAndEndsTheDrop) {
  ImportHarness h;
  h.drag(DragEvent::Kind::drop, {h.inside});
  auto [ok, failed] = h.import(h.token(), false, "no-such-workspace");
  ASSERT_TRUE(ok) << failed;  // the workspace check fails the file, not the call
  EXPECT_TRUE(h.saw("event catalog-changed"));
  EXPECT_EQ(h.statuses(failed), (std::vector<std::string>{"failed"}));
  EXPECT_FALSE(h.pending().has_value());
}

// The command answers a plain JSON boolean, and a token that is not pending gives false, not an
// error. Repeating a cancel therefore gives false, because the first one emptied the inbox.
TEST(CancelDrop, TrueOnlyForThePendingToken) {
  ImportHarness h;
  h.drag(DragEvent::Kind::drop, {h.outside});
  const std::string token = h.token();
  EXPECT_EQ(h.call("cancel_drop", {{"token", "other"}}).second, json(false));
  EXPECT_TRUE(h.pending().has_value());
  EXPECT_EQ(h.call("cancel_drop", {{"token", token}}).second, json(true));
  EXPECT_FALSE(h.pending().has_value());
  EXPECT_EQ(h.call("cancel_drop", {{"token", token}}).second, json(false));
}

}  // namespace
}  // namespace hollyfern
