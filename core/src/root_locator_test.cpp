/*
 * Exercises the managed-location code against a real store and real folders: which folders and
 * paths count as belonging to a location, how a location that lost its folder is marked and
 * followed, and how a file recorded under a former path is found again. Most tests grant a folder,
 * change the disk or the database behind the store's back, run one operation, then read the rows
 * back with direct SQL. The two counters, the permission version and the revision, are compared
 * before and after to tell a committed change from a run that wrote nothing. Bookmark results come
 * from the real layer or from a resolver hook, which also lets a test act in the middle of a
 * refresh.
 */
#include "root_locator.h"
#include "hollyfern/platform.h"
#include "hollyfern/store/ids.h"
#include "ingest.h"
#include "store/context.h"
#include "store/locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "support/frame_view.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::Counters;
using testing::db_exec;
using testing::db_int;
using testing::db_text;
using testing::LocationStore;
using testing::sql_quote;
using testing::TempDir;
namespace fs = std::filesystem;

// The answer decides how a refresh treats a failed bookmark lookup: true sets that location aside
// and goes on with the next, false ends the whole refresh with the error. A new error code falls
// into the default branch and so ends the refresh.
TEST(IsRootError, AcceptsOnlyTheThreeLocationCodes) {
  const std::pair<ErrorCode, bool> kCases[] = {
      {ErrorCode::root_unavailable, true},        {ErrorCode::bookmark_create_failed, true},
      {ErrorCode::bookmark_resolve_failed, true}, {ErrorCode::permission_changed, false},
      {ErrorCode::resource_unavailable, false},   {ErrorCode::database_error, false},
      {ErrorCode::invalid_input, false},
  };
  for (auto [code, expected] : kCases) {
    SCOPED_TRACE(std::string(code_name(code)));
    EXPECT_EQ(root_locator::is_root_error(AppError(code, "x", "x")), expected);
  }
}

// The dot, parent-directory and link cases all lead to the right folder, so its identity alone
// would accept them; they are refused for how the path is spelled. The regular file is given its
// own identity, so that only its type can rule it out. A trailing slash is the one variation in
// spelling that is accepted.
TEST(MatchesDirectory, OnlyTheCanonicalFolderWithItsOwnIdentity) {
  TempDir dir;
  testing::make_dirs(dir / "folder/sub");
  testing::make_dirs(dir / "other");
  testing::write_file(dir / "file.txt");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  // The temporary directory may itself lie behind a symbolic link, so the expected path is
  // resolved first. Built from the raw path, the cases meant to match could fail for that reason
  // alone.
  const auto canonical = testing::unwrap(system_file_system()->canonical(dir / "folder"));
  const auto folder_id = testing::identity_of(canonical);

  struct Case {
    const char* what;
    std::string path;
    std::string identity;
    bool expected;
  };
  const Case kCases[] = {
      {"canonical path, own identity", canonical, folder_id, true},
      {"trailing slash", canonical + "/", folder_id, true},
      {"identity of another folder", canonical, testing::identity_of(dir / "other"), false},
      {"regular file with its own identity", dir / "file.txt",
       testing::identity_of(dir / "file.txt"), false},
      {"parent-directory component", canonical + "/sub/..", folder_id, false},
      {"current-directory component", canonical + "/.", folder_id, false},
      {"symbolic link to the folder", dir / "link", folder_id, false},
      {"path that does not exist", dir / "absent", folder_id, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(matches_directory(*system_file_system(), c.path, c.identity), c.expected);
  }
}

// An exclusion covers the named folder and what lies below it, compared by whole path components:
// with 'x' excluded, a/x and a/x/f.txt are refused while a/xy/f.txt is allowed. Pausing does not
// withdraw authorization. When a locator exists, its valid flag and the folder on disk both have
// to agree; without one the path decides alone, even with the folder deleted.
TEST(AllowedByRoot, AuthorizesPathsInsideACurrentLocationOutsideItsExclusions) {
  struct Case {
    const char* what;
    const char* change;  // SQL run on the location (ID stands for its id), or ""
    std::function<void(LocationStore&)> disk;  // changes the folder on disk, or empty
    const char* path;                          // below home/
    bool allowed;
  };
  const Case kCases[] = {
      {"the location's own path", "", {}, "a", true},
      {"a file inside", "", {}, "a/x/f.txt", true},
      {"under an excluded subfolder",
       "INSERT INTO scan_exclusions VALUES(ID,'x')",
       {},
       "a/x/f.txt",
       false},
      {"the excluded subfolder itself",
       "INSERT INTO scan_exclusions VALUES(ID,'x')",
       {},
       "a/x",
       false},
      {"sibling whose name begins with the excluded name",
       "INSERT INTO scan_exclusions VALUES(ID,'x')",
       {},
       "a/xy/f.txt",
       true},
      {"sibling folder whose name begins with the location's name", "", {}, "ab/f.txt", false},
      {"revoked location", "UPDATE scan_roots SET active=0 WHERE id=ID", {}, "a/f.txt", false},
      {"paused location", "UPDATE scan_roots SET paused=1 WHERE id=ID", {}, "a/f.txt", true},
      {"locator marked invalid",
       "UPDATE root_locators SET valid=0 WHERE root_id=ID",
       {},
       "a/f.txt",
       false},
      {"another folder now at the path, locator still valid", "",
       [](LocationStore& s) {
         // Renaming keeps the old folder in existence. If it were deleted, the file system could
         // give its inode number to the new folder, and the two might no longer be told apart.
         fs::rename(s.home("a"), s.home("a-moved"));
         testing::make_dirs(s.home("a"));
       },
       "a/f.txt", false},
      {"location without locator, by path alone", "DELETE FROM root_locators WHERE root_id=ID",
       [](LocationStore& s) { fs::remove_all(s.home("a")); }, "a/f.txt", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    LocationStore s;
    std::string id = testing::unwrap(s.store->grant_root(s.folder("a")));
    std::string change = c.change;
    // The search is case-sensitive and starts again from the beginning after each replacement.
    // Column names such as root_id are therefore left alone, but neither the SQL nor the id itself
    // may contain an upper-case "ID", or the loop would not end.
    for (auto at = change.find("ID"); at != std::string::npos; at = change.find("ID")) {
      change.replace(at, 2, sql_quote(id));
    }
    if (!change.empty()) db_exec(*s.store, change);
    if (c.disk) c.disk(s);

    auto connection = testing::unwrap(context_of(*s.store).connection());
    const testing::OnConnection db(context_of(*s.store), connection);
    auto roots = testing::unwrap(records::roots_db(db));
    // This holds for the revoked case too: the inactive row is still listed, so the refusal there
    // has to come from allowed_by_root and not from a missing entry.
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(testing::unwrap(records::allowed_by_root(db, roots[0], s.home(c.path))), c.allowed);
  }
}

// An id that matches no location is an ordinary "no", not an error. The revocation is written
// after the connection was opened, and the last check has to see it through that same connection.
TEST(RootCurrent, UnknownOrRevokedLocationsAreNotCurrent) {
  LocationStore s;
  std::string id = testing::unwrap(s.store->grant_root(s.folder("a")));
  auto connection = testing::unwrap(context_of(*s.store).connection());
  EXPECT_TRUE(testing::unwrap(
      records::root_current(testing::OnConnection(context_of(*s.store), connection), id)));
  EXPECT_FALSE(testing::unwrap(
      records::root_current(testing::OnConnection(context_of(*s.store), connection), "unknown")));
  db_exec(*s.store, "UPDATE scan_roots SET active=0");
  EXPECT_FALSE(testing::unwrap(
      records::root_current(testing::OnConnection(context_of(*s.store), connection), id)));
}

// ---- verification and refresh ----

const AppError kLocationChanged{ErrorCode::permission_changed, "管理位置或授权已变化，请重新尝试",
                                "The managed location or its authorization has changed. Try "
                                "again."};
const AppError kRootUnavailable{ErrorCode::root_unavailable,
                                "管理位置暂不可用，请连接原目录或重新选择管理位置",
                                "The managed location is unavailable. Reconnect the original "
                                "folder or select it again."};

struct RootRow {
  std::string path;
  std::int64_t valid;
  std::int64_t generation;
  std::string scan_state;
};

// The inner join means the location must have a locator row. There is no filter on active, so a
// revoked location can still be inspected. The four values come from separate queries, which is
// fine only while nothing else writes to the store.
RootRow root_row(const Store& store, const std::string& id) {
  std::string where = " WHERE s.id=" + sql_quote(id);
  const std::string from = " FROM scan_roots s JOIN root_locators l ON l.root_id=s.id";
  return {db_text(store, "SELECT s.path" + from + where),
          db_int(store, "SELECT l.valid" + from + where),
          db_int(store, "SELECT s.generation" + from + where),
          db_text(store, "SELECT s.scan_state" + from + where)};
}

// Reads the column as a plain blob, where anchors_db reads it as optional, so use it for locators
// that still hold a bookmark.
std::vector<std::uint8_t> stored_bookmark(const Store& store, const std::string& id) {
  auto connection = testing::unwrap(context_of(store).connection());
  auto statement = testing::unwrap(
      connection.prepare("SELECT bookmark FROM root_locators WHERE root_id=" + sql_quote(id)));
  EXPECT_TRUE(testing::unwrap(statement.step()));
  return testing::unwrap(statement.blob(0));
}

std::vector<std::string> aliases(const Store& store, const std::string& id) {
  auto connection = testing::unwrap(context_of(store).connection());
  auto statement = testing::unwrap(connection.prepare(
      "SELECT path FROM root_aliases WHERE root_id=" + sql_quote(id) + " ORDER BY path"));
  std::vector<std::string> paths;
  while (testing::unwrap(statement.step()))
    paths.push_back(testing::unwrap(statement.text(0)));
  return paths;
}

// One location stays, one is moved away so that it can come back, and one paused location is
// deleted for good. Reopening the store runs the verification, which writes a row only when the
// disk answer differs from the stored flag.
TEST(VerifyRootLocations, OpenMarksDeletedFoldersInvalidOnceAndLeavesOthersAlone) {
  LocationStore s;
  std::string kept = testing::unwrap(s.store->grant_root(s.folder("kept")));
  std::string gone = testing::unwrap(s.store->grant_root(s.folder("gone")));
  std::string gone_paused = testing::unwrap(s.store->grant_root(s.folder("gone-paused")));
  db_exec(*s.store,
          "UPDATE scan_roots SET paused=1,scan_state='paused' WHERE id=" + sql_quote(gone_paused));
  s.reopen();
  // Each of the three grants raised both counters by one. The direct UPDATE raised neither, and
  // the reopen found every flag already right, so it wrote nothing.
  EXPECT_EQ(testing::counters(*s.store), (Counters{3, 3})) << "nothing changed on disk yet";

  fs::rename(s.home("gone"), s.home("away"));
  fs::remove(s.home("gone-paused"));
  s.reopen();
  EXPECT_EQ(root_row(*s.store, kept).valid, 1);
  EXPECT_EQ(root_row(*s.store, kept).generation, 0);
  auto row = root_row(*s.store, gone);
  EXPECT_EQ(row.valid, 0);
  EXPECT_EQ(row.generation, 1);
  EXPECT_EQ(row.scan_state, "partial_failure");
  row = root_row(*s.store, gone_paused);
  EXPECT_EQ(row.valid, 0);
  // A paused location keeps its paused state when it turns invalid; only one that is not paused is
  // marked partial_failure.
  EXPECT_EQ(row.scan_state, "paused");
  EXPECT_EQ(testing::counters(*s.store), (Counters{4, 4})) << "one bump for the whole run";

  // The folder comes back at its path (a volume mounted again): the verification that opens
  // the refresh makes it valid again, not idle until it is scanned, and the refresh leaves it
  // alone; the other one is still gone.
  fs::rename(s.home("away"), s.home("gone"));
  auto refreshed = s.store->refresh_root_locations();
  // The error belongs to gone-paused, which is still missing. The return of the other folder is
  // kept all the same, because the verification commits its own write frame before any bookmark is
  // followed.
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), kRootUnavailable);
  row = root_row(*s.store, gone);
  EXPECT_EQ(row.valid, 1);
  // The generation rises on every flip of the flag, in either direction: 0 to 1 when the folder
  // vanished, 1 to 2 when it came back.
  EXPECT_EQ(row.generation, 2);
  EXPECT_EQ(row.scan_state, "partial_failure");
  EXPECT_TRUE(aliases(*s.store, gone).empty()) << "refresh leaves a verified location alone";
}

// The reopen marks the location invalid and the refresh then follows its bookmark. The refresh
// begins with a verification of its own, but that finds the flag already at 0 and changes nothing.
TEST(RefreshRootLocations, FollowsAFolderMovedWhileTheAppWasClosed) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "not paused");
    LocationStore s(LocationStore::Bookmarks::real);
    std::string old_path = s.folder("work/docs");
    std::string id = testing::unwrap(s.store->grant_root(old_path));
    // Only the flag is set here, not scan_state. The 'paused' state expected below is therefore
    // written by the CASE expressions, which look at the flag.
    if (paused) db_exec(*s.store, "UPDATE scan_roots SET paused=1");
    s.store.reset();
    fs::rename(old_path, s.home("work/文档"));
    s.reopen();
    EXPECT_EQ(root_row(*s.store, id).valid, 0);

    HF_ASSERT_OK(s.store->refresh_root_locations());
    auto row = root_row(*s.store, id);
    EXPECT_EQ(row.path, s.home("work/文档"));
    EXPECT_EQ(row.valid, 1);
    // One step for the reopen that found the folder missing and one for the refresh that recorded
    // its new path. The counters below stand at 3 because the grant raised them once before those
    // two.
    EXPECT_EQ(row.generation, 2);
    EXPECT_EQ(row.scan_state, paused ? "paused" : "idle");
    EXPECT_EQ(aliases(*s.store, id), std::vector<std::string>{old_path});
    // Found elsewhere, so the bookmark was stale: the new one records the new path.
    auto record = bookmark::decode(stored_bookmark(*s.store, id));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, s.home("work/文档"));
    EXPECT_EQ(testing::counters(*s.store), (Counters{3, 3}));
  }
}

// A bookmark that resolves without being stale is stored again unchanged, even though the
// location's path moves from a to b. The first creation counted belongs to the grant; only a stale
// result asks for a second one, made for the new path.
TEST(RefreshRootLocations, ReplacesOnlyAStaleBookmark) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale" : "not stale");
    LocationStore s;
    std::string id = testing::unwrap(s.store->grant_root(s.folder("a")));
    fs::rename(s.home("a"), s.home("b"));
    std::string moved = s.home("b");
    s.fake->on_resolve = [&](const std::vector<std::uint8_t>&) -> Result<ResolvedBookmark> {
      return ResolvedBookmark{moved, stale};
    };
    HF_ASSERT_OK(s.store->refresh_root_locations());
    EXPECT_EQ(root_row(*s.store, id).path, moved);
    EXPECT_EQ(stored_bookmark(*s.store, id), testing::fake_bookmark(stale ? moved : s.home("a")));
    EXPECT_EQ(s.fake->creates(), stale ? 2 : 1);
  }
}

TEST(RefreshRootLocations, ReportsTheFirstStandingFailureAfterHandlingTheOthers) {
  // Two unreachable locations (one without bookmark, one whose folder is gone) and one that
  // moved; the failure reported is the one of the lower root id.
  for (bool first_lacks_bookmark : {false, true}) {
    SCOPED_TRACE(first_lacks_bookmark ? "first has no bookmark" : "first folder is gone");
    LocationStore s(LocationStore::Bookmarks::real);
    std::string x = testing::unwrap(s.store->grant_root(s.folder("x")));
    std::string y = testing::unwrap(s.store->grant_root(s.folder("y")));
    std::string moving = testing::unwrap(s.store->grant_root(s.folder("moving")));
    // Ids need not follow the order of the grants, while anchors are read, followed and reported
    // in id order. Taking the minimum and maximum fixes which failure has to come first.
    std::string first = std::min(x, y);
    std::string second = std::max(x, y);
    std::string without_bookmark = first_lacks_bookmark ? first : second;
    db_exec(*s.store,
            "UPDATE root_locators SET bookmark=NULL WHERE root_id=" + sql_quote(without_bookmark));
    fs::remove(s.home("x"));
    fs::remove(s.home("y"));
    fs::rename(s.home("moving"), s.home("moved"));

    auto refreshed = s.store->refresh_root_locations();
    ASSERT_FALSE(refreshed.ok());
    // Without a bookmark the lookup ends at once with root_unavailable. With one, the resolver's
    // own error is passed through unchanged. The differing codes show which of the two locations
    // was reported.
    if (first_lacks_bookmark) {
      EXPECT_EQ(refreshed.error(), kRootUnavailable);
    } else {
      EXPECT_EQ(refreshed.error().code, ErrorCode::bookmark_resolve_failed);
    }
    // Each followed location is committed in its own write frame, so the failures of the others do
    // not undo this move, whatever its place in the order.
    EXPECT_EQ(root_row(*s.store, moving).path, s.home("moved"));
    EXPECT_EQ(root_row(*s.store, moving).valid, 1);
    EXPECT_EQ(root_row(*s.store, x).valid, 0);
    EXPECT_EQ(root_row(*s.store, y).valid, 0);
  }
}

// The bookmark does find the folder and its identity matches, but another scan_roots row already
// has that path. The check for this ignores active, so even a revoked location keeps its path
// taken.
TEST(RefreshRootLocations, FolderMovedOntoThePathOfAnotherLocationStaysInvalid) {
  LocationStore s(LocationStore::Bookmarks::real);
  std::string a = testing::unwrap(s.store->grant_root(s.folder("a")));
  std::string b = testing::unwrap(s.store->grant_root(s.folder("b")));
  // Revoking b takes it out of the anchors, so the refresh cannot report a failure of b and the
  // error below has to come from a.
  db_exec(*s.store, "UPDATE scan_roots SET active=0 WHERE id=" + sql_quote(b));
  fs::remove(s.home("b"));
  fs::rename(s.home("a"), s.home("b"));

  auto refreshed = s.store->refresh_root_locations();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), kRootUnavailable);
  auto row = root_row(*s.store, a);
  EXPECT_EQ(row.path, s.home("a"));
  EXPECT_EQ(row.valid, 0);
  EXPECT_TRUE(aliases(*s.store, a).empty());
}

// The byte 0xFF never occurs in valid UTF-8. The resolver returns the link's readable path, and
// the check is made on the canonical path behind it, so the link does not get the folder accepted.
// The file system must allow arbitrary bytes in names for the rename to succeed.
TEST(RefreshRootLocations, FolderRenamedToANameThatIsNotUtf8IsSetAside) {
  // Reached through a link with a text name, the folder's canonical path is not text.
  LocationStore s;
  std::string id = testing::unwrap(s.store->grant_root(s.folder("a")));
  fs::rename(s.home("a"), s.home("\xff"));
  fs::create_directory_symlink(s.home("\xff"), s.home("link"));
  s.fake->on_resolve = [&](const std::vector<std::uint8_t>&) -> Result<ResolvedBookmark> {
    return ResolvedBookmark{s.home("link"), false};
  };
  auto refreshed = s.store->refresh_root_locations();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), kRootUnavailable);
  EXPECT_EQ(root_row(*s.store, id).path, s.home("a"));
  EXPECT_EQ(root_row(*s.store, id).valid, 0);

  // The real layer does not hand out such a path at all.
  LocationStore real(LocationStore::Bookmarks::real);
  std::string real_id = testing::unwrap(real.store->grant_root(real.folder("a")));
  fs::rename(real.home("a"), real.home("\xfe"));
  auto real_refresh = real.store->refresh_root_locations();
  ASSERT_FALSE(real_refresh.ok());
  // Only the class of the error is checked: a failed resolution and an unavailable folder are both
  // acceptable here.
  EXPECT_TRUE(root_locator::is_root_error(real_refresh.error()));
  EXPECT_EQ(root_row(*real.store, real_id).path, real.home("a"));
}

// The anchor is compared with the database again before the outcome of the lookup is looked at. A
// location that changed in between is skipped whether its folder was found or not, so an outdated
// failure is not reported either. Revoking by direct SQL raises no counter and is caught by the
// active condition; the last case leaves the location untouched and is caught by the revision
// alone.
TEST(RefreshRootLocations, LocationChangedDuringResolutionIsNeitherWrittenNorReported) {
  struct Case {
    const char* what;
    const char* change;
    bool resolves;
  };
  const Case kCases[] = {
      {"revoked, folder found", "UPDATE scan_roots SET active=0", true},
      {"revoked, folder not found", "UPDATE scan_roots SET active=0", false},
      {"another change committed", "UPDATE settings SET value=value+1 WHERE key='revision'", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    LocationStore s;
    std::string id = testing::unwrap(s.store->grant_root(s.folder("a")));
    fs::rename(s.home("a"), s.home("b"));
    s.fake->on_resolve = [&](const std::vector<std::uint8_t>&) -> Result<ResolvedBookmark> {
      db_exec(*s.store, c.change);  // outside the locks, as another thread would
      if (!c.resolves) return bookmark::resolve_failed();
      return ResolvedBookmark{s.home("b"), false};
    };
    HF_ASSERT_OK(s.store->refresh_root_locations());
    auto row = root_row(*s.store, id);
    EXPECT_EQ(row.path, s.home("a"));
    // This 0 was written by the verification at the start of the refresh, before the resolver ran;
    // the skipped step added nothing to it.
    EXPECT_EQ(row.valid, 0);
    EXPECT_TRUE(aliases(*s.store, id).empty());
  }
}

// With no bookmark stored, the resolver is not called at all. Once the folder is back at its
// recorded path, the opening verification sets the flag again, so no bookmark is needed for that.
TEST(RefreshRootLocations, LocatorWithoutBookmarkIsUnavailableUntilTheFolderReturns) {
  LocationStore s;
  std::string id = testing::unwrap(s.store->grant_root(s.folder("a")));
  db_exec(*s.store, "UPDATE root_locators SET bookmark=NULL");
  fs::rename(s.home("a"), s.home("elsewhere"));
  auto refreshed = s.store->refresh_root_locations();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), kRootUnavailable);
  EXPECT_EQ(s.fake->resolves(), 0);

  fs::rename(s.home("elsewhere"), s.home("a"));
  HF_ASSERT_OK(s.store->refresh_root_locations());
  EXPECT_EQ(root_row(*s.store, id).valid, 1);
}

// Both operations hand location_changed() to the lock as the error to use, so a poisoned lock
// reaches the caller as a request to try again.
TEST(RootLocatorLocks, PoisonedStateLockIsAPermissionChange) {
  LocationStore s;
  context_of(*s.store).poison_state_lock();
  auto verified = s.store->verify_root_locations();
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), kLocationChanged);
  auto refreshed = s.store->refresh_root_locations();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error(), kLocationChanged);
}

// ---- moved-file recovery ----

using testing::must;

// A location whose folder "old" moved to "new" (the old path kept as a former path), with a
// file record at "old/sub/f.txt" whose file now lies at "new/sub/f.txt".
struct MovedLocation {
  // Declared first because old_path is initialized from it; members are initialized in the order
  // of their declaration.
  LocationStore s;
  std::string old_path = s.folder("old");
  std::string root_id;
  std::string new_path;
  std::string resource_id;

  MovedLocation() {
    // The file has to exist before the scan, which creates the single resource row whose id is
    // read two steps later.
    testing::write_file(old_path + "/sub/f.txt");
    root_id = testing::unwrap(s.store->grant_root(old_path));
    must(s.store->scan_root(root_id));
    resource_id = db_text(*s.store, "SELECT id FROM resources");
    fs::rename(old_path, s.home("new"));
    new_path = s.home("new");
    // The hook captures this, so the object must stay where it was constructed; copying or moving
    // it would leave the hook pointing at the old one.
    s.fake->on_resolve = [this](const std::vector<std::uint8_t>&) -> Result<ResolvedBookmark> {
      return ResolvedBookmark{new_path, true};
    };
    // Moves the location's path to new and files old as a former path, but leaves the resource's
    // recorded location alone. That gap is what the recovery has to close.
    must(s.store->refresh_root_locations());
  }
  std::string location() const {
    return db_text(*s.store, "SELECT location FROM resources WHERE id=" + sql_quote(resource_id));
  }
  bool recover(std::optional<std::string_view> root = std::nullopt) {
    return testing::unwrap(
        root_locator::recover_root_file_current(context_of(*s.store), resource_id, root));
  }
};

// The location's current path does not contain the recorded location, so the search falls to the
// former path: old/sub/f.txt gives the rest sub/f.txt, which joined to the current path makes
// new/sub/f.txt.
TEST(RecoverRootFile, FindsTheFileUnderTheLocationsCurrentPathAndKeepsTheRecord) {
  MovedLocation m;
  ASSERT_EQ(m.location(), m.old_path + "/sub/f.txt");
  auto before = testing::counters(*m.s.store);
  EXPECT_TRUE(m.recover());
  EXPECT_EQ(m.location(), m.new_path + "/sub/f.txt");
  EXPECT_EQ(db_text(*m.s.store, "SELECT status FROM resources"), "available");
  EXPECT_EQ(db_int(*m.s.store, "SELECT count(*) FROM resources"), 1);
  EXPECT_EQ(db_int(*m.s.store, "SELECT count(*) FROM activities"), 1) << "only its discovery";
  EXPECT_EQ(testing::counters(*m.s.store).revision, before.revision + 1);

  // Where it is recorded now, with its identity: no candidate, nothing written.
  before = testing::counters(*m.s.store);
  // Now the current path contains the recorded location, the candidate built from it is that same
  // place, and the file there has the right identity, so it is dropped. The former path no longer
  // contains the location.
  EXPECT_FALSE(m.recover());
  EXPECT_EQ(testing::counters(*m.s.store), before);
}

// The first three cases fail at the check on disk, after a candidate was built. The other three
// yield no candidate, because the query for the record or the location leaves them out.
TEST(RecoverRootFile, AnswersFalseWhenNoCandidateHolds) {
  struct Case {
    const char* what;
    std::function<void(MovedLocation&)> change;
  };
  const Case kCases[] = {
      {"the candidate is a folder",
       [](MovedLocation& m) {
         fs::remove(m.new_path + "/sub/f.txt");
         fs::create_directory(m.new_path + "/sub/f.txt");
       }},
      {"the candidate is missing", [](MovedLocation& m) { fs::remove(m.new_path + "/sub/f.txt"); }},
      {"the candidate is another file",
       [](MovedLocation& m) {
         fs::remove(m.new_path + "/sub/f.txt");
         testing::write_file(m.new_path + "/sub/f.txt", "other");
       }},
      {"the location never recorded the file",
       [](MovedLocation& m) { db_exec(*m.s.store, "DELETE FROM file_roots"); }},
      {"the location's locator is invalid",
       [](MovedLocation& m) { db_exec(*m.s.store, "UPDATE root_locators SET valid=0"); }},
      {"the record is a web link",
       [](MovedLocation& m) {
         // The record query filters on the kind, so the NULL identity is never read as text.
         db_exec(*m.s.store, "UPDATE resources SET kind='web',identity=NULL");
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    MovedLocation m;
    c.change(m);
    auto before = testing::counters(*m.s.store);
    EXPECT_FALSE(m.recover());
    EXPECT_EQ(testing::counters(*m.s.store), before);
  }
  MovedLocation m;
  EXPECT_FALSE(testing::unwrap(
      root_locator::recover_root_file_current(context_of(*m.s.store), new_id(), std::nullopt)));
  // With a location id, only that location is searched.
  EXPECT_FALSE(m.recover(std::string_view("another-location")));
  EXPECT_TRUE(m.recover(std::string_view(m.root_id)));
}

// In both cases the candidate passes the checks on disk and then the import fails. Such a failure
// rules out that one candidate and the search goes on, so the caller gets false and not an error.
TEST(RecoverRootFile, ACandidateThatCannotBeImportedIsPassedOver) {
  struct Case {
    const char* what;
    std::function<void(MovedLocation&)> change;
  };
  const Case kCases[] = {
      {"the file vanishes between its check and its import",
       [](MovedLocation& m) { m.s.fs->vanish(m.new_path + "/sub/f.txt", 1); }},
      {"the location's folder now has a name that is not UTF-8",
       [](MovedLocation& m) {
         const std::string renamed = m.s.home("new-\xff");
         fs::rename(m.new_path, renamed);
         // The link keeps the location's path reachable, and no verification runs in between, so
         // the locator is still valid and a candidate is built. Its canonical path is the one that
         // is not UTF-8.
         fs::create_directory_symlink(renamed, m.new_path);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    MovedLocation m;
    c.change(m);
    auto before = testing::counters(*m.s.store);
    auto recovered = root_locator::recover_root_file_current(context_of(*m.s.store), m.resource_id,
                                                             std::nullopt);
    ASSERT_TRUE(recovered.ok()) << testing::describe(recovered.error());
    EXPECT_FALSE(*recovered);
    EXPECT_EQ(testing::counters(*m.s.store), before);
    EXPECT_EQ(m.location(), m.old_path + "/sub/f.txt");
  }
}

// The record says x/y/f.txt. Through the former path x/y the rest is f.txt, giving now/f.txt;
// through x it is y/f.txt, giving now/y/f.txt. Both names carry the expected identity, so the
// recorded location at the end shows which was tried first.
TEST(RecoverRootFile, TriesTheLongerOfTwoNestedFormerPathsFirst) {
  LocationStore s;
  const std::string current = s.folder("now");
  const std::string root_id = testing::unwrap(s.store->grant_root(current));
  // The same file under two names (a hard link): each former path maps to one of them.
  testing::write_file(current + "/f.txt");
  fs::create_directories(current + "/y");
  fs::create_hard_link(current + "/f.txt", current + "/y/f.txt");
  const std::string identity = testing::identity_of(current + "/f.txt");
  db_exec(*s.store, "INSERT INTO root_aliases VALUES(" + sql_quote(root_id) + "," +
                        sql_quote(s.home("x")) + "),(" + sql_quote(root_id) + "," +
                        sql_quote(s.home("x/y")) + ")");
  db_exec(*s.store,
          "INSERT INTO resources(id,kind,name,location,identity,created_at) VALUES('r','file',"
          "'f.txt'," +
              sql_quote(s.home("x/y/f.txt")) + "," + sql_quote(identity) + ",1)");
  // Without this row the location does not count as holding the file, and the search would skip
  // it.
  db_exec(*s.store, "INSERT INTO file_roots VALUES(" + sql_quote(root_id) + ",'r',0)");

  EXPECT_TRUE(testing::unwrap(
      root_locator::recover_root_file_current(context_of(*s.store), "r", std::nullopt)));
  EXPECT_EQ(db_text(*s.store, "SELECT location FROM resources"), current + "/f.txt");
}

// The guard is built by hand to hold open the moment between search and import. Creating a
// workspace has nothing to do with the location, yet it raises a counter, and the anchor then no
// longer counts as current.
TEST(RootRecovery, RefusesTheImportAfterACommitBetweenSearchAndWrite) {
  MovedLocation m;
  RootRecovery guard;
  {
    auto connection = testing::unwrap(context_of(*m.s.store).connection());
    guard.anchor = testing::unwrap(root_locator::anchors_db(
                                       testing::OnConnection(context_of(*m.s.store), connection)))
                       .at(0);
  }
  guard.resource_id = m.resource_id;
  guard.file_identity = testing::identity_of(m.new_path + "/sub/f.txt");
  guard.location = m.location();
  guard.path = m.new_path + "/sub/f.txt";

  ASSERT_TRUE(m.s.store->mutate(MutationRequest{new_id(), mutation::CreateWorkspace{"W", {}}}));
  auto before = testing::counters(*m.s.store);
  auto refused =
      ingest::import_one_checked(context_of(*m.s.store), guard.path,
                                 {.expected_identity = guard.file_identity, .guard = &guard});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kLocationChanged);
  EXPECT_EQ(testing::counters(*m.s.store), before);
  EXPECT_EQ(m.location(), m.old_path + "/sub/f.txt");

  // A fresh search after the commit succeeds.
  EXPECT_TRUE(m.recover());
}

// The lock fails while candidates are still being collected, so the error is returned. The same
// code coming from the import of a single candidate would only pass that candidate over.
TEST(RecoverRootFile, PoisonedStateLockIsAPermissionChange) {
  MovedLocation m;
  context_of(*m.s.store).poison_state_lock();
  auto recovered =
      root_locator::recover_root_file_current(context_of(*m.s.store), m.resource_id, std::nullopt);
  ASSERT_FALSE(recovered.ok());
  EXPECT_EQ(recovered.error(), kLocationChanged);
}

}  // namespace
}  // namespace hollyfern
