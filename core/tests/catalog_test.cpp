/*
 * Scans granted folders on disk and checks the result by SQL on the store's tables: batches and
 * progress, file identity across renames, filtering, read failures, pausing, refusals and the
 * marking of missing files. A typical test writes files, scans once to get records, changes the
 * disk or injects a fault through the fixture's file system, and scans again. That order matters,
 * because the second scan is judged against the records and generation the first one left. The
 * mtime and WalkFilter rules are also tested directly, without a store.
 */
#include "catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::counters;
using testing::db_exec;
using testing::db_int;
using testing::db_text;
using testing::LocationStore;
using testing::unwrap;
using testing::write_file;
namespace fs = std::filesystem;

// The text goes in unescaped, so it must not contain a single quote.
std::string sql_quote(const std::string& text) {
  return "'" + text + "'";
}

// A managed location "docs" below the fixture's home, granted through the store.
struct ScanFixture {
  // Members are initialized in the order of declaration: the folder needs `env`, and the grant
  // needs both the store and the folder.
  LocationStore env;
  std::string root_path = env.folder("docs");
  std::string root_id = unwrap(env.store->grant_root(root_path));

  // The result is compared with stored locations as plain text, so root_path must be spelled as
  // the catalogue spells it.
  std::string at(const std::string& relative) const { return root_path + "/" + relative; }
  // A failed ASSERT leaves only this function; the calling test runs on, with the failure
  // recorded.
  void scan() {
    auto done = env.store->scan_root(root_id);
    ASSERT_TRUE(done.ok()) << testing::describe(done.error());
  }
  std::int64_t count(const std::string& sql) const { return db_int(*env.store, sql); }
  std::string text(const std::string& sql) const { return db_text(*env.store, sql); }
  std::string scan_state() const {
    return text("SELECT scan_state FROM scan_roots WHERE id=" + sql_quote(root_id));
  }
  std::int64_t failures() const {
    return count("SELECT failures FROM scan_roots WHERE id=" + sql_quote(root_id));
  }
  // Suits paths with a single record. Once a file has been replaced, its path can belong to an old
  // and a new record, and the tests then ask by id or count rows.
  std::string status_at(const std::string& relative) const {
    return text("SELECT status FROM resources WHERE location=" + sql_quote(at(relative)));
  }
  std::string id_at(const std::string& relative) const {
    return text("SELECT id FROM resources WHERE location=" + sql_quote(at(relative)));
  }
  std::int64_t activities(const std::string& kind) const {
    return count("SELECT count(*) FROM activities WHERE kind=" + sql_quote(kind));
  }
  std::set<std::string> locations() const {
    auto connection = unwrap(env.store->connection());
    auto statement = unwrap(connection.prepare("SELECT location FROM resources"));
    std::set<std::string> found;
    while (unwrap(statement.step()))
      found.insert(unwrap(statement.text(0)));
    return found;
  }
};

TEST(Mtime, WholeMillisecondsAndZeroBefore1970) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    double expected;
  };
  // Nanoseconds are cut to milliseconds, not rounded: 123'999'999 gives 123 and 999'999 gives 0.
  // The last case would be -1 ms by plain arithmetic, but a negative second count gives 0.
  const Case kCases[] = {
      {1'700'000'000, 123'999'999, 1'700'000'000'123.0},
      {0, 999'999, 0},
      {1, 500'000'000, 1500},
      {-1, 999'000'000, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    Metadata meta;
    meta.modified_seconds = c.seconds;
    meta.modified_nanoseconds = c.nanoseconds;
    // Exact comparison works because whole milliseconds of this size are represented exactly in a
    // double.
    EXPECT_EQ(catalog::mtime(meta), c.expected);
  }
}

TEST(ScanRoot, CommitsBatchesOfOneHundredAndReportsProgressOnTheWay) {
  ScanFixture f;
  for (int i = 0; i < 250; ++i)
    write_file(f.at("f" + std::to_string(i) + ".txt"));
  std::set<std::int64_t> progress;
  // The callback runs while the scan is under way and reads the committed count through the store.
  // The set folds the many equal readings into the distinct steps.
  f.env.fs->on_walk([&](const WalkEntry&) {
    progress.insert(f.count("SELECT scanned FROM scan_roots WHERE id=" + sql_quote(f.root_id)));
  });
  auto before = counters(*f.env.store);
  f.scan();

  // The 250 files fall into batches of 100, 100 and 50. The last batch is written after the final
  // entry was walked, so 250 is not seen during the walk.
  EXPECT_EQ(progress, (std::set<std::int64_t>{0, 100, 200}));
  EXPECT_EQ(f.scan_state(), "completed");
  EXPECT_EQ(f.count("SELECT scanned FROM scan_roots WHERE id=" + sql_quote(f.root_id)), 250);
  EXPECT_EQ(f.failures(), 0);
  // Three batches and the final transaction; a scan never changes authorization.
  auto after = counters(*f.env.store);
  EXPECT_EQ(after.revision, before.revision + 4);
  EXPECT_EQ(after.permission_version, before.permission_version);
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE status='available'"), 250);
  // Every file's membership row must carry the location's current generation; that is how files
  // seen by this scan are told from those seen only by an earlier one.
  EXPECT_EQ(f.count("SELECT count(*) FROM file_roots f JOIN scan_roots s ON s.id=f.root_id AND "
                    "f.generation=s.generation"),
            250);
  EXPECT_EQ(f.count("SELECT count(*) FROM activities a JOIN activity_origins o ON "
                    "o.activity_id=a.id WHERE a.kind='file_discovered' AND a.source='filesystem'"),
            250);
  EXPECT_EQ(f.count("SELECT count(*) FROM search_documents WHERE kind='file'"), 250);
}

TEST(ScanRoot, FollowsRenamesByIdentityAndRecordsOnlyRealChanges) {
  ScanFixture f;
  // Both files hold the same text, so content cannot tell their records apart after the renames;
  // only the identity of each file can.
  write_file(f.at("renamed.txt"), "same");
  write_file(f.at("moved.txt"), "same");
  write_file(f.at("edited.txt"), "old");
  f.scan();
  const std::string renamed_id = f.id_at("renamed.txt");
  const std::string moved_id = f.id_at("moved.txt");
  const std::string edited_id = f.id_at("edited.txt");
  ASSERT_EQ(f.activities("file_discovered"), 3);

  fs::rename(f.at("renamed.txt"), f.at("new name.txt"));
  fs::create_directories(f.at("sub"));
  fs::rename(f.at("moved.txt"), f.at("sub/moved.txt"));
  // The new text has 14 bytes against 3 before, so the change shows in the size even if both
  // writes fall in the same millisecond. The check for r.size=14 below relies on this length.
  write_file(f.at("edited.txt"), "longer content");
  write_file(f.at("fresh.txt"));
  f.scan();

  EXPECT_EQ(f.id_at("new name.txt"), renamed_id);
  EXPECT_EQ(f.text("SELECT name FROM resources WHERE id=" + sql_quote(renamed_id)), "new name.txt");
  EXPECT_EQ(f.id_at("sub/moved.txt"), moved_id);
  EXPECT_EQ(f.count("SELECT count(*) FROM activities WHERE resource_id IN(" +
                    sql_quote(renamed_id) + "," + sql_quote(moved_id) + ")"),
            2);  // their discoveries only
  EXPECT_EQ(f.activities("file_modified"), 1);
  EXPECT_EQ(f.text("SELECT resource_id FROM activities WHERE kind='file_modified'"), edited_id);
  EXPECT_EQ(f.count("SELECT count(*) FROM activities a JOIN resources r ON r.id=a.resource_id "
                    "WHERE a.kind='file_modified' AND a.file_modified_at=r.modified_at AND "
                    "r.size=14"),
            1);
  // Three discoveries from the first scan and one for fresh.txt; the two new paths of renamed
  // files add none.
  EXPECT_EQ(f.activities("file_discovered"), 4);
  // The old paths must not linger as missing records, since the renamed files kept their records.
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE status<>'available'"), 0);
}

TEST(ScanRoot, NeverCataloguesFilteredEntries) {
  // The location is the fixture's whole folder, so it also holds the data directory.
  LocationStore env;
  const std::string root = unwrap(system_file_system()->canonical(env.dir.path()));
  const std::string root_id = unwrap(env.store->grant_root(root));
  testing::TempDir outside;
  write_file(outside / "linked/file.txt");
  write_file(env.home("keep.txt"));
  write_file(env.home("node_modules"));  // a file of that name is catalogued
  write_file(env.home("sub/.gitignore"));
  write_file(env.home(".git/config"));
  write_file(env.home("sub/.git/HEAD"));
  write_file(env.home("app/node_modules/pkg/index.js"));
  write_file(env.home(".cache/blob"));
  write_file(env.home("private/secret.txt"));
  // Shares its first letters with the excluded folder "private" and must still be found, as
  // exclusions match whole path components.
  write_file(env.home("privateer.txt"));
  write_file(env.home("Node_Modules/kept.js"));  // the names compare case-sensitively
  // The link's target holds a file, so a walk that followed the link would add a location to the
  // result. The file link below would likewise add a second path for keep.txt.
  fs::create_directory_symlink(outside / "linked", env.home("linked"));
  fs::create_symlink(env.home("keep.txt"), env.home("keep-link.txt"));
  // Exclusions are relative to the location's folder, which here is the parent of the home folder,
  // hence "home/private".
  auto excluded =
      env.store->mutate(MutationRequest{id(), mutation::Exclude{root_id, "home/private"}});
  ASSERT_TRUE(excluded.ok()) << testing::describe(excluded.error());

  HF_ASSERT_OK(env.store->scan_root(root_id));

  std::set<std::string> found;
  {
    auto connection = unwrap(env.store->connection());
    auto statement = unwrap(connection.prepare("SELECT location FROM resources"));
    while (unwrap(statement.step()))
      found.insert(unwrap(statement.text(0)));
  }
  const std::set<std::string> expected = {env.home("keep.txt"), env.home("node_modules"),
                                          env.home("sub/.gitignore"), env.home("privateer.txt"),
                                          env.home("Node_Modules/kept.js")};
  // Comparing the whole set also catches files of the data directory, which lies inside this
  // location.
  EXPECT_EQ(found, expected);
  // Leaving entries out by rule is no read failure, so the scan does not end as partial_failure.
  EXPECT_EQ(db_text(*env.store, "SELECT scan_state FROM scan_roots"), "completed");
}

TEST(ScanRoot, ReadFailuresEndInPartialFailureAndMarkNothingMissing) {
  struct Case {
    const char* what;
    std::function<void(ScanFixture&)> inject;
  };
  const Case kCases[] = {
      {"an unreadable folder", [](ScanFixture& f) { f.env.fs->deny_listing(f.at("a")); }},
      {"a file that vanishes before it is read",
       [](ScanFixture& f) { f.env.fs->vanish(f.at("a/one.txt")); }},
      {"a file that vanishes after it was found, before its batch is written",
       [](ScanFixture& f) { f.env.fs->vanish(f.at("a/one.txt"), 1); }},
      {"a file whose name is not UTF-8",
       [](ScanFixture& f) { write_file(f.at("a/bad-\xff.txt")); }},
      {"a file below a folder whose name is not UTF-8",
       [](ScanFixture& f) { write_file(f.at("\xfe-folder/inner.txt")); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own fixture, so an injected fault cannot carry over into the next one.
    ScanFixture f;
    write_file(f.at("a/one.txt"));
    write_file(f.at("b/two.txt"));
    write_file(f.at("b/deleted.txt"));
    f.scan();
    ASSERT_EQ(f.scan_state(), "completed");
    // This file is truly gone, and a complete scan would mark it missing. It stays available below
    // because a walk with a failure cannot prove that what it did not see no longer exists.
    fs::remove(f.at("b/deleted.txt"));
    c.inject(f);
    f.scan();

    EXPECT_EQ(f.scan_state(), "partial_failure");
    // One fault counts once: an unreadable folder is a single failure, whatever number of files it
    // holds.
    EXPECT_EQ(f.failures(), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE status<>'available'"), 0);
    EXPECT_EQ(f.status_at("b/deleted.txt"), "available");
    // Searches for the ASCII part of the two bad names, so a record stored with the invalid byte
    // replaced would be found too.
    EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE instr(location,'bad-')>0 OR "
                      "instr(location,'-folder')>0"),
              0);
  }
}

TEST(ScanRoot, PausingDuringTheScanStopsItWithoutError) {
  ScanFixture f;
  for (int i = 0; i < 250; ++i)
    write_file(f.at("f" + std::to_string(i) + ".txt"));
  int files = 0;
  f.env.fs->on_walk([&](const WalkEntry& entry) {
    // Only regular files are counted, as the type test comes first. The 150th falls in the second
    // batch, so 100 files are committed by then and the others still wait to be written.
    if (entry.type == FileType::regular && ++files == 150) {
      auto paused =
          f.env.store->mutate(MutationRequest{id(), mutation::SetPaused{f.root_id, true}});
      ASSERT_TRUE(paused.ok()) << testing::describe(paused.error());
    }
  });
  // The helper asserts success, so this also checks that a pause ends the scan without an error.
  f.scan();
  EXPECT_EQ(f.scan_state(), "paused");
  EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 100);  // the first batch only
  EXPECT_LT(files, 250);                                      // the walk ended at the next check
}

TEST(ScanRoot, RefusedAtStartWithoutTouchingTheScanState) {
  struct Case {
    const char* what;
    std::function<void(ScanFixture&)> change;
    ErrorCode code;
    std::string state;  // the scan state afterwards
  };
  const Case kCases[] = {
      {"paused",
       [](ScanFixture& f) {
         // Written straight to the table, so the refusal is tested on these column values alone.
         db_exec(*f.env.store, "UPDATE scan_roots SET paused=1,scan_state='paused'");
       },
       ErrorCode::not_authorized, "paused"},
      {"revoked",
       [](ScanFixture& f) {
         db_exec(*f.env.store, "UPDATE scan_roots SET active=0,scan_state='cancelled'");
       },
       ErrorCode::not_authorized, "cancelled"},
      {"folder replaced by another one",
       [](ScanFixture& f) {
         // The path exists again afterwards but names a different folder, so checking only that
         // the path exists would not notice the change.
         fs::rename(f.root_path, f.root_path + "-old");
         fs::create_directories(f.root_path);
       },
       ErrorCode::root_unavailable, "partial_failure"},  // written by the verification
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScanFixture f;
    write_file(f.at("one.txt"));
    c.change(f);
    // Read after the change and before the attempt, so an equal value later shows that the refused
    // scan did not begin a new generation.
    auto generation = f.count("SELECT generation FROM scan_roots");
    auto refused = f.env.store->scan_root(f.root_id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(f.scan_state(), c.state);
    // The exact message and the untouched generation are checked only for refused authorization;
    // the replaced folder fails with another code and has its state rewritten.
    if (c.code == ErrorCode::not_authorized) {
      EXPECT_EQ(refused.error().message_en,
                "Scanning is paused or authorization has been revoked.");
      EXPECT_EQ(f.count("SELECT generation FROM scan_roots"), generation);
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 0);
  }
  LocationStore env;
  // A fresh id names no granted location and gets the same code as a paused or revoked one.
  auto unknown = env.store->scan_root(id());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, ErrorCode::not_authorized);
}

// The outer location ends with five membership rows: deleted.txt, granted.txt, inner/held.txt, and
// one each for the old and the new replaced.txt.
TEST(ScanRoot, MissingSweepSparesGrantedReplacedAndOtherwiseHeldFiles) {
  ScanFixture f;
  write_file(f.at("deleted.txt"));
  write_file(f.at("granted.txt"));
  write_file(f.at("replaced.txt"), "old");
  write_file(f.at("inner/held.txt"));
  // This location lies inside the first one, so inner/held.txt gets a membership in both.
  const std::string inner_id = unwrap(f.env.store->grant_root(f.at("inner")));
  f.scan();
  HF_ASSERT_OK(f.env.store->scan_root(inner_id));
  const std::string replaced_id = f.id_at("replaced.txt");
  // The row can be added only after the scan, because the subselect looks up the resource the scan
  // created.
  db_exec(*f.env.store, "INSERT INTO file_grants VALUES((SELECT id FROM resources WHERE location=" +
                            sql_quote(f.at("granted.txt")) + "),1)");

  for (const char* gone : {"deleted.txt", "granted.txt", "inner/held.txt"})
    fs::remove(f.at(gone));
  fs::remove(f.at("replaced.txt"));
  write_file(f.at("replaced.txt"), "new");  // another file at the same path
  // Only the outer location is scanned again; the inner one keeps the generation in which it saw
  // held.txt, and this spares the file.
  f.scan();

  EXPECT_EQ(f.scan_state(), "completed");
  EXPECT_EQ(f.status_at("deleted.txt"), "missing");
  EXPECT_EQ(f.status_at("granted.txt"), "available");
  // The inner location saw it in its current generation and still contains it.
  EXPECT_EQ(f.status_at("inner/held.txt"), "available");
  // Asked by id, since the path now also leads to the record of the new file.
  EXPECT_EQ(f.text("SELECT status FROM resources WHERE id=" + sql_quote(replaced_id)),
            "identity_unconfirmed");
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE location=" +
                    sql_quote(f.at("replaced.txt")) + " AND status='available'"),
            1);

  // Now the inner location misses the file in its own scan as well, so no location holds it any
  // longer.
  HF_ASSERT_OK(f.env.store->scan_root(inner_id));
  EXPECT_EQ(f.status_at("inner/held.txt"), "missing");
  // Membership rows are never deleted by a scan.
  EXPECT_EQ(f.count("SELECT count(*) FROM file_roots WHERE root_id=" + sql_quote(f.root_id)), 5);
}

TEST(ScanRoot, EmptyLocationCommitsOneEmptyBatchAndMarksEverythingMissing) {
  ScanFixture f;
  write_file(f.at("a.txt"));
  write_file(f.at("b/c.txt"));
  f.scan();
  fs::remove_all(f.at("b"));
  fs::remove(f.at("a.txt"));
  auto before = counters(*f.env.store);
  f.scan();
  // One empty batch and the final transaction make 2, just as three batches and the final one made
  // 4 for 250 files.
  EXPECT_EQ(counters(*f.env.store).revision, before.revision + 2);
  EXPECT_EQ(f.scan_state(), "completed");
  // The file in the removed folder counts too: the walk no longer meets that folder, so the sweep
  // has to work from the stored records.
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE status='missing'"), 2);
}

TEST(ScanRoot, AFileRenamedIntoAnotherLocationMovesItsRecord) {
  // The same identity seen by a second location: one record, now at the second place.
  ScanFixture f;
  const std::string other = f.env.folder("other");
  const std::string other_id = unwrap(f.env.store->grant_root(other));
  write_file(f.at("travel.txt"));
  f.scan();
  const std::string record = f.id_at("travel.txt");
  // A rename keeps the file's identity, which a copy would not; the scan of the second location
  // can therefore find the existing record.
  fs::rename(f.at("travel.txt"), other + "/travel.txt");
  HF_ASSERT_OK(f.env.store->scan_root(other_id));
  EXPECT_EQ(f.text("SELECT location FROM resources WHERE id=" + sql_quote(record)),
            other + "/travel.txt");
  f.scan();  // the first location no longer sees it, but the second one holds it
  EXPECT_EQ(f.text("SELECT status FROM resources WHERE id=" + sql_quote(record)), "available");
  EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 1);
}

TEST(WalkFilter, ComparesWholeComponents) {
  Root root;
  // These paths need not exist: the filter decides from the text of the path and the entry's type.
  root.path = "/data/docs";
  // The trailing slash is dropped when the filter cleans the exclusion, so "deep/er/" covers
  // "/data/docs/deep/er" itself.
  root.exclusions = {"x", "deep/er/"};
  catalog::WalkFilter filter(root, std::string("/data/docs/app-data"));
  struct Case {
    const char* path;
    FileType type;
    bool passes;
  };
  // Near misses stand beside the matches: "xy.txt" against "x", "erst" against "er", "app-data2"
  // against "app-data". The name ".git" is left out for a folder but passes for a regular file.
  const Case kCases[] = {
      {"/data/docs/x", FileType::directory, false},
      {"/data/docs/x/y.txt", FileType::regular, false},
      {"/data/docs/xy.txt", FileType::regular, true},
      {"/data/docs/deep/er", FileType::directory, false},
      {"/data/docs/deep/erst", FileType::directory, true},
      {"/data/docs/app-data", FileType::directory, false},
      {"/data/docs/app-data2", FileType::directory, true},
      {"/data/docs/a/.git", FileType::directory, false},
      {"/data/docs/a/.git", FileType::regular, true},
      {"/data/docs/a/.gitx", FileType::directory, true},
      {"/data/docs/a/link", FileType::symlink, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    WalkEntry entry;
    entry.path = c.path;
    entry.type = c.type;
    entry.depth = 2;
    EXPECT_EQ(filter.passes(entry), c.passes);
  }
}

}  // namespace
}  // namespace hollyfern
