/*
 * Drives the dialog commands with answers queued in advance and checks which dialogs appeared,
 * what came back and what changed. Picking files and folders runs as a whole command on a real
 * store, with events and scans in the timeline. The relink, backup and restore bodies are called
 * directly with a scripted catalog that logs its operations. Answers must be queued before the
 * flow starts and in the order of its dialogs; a dialog that finds none counts as cancelled.
 */
#include "dialog_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ingest.h"
#include "support/headless_harness.h"
#include "wire_writers.h"

namespace hollyfern {
namespace {

using nlohmann::json;
using Answer = DialogAnswer;

Answer paths(std::vector<std::string> items) {
  return {Answer::Kind::paths, std::move(items), false};
}
Answer urls(std::vector<std::string> items) {
  return {Answer::Kind::urls, std::move(items), false};
}
Answer confirm(bool yes) {
  return {Answer::Kind::confirm, {}, yes};
}
const Answer kCancel{Answer::Kind::cancel, {}, false};

// The headless shell with its catalog, every dialog shown recorded as "<kind> <title>".
struct DialogHarness : testing::HeadlessHarness {
  DialogHarness() {
    shell->on_host_event([this](std::string_view name, const std::string& payload) {
      // Parsed for every host event, so even an event recorded only by its name must carry valid
      // JSON.
      const json shown = json::parse(payload);
      if (name == "host-dialog") {
        // A dialog without a title is recorded as its kind followed by a space.
        dialogs.push_back(shown["kind"].get<std::string>() + " " +
                          shown.value("title", std::string()));
        shown_payloads.push_back(shown);
      } else {
        dialogs.push_back(std::string(name));
      }
    });
  }
  // Runs one whole command with the given answers. The records of the previous run are dropped
  // first, so what the tests read afterwards belongs to this command alone.
  std::pair<bool, json> run(std::string_view command, const json& args,
                            std::vector<Answer> answers) {
    timeline.clear();
    dialogs.clear();
    shown_payloads.clear();
    // Has to come before the call, since the dialogs take their answers from this queue while the
    // command runs.
    shell->queue_answers(std::move(answers));
    auto answer = call(command, args);
    // The event and the scan may come after the answer, so a check made without this wait could
    // miss them.
    executors.wait_idle();
    return answer;
  }
  bool event_sent() const {
    for (const auto& entry : timeline.entries()) {
      if (entry.starts_with("event ")) return true;
    }
    return false;
  }
  // Counts the single-file grants in the store's overview, which is what a successful file pick
  // adds.
  std::size_t resources() {
    auto overview = runtime->store->overview();
    EXPECT_TRUE(overview.ok());
    return overview->file_grants.size();
  }

  // start() runs as a member initialiser, so it has returned before the constructor body installs
  // the host event handler.
  std::shared_ptr<Runtime> runtime = start();
  std::vector<std::string> dialogs;
  std::vector<json> shown_payloads;
};

TEST(PickFiles, ThreePickedOneVanishedGivesThreeItemsInOrder) {
  DialogHarness h;
  // gone.txt is never written, which makes it a file that disappeared between the pick and the
  // import.
  const std::string a = h.home / "a.txt", b = h.home / "b.txt", gone = h.home / "gone.txt";
  testing::write_file(a);
  testing::write_file(b);
  // The pick order b, gone, a is not alphabetical, so a sorted result would show. The missing file
  // fails only its own item; the command as a whole still succeeds and the other two are added.
  auto [ok, result] =
      h.run("pick_files", {{"workspaceId", nullptr}, {"language", "en"}}, {paths({b, gone, a})});
  ASSERT_TRUE(ok) << result;
  EXPECT_EQ(h.dialogs, (std::vector<std::string>{"files Choose local files"}));
  ASSERT_EQ(result["items"].size(), 3u);
  EXPECT_EQ(result["items"][0]["path"], b);
  EXPECT_EQ(result["items"][0]["status"], "added");
  EXPECT_EQ(result["items"][1]["path"], gone);
  EXPECT_EQ(result["items"][1]["status"], "failed");
  EXPECT_EQ(result["items"][1]["message_en"], errors::io().message_en);
  EXPECT_EQ(result["items"][2]["status"], "added");
  EXPECT_TRUE(h.event_sent());
  EXPECT_EQ(h.resources(), 2u);  // picking authorizes: both are single-file grants
}

TEST(PickFiles, CancelledOrForeignPicksChangeNothing) {
  DialogHarness h;
  const std::string a = h.home / "a.txt";
  testing::write_file(a);
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    json answer;
    bool ok;
  };
  // The first three rows all amount to a cancel: success with null. In the last row a local file
  // is picked together with a remote one, and the remote one refuses the whole pick, so a.txt is
  // not granted either.
  const Case cases[] = {
      {"cancelled", {kCancel}, nullptr, true},
      {"no answer queued", {}, nullptr, true},
      {"a message answer for a file dialog", {confirm(true)}, nullptr, true},
      {"one item is on another machine",
       {urls({"file://" + a, "sftp://nas/x"})},
       json::parse(wire::error_json(errors::not_local(FilePurpose::pick_files))),
       false},
  };
  // The rows share one store, so a grant left behind by an earlier row would also break the count
  // of zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [ok, answer] =
        h.run("pick_files", {{"workspaceId", nullptr}, {"language", "zh"}}, c.answers);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(h.event_sent());
    EXPECT_EQ(h.resources(), 0u);
  }
}

TEST(PickRoot, AFolderIsGrantedRefreshedAndScannedInThatOrder) {
  DialogHarness h;
  const std::string folder = h.home / "docs";
  testing::make_dirs(folder);
  // Notes the state of the flag at the moment of the event, in an entry that stands ahead of the
  // event's own.
  h.on_event = [&h](Event, const std::string&) {
    h.timeline.add(h.runtime->refresh_requested.load() ? "refresh set" : "refresh not set");
  };
  auto [ok, id] = h.run("pick_root", {{"language", "en"}, {"suggestion", nullptr}},
                        {urls({"file://" + folder})});
  ASSERT_TRUE(ok) << id;
  EXPECT_EQ(h.dialogs, (std::vector<std::string>{"folder Choose a managed location"}));
  // The suggestion was null, so the picker is shown without a start folder.
  EXPECT_FALSE(h.shown_payloads[0].contains("start_folder"));
  ASSERT_TRUE(id.is_string());
  const auto entries = h.timeline.entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], "refresh set");  // before the event, and the scan after both
  EXPECT_EQ(entries[1], "event catalog-changed null");
  // The search begins behind the two entries already checked. The scan's exact place is left open,
  // because the answer may come before it.
  EXPECT_NE(std::find(entries.begin() + 2, entries.end(), "scan"), entries.end());
  auto roots = h.runtime->store->roots();
  ASSERT_TRUE(roots.ok());
  ASSERT_EQ(roots->size(), 1u);
  // The answer has to be the id of the one location now in the store.
  EXPECT_EQ((*roots)[0].id, id.get<std::string>());
}

TEST(PickRoot, CancelledRefusedOrWithoutItsStartFolderNothingFollows) {
  DialogHarness h;
  struct Case {
    const char* what;
    json suggestion;
    std::vector<Answer> answers;
    std::vector<std::string> dialogs;
    // The expected Chinese message, as the rows run with language zh; none where the command
    // succeeds with null.
    std::optional<std::string> refused;
  };
  // The first three rows fail or end after the picker was shown. The last expects no dialog at
  // all, so a suggested folder has to be resolved before the picker opens.
  const Case cases[] = {
      {"cancelled", nullptr, {kCancel}, {"folder 选择管理位置"}, std::nullopt},
      {"a folder on another machine",
       nullptr,
       {urls({"smb://nas/share"})},
       {"folder 选择管理位置"},
       "请选择本地目录"},
      {"a file is no folder",
       nullptr,
       {paths({"/etc/hostname"})},
       {"folder 选择管理位置"},
       "请选择目录"},
      // The temporary home has no user-dirs.dirs naming a downloads folder.
      {"the suggested folder is missing", "downloads", {}, {}, "此位置不可访问，请选择其他文件夹"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each row, so that the check after the run speaks for this command only.
    h.runtime->refresh_requested = false;
    auto [ok, answer] =
        h.run("pick_root", {{"language", "zh"}, {"suggestion", c.suggestion}}, c.answers);
    EXPECT_EQ(h.dialogs, c.dialogs);
    if (c.refused) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(answer["message"], *c.refused);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(answer, json(nullptr));
    }
    EXPECT_FALSE(h.event_sent());
    EXPECT_FALSE(h.runtime->refresh_requested.load());
    EXPECT_EQ(h.runtime->store->roots()->size(), 0u);
  }
}

// ---- the relink, backup and restore flows on a scripted catalog ----

struct FakeReview {
  // The impact belongs to the resource being relinked. The target is set only when the chosen file
  // has a record of its own, and the path only once a file has been chosen.
  dialog_copy::ImpactLines impact;
  std::optional<dialog_copy::ImpactLines> target;
  std::optional<std::string> path;
};
// This function and the next two give pick_relink_body the dialog texts and the merge decision for
// a review. They are declared after that template and so are found through the namespace of their
// argument; they have to stay beside FakeReview.
dialog_copy::ImpactLines relink_lines(const FakeReview& review) {
  return review.impact;
}
dialog_copy::MergeLines merge_lines(const FakeReview& review) {
  return {review.path, review.impact, review.target};
}
bool has_merge_target(const FakeReview& review) {
  return review.target.has_value();
}

// Logs the operations in call order and lets them succeed by default. Setting review_error makes
// the first review fail, and chosen_has_record gives the chosen file a record, which leads to the
// merge dialog.
struct FakeCatalog {
  // Uses the real function and logs nothing. Whether a path is readable is decided on the real
  // file system, so a test must create each original that it wants accepted.
  std::vector<ImportSelection> capture_import_selections(
      const std::vector<std::string>& paths) const {
    return hollyfern::capture_import_selections(paths);
  }
  Result<FakeReview> review_relink(const std::string& id) const {
    calls.push_back("review " + id);
    if (review_error) return *review_error;
    return FakeReview{{"Report.pdf", true, false, {"Drafts"}}, std::nullopt, std::nullopt};
  }
  Result<FakeReview> review_relink_selection(FakeReview review,
                                             const ImportSelection& selection) const {
    // Logged before the error is looked at, so an unreadable file still leaves this call behind.
    calls.push_back("review selection " + selection.path);
    if (selection.error) return *selection.error;
    // The review is passed by value and handed back with the choice added, so the impact from the
    // first review is still there for the merge text.
    review.path = selection.path;
    if (chosen_has_record) review.target = dialog_copy::ImpactLines{"Other.pdf", true, true, {}};
    return review;
  }
  Result<void> relink_reviewed(const FakeReview& review, bool merge) const {
    // The suffix records the merge argument: "relink /x/a.pdf with merge" if the merge was
    // confirmed, "relink /x/a.pdf" if none was needed.
    calls.push_back("relink " + review.path.value_or("") + (merge ? " with merge" : ""));
    return {};
  }
  Result<void> backup_to(const std::string& path) const {
    calls.push_back("backup " + path);
    return {};
  }
  Result<void> restore_from(const std::string& path) const {
    calls.push_back("restore " + path);
    return {};
  }

  mutable std::vector<std::string> calls;
  std::optional<AppError> review_error;
  bool chosen_has_record = false;
};

struct FlowHarness : DialogHarness {
  // Calls the body directly and returns its own result. No command or reply is involved, so the
  // timeline plays no part; what counts is the dialogs shown and the catalog's log, both cleared
  // first.
  template <class Body>
  auto flow(std::vector<Answer> answers, Body body) {
    dialogs.clear();
    shown_payloads.clear();
    catalog.calls.clear();
    shell->queue_answers(std::move(answers));
    return body(*shell, catalog);
  }
  RelinkDialogs relink_texts{UiLanguage::en, file_dialog(FilePurpose::pick_relink, UiLanguage::en),
                             dialog_copy_for(MessageKind::relink, UiLanguage::en),
                             dialog_copy_for(MessageKind::merge, UiLanguage::en)};
  FakeCatalog catalog;
};

TEST(PickRelink, EachStageCanEndTheFlowWithoutARelink) {
  FlowHarness h;
  const std::string original = h.home / "original.pdf";
  testing::write_file(original);
  const std::string info = "message Relink original";
  const std::string picker = "file Choose the original file";
  const std::string merge = "message Merge original references";
  struct Case {
    const char* what;
    bool chosen_has_record;
    std::vector<Answer> answers;
    std::vector<std::string> dialogs;
    std::vector<std::string> calls;
    std::optional<bool> result;  // none: refused
  };
  const std::string review = "review r1";
  const std::string selection = "review selection " + original;
  // Dialogs and calls both stop at the stage that ended the flow. A declined or cancelled dialog
  // gives false, while a foreign file is an error. The foreign file is refused before its
  // selection is reviewed, so the log ends with the first review.
  const Case cases[] = {
      {"information declined", false, {confirm(false)}, {info}, {review}, false},
      {"picker cancelled", false, {confirm(true), kCancel}, {info, picker}, {review}, false},
      {"a foreign original",
       false,
       {confirm(true), urls({"https://x/y"})},
       {info, picker},
       {review},
       std::nullopt},
      {"no record of its own: two dialogs",
       false,
       {confirm(true), paths({original})},
       {info, picker},
       {review, selection, "relink " + original},
       true},
      {"merge declined",
       true,
       {confirm(true), paths({original}), confirm(false)},
       {info, picker, merge},
       {review, selection},
       false},
      {"merge confirmed: three dialogs",
       true,
       {confirm(true), paths({original}), confirm(true)},
       {info, picker, merge},
       {review, selection, "relink " + original + " with merge"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.catalog.chosen_has_record = c.chosen_has_record;
    auto result = h.flow(c.answers, [&](Shell& shell, const FakeCatalog& catalog) {
      return pick_relink_body(shell, catalog, "r1", h.relink_texts);
    });
    EXPECT_EQ(h.dialogs, c.dialogs);
    EXPECT_EQ(h.catalog.calls, c.calls);
    if (c.result) {
      // A failure ends the test here, before the value is read from a result that has none.
      ASSERT_TRUE(result.ok()) << result.error().message_en;
      EXPECT_EQ(*result, *c.result);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), errors::not_local(FilePurpose::pick_relink));
    }
  }
}

TEST(PickRelink, ShowsTheImpactAndTheMergeTextAsComposed) {
  FlowHarness h;
  const std::string original = h.home / "original.pdf";
  testing::write_file(original);
  h.catalog.chosen_has_record = true;
  auto result = h.flow({confirm(true), paths({original}), confirm(true)},
                       [&](Shell& shell, const FakeCatalog& catalog) {
                         return pick_relink_body(shell, catalog, "r1", h.relink_texts);
                       });
  ASSERT_TRUE(result.ok());
  // Payload 0 is the information dialog, 1 the file picker and 2 the merge dialog.
  ASSERT_EQ(h.shown_payloads.size(), 3u);
  EXPECT_EQ(h.shown_payloads[0]["body"],
            dialog_copy::relink_body({"Report.pdf", true, false, {"Drafts"}}, UiLanguage::en));
  EXPECT_EQ(h.shown_payloads[0]["confirm_label"], "Choose original");
  // The merge text draws on three steps: the chosen path, the impact from the first review and the
  // record found for the chosen file. An impact lost on the way would change the text.
  EXPECT_EQ(h.shown_payloads[2]["body"],
            dialog_copy::merge_body({original,
                                     {"Report.pdf", true, false, {"Drafts"}},
                                     dialog_copy::ImpactLines{"Other.pdf", true, true, {}}},
                                    UiLanguage::en));
  EXPECT_EQ(h.shown_payloads[2]["confirm_label"], "Merge references");
}

TEST(PickRelink, ARefusedReviewOrAnUnreadableOriginalShowsNoFurtherDialog) {
  FlowHarness h;
  h.catalog.review_error =
      AppError{ErrorCode::conflict, "资源已不存在", "The resource no longer exists."};
  // No answers are queued and no dialog is expected: the review comes before the first dialog, and
  // its error ends the flow.
  auto refused = h.flow({}, [&](Shell& shell, const FakeCatalog& catalog) {
    return pick_relink_body(shell, catalog, "gone", h.relink_texts);
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::conflict);
  EXPECT_TRUE(h.dialogs.empty());

  // The same catalog is used again, and with the error still set the second flow would also end at
  // its first review.
  h.catalog.review_error.reset();
  const std::string missing = h.home / "missing.pdf";
  // Three answers are queued but only two dialogs appear: the file was never written, so reviewing
  // the selection fails with the io error and the third answer is not asked for.
  auto unreadable = h.flow({confirm(true), paths({missing}), confirm(true)},
                           [&](Shell& shell, const FakeCatalog& catalog) {
                             return pick_relink_body(shell, catalog, "r1", h.relink_texts);
                           });
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), errors::io());
  EXPECT_EQ(h.dialogs.size(), 2u);
}

TEST(BackupAndRestore, DialogFlows) {
  FlowHarness h;
  const FileDialog save = file_dialog(FilePurpose::backup, UiLanguage::en);
  EXPECT_EQ(save.proposed_name, "hollyfern-backup.sqlite3");
  const FileDialog pick = file_dialog(FilePurpose::restore, UiLanguage::en);
  const MessageDialog confirmation =
      dialog_copy_for(MessageKind::restore, UiLanguage::en).message();
  auto backup = [&](Shell& shell, const FakeCatalog& catalog) {
    return backup_body(shell, catalog, save);
  };
  auto restore = [&](Shell& shell, const FakeCatalog& catalog) {
    return restore_body(shell, catalog, confirmation, pick);
  };

  // Dereferencing reads the value of a flow that did not fail: false means the user backed out,
  // true that the operation was carried out.
  EXPECT_FALSE(*h.flow({kCancel}, backup));
  EXPECT_TRUE(h.catalog.calls.empty());
  // No file is needed at this path, because the scripted catalog only logs it.
  EXPECT_TRUE(*h.flow({paths({"/tmp/b.sqlite3"})}, backup));
  EXPECT_EQ(h.catalog.calls, (std::vector<std::string>{"backup /tmp/b.sqlite3"}));
  EXPECT_EQ(h.shown_payloads.back()["proposed_name"], "hollyfern-backup.sqlite3");
  // Choosing a remote destination is an error and not a cancel, and the error is specific to the
  // purpose of the dialog.
  auto foreign = h.flow({urls({"ftp://host/b"})}, backup);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), errors::not_local(FilePurpose::backup));

  EXPECT_FALSE(*h.flow({confirm(false)}, restore));
  EXPECT_EQ(h.dialogs, (std::vector<std::string>{"message Restore local backup"}));  // no picker
  EXPECT_FALSE(*h.flow({confirm(true), kCancel}, restore));
  // Each flow clears the log first, so this speaks for the flow just above: a confirmed restore
  // without a chosen file touches nothing.
  EXPECT_TRUE(h.catalog.calls.empty());
  // The file URL reaches the catalog as the plain path /tmp/b.sqlite3.
  EXPECT_TRUE(*h.flow({confirm(true), urls({"file:///tmp/b.sqlite3"})}, restore));
  EXPECT_EQ(h.catalog.calls, (std::vector<std::string>{"restore /tmp/b.sqlite3"}));
  EXPECT_EQ(h.dialogs, (std::vector<std::string>{"message Restore local backup",
                                                 "file Choose a local backup"}));
}

}  // namespace
}  // namespace hollyfern
