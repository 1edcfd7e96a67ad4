/*
 * Runs the two review steps and the relink write through the store's own calls, on a fixture with
 * one managed folder and one folder outside it. Tests typically take a review, change a file or a
 * record, and then call the next step. Refusals are checked by their exact error and, where a
 * write could have begun, by comparing the store's counters before and after. Successful relinks
 * are checked by reading the tables directly. Cases that alter the store get a fresh fixture,
 * because a change or a relink makes earlier reviews stale.
 */
#include "hollyfern/relink_review.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bookmark.h"
#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "ingest.h"
#include "store/context.h"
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
using testing::identity_of;
using testing::LocationStore;
using testing::sql_quote;
using testing::unwrap;
using testing::write_file;
namespace fs = std::filesystem;

const AppError kChanged = relink_review::changed();

// A store with one managed location ("lib") and a folder outside it ("loose"); the record
// under repair is a granted file of "loose" whose original is about to be lost.
struct RelinkFixture {
  // The members initialise in this order and depend on it: the folders need the store, the grant
  // needs `lib`, and `original` needs `loose`.
  LocationStore env;
  std::string lib = env.folder("lib");
  std::string loose = env.folder("loose");
  std::string root_id = unwrap(env.store->grant_root(lib));
  std::string original = loose + "/plan.txt";
  std::string record;

  RelinkFixture() {
    write_file(original, "plan");
    // Authorized because `loose` lies outside the managed location, so the file needs a grant of
    // its own.
    record = import(original, true);
  }
  // Pass false for `authorize` with a file under `lib`, which the location already covers. Returns
  // the id of the new record.
  std::string import(const std::string& path, bool authorize) const {
    return unwrap(
               ingest::import_one_checked(context_of(*env.store), path, {.authorize = authorize}))
        .resource_id;
  }
  MutationResponse mutate(Mutation mutation) const {
    return unwrap(env.store->mutate(MutationRequest{new_id(), std::move(mutation)}));
  }
  std::string workspace(const std::string& name, std::vector<std::string> members) const {
    return *mutate(mutation::CreateWorkspace{name, std::move(members)}).id;
  }
  // A capture that fails does not stop the test here; its error travels inside the selection until
  // `review_relink_selection` returns it.
  ImportSelection pick(const std::string& path) const {
    return capture_import_selections({path}, *env.fs).front();
  }
  // Both reviews of a relink of the record onto the file at the path.
  RelinkReview reviewed(const std::string& path) const {
    auto first = unwrap(env.store->review_relink(record));
    return unwrap(env.store->review_relink_selection(first, pick(path)));
  }
  std::int64_t count(const std::string& query) const { return db_int(*env.store, query); }
  // A grant row that has been turned off counts as not granted.
  bool granted(const std::string& resource_id) const {
    return count("SELECT count(*) FROM file_grants WHERE active=1 AND resource_id=" +
                 sql_quote(resource_id)) == 1;
  }
};

TEST(RelinkReview, TheImpactShowsWhatARelinkTouches) {
  RelinkFixture f;
  // Created ahead of "First", so the names and the order of creation disagree.
  std::string second = f.workspace("Second", {f.record});
  std::string first = f.workspace("First", {f.record});
  f.workspace("Unrelated", {});
  f.mutate(mutation::Favorite{f.record, true});

  auto review = unwrap(f.env.store->review_relink(f.record));
  const RelinkImpact& impact = review.impact;
  EXPECT_EQ(impact.resource_id, f.record);
  EXPECT_EQ(impact.shown_name, "plan.txt");
  EXPECT_TRUE(impact.authorized);
  EXPECT_TRUE(impact.favorite);
  std::vector<RelinkWorkspace> expected = {{first, "First"}, {second, "Second"}};
  // The impact lists workspaces by id, and ids from separate requests have no order the test can
  // count on, so the expected list is sorted the same way.
  if (second < first) std::swap(expected[0], expected[1]);
  EXPECT_EQ(impact.workspaces, expected);
  EXPECT_EQ(impact.identity, identity_of(f.original));
  EXPECT_EQ(impact.location, f.original);
  EXPECT_EQ(impact.name, "plan.txt");
  EXPECT_EQ(impact.latest_relink, std::nullopt);
  // The review must hold the store's current version, or its first validation would already fail.
  EXPECT_EQ(review.permission_version, counters(*f.env.store).permission_version);
  EXPECT_FALSE(review.selection);
  EXPECT_FALSE(review.merge_target);
}

TEST(RelinkReview, AHiddenRecordIsReviewedUnderThePlaceholder) {
  RelinkFixture f;
  f.mutate(mutation::RevokeFile{f.record});
  auto impact = unwrap(f.env.store->review_relink(f.record)).impact;
  EXPECT_EQ(impact.shown_name, "未授权的文件");
  EXPECT_FALSE(impact.authorized);
  // Hiding affects only `shown_name`; a later validation still needs the real name to notice a
  // rename.
  EXPECT_EQ(impact.name, "plan.txt");  // the stored name is still compared
  // No workspace is made in this test, so the list is empty with or without the grant.
  EXPECT_TRUE(impact.workspaces.empty());
}

TEST(RelinkReview, OnlyFileRecordsCanBeReviewed) {
  RelinkFixture f;
  std::string link =
      *f.mutate(mutation::SaveWeb{std::nullopt, "Site", "https://example.com/", std::nullopt}).id;
  // The link exists but is not a file, and the new id belongs to nothing. Both find no row in the
  // file query and so give the same error.
  for (const std::string& resource_id : {link, new_id()}) {
    auto review = f.env.store->review_relink(resource_id);
    ASSERT_FALSE(review);
    EXPECT_EQ(review.error(), relink_review::resource_gone());
  }
}

TEST(RelinkReview, ThePickedFileMustBeTheOneCaptured) {
  RelinkFixture f;
  // Texts used nowhere else, so an equal error can only be the captured one passed through.
  const AppError kCaptureFailed{ErrorCode::resource_unavailable, "zh", "en"};
  struct Case {
    const char* what;
    // Called inside the loop, after the first review was taken, so a case can pick a file and then
    // alter it on disk.
    std::function<ImportSelection()> selection;
    AppError expected;
  };
  const Case kCases[] = {
      {"a failed capture keeps its error",
       [&] {
         return ImportSelection{f.original, std::nullopt, kCaptureFailed};
       },
       kCaptureFailed},
      {"no identity",
       [&] {
         // The path names a real file, which shows that the missing identity alone is enough to
         // refuse.
         return ImportSelection{f.original, std::nullopt, std::nullopt};
       },
       relink_review::selection_unconfirmed()},
      {"a folder",
       [&] {
         // The identity given is the folder's own, so it is not an identity mismatch that refuses
         // it but the rule that the path must be a file.
         return ImportSelection{f.loose, identity_of(f.loose), std::nullopt};
       },
       relink_review::selection_replaced()},
      {"replaced after the pick",
       [&] {
         // The pick has to come first: it holds the identity of the old file, while the path then
         // leads to a new one.
         auto picked = f.pick(f.original);
         fs::remove(f.original);
         write_file(f.original, "other");
         return picked;
       },
       relink_review::selection_replaced()},
      {"gone after the pick",
       [&] {
         write_file(f.loose + "/gone.txt");
         auto picked = f.pick(f.loose + "/gone.txt");
         fs::remove(f.loose + "/gone.txt");
         // Here the read itself fails, so the input error is returned and not the one for a
         // replaced file.
         return picked;
       },
       errors::io()},
  };
  // One review serves all the cases, since each of them is refused before the step that validates
  // it.
  auto first = unwrap(f.env.store->review_relink(f.record));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto review = f.env.store->review_relink_selection(first, c.selection());
    ASSERT_FALSE(review);
    EXPECT_EQ(review.error(), c.expected);
  }
}

TEST(RelinkReview, ThePickedFileOfAnotherRecordIsTheMergeTarget) {
  RelinkFixture f;
  std::string other = f.lib + "/other.txt";
  write_file(other, "other");
  // Inside the managed location, so it is imported without a grant.
  std::string holder = f.import(other, false);

  auto own = f.reviewed(f.original);
  // The holder query leaves out the record under review, so its own identity gives no target.
  EXPECT_FALSE(own.merge_target);  // the record's own file is no merge
  EXPECT_EQ(own.selection, (RelinkSelection{f.original, identity_of(f.original)}));

  auto onto_other = f.reviewed(other);
  ASSERT_TRUE(onto_other.merge_target);
  EXPECT_EQ(onto_other.merge_target->resource_id, holder);
  EXPECT_EQ(onto_other.merge_target->location, other);
  // The second review carries the first impact over unchanged, whichever file was picked.
  EXPECT_EQ(onto_other.impact, own.impact);
}

// Each change lands between two steps of a relink; the next step must refuse, and the write
// must leave nothing behind.
TEST(RelinkReview, AChangeBetweenTheStepsRefusesTheNextOne) {
  struct Case {
    const char* what;
    // Gets the fixture after the first review, or after both, depending on `before_write`.
    std::function<void(RelinkFixture&)> change;
  };
  const Case kCases[] = {
      {"joined a workspace", [](RelinkFixture& f) { f.workspace("New", {f.record}); }},
      {"left its workspace",
       [](RelinkFixture& f) {
         // The case is given only the fixture, so it finds the workspace by the name the loop
         // created it with.
         f.mutate(mutation::Unlink{
             db_text(*f.env.store, "SELECT id FROM workspaces WHERE name='Kept'"), {f.record}});
       }},
      {"its workspace renamed",
       [](RelinkFixture& f) {
         f.mutate(mutation::RenameWorkspace{
             db_text(*f.env.store, "SELECT id FROM workspaces WHERE name='Kept'"), "Renamed"});
       }},
      {"favorite toggled",
       [](RelinkFixture& f) {
         // The record starts without the favorite, so setting it is a real change.
         f.mutate(mutation::Favorite{f.record, true});
       }},
      {"another authorization changed",
       [](RelinkFixture& f) {
         write_file(f.loose + "/else.txt");
         // Nothing in the record's own impact changes here; the permission version is what makes
         // the review stale.
         f.import(f.loose + "/else.txt", true);
       }},
      {"relinked meanwhile",
       [](RelinkFixture& f) {
         // Completes a whole relink with reviews of its own, so the outer review was taken before
         // that relink and must be refused.
         HF_ASSERT_OK(f.env.store->relink_reviewed(f.reviewed(f.loose + "/moved.txt"), false));
       }},
      {"the record deleted", [](RelinkFixture& f) {
         // Rows that refer to a resource are deleted before the resource. The reviews must then
         // report a change and not a missing record, which covers the conflict branch of
         // `validate`.
         db_exec(*f.env.store,
                 "DELETE FROM workspace_resources; DELETE FROM activity_origins; DELETE FROM "
                 "activities; DELETE FROM file_grants; DELETE FROM file_locators; DELETE FROM "
                 "resources WHERE kind='file'");
       }}};
  // Each of the seven changes is tried at both points, which makes fourteen runs.
  for (bool before_write : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (before_write ? ", before the write" : ", before pick"));
      RelinkFixture f;
      f.workspace("Kept", {f.record});
      std::string moved = f.loose + "/moved.txt";
      // A rename keeps the file's identity, so without the change this would be a plain relink
      // with no merge.
      fs::rename(f.original, moved);
      auto first = unwrap(f.env.store->review_relink(f.record));
      std::optional<RelinkReview> second;
      // Taken before the change, so that the write is the step that meets the stale data.
      if (before_write) second = unwrap(f.env.store->review_relink_selection(first, f.pick(moved)));
      c.change(f);
      // Read after the change, which may raise the counters itself; only the refused step is
      // measured.
      Counters before = counters(*f.env.store);
      auto outcome = before_write
                         ? f.env.store->relink_reviewed(*second, false).error()
                         : f.env.store->review_relink_selection(first, f.pick(moved)).error();
      EXPECT_EQ(outcome, kChanged);
      EXPECT_EQ(counters(*f.env.store), before);
    }
  }
}

TEST(RelinkReview, ThePoisonedStateLockGivesTheRelinkTexts) {
  RelinkFixture f;
  // Has to be taken while the lock still works, since the second step needs a first review to
  // start from.
  auto first = unwrap(f.env.store->review_relink(f.record));
  context_of(*f.env.store).poison_state_lock();
  EXPECT_EQ(f.env.store->review_relink(f.record).error(), kChanged);
  // Picking and reading the file happen outside the lock, so the call gets as far as the frame and
  // fails there.
  EXPECT_EQ(f.env.store->review_relink_selection(first, f.pick(f.original)).error(), kChanged);
}

// ---- the relink write ----

TEST(Relink, ARecordFollowsItsMovedFile) {
  RelinkFixture f;
  std::string moved = f.loose + "/moved plan.txt";
  // Same file under a new path, so the write sees equal identities and leaves the grant alone.
  fs::rename(f.original, moved);
  Counters before = counters(*f.env.store);
  auto review = f.reviewed(moved);
  ASSERT_FALSE(review.merge_target);
  HF_ASSERT_OK(f.env.store->relink_reviewed(review, false));

  const std::string where = " WHERE id=" + sql_quote(f.record);
  EXPECT_EQ(db_text(*f.env.store, "SELECT location FROM resources" + where), moved);
  EXPECT_EQ(db_text(*f.env.store, "SELECT name||status FROM resources" + where),
            "moved plan.txtavailable");
  EXPECT_TRUE(f.granted(f.record));  // the same file: its grant stays
  // The grant was active before and is kept, so only the revision goes up by one.
  EXPECT_EQ(counters(*f.env.store), (Counters{before.revision + 1, before.permission_version}));
  const std::string relink = db_text(*f.env.store,
                                     "SELECT id FROM activities WHERE kind='relinked' AND "
                                     "resource_id=" +
                                         sql_quote(f.record));
  // Joining a null with `||` would make the whole text null, so the missing merged record is shown
  // as a dash. Both identities are those of the moved file, because the relink changed only its
  // path.
  EXPECT_EQ(db_text(*f.env.store,
                    "SELECT source_resource_id||'|'||coalesce(merged_resource_id,'-')||'|'||"
                    "previous_identity||'|'||selected_identity FROM resource_relinks WHERE "
                    "event_id=" +
                        sql_quote(relink)),
            f.record + "|-|" + identity_of(moved) + "|" + identity_of(moved));
  // The locator must hold the bookmark made for the new path, not the one from the import.
  EXPECT_EQ(db_text(*f.env.store, "SELECT cast(bookmark AS TEXT) FROM file_locators" +
                                      std::string(" WHERE resource_id=") + sql_quote(f.record)),
            "fake:" + moved);
  // Finding the new path shows that the search entry was rewritten along with the record.
  EXPECT_EQ(f.count("SELECT count(*) FROM search_documents WHERE location LIKE '%moved plan%'"), 1);
  // The review taken before the relink is spent.
  EXPECT_EQ(f.env.store->relink_reviewed(review, false).error(), kChanged);
}

// Which grant a record keeps after a relink onto another file, by where that file lies.
TEST(Relink, TheGrantFollowsWhereThePickedFileLies) {
  struct Case {
    const char* what;
    bool record_granted;  // else the record is a file of the managed location
    bool picked_in_location;
    bool grant_after;
    // Not the same as a change in `grant_after`: going from one loose file to another leaves the
    // record granted, yet the version rises because the grant now covers a different file.
    bool permission_bumped;
    std::int64_t memberships;
  };
  // In the first row the old grant is dropped and the location covers the new file. In the third
  // the record leaves the location and gains a grant. In the last the location covers both files,
  // so nothing about permission changes.
  const Case kCases[] = {
      {"granted record onto a file of the location", true, true, false, true, 1},
      {"granted record onto a loose file", true, false, true, true, 0},
      {"location file onto a loose file", false, false, true, true, 0},
      {"location file onto another file of the location", false, true, false, false, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    RelinkFixture f;
    if (!c.record_granted) {
      write_file(f.lib + "/held.txt", "held");
      // Replaces the fixture's record, which `reviewed` and the checks below then use.
      f.record = f.import(f.lib + "/held.txt", false);
    }
    std::string picked = (c.picked_in_location ? f.lib : f.loose) + "/replacement.txt";
    write_file(picked, "replacement");
    Counters before = counters(*f.env.store);
    HF_ASSERT_OK(f.env.store->relink_reviewed(f.reviewed(picked), false));
    EXPECT_EQ(f.granted(f.record), c.grant_after);
    Counters after = counters(*f.env.store);
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_EQ(after.permission_version, before.permission_version + (c.permission_bumped ? 1 : 0));
    // For the location file that moves to a loose one, zero shows that its old membership was
    // removed and none was added.
    EXPECT_EQ(f.count("SELECT count(*) FROM file_roots WHERE generation=0 AND resource_id=" +
                      sql_quote(f.record)),
              c.memberships);
    EXPECT_EQ(
        db_text(*f.env.store, "SELECT identity FROM resources WHERE id=" + sql_quote(f.record)),
        identity_of(picked));
  }
}

// The record takes over the file of another record: with the user's consent only, and then
// the other record's workspaces, favorite, activities and grant live on in it.
TEST(Relink, OntoTheFileOfAnotherRecordOnlyWithAMerge) {
  RelinkFixture f;
  // The two records share this workspace, while "Own" below holds only the target, so the merge
  // meets both a duplicate and a new membership.
  std::string shared = f.workspace("Shared", {f.record});
  std::string other = f.lib + "/other.txt";
  write_file(other, "other");
  std::string target = f.import(other, false);
  f.mutate(mutation::Link{shared, {target}});
  std::string own = f.workspace("Own", {target});
  // Only the target is a favorite, so a 1 on the record afterwards must have come from the merge.
  f.mutate(mutation::Favorite{target, true});
  // Distinct times make it visible which membership row survives: 5 is the record's and 7 is the
  // target's.
  db_exec(*f.env.store,
          "UPDATE workspace_resources SET added_at=5 WHERE resource_id=" + sql_quote(f.record));
  db_exec(*f.env.store,
          "UPDATE workspace_resources SET added_at=7 WHERE resource_id=" + sql_quote(target));
  // Counted now because the merge moves these rows to the record, after which they can no longer
  // be told apart.
  const std::int64_t target_activities =
      f.count("SELECT count(*) FROM activities WHERE resource_id=" + sql_quote(target));

  auto review = f.reviewed(other);
  ASSERT_TRUE(review.merge_target);
  Counters before = counters(*f.env.store);
  // Refused without the confirmation, and since nothing is written the same review is used again
  // below.
  auto refused = f.env.store->relink_reviewed(review, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::merge_confirmation_required);
  EXPECT_EQ(counters(*f.env.store), before);
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE id=" + sql_quote(target)), 1);

  const std::int64_t record_activities =
      f.count("SELECT count(*) FROM activities WHERE resource_id=" + sql_quote(f.record));
  HF_ASSERT_OK(f.env.store->relink_reviewed(review, true));
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE id=" + sql_quote(target)), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM search_documents WHERE entity_id=" + sql_quote(target)),
            0);
  // "Shared" keeps the record's own time of 5, as the duplicate from the target is ignored, and
  // "Own" arrives with the target's 7. The inner query sorts by time to give the names a steady
  // order.
  EXPECT_EQ(db_text(*f.env.store,
                    "SELECT group_concat(w.name||':'||wr.added_at,',') FROM (SELECT * FROM "
                    "workspace_resources ORDER BY added_at) wr JOIN workspaces w ON "
                    "w.id=wr.workspace_id WHERE wr.resource_id=" +
                        sql_quote(f.record)),
            "Shared:5.0,Own:7.0");
  (void)own;
  EXPECT_EQ(f.count("SELECT favorite FROM resources WHERE id=" + sql_quote(f.record)), 1);
  // Its own activities, the target's, and the new relink.
  EXPECT_EQ(f.count("SELECT count(*) FROM activities WHERE resource_id=" + sql_quote(f.record)),
            record_activities + target_activities + 1);
  EXPECT_EQ(db_text(*f.env.store, "SELECT merged_resource_id FROM resource_relinks"), target);
  EXPECT_EQ(db_text(*f.env.store, "SELECT location FROM resources WHERE id=" + sql_quote(f.record)),
            other);
}

TEST(Relink, AFileChangedAfterItsReviewIsRefused) {
  RelinkFixture f;
  std::string picked = f.loose + "/replacement.txt";
  write_file(picked, "replacement");
  // Removes and recreates the file, so the path stays the same but leads to a file with another
  // identity.
  auto replace = [&] {
    fs::remove(picked);
    write_file(picked, "impostor");
  };
  {
    SCOPED_TRACE("replaced before the write began");
    // The first check in the write compares identities before the lock is taken, and that is the
    // one that refuses here.
    auto review = f.reviewed(picked);
    replace();
    EXPECT_EQ(f.env.store->relink_reviewed(review, false).error(),
              relink_review::selection_replaced());
  }
  {
    SCOPED_TRACE("replaced while the write waited for the lock");
    // Reviewed again because the block above left a different file at the path.
    auto review = f.reviewed(picked);
    // The bookmark is made after the first file check and before the lock.
    f.env.fake->on_create = [&](const std::string& path) {
      replace();
      // Returns an ordinary bookmark so that the relink goes on to the later check.
      return Result<std::vector<std::uint8_t>>(testing::fake_bookmark(path));
    };
    Counters before = counters(*f.env.store);
    auto refused = f.env.store->relink_reviewed(review, false);
    ASSERT_FALSE(refused);
    // Written out because the function that builds this error is local to the relink source.
    EXPECT_EQ(refused.error(), (AppError{ErrorCode::identity_unconfirmed, "文件已变化，请重新选择",
                                         "The file has changed. Select it again."}));
    EXPECT_EQ(counters(*f.env.store), before);
  }
}

// A path that is not UTF-8 can get no bookmark, so the relink ends before the lock, with the
// merge it would need not begun.
TEST(Relink, APathThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  RelinkFixture f;
  // The byte 0xff cannot occur in UTF-8. The dot after it also ends the hex escape, as it is not a
  // hex digit.
  std::string picked = f.loose + "/bad\xff.txt";
  write_file(picked, "bytes");
  // Another record already holds the file (imports refuse such names, so it is written here).
  db_exec(*f.env.store,
          "INSERT INTO resources(id,kind,name,location,identity,created_at) "
          "VALUES('holder','file','bad.txt','/x'," +
              sql_quote(identity_of(picked)) + ",1)");
  auto review = f.reviewed(picked);
  // The holder is found by identity alone; its stored location "/x" plays no part.
  ASSERT_TRUE(review.merge_target);
  Counters before = counters(*f.env.store);
  // The merge is confirmed, so the refusal cannot be for want of consent.
  auto refused = f.env.store->relink_reviewed(review, true);
  ASSERT_FALSE(refused);
  // The error comes from making the bookmark, which happens earlier than the write's own check of
  // the name.
  EXPECT_EQ(refused.error(), bookmark::path_invalid());
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE id='holder'"), 1);
  EXPECT_EQ(counters(*f.env.store), before);
  // The record's old grant would be dropped early in the write, so finding it active shows that
  // the step was not kept.
  EXPECT_TRUE(f.granted(f.record));
}

TEST(Relink, AReviewWithoutAPickedFileIsRefused) {
  RelinkFixture f;
  auto first = unwrap(f.env.store->review_relink(f.record));
  // Passing true for the merge makes no difference, because the missing selection is checked
  // first.
  EXPECT_EQ(f.env.store->relink_reviewed(first, true).error(),
            (AppError{ErrorCode::invalid_input, "请明确选择原文件", "Select the original file."}));
}

}  // namespace
}  // namespace hollyfern
