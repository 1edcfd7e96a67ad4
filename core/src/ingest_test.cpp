/*
 * Drives the import of dropped files through a store in a temporary directory. Paths are first
 * captured as selections, each holding the identity seen at that moment or an error, and the
 * selections are then imported with authorization granted or refused. The fixture's `import` and
 * `import_one` run both halves back to back, while the failure test splits them so that it can
 * change the disk in between. Outcomes are checked in the returned items and again by SQL on the
 * catalog's rows. Two counters, the revision and the permission version, show what a call
 * committed.
 */
#include "ingest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "store/context.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::counters;
using testing::db_exec;
using testing::db_int;
using testing::db_text;
using testing::identity_of;
using testing::LocationStore;
using testing::sql_quote;
using testing::unwrap;
using testing::write_file;
namespace fs = std::filesystem;

// These expected errors repeat the texts in both languages, so a change of wording in the import
// has to be made here too. The capture test compares this one and the next as whole errors;
// `expect_failed` compares the two texts.
const AppError kNotAFile{ErrorCode::invalid_input, "请拖入文件；文件夹请使用添加管理位置",
                         "Drop files here. For folders, use Add location."};
const AppError kUnavailable{
    ErrorCode::resource_unavailable, "位置不可访问，请检查权限或磁盘连接",
    "This location is unavailable. Check access permissions or the disk connection."};
// Comes with an item status of its own, `not_authorized`, where the other refusals of an item in
// these tests have the status `failed`.
const AppError kNotAuthorized{ErrorCode::not_authorized, "未授权此文件",
                              "This file is not authorized."};
// Shares its error code with `kUnconfirmed`, so only the text tells a replaced file from one whose
// identity was never captured.
const AppError kReplaced{ErrorCode::identity_unconfirmed, "拖入文件已被替换，请重新拖入",
                         "The dropped file has been replaced. Drop it again."};
const AppError kUnconfirmed{ErrorCode::identity_unconfirmed, "无法确认拖入文件身份，请重新拖入",
                            "The dropped file identity could not be confirmed. Drop it again."};
const AppError kNameEncoding{ErrorCode::invalid_input, "文件名称编码不受支持",
                             "The filename encoding is not supported."};
const AppError kWorkspaceGone{ErrorCode::conflict, "工作区已不存在",
                              "The workspace no longer exists."};

// A managed location "docs" and a folder "loose" outside every location.
struct ImportFixture {
  // Must stay the first member: the initializers of the members below call it, and members are
  // initialized in the order of their declaration.
  LocationStore env;
  std::string docs = env.folder("docs");
  std::string root_id = unwrap(env.store->grant_root(docs));
  std::string loose = env.folder("loose");

  // Captures and imports with nothing in between, so the identities still hold when the import
  // checks them. `unwrap` demands that the call as a whole succeeds; what goes wrong with a single
  // file is found in its item.
  ImportResult import(const std::vector<std::string>& paths,
                      const std::optional<std::string>& workspace = std::nullopt,
                      bool authorize = false) {
    auto selections = capture_import_selections(paths, *env.fs);
    return unwrap(env.store->import_files_checked(
        selections, workspace,
        authorize ? ImportAuthorization::grant : ImportAuthorization::refuse));
  }
  ImportItem import_one(const std::string& path, bool authorize = false,
                        const std::optional<std::string>& workspace = std::nullopt) {
    // The expectation below does not stop the test, so a wrong number of items yields a default
    // item instead of an index past the end.
    auto result = import({path}, workspace, authorize);
    EXPECT_EQ(result.items.size(), 1u);
    return result.items.empty() ? ImportItem{} : result.items[0];
  }
  std::int64_t count(const std::string& sql) const { return db_int(*env.store, sql); }
  std::string text(const std::string& sql) const { return db_text(*env.store, sql); }
  // Creates the workspace through a mutation, with a new request id on each call, and returns the
  // id from the mutation's result.
  std::string workspace(const std::string& name) {
    return *unwrap(
                env.store->mutate(MutationRequest{new_id(), mutation::CreateWorkspace{name, {}}}))
                .id;
  }
};

// A refused item has the path as it was handed over, no resource id and both texts of the error.
// The error's code is not compared, since an item is checked by its status and texts only.
void expect_failed(const ImportItem& item, const std::string& path, ImportStatus status,
                   const AppError& error) {
  EXPECT_EQ(item.path, path);
  EXPECT_EQ(item.status, status);
  EXPECT_EQ(item.resource_id, std::nullopt);
  EXPECT_EQ(item.message, error.message);
  EXPECT_EQ(item.message_en, error.message_en);
}

TEST(CaptureImportSelections, OneSelectionPerPathWithThePathAsHandedOver) {
  ImportFixture f;
  write_file(f.loose + "/a.txt");
  fs::create_symlink(f.loose + "/a.txt", f.loose + "/link.txt");
  // Names a.txt by a detour. The selection has to keep this spelling, although the identity is
  // that of the file it leads to.
  const std::string winding = f.loose + "/../loose/./a.txt";
  const std::vector<std::string> paths = {winding, f.loose + "/link.txt", f.loose,
                                          f.loose + "/absent.txt"};
  auto selections = capture_import_selections(paths, *f.env.fs);
  // Expected for the detour and for the link alike: capturing follows a symbolic link and takes
  // the identity of its target.
  const std::string target = identity_of(f.loose + "/a.txt");
  const std::vector<ImportSelection> expected = {
      {winding, target, std::nullopt},
      {f.loose + "/link.txt", target, std::nullopt},
      {f.loose, std::nullopt, kNotAFile},
      {f.loose + "/absent.txt", std::nullopt, kUnavailable},
  };
  // Comparing the whole vectors also checks the order and that a path with an error still takes
  // its place in it.
  EXPECT_EQ(selections, expected);
}

TEST(ImportFiles, AddsOnceAndRecordsOnlyRealChangesAfterwards) {
  ImportFixture f;
  const std::string file = f.docs + "/notes.txt";
  write_file(file, "one");
  // Taken after the fixture has granted its location, so that only the imports below count in the
  // differences.
  auto before = counters(*f.env.store);

  auto added = f.import_one(file, /*authorize=*/true);
  ASSERT_EQ(added.status, ImportStatus::added) << added.message_en.value_or("");
  ASSERT_TRUE(added.resource_id);
  const std::string rid = *added.resource_id;
  const std::string where = " WHERE id=" + sql_quote(rid);
  // Joins the columns into one text, so a single comparison covers them all and a failure prints
  // the whole row.
  EXPECT_EQ(f.text("SELECT kind||'|'||name||'|'||location||'|'||status||'|'||identity FROM "
                   "resources" +
                   where),
            "file|notes.txt|" + file + "|available|" + identity_of(file));
  // The three bytes of "one". The column is REAL, hence the cast before it is read as an integer.
  EXPECT_EQ(f.count("SELECT CAST(size AS INTEGER) FROM resources" + where), 3);
  // Inside a managed location: recorded by it, and no grant of its own even when authorizing.
  EXPECT_EQ(f.count("SELECT count(*) FROM file_roots WHERE generation=0 AND root_id=" +
                    sql_quote(f.root_id)),
            1);
  EXPECT_EQ(f.count("SELECT count(*) FROM file_grants"), 0);
  // A new record moves the revision by one; the permission version stays, because the location
  // already covered the file and no grant was written.
  EXPECT_EQ(counters(*f.env.store),
            (testing::Counters{before.revision + 1, before.permission_version}));
  // The inner joins make the count 1 only if the activity has both its origin and a scope row,
  // whose path is relative to the location: "notes.txt", not the full path.
  EXPECT_EQ(f.count("SELECT count(*) FROM activities a JOIN activity_origins o ON "
                    "o.activity_id=a.id JOIN activity_root_scopes s ON s.activity_id=a.id WHERE "
                    "a.kind='file_discovered' AND a.source='filesystem' AND "
                    "s.relative_path='notes.txt'"),
            1);
  EXPECT_EQ(f.count("SELECT count(*) FROM search_documents WHERE entity_id=" + sql_quote(rid)), 1);

  auto again = f.import_one(file);
  // The same record comes back, without messages. The count of activities below stays at 1, so a
  // repeat is not logged as another discovery.
  EXPECT_EQ(again, (ImportItem{file, ImportStatus::already_present, rid, {}, {}}));
  EXPECT_EQ(f.count("SELECT count(*) FROM activities"), 1);

  // Grows the file from 3 to 11 bytes; the query below looks for size 11 to prove that the record
  // was written anew, and for an activity carrying the record's new modification time.
  write_file(file, "two, longer");
  EXPECT_EQ(f.import_one(file).status, ImportStatus::already_present);
  EXPECT_EQ(f.count("SELECT count(*) FROM activities a JOIN resources r ON r.id=a.resource_id "
                    "WHERE a.kind='file_modified' AND a.file_modified_at=r.modified_at AND "
                    "r.size=11"),
            1);
  // Every committed import counts, even when nothing else changed.
  EXPECT_EQ(counters(*f.env.store).revision, before.revision + 3);
}

// The catalog pass imports every granted file again. One that comes back as it was changes no
// row but the counters, and what the scan memory holds of the location's files stays good
// for the next scan; one that changed is written, and nothing held is trusted after it.
TEST(ImportFiles, AnImportThatChangesNoRowLeavesTheScanMemoryDescribingTheCatalog) {
  struct Case {
    const char* what;
    bool grown;
    bool kept;
  };
  const Case kCases[] = {{"the granted file as it was", false, true},
                         {"the granted file grown", true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new store for each case, so that the second does not start from the memory and grant left
    // by the first.
    ImportFixture f;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      write_file(f.docs + "/" + name, name);
    const std::string granted = f.loose + "/granted.txt";
    write_file(granted, "granted");
    // Imported before the scan, so the import judged further down finds the file already
    // catalogued and differs between the cases only in the file's content.
    ASSERT_EQ(f.import_one(granted, /*authorize=*/true).status, ImportStatus::added);
    // Fills the scan memory with the files of `docs`; without this scan there would be nothing for
    // the import to keep or drop.
    HF_ASSERT_OK(f.env.store->scan_root(f.root_id));
    if (c.grown) write_file(granted, "granted, and grown since");
    EXPECT_EQ(f.import_one(granted).status, ImportStatus::already_present);
    // The lock can fail, which the assertion below catches before the memory is used. The guard is
    // held to the end of the loop body, so the checks see one state.
    auto memory = context_of(*f.env.store).scan_memory().lock();
    ASSERT_TRUE(memory);
    // Read after the import, which has itself moved the revision. For `describes` to be true the
    // memory must have followed to the new number; one left at the scan's revision would not
    // match.
    const auto revision = counters(*f.env.store).revision;
    EXPECT_EQ((*memory)->describes(revision, context_of(*f.env.store).restore_epoch()), c.kept);
    // Three stands for a.txt, b.txt and c.txt. The granted file lies in `loose`, outside the
    // scanned location, and is not among them.
    EXPECT_EQ((*memory)->files(), c.kept ? 3u : 0u);
  }
}

TEST(ImportFiles, FilesOutsideEveryLocationNeedTheAuthorizeFlag) {
  ImportFixture f;
  const std::string file = f.loose + "/report.pdf";
  write_file(file);
  auto before = counters(*f.env.store);

  expect_failed(f.import_one(file), file, ImportStatus::not_authorized, kNotAuthorized);
  EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 0);
  // A refusal commits nothing, so even the revision stands still, unlike an import that finds its
  // file already present.
  EXPECT_EQ(counters(*f.env.store), before);

  auto granted = f.import_one(file, /*authorize=*/true);
  ASSERT_EQ(granted.status, ImportStatus::added);
  // Here the permission version moves along with the revision, since a grant was written. An
  // import inside a managed location moves the revision alone.
  EXPECT_EQ(counters(*f.env.store),
            (testing::Counters{before.revision + 1, before.permission_version + 1}));
  const std::string rid = *granted.resource_id;
  EXPECT_EQ(
      f.count("SELECT count(*) FROM file_grants WHERE active=1 AND resource_id=" + sql_quote(rid)),
      1);
  // The bookmark is a BLOB, and the cast turns its bytes into text for the comparison.
  EXPECT_EQ(f.text("SELECT CAST(bookmark AS TEXT) FROM file_locators WHERE identity=" +
                   sql_quote(identity_of(file))),
            "fake:" + file);
  EXPECT_EQ(f.count("SELECT count(*) FROM file_roots"), 0);

  // Granted now: the flag is no longer needed, and no second grant is written.
  EXPECT_EQ(f.import_one(file).status, ImportStatus::already_present);
  // Only the permission version is compared: the repeated import may move the revision, but must
  // not count as a change of permissions.
  EXPECT_EQ(counters(*f.env.store).permission_version, before.permission_version + 1);
}

// A location covers only what its scan visits: a file below ".git", "node_modules", ".cache",
// an exclusion or the data directory needs a grant of its own, and the grant keeps it from
// being swept as missing by the next complete scan.
TEST(ImportFiles, FilesTheScanNeverVisitsNeedAGrantAndSurviveTheSweep) {
  ImportFixture f;
  // The whole temporary folder is managed too, so that it holds the data directory.
  const std::string top = unwrap(system_file_system()->canonical(f.env.dir.path()));
  const std::string top_id = unwrap(f.env.store->grant_root(top));
  // `docs` lies inside `top`, so both locations would cover the diary. It has to be excluded from
  // each, by its path relative to that location: "private" here and "home/docs/private" there.
  unwrap(f.env.store->mutate(MutationRequest{new_id(), mutation::Exclude{f.root_id, "private"}}));
  unwrap(f.env.store->mutate(
      MutationRequest{new_id(), mutation::Exclude{top_id, "home/docs/private"}}));
  // `covered` means that a managed location's scan reaches the path, so that its import needs no
  // authorization and writes no grant.
  struct Case {
    std::string path;
    bool covered;
  };
  const Case cases[] = {
      {f.docs + "/plain.txt", true},
      {f.docs + "/notes/.git", true},  // a file of that name is scanned; only folders are skipped
      {f.docs + "/.git/config", false},
      {f.docs + "/src/node_modules/pkg/index.js", false},
      {f.docs + "/.cache/thumb.png", false},
      {f.docs + "/private/diary.txt", false},
      {top + "/data/notes.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    write_file(c.path);
    // Tried without authorization first: a covered file is added at once, while any other is
    // refused and then imported again with the flag.
    const ImportItem first = f.import_one(c.path);
    EXPECT_EQ(first.status, c.covered ? ImportStatus::added : ImportStatus::not_authorized);
    if (!c.covered) {
      EXPECT_EQ(f.import_one(c.path, /*authorize=*/true).status, ImportStatus::added);
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM file_grants g JOIN resources r ON r.id=g.resource_id "
                      "WHERE g.active=1 AND r.location=" +
                      sql_quote(c.path)),
              c.covered ? 0 : 1);
  }
  // Both locations are scanned, because the files lie below both and either sweep could mark a
  // record as missing.
  HF_ASSERT_OK(f.env.store->scan_root(f.root_id));
  HF_ASSERT_OK(f.env.store->scan_root(top_id));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(f.text("SELECT status FROM resources WHERE location=" + sql_quote(c.path)),
              "available");
  }
}

// One call carries seven selections, and the items come back in the order of the selections, so
// each index below stands for a known cause.
TEST(ImportFiles, EachFailureIsItsItemAndTheOthersGoOn) {
  ImportFixture f;
  const std::string good = f.docs + "/good.txt";
  const std::string vanished = f.docs + "/vanished.txt";
  const std::string replaced = f.docs + "/replaced.txt";
  // The byte 0xff never occurs in UTF-8. Creating this file needs a file system that takes names
  // of arbitrary bytes.
  const std::string bad_name = f.docs + "/bad-\xff.txt";
  const std::string link = f.docs + "/link.txt";
  for (const auto& path : {good, vanished, replaced, bad_name})
    write_file(path);
  fs::create_symlink(good, link);
  // The link stands before its target on purpose: the link's item adds the record, and the item of
  // `good` then finds it present.
  auto selections =
      capture_import_selections({f.docs, vanished, replaced, bad_name, link, good}, *f.env.fs);
  // Built by hand, with neither an identity nor an error, to reach the case of a file that cannot
  // be confirmed.
  selections.push_back({"/no/identity", std::nullopt, std::nullopt});
  // Between the capture and the import: one file deleted, one replaced by a new file.
  fs::remove(vanished);
  fs::remove(replaced);
  // The path is the same as before, so only the captured identity can reveal that this is another
  // file.
  write_file(replaced, "new");

  auto result = unwrap(
      f.env.store->import_files_checked(selections, std::nullopt, ImportAuthorization::refuse));
  ASSERT_EQ(result.items.size(), 7u);
  expect_failed(result.items[0], f.docs, ImportStatus::failed, kNotAFile);
  // The capture of this file succeeded. Its absence is noticed by the import, which reports it
  // with the same text as a path that was absent from the start.
  expect_failed(result.items[1], vanished, ImportStatus::failed, kUnavailable);
  expect_failed(result.items[2], replaced, ImportStatus::failed, kReplaced);
  expect_failed(result.items[3], bad_name, ImportStatus::failed, kNameEncoding);
  // The link keeps the path as dropped; the record holds the target.
  EXPECT_EQ(result.items[4].path, link);
  EXPECT_EQ(result.items[4].status, ImportStatus::added);
  EXPECT_EQ(f.text("SELECT location FROM resources WHERE id=" +
                   sql_quote(result.items[4].resource_id.value_or(""))),
            good);
  EXPECT_EQ(result.items[5].status, ImportStatus::already_present);
  // Two dropped paths with one identity lead to one record, which is why the table holds a single
  // row at the end.
  EXPECT_EQ(result.items[5].resource_id, result.items[4].resource_id);
  expect_failed(result.items[6], "/no/identity", ImportStatus::failed, kUnconfirmed);
  EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 1);
}

// The call itself still succeeds and returns an item for each file. Authorization is granted, so
// that the file in `loose` cannot fail for want of it.
TEST(ImportFiles, APoisonedStateLockFailsEachItemWithItsOwnText) {
  ImportFixture f;
  const std::string a = f.docs + "/a.txt";
  const std::string b = f.loose + "/b.txt";
  write_file(a);
  write_file(b);
  context_of(*f.env.store).poison_state_lock();
  auto result = f.import({a, b}, std::nullopt, true);
  ASSERT_EQ(result.items.size(), 2u);
  const AppError poisoned{ErrorCode::internal_error, "状态锁不可用", "App state is unavailable."};
  expect_failed(result.items[0], a, ImportStatus::failed, poisoned);
  expect_failed(result.items[1], b, ImportStatus::failed, poisoned);
  EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 0);
}

TEST(ImportFiles, AcceptsAtMostOneThousandSelections) {
  ImportFixture f;
  // Each selection already carries an error, so no file is needed and only the number of
  // selections decides. The copies are identical, and the accepted call still returns one item for
  // each.
  ImportSelection refused{"/x", std::nullopt, kNotAFile};
  auto too_many = f.env.store->import_files_checked(std::vector<ImportSelection>(1001, refused),
                                                    std::nullopt, ImportAuthorization::grant);
  // One selection over the limit fails the call as a whole instead of giving 1001 failed items.
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), (AppError{ErrorCode::invalid_input, "每次最多添加 1000 项",
                                        "Add up to 1,000 items at a time."}));
  auto most = unwrap(f.env.store->import_files_checked(std::vector<ImportSelection>(1000, refused),
                                                       std::nullopt, ImportAuthorization::grant));
  EXPECT_EQ(most.items.size(), 1000u);
  // An empty list is no error and gives an empty result.
  EXPECT_TRUE(
      unwrap(f.env.store->import_files_checked({}, std::nullopt, ImportAuthorization::grant))
          .items.empty());
}

// With a workspace named, the status tells whether the file is new to that workspace, not to the
// catalog. The three imports therefore give added, already present, and added again for the second
// workspace.
TEST(ImportFiles, LinksIntoAWorkspaceOnce) {
  ImportFixture f;
  const std::string file = f.docs + "/plan.md";
  write_file(file);
  const std::string first = f.workspace("First");

  auto added = f.import_one(file, false, first);
  ASSERT_EQ(added.status, ImportStatus::added);
  EXPECT_EQ(f.import_one(file, false, first).status, ImportStatus::already_present);
  // Already catalogued, but new to this workspace.
  const std::string second = f.workspace("Second");
  EXPECT_EQ(f.import_one(file, false, second).status, ImportStatus::added);
  // One row for each workspace; the repeated import into the first added none.
  EXPECT_EQ(f.count("SELECT count(*) FROM workspace_resources WHERE resource_id=" +
                    sql_quote(*added.resource_id)),
            2);
  // The activities follow the new links: two for three imports, as the repeat is not logged.
  EXPECT_EQ(f.count("SELECT count(*) FROM activities WHERE kind='linked' AND name='plan.md' AND "
                    "source='app'"),
            2);

  // Removes the workspace by SQL, so that `second` is an id that once was valid. The file is still
  // catalogued, yet its item fails instead of passing as already present.
  db_exec(*f.env.store, "DELETE FROM workspaces WHERE id=" + sql_quote(second));
  expect_failed(f.import_one(file, false, second), file, ImportStatus::failed, kWorkspaceGone);
}

// Calls the import of a single file directly, with the expected identity given, in place of going
// through captured selections.
TEST(ImportOne, TakesTheLocationFromOtherRecordsAndDatesBefore1970AsZero) {
  ImportFixture f;
  const std::string file = f.docs + "/old.txt";
  write_file(file);
  // `UTIME_OMIT` leaves the access time alone; the second entry sets the modification time to one
  // day before the epoch, -86400 seconds.
  const timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // An earlier record of the same path with another identity. The unique index covers the identity
  // only, so both records can exist side by side.
  db_exec(*f.env.store,
          "INSERT INTO resources(id,kind,name,location,identity,created_at) VALUES('earlier',"
          "'file','old.txt'," +
              sql_quote(file) + ",'unix:0:0:0:0',1)");

  auto imported = unwrap(ingest::import_one_checked(context_of(*f.env.store), file,
                                                    {.expected_identity = identity_of(file)}));
  // The path was known but the identity was not, so the file counts as new and gets its own
  // record.
  EXPECT_FALSE(imported.present);
  // The -86400 seconds are stored as 0, not as a negative time.
  EXPECT_EQ(f.count("SELECT CAST(modified_at AS INTEGER) FROM resources WHERE id=" +
                    sql_quote(imported.resource_id)),
            0);
  // The earlier row started as 'available', the column's default. It is kept and loses only its
  // claim to the location.
  EXPECT_EQ(f.text("SELECT status FROM resources WHERE id='earlier'"), "identity_unconfirmed");
}

}  // namespace
}  // namespace hollyfern
