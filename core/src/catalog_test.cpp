#include "catalog.h"
#include "hollyfern/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "hollyfern/error.h"
#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "ingest.h"
#include "root_locator.h"
#include "store/context.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::counters;
using testing::db_exec;
using testing::db_int;
using testing::db_text;
using testing::LocationStore;
using testing::sql_quote;
using testing::unwrap;
using testing::write_file;
namespace fs = std::filesystem;

// Polls the condition until it holds, for 20 seconds at most; whether it held.
template <class Condition>
bool wait_until(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A managed location "docs" below the fixture's home, granted through the store.
struct ScanFixture {
  LocationStore env;
  std::string root_path = env.folder("docs");
  std::string root_id = unwrap(env.store->grant_root(root_path));

  std::string at(const std::string& relative) const { return root_path + "/" + relative; }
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
    auto connection = unwrap(context_of(*env.store).connection());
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
    EXPECT_EQ(catalog::mtime(meta), c.expected);
  }
}

TEST(ScanRoot, CommitsBatchesOfOneHundredAndReportsProgressOnTheWay) {
  ScanFixture f;
  for (int i = 0; i < 250; ++i)
    write_file(f.at("f" + std::to_string(i) + ".txt"));
  // Read at each validity check (each asks whether the location's folder is still in place):
  // between batches, at the start of each batch and in the final transaction.
  std::set<std::int64_t> progress;
  f.env.fs->on_canonical([&](const std::string&) {
    progress.insert(f.count("SELECT scanned FROM scan_roots WHERE id=" + sql_quote(f.root_id)));
  });
  auto before = counters(*f.env.store);
  f.scan();

  EXPECT_EQ(progress, (std::set<std::int64_t>{0, 100, 200, 250}));
  EXPECT_EQ(f.scan_state(), "completed");
  EXPECT_EQ(f.count("SELECT scanned FROM scan_roots WHERE id=" + sql_quote(f.root_id)), 250);
  EXPECT_EQ(f.failures(), 0);
  // Three batches and the final transaction; a scan never changes authorization.
  auto after = counters(*f.env.store);
  EXPECT_EQ(after.revision, before.revision + 4);
  EXPECT_EQ(after.permission_version, before.permission_version);
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE status='available'"), 250);
  EXPECT_EQ(f.count("SELECT count(*) FROM file_roots f JOIN scan_roots s ON s.id=f.root_id AND "
                    "f.generation=s.generation"),
            250);
  EXPECT_EQ(f.count("SELECT count(*) FROM activities a JOIN activity_origins o ON "
                    "o.activity_id=a.id JOIN activity_root_scopes s ON s.activity_id=a.id AND "
                    "s.root_id=" +
                    sql_quote(f.root_id) +
                    " JOIN resources r ON r.id=a.resource_id AND s.relative_path=r.name WHERE "
                    "a.kind='file_discovered' AND a.source='filesystem'"),
            250);
  EXPECT_EQ(f.count("SELECT count(*) FROM search_documents WHERE kind='file'"), 250);
  EXPECT_EQ(f.count("SELECT count(*) FROM search_tri"), 250);
  EXPECT_EQ(f.count("SELECT count(*) FROM search_short"), 250);
}

TEST(ScanRoot, FollowsRenamesByIdentityAndRecordsOnlyRealChanges) {
  ScanFixture f;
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
  EXPECT_EQ(f.activities("file_discovered"), 4);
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
  write_file(env.home("privateer.txt"));
  write_file(env.home("Node_Modules/kept.js"));  // the names compare case-sensitively
  fs::create_directory_symlink(outside / "linked", env.home("linked"));
  fs::create_symlink(env.home("keep.txt"), env.home("keep-link.txt"));
  auto excluded =
      env.store->mutate(MutationRequest{new_id(), mutation::Exclude{root_id, "home/private"}});
  ASSERT_TRUE(excluded.ok()) << testing::describe(excluded.error());

  HF_ASSERT_OK(env.store->scan_root(root_id));

  std::set<std::string> found;
  {
    auto connection = unwrap(context_of(*env.store).connection());
    auto statement = unwrap(connection.prepare("SELECT location FROM resources"));
    while (unwrap(statement.step()))
      found.insert(unwrap(statement.text(0)));
  }
  const std::set<std::string> expected = {env.home("keep.txt"), env.home("node_modules"),
                                          env.home("sub/.gitignore"), env.home("privateer.txt"),
                                          env.home("Node_Modules/kept.js")};
  EXPECT_EQ(found, expected);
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
    ScanFixture f;
    write_file(f.at("a/one.txt"));
    write_file(f.at("b/two.txt"));
    write_file(f.at("b/deleted.txt"));
    f.scan();
    ASSERT_EQ(f.scan_state(), "completed");
    fs::remove(f.at("b/deleted.txt"));
    c.inject(f);
    f.scan();

    EXPECT_EQ(f.scan_state(), "partial_failure");
    EXPECT_EQ(f.failures(), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE status<>'available'"), 0);
    EXPECT_EQ(f.status_at("b/deleted.txt"), "available");
    EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE instr(location,'bad-')>0 OR "
                      "instr(location,'-folder')>0"),
              0);
  }
}

// The batch reads a file again inside its transaction; what changed since the walk found the
// file (here between the walk and the batch) must not be written as if the walk had seen it.
TEST(ScanRoot, AFileOrItsFolderSwappedForALinkBeforeTheBatchIsSkipped) {
  struct Case {
    const char* what;
    std::function<void(ScanFixture&)> swap;
  };
  const Case kCases[] = {
      {"the folder moved away and a link to it put in its place",
       [](ScanFixture& f) {
         fs::rename(f.at("b"), f.env.home("b-moved"));
         fs::create_directory_symlink(f.env.home("b-moved"), f.at("b"));
       }},
      {"the file moved away and a link to it put in its place",
       [](ScanFixture& f) {
         fs::rename(f.at("b/two.txt"), f.env.home("two.txt"));
         fs::create_symlink(f.env.home("two.txt"), f.at("b/two.txt"));
       }},
      {"the file replaced by another one",
       [](ScanFixture& f) {
         // Made before the old one goes, so that it cannot take over its inode.
         write_file(f.at("b/two.new"));
         fs::rename(f.at("b/two.new"), f.at("b/two.txt"));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScanFixture f;
    write_file(f.at("a/one.txt"));
    write_file(f.at("b/two.txt"));
    // Once the walk has read both files, the scan's next canonical-path request is a validity
    // check (between entries or the batch's own, inside its transaction): it comes before the
    // batch reads them again.
    std::atomic<int> read{0};
    std::atomic<bool> swapped{false};
    f.env.fs->on_metadata([&](const std::string& path) {
      if (path == f.at("a/one.txt") || path == f.at("b/two.txt")) ++read;
    });
    f.env.fs->on_canonical([&](const std::string&) {
      if (read < 2 || swapped.exchange(true)) return;
      c.swap(f);
    });
    f.scan();

    EXPECT_TRUE(swapped);
    EXPECT_EQ(f.scan_state(), "partial_failure");
    EXPECT_EQ(f.failures(), 1);
    EXPECT_EQ(f.locations(), std::set<std::string>{f.at("a/one.txt")});
  }
}

TEST(ScanRoot, PausingDuringTheScanStopsItWithoutError) {
  ScanFixture f;
  for (int i = 0; i < 250; ++i)
    write_file(f.at("f" + std::to_string(i) + ".txt"));
  // The walk runs ahead of the batches: once it meets the 150th file, it waits until the first
  // batch is committed, then pauses the location.
  int files = 0;
  f.env.fs->on_walk([&](const WalkEntry& entry) {
    if (entry.type != FileType::regular || ++files != 150) return;
    ASSERT_TRUE(wait_until([&] {
      return f.count("SELECT scanned FROM scan_roots WHERE id=" + sql_quote(f.root_id)) == 100;
    }));
    auto paused =
        f.env.store->mutate(MutationRequest{new_id(), mutation::SetPaused{f.root_id, true}});
    ASSERT_TRUE(paused.ok()) << testing::describe(paused.error());
  });
  f.scan();
  EXPECT_EQ(f.scan_state(), "paused");
  EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 100);  // the first batch only
  EXPECT_EQ(f.count("SELECT scanned FROM scan_roots WHERE id=" + sql_quote(f.root_id)), 100);
}

// The scan keeps its statements prepared from batch to batch; none may stay on a row between
// them, or the scan's connection would keep a read snapshot open while it walks: the log could
// then not be copied back and emptied, and a batch would begin on a snapshot older than the
// writes made meanwhile. A second scan keeps them too, over records that all exist already.
TEST(ScanRoot, HoldsNoReadSnapshotBetweenBatches) {
  ScanFixture f;
  for (int i = 0; i < 250; ++i)
    write_file(f.at("f" + std::to_string(i) + ".txt"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int files = 0;
    std::vector<std::int64_t> busy;
    f.env.fs->on_walk([&](const WalkEntry& entry) {
      if (entry.type != FileType::regular) return;
      ++files;
      if (files != 150 && files != 250) return;
      auto connection = unwrap(context_of(*f.env.store).connection());
      auto checkpoint = unwrap(connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
      ASSERT_TRUE(unwrap(checkpoint.step()));
      busy.push_back(unwrap(checkpoint.int64(0)));
    });
    f.scan();
    EXPECT_EQ(busy, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(f.scan_state(), "completed");
    EXPECT_EQ(f.count("SELECT count(*) FROM file_roots f JOIN scan_roots s ON s.id=f.root_id AND "
                      "f.generation=s.generation"),
              250);
  }
}

// What the scan memory holds after the location's scan stays good across a commit that
// changes none of the files' records, documents or memberships (workspaces, favourites, saved
// links, an opening, an import that finds its file as it was), so the next pass after such an
// edit costs what a plain pass costs. Every other writer ends it, as does a failed or replayed
// mutation never: those commit nothing.
TEST(ScanRoot, TheMemoryOutlivesOnlyTheCommitsThatChangeNothingItHolds) {
  using namespace mutation;
  struct Setup {
    ScanFixture f;
    std::string outside = f.env.folder("outside");
    std::string file(int i) const { return f.id_at("f" + std::to_string(i) + ".txt"); }
    std::string workspace(const std::string& name) const {
      return f.text("SELECT id FROM workspaces WHERE name=" + sql_quote(name));
    }
    std::string link() const { return f.text("SELECT id FROM resources WHERE kind='web'"); }
    std::string granted() const { return f.env.store->file_grants().value().at(0).id; }
    void mutate(Mutation mutation, const std::string& operation = new_id()) const {
      HF_ASSERT_OK(f.env.store->mutate({operation, std::move(mutation)}));
    }
    void import(const std::string& path, ImportAuthorization authorization) const {
      auto selections = f.env.store->capture_import_selections({path});
      HF_ASSERT_OK(f.env.store->import_files_checked(selections, std::nullopt, authorization));
    }
    bool memory_describes_the_catalog() const {
      const auto& store = context_of(*f.env.store);
      auto memory = store.scan_memory().lock();
      return memory &&
             (*memory)->describes(counters(*f.env.store).revision, store.restore_epoch()) &&
             (*memory)->files() == 5;
    }
  };
  struct Case {
    const char* what;
    std::function<void(Setup&)> writer;
    bool kept;
  };
  const Case kCases[] = {
      {"a workspace made",
       [](Setup& s) {
         s.mutate(CreateWorkspace{"new", {{s.file(1)}}});
       },
       true},
      {"workspaces ordered",
       [](Setup& s) {
         s.mutate(ReorderWorkspaces{{s.workspace("second"), s.workspace("first")}});
       },
       true},
      {"a workspace renamed",
       [](Setup& s) {
         s.mutate(RenameWorkspace{s.workspace("first"), "renamed"});
       },
       true},
      {"a workspace deleted", [](Setup& s) { s.mutate(DeleteWorkspace{s.workspace("first")}); },
       true},
      {"a file linked",
       [](Setup& s) {
         s.mutate(Link{s.workspace("second"), {s.file(2)}});
       },
       true},
      {"a file unlinked",
       [](Setup& s) {
         s.mutate(Unlink{s.workspace("first"), {s.file(0)}});
       },
       true},
      {"a file moved between workspaces",
       [](Setup& s) {
         s.mutate(Transfer{s.workspace("first"), s.workspace("second"), {s.file(0)}});
       },
       true},
      {"a favourite",
       [](Setup& s) {
         s.mutate(Favorite{s.file(3), true});
       },
       true},
      {"a link saved",
       [](Setup& s) {
         s.mutate(SaveWeb{std::nullopt, "another", "https://example.com/b", std::nullopt});
       },
       true},
      {"a link deleted", [](Setup& s) { s.mutate(DeleteWeb{s.link()}); }, true},
      {"a file opened",
       [](Setup& s) {
         auto prepared = unwrap(s.f.env.store->prepare_open(s.file(4)));
         HF_ASSERT_OK(s.f.env.store->record_open_checked(prepared));
       },
       true},
      {"an import that finds its file as it was",
       [](Setup& s) { s.import(s.outside + "/granted.txt", ImportAuthorization::refuse); }, true},
      {"a mutation that fails",
       [](Setup& s) {
         EXPECT_FALSE(s.f.env.store->mutate({new_id(), RenameWorkspace{new_id(), "x"}}).ok());
       },
       true},
      {"a mutation replayed from its receipt",
       [](Setup& s) {
         const std::string operation = new_id();
         s.mutate(Exclude{s.f.root_id, "never"}, operation);
         // The first ends the memory; the scan fills it again, and the replay changes nothing.
         s.f.scan();
         s.mutate(Exclude{s.f.root_id, "never"}, operation);
       },
       true},
      {"a granted file revoked", [](Setup& s) { s.mutate(RevokeFile{s.granted()}); }, false},
      {"the location paused",
       [](Setup& s) {
         s.mutate(SetPaused{s.f.root_id, true});
       },
       false},
      {"a folder excluded",
       [](Setup& s) {
         s.mutate(Exclude{s.f.root_id, "sub"});
       },
       false},
      {"an exclusion removed",
       [](Setup& s) {
         s.mutate(Include{s.f.root_id, "old"});
       },
       false},
      {"the search index rebuilt", [](Setup& s) { s.mutate(RebuildSearch{}); }, false},
      {"the location revoked", [](Setup& s) { s.mutate(RevokeRoot{s.f.root_id}); }, false},
      {"an import that writes a new record",
       [](Setup& s) {
         write_file(s.outside + "/new.txt");
         s.import(s.outside + "/new.txt", ImportAuthorization::grant);
       },
       false},
      {"a location added", [](Setup& s) { (void)unwrap(s.f.env.store->grant_root(s.outside)); },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Setup s;
    for (int i = 0; i < 5; ++i)
      write_file(s.f.at("f" + std::to_string(i) + ".txt"));
    write_file(s.outside + "/granted.txt");
    s.import(s.outside + "/granted.txt", ImportAuthorization::grant);
    s.f.scan();
    s.mutate(Exclude{s.f.root_id, "old"});
    s.mutate(CreateWorkspace{"first", {{s.file(0)}}});
    s.mutate(CreateWorkspace{"second", std::nullopt});
    s.mutate(SaveWeb{std::nullopt, "a link", "https://example.com/a", std::nullopt});
    s.f.scan();
    ASSERT_TRUE(s.memory_describes_the_catalog());
    c.writer(s);
    EXPECT_EQ(s.memory_describes_the_catalog(), c.kept);
  }
}

// The walker makes ahead the texts the batches will need: all of them for a location never
// scanned, those compared for one whose files the memory does not hold (the first pass of a
// session, the first after a writer that ended the memory), none when the memory holds them.
// After a writer that ended the memory, a memory that saw the location once must not count.
TEST(ScanRoot, TheWalkerMakesTheTextsTheBatchesWillNeed) {
  using catalog::TextsAhead;
  struct Case {
    const char* what;
    std::function<void(ScanFixture&)> after_a_scan;
    TextsAhead texts;
  };
  auto mutate = [](ScanFixture& f, Mutation mutation) {
    HF_ASSERT_OK(f.env.store->mutate({new_id(), std::move(mutation)}));
  };
  const Case kCases[] = {
      {"the same session", [](ScanFixture&) {}, TextsAhead::none},
      {"a workspace made since",
       [&](ScanFixture& f) {
         mutate(f, mutation::CreateWorkspace{"w", std::nullopt});
       },
       TextsAhead::none},
      {"a folder excluded since",
       [&](ScanFixture& f) {
         mutate(f, mutation::Exclude{f.root_id, "sub"});
       },
       TextsAhead::compared},
      {"a bump behind the store's back",
       [](ScanFixture& f) {
         db_exec(*f.env.store, "UPDATE settings SET value=value+1 WHERE key='revision'");
       },
       TextsAhead::compared},
      {"a new session", [](ScanFixture& f) { f.env.reopen(); }, TextsAhead::compared},
  };
  auto texts_ahead = [](ScanFixture& f) {
    const auto& store = context_of(*f.env.store);
    auto step = unwrap(LockedStep::begin(store, Side::exclusive, errors::state_lock_poisoned()));
    return unwrap(catalog::texts_ahead(step, f.root_id, store.restore_epoch()));
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScanFixture f;
    for (int i = 0; i < 3; ++i)
      write_file(f.at("f" + std::to_string(i) + ".txt"));
    EXPECT_EQ(texts_ahead(f), TextsAhead::written);
    f.scan();
    c.after_a_scan(f);
    EXPECT_EQ(texts_ahead(f), c.texts);
  }
}

// A rescan writes the memberships of the files it holds in memory by their rows. Rows gone
// behind the store's back (deleted here by hand, without the bump every writer makes) are not
// the rows it names: the batch then writes every membership by its key after all.
TEST(ScanRoot, MembershipsWhoseRowsAreGoneAreWrittenByTheirKey) {
  ScanFixture f;
  for (int i = 0; i < 150; ++i)
    write_file(f.at("f" + std::to_string(i) + ".txt"));
  f.scan();
  f.scan();
  db_exec(*f.env.store, "DELETE FROM file_roots WHERE rowid%2=0");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    f.scan();
    EXPECT_EQ(f.count("SELECT count(*) FROM file_roots f JOIN scan_roots s ON s.id=f.root_id AND "
                      "f.generation=s.generation"),
              150);
    EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE status='available'"), 150);
  }
}

// A membership row deleted behind the store's back and its number taken again by another
// record's membership in the same location: a row of that number and location still exists,
// but it is no longer the file's. The batch must not write the other record's row in its
// place; it writes the file's membership by key, and the other row keeps its generation.
TEST(ScanRoot, AMembershipRowWhoseNumberWentToAnotherRecordIsNotTheFilesRow) {
  ScanFixture f;
  for (int i = 0; i < 10; ++i)
    write_file(f.at("f" + std::to_string(i) + ".txt"));
  f.scan();
  f.scan();
  const std::string last_row = "(SELECT max(rowid) FROM file_roots)";
  const std::string file_id = f.text("SELECT resource_id FROM file_roots WHERE rowid=" + last_row);
  const std::int64_t row = f.count("SELECT max(rowid) FROM file_roots");
  db_exec(*f.env.store, "DELETE FROM file_roots WHERE rowid=" + std::to_string(row));
  db_exec(*f.env.store,
          "INSERT INTO resources(id,kind,name,location,identity,modified_at,size,status,"
          "created_at) VALUES('another','file','x.txt','/elsewhere/x.txt','unix:1:2:3:4',0,0,"
          "'missing',0)");
  db_exec(*f.env.store, "INSERT INTO file_roots(root_id,resource_id,generation) VALUES(" +
                            sql_quote(f.root_id) + ",'another',0)");
  ASSERT_EQ(f.count("SELECT rowid FROM file_roots WHERE resource_id='another'"), row);

  f.scan();
  const std::string generation =
      "(SELECT generation FROM scan_roots WHERE id=" + sql_quote(f.root_id) + ")";
  EXPECT_EQ(f.count("SELECT count(*) FROM file_roots WHERE resource_id=" + sql_quote(file_id) +
                    " AND generation=" + generation),
            1);
  EXPECT_EQ(f.count("SELECT generation FROM file_roots WHERE resource_id='another'"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM file_roots f JOIN scan_roots s ON s.id=f.root_id AND "
                    "f.generation=s.generation"),
            10);
}

// A file with two names in one batch: its record follows each name in turn. A rescan that held
// one name unchanged in memory would skip that write and leave the record at the other name;
// the batch reads every name of such a file from the catalog instead, so a rescan with the
// memory leaves what one without it leaves (the memory made to describe nothing by a revision
// bumped behind the store's back).
TEST(ScanRoot, AFileWithTwoNamesIsReadFromTheCatalogAtEachName) {
  ScanFixture f;
  for (int i = 0; i < 10; ++i)
    write_file(f.at("f" + std::to_string(i) + ".txt"));
  ASSERT_EQ(link(f.at("f3.txt").c_str(), f.at("also f3.txt").c_str()), 0);
  f.scan();
  struct After {
    std::set<std::string> locations;
    std::int64_t activities;
  };
  auto rescanned = [&] {
    f.scan();
    return After{f.locations(), f.count("SELECT count(*) FROM activities")};
  };
  const After with_memory = rescanned();
  db_exec(*f.env.store, "UPDATE settings SET value=value+1 WHERE key='revision'");
  const After without_memory = rescanned();
  const After with_memory_again = rescanned();
  EXPECT_EQ(with_memory.locations, without_memory.locations);
  EXPECT_EQ(with_memory_again.locations, without_memory.locations);
  EXPECT_EQ(without_memory.activities - with_memory.activities,
            with_memory_again.activities - without_memory.activities);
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
    auto generation = f.count("SELECT generation FROM scan_roots");
    auto refused = f.env.store->scan_root(f.root_id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(f.scan_state(), c.state);
    if (c.code == ErrorCode::not_authorized) {
      EXPECT_EQ(refused.error().message_en,
                "Scanning is paused or authorization has been revoked.");
      EXPECT_EQ(f.count("SELECT generation FROM scan_roots"), generation);
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 0);
  }
  LocationStore env;
  auto unknown = env.store->scan_root(new_id());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, ErrorCode::not_authorized);
}

TEST(ScanRoot, MissingSweepSparesGrantedReplacedAndOtherwiseHeldFiles) {
  ScanFixture f;
  write_file(f.at("deleted.txt"));
  write_file(f.at("granted.txt"));
  write_file(f.at("replaced.txt"), "old");
  write_file(f.at("inner/held.txt"));
  const std::string inner_id = unwrap(f.env.store->grant_root(f.at("inner")));
  f.scan();
  HF_ASSERT_OK(f.env.store->scan_root(inner_id));
  const std::string replaced_id = f.id_at("replaced.txt");
  db_exec(*f.env.store, "INSERT INTO file_grants VALUES((SELECT id FROM resources WHERE location=" +
                            sql_quote(f.at("granted.txt")) + "),1)");

  for (const char* gone : {"deleted.txt", "granted.txt", "inner/held.txt"})
    fs::remove(f.at(gone));
  fs::remove(f.at("replaced.txt"));
  write_file(f.at("replaced.txt"), "new");  // another file at the same path
  f.scan();

  EXPECT_EQ(f.scan_state(), "completed");
  EXPECT_EQ(f.status_at("deleted.txt"), "missing");
  EXPECT_EQ(f.status_at("granted.txt"), "available");
  // The inner location saw it in its current generation and still contains it.
  EXPECT_EQ(f.status_at("inner/held.txt"), "available");
  EXPECT_EQ(f.text("SELECT status FROM resources WHERE id=" + sql_quote(replaced_id)),
            "identity_unconfirmed");
  EXPECT_EQ(f.count("SELECT count(*) FROM resources WHERE location=" +
                    sql_quote(f.at("replaced.txt")) + " AND status='available'"),
            1);

  HF_ASSERT_OK(f.env.store->scan_root(inner_id));
  EXPECT_EQ(f.status_at("inner/held.txt"), "missing");
  // Membership rows are never deleted by a scan.
  EXPECT_EQ(f.count("SELECT count(*) FROM file_roots WHERE root_id=" + sql_quote(f.root_id)), 5);
}

TEST(ScanRoot, AFileHeldByAnotherLocationIsSparedOnlyWhileThatLocationStillCountsForIt) {
  struct Case {
    const char* what;
    const char* change;  // SQL on the inner location (ID stands for its id), or ""
    const char* status;  // of the vanished file after the outer location's scan
  };
  const Case kCases[] = {
      {"the inner location saw it and still holds it", "", "available"},
      {"the inner location's locator is invalid",
       "UPDATE root_locators SET valid=0 WHERE root_id=ID", "missing"},
      {"the inner location excludes its folder", "INSERT INTO scan_exclusions VALUES(ID,'sub')",
       "missing"},
      {"the inner location excludes the file itself",
       "INSERT INTO scan_exclusions VALUES(ID,'sub/held.txt')", "missing"},
      {"the inner location saw it in an earlier generation",
       "UPDATE scan_roots SET generation=generation+1 WHERE id=ID", "missing"},
      {"the inner location is no longer active", "UPDATE scan_roots SET active=0 WHERE id=ID",
       "missing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScanFixture f;
    write_file(f.at("inner/sub/held.txt"));
    const std::string inner_id = unwrap(f.env.store->grant_root(f.at("inner")));
    f.scan();
    HF_ASSERT_OK(f.env.store->scan_root(inner_id));
    fs::remove(f.at("inner/sub/held.txt"));
    std::string change = c.change;
    if (auto at = change.find("ID"); at != std::string::npos) {
      change.replace(at, 2, sql_quote(inner_id));
    }
    if (!change.empty()) db_exec(*f.env.store, change);
    f.scan();
    EXPECT_EQ(f.scan_state(), "completed");
    EXPECT_EQ(f.status_at("inner/sub/held.txt"), c.status);
  }
}

// The sweep's two ways of finding the location's older memberships, on the state a scan leaves
// just before its sweep: every file seen at the new generation, the vanished ones at the old.
// A denied empty folder makes that scan a partial failure, which keeps it from sweeping itself.
TEST(MissingSweep, BothPlansMarkTheSameRecords) {
  struct Case {
    const char* what;
    const char* change;  // SQL run before the last scan (INNER stands for the inner location)
    std::map<std::string, std::string> statuses;  // of the files below docs/, after the sweep
  };
  const Case kCases[] = {
      {"vanished, granted, replaced and held by the inner location",
       "",
       {{"deleted.txt", "missing"},
        {"granted.txt", "available"},
        {"inner/held.txt", "available"},
        {"kept.txt", "available"}}},
      {"the grant withdrawn",
       "UPDATE file_grants SET active=0",
       {{"deleted.txt", "missing"}, {"granted.txt", "missing"}, {"inner/held.txt", "available"}}},
      {"the inner location's locator invalid",
       "UPDATE root_locators SET valid=0 WHERE root_id=INNER",
       {{"inner/held.txt", "missing"}, {"kept.txt", "available"}}},
      {"the inner location excludes the file",
       "INSERT INTO scan_exclusions VALUES(INNER,'held.txt')",
       {{"inner/held.txt", "missing"}}},
      {"the inner location a generation on",
       "UPDATE scan_roots SET generation=generation+1 WHERE id=INNER",
       {{"inner/held.txt", "missing"}, {"granted.txt", "available"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScanFixture f;
    for (const char* file :
         {"deleted.txt", "granted.txt", "replaced.txt", "kept.txt", "inner/held.txt"})
      write_file(f.at(file));
    fs::create_directories(f.at("blocked"));
    const std::string inner_id = unwrap(f.env.store->grant_root(f.at("inner")));
    // A location beside it whose file vanished too, left at an older membership by a scan of
    // its own that failed: only that location's sweep may mark it.
    const std::string other_gone = f.env.folder("other") + "/gone.txt";
    write_file(other_gone);
    fs::create_directories(f.env.folder("other") + "/blocked");
    const std::string other_id = unwrap(f.env.store->grant_root(f.env.folder("other")));
    f.scan();
    HF_ASSERT_OK(f.env.store->scan_root(inner_id));
    HF_ASSERT_OK(f.env.store->scan_root(other_id));
    fs::remove(other_gone);
    f.env.fs->deny_listing(f.env.folder("other") + "/blocked");
    HF_ASSERT_OK(f.env.store->scan_root(other_id));
    db_exec(*f.env.store,
            "INSERT INTO file_grants VALUES((SELECT id FROM resources WHERE "
            "location=" +
                sql_quote(f.at("granted.txt")) + "),1)");
    for (const char* gone : {"deleted.txt", "granted.txt", "inner/held.txt", "replaced.txt"})
      fs::remove(f.at(gone));
    write_file(f.at("replaced.txt"), "another file at the same path");
    std::string change = c.change;
    if (auto at = change.find("INNER"); at != std::string::npos)
      change.replace(at, 5, sql_quote(inner_id));
    if (!change.empty()) db_exec(*f.env.store, change);
    f.env.fs->deny_listing(f.at("blocked"));
    f.scan();
    ASSERT_EQ(f.scan_state(), "partial_failure");
    const std::int64_t generation =
        f.count("SELECT generation FROM scan_roots WHERE id=" + sql_quote(f.root_id));

    std::map<catalog::SweepPlan, std::map<std::string, std::string>> swept;
    for (auto plan : {catalog::SweepPlan::by_location, catalog::SweepPlan::every_membership}) {
      // Undone when the frame ends uncommitted, for the other plan to start from the same state.
      auto frame = unwrap(WriteFrame::begin(context_of(*f.env.store), WriteFrame::Mode::immediate,
                                            errors::state_lock_poisoned()));
      HF_ASSERT_OK(catalog::sweep_missing(frame, f.root_id, generation, plan));
      auto rows = unwrap(frame.connection().prepare("SELECT id,location,status FROM resources"));
      while (unwrap(rows.step())) {
        swept[plan][unwrap(rows.text(0)) + " " + unwrap(rows.text(1))] = unwrap(rows.text(2));
      }
    }
    EXPECT_EQ(swept[catalog::SweepPlan::by_location], swept[catalog::SweepPlan::every_membership]);
    for (const auto& [relative, status] : c.statuses) {
      const auto& after = swept[catalog::SweepPlan::every_membership];
      const std::string id = f.id_at(relative);
      EXPECT_EQ(after.at(id + " " + f.at(relative)), status) << relative;
    }
    const std::string other_record =
        f.text("SELECT id FROM resources WHERE location=" + sql_quote(other_gone));
    EXPECT_EQ(swept[catalog::SweepPlan::every_membership].at(other_record + " " + other_gone),
              "available");
  }
}

TEST(ScanRoot, APoisonedScanWriterEndsTheScanWithItsOwnTextAndWritesNoFile) {
  ScanFixture f;
  write_file(f.at("a.txt"));
  try {  // a writer that failed while it held the lock
    auto writer = context_of(*f.env.store).lock_scan_writer(errors::scan_writer_poisoned());
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  auto scanned = f.env.store->scan_root(f.root_id);
  ASSERT_FALSE(scanned.ok());
  EXPECT_EQ(scanned.error(), (AppError{ErrorCode::internal_error, "扫描写入锁不可用",
                                       "The scan writer is unavailable."}));
  EXPECT_EQ(f.count("SELECT count(*) FROM resources"), 0);
  // A scan that ends with an error leaves its state to the next scan or the next start.
  EXPECT_EQ(f.scan_state(), "running");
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
  EXPECT_EQ(counters(*f.env.store).revision, before.revision + 2);
  EXPECT_EQ(f.scan_state(), "completed");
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
  root.path = "/data/docs";
  root.exclusions = {"x", "deep/er/"};
  catalog::WalkFilter filter(root, std::string("/data/docs/app-data"));
  struct Case {
    const char* path;
    FileType type;
    bool passes;
  };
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

// ---- catalog pass ----

using testing::Counters;
using testing::fake_bookmark;

void apply(const Store& store, Mutation mutation) {
  auto applied = store.mutate(MutationRequest{new_id(), std::move(mutation)});
  if (!applied) ADD_FAILURE() << testing::describe(applied.error());
}

// Bookmarks of the listed paths resolve to where the item went (stale); any other bookmark
// resolves as the fake service does by default, and a path mapped to "" resolves nowhere.
void follow_moves(LocationStore& env, std::map<std::string, std::string> moves) {
  env.fake->on_resolve =
      [moves](const std::vector<std::uint8_t>& bytes) -> Result<ResolvedBookmark> {
    const std::string recorded(bytes.begin() + 5, bytes.end());  // after "fake:"
    auto moved = moves.find(recorded);
    if (moved == moves.end()) return ResolvedBookmark{recorded, false};
    if (moved->second.empty()) return bookmark::resolve_failed();
    return ResolvedBookmark{moved->second, true};
  };
}

std::string status_of(const Store& store, const std::string& resource_id) {
  return db_text(store, "SELECT status FROM resources WHERE id=" + sql_quote(resource_id));
}

std::string location_of(const Store& store, const std::string& resource_id) {
  return db_text(store, "SELECT location FROM resources WHERE id=" + sql_quote(resource_id));
}

std::string grant(const LocationStore& env, const std::string& path) {
  write_file(path);
  return unwrap(ingest::import_one_checked(context_of(*env.store), path, {.authorize = true}))
      .resource_id;
}

TEST(ScanAll, WithNothingToDoSucceedsAndWritesNothing) {
  LocationStore env;
  auto before = counters(*env.store);
  HF_ASSERT_OK(env.store->scan_all());
  EXPECT_EQ(counters(*env.store), before);
}

TEST(ScanAll, ScansEveryLocationThatMayBeScannedAndReportsTheUnreachableOneLast) {
  LocationStore env;
  std::map<std::string, std::string> ids;
  for (const char* name : {"a-active", "b-legacy", "c-paused", "d-gone", "e-revoked"}) {
    const std::string path = env.folder(name);
    write_file(path + "/x.txt");
    ids[name] = unwrap(env.store->grant_root(path));
  }
  db_exec(*env.store, "DELETE FROM root_locators WHERE root_id=" + sql_quote(ids["b-legacy"]));
  apply(*env.store, mutation::SetPaused{ids["c-paused"], true});
  apply(*env.store, mutation::RevokeRoot{ids["e-revoked"]});
  fs::remove_all(env.home("d-gone"));

  auto passed = env.store->scan_all();
  ASSERT_FALSE(passed.ok());
  EXPECT_EQ(passed.error(), root_locator::root_unavailable());

  // The failure of one location came first, yet every other location was still scanned.
  EXPECT_EQ(db_int(*env.store, "SELECT count(*) FROM resources"), 2);
  for (const auto& [name, state] : std::map<std::string, std::string>{{"a-active", "completed"},
                                                                      {"b-legacy", "completed"},
                                                                      {"c-paused", "paused"},
                                                                      {"d-gone", "partial_failure"},
                                                                      {"e-revoked", "cancelled"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        db_text(*env.store, "SELECT scan_state FROM scan_roots WHERE id=" + sql_quote(ids[name])),
        state);
    const std::int64_t recorded =
        db_int(*env.store, "SELECT count(*) FROM resources WHERE location=" +
                               sql_quote(env.home(name) + "/x.txt"));
    EXPECT_EQ(recorded, state == "completed" ? 1 : 0);
  }
}

TEST(ScanAll, FollowsAMovedLocationAndScansItAtItsNewPath) {
  LocationStore env;
  const std::string old_path = env.folder("docs");
  write_file(old_path + "/a.txt");
  write_file(old_path + "/sub/b.txt");
  const std::string root_id = unwrap(env.store->grant_root(old_path));
  HF_ASSERT_OK(env.store->scan_root(root_id));
  const std::string a = db_text(*env.store, "SELECT id FROM resources WHERE name='a.txt'");
  fs::rename(old_path, env.home("papers"));
  const std::string new_path = env.home("papers");
  follow_moves(env, {{old_path, new_path}});

  HF_ASSERT_OK(env.store->scan_all());
  EXPECT_EQ(db_text(*env.store, "SELECT path FROM scan_roots"), new_path);
  EXPECT_EQ(db_text(*env.store, "SELECT path FROM root_aliases"), old_path);
  EXPECT_EQ(db_text(*env.store, "SELECT scan_state FROM scan_roots"), "completed");
  EXPECT_EQ(location_of(*env.store, a), new_path + "/a.txt");
  EXPECT_EQ(db_int(*env.store,
                   "SELECT count(*) FROM resources WHERE status='available' AND "
                   "location LIKE " +
                       sql_quote(new_path + "/%")),
            2);
  EXPECT_EQ(db_int(*env.store, "SELECT count(*) FROM resources"), 2);
}

TEST(ScanAll, FindsTheFilesOfAPausedLocationAgainAfterItMovedWithoutScanningIt) {
  LocationStore env;
  const std::string old_path = env.folder("archive");
  for (int i = 0; i < 250; ++i)
    write_file(old_path + "/f" + std::to_string(i) + ".txt");
  const std::string root_id = unwrap(env.store->grant_root(old_path));
  HF_ASSERT_OK(env.store->scan_root(root_id));
  apply(*env.store, mutation::SetPaused{root_id, true});
  // A second paused location that moved where its bookmark cannot follow.
  const std::string lost_path = env.folder("lost");
  write_file(lost_path + "/kept.txt");
  const std::string lost_id = unwrap(env.store->grant_root(lost_path));
  HF_ASSERT_OK(env.store->scan_root(lost_id));
  apply(*env.store, mutation::SetPaused{lost_id, true});

  fs::rename(old_path, env.home("moved"));
  fs::rename(lost_path, env.home("lost-elsewhere"));
  const std::string new_path = env.home("moved");
  follow_moves(env, {{old_path, new_path}, {lost_path, ""}});
  const auto discovered = db_int(*env.store, "SELECT count(*) FROM activities");

  auto passed = env.store->scan_all();
  ASSERT_FALSE(passed.ok());
  EXPECT_EQ(passed.error(), bookmark::resolve_failed());
  // Every page of the location was read, not only the first hundred files.
  EXPECT_EQ(db_int(*env.store,
                   "SELECT count(*) FROM resources WHERE status='available' AND "
                   "location LIKE " +
                       sql_quote(new_path + "/%")),
            250);
  EXPECT_EQ(db_int(*env.store, "SELECT count(*) FROM activities"), discovered)
      << "a moved file is neither discovered nor modified";
  EXPECT_EQ(db_text(*env.store, "SELECT scan_state FROM scan_roots WHERE id=" + sql_quote(root_id)),
            "paused");
  EXPECT_EQ(db_text(*env.store, "SELECT location FROM resources WHERE name='kept.txt'"),
            lost_path + "/kept.txt");
}

TEST(ScanAll, MarksAGrantedFileThatCannotBeFoundOnce) {
  struct Case {
    const char* what;
    std::function<void(LocationStore&, const std::string& path)> change;
    const char* status;
    std::optional<AppError> answer;
  };
  const Case kCases[] = {
      {"deleted", [](LocationStore&, const std::string& path) { fs::remove(path); }, "missing",
       std::nullopt},
      {"replaced by another file",
       [](LocationStore&, const std::string& path) {
         fs::remove(path);
         write_file(path, "another file");
       },
       "identity_unconfirmed", std::nullopt},
      {"deleted, its bookmark resolving nowhere",
       [](LocationStore& env, const std::string& path) {
         fs::remove(path);
         follow_moves(env, {{path, ""}});
       },
       "missing", bookmark::resolve_failed()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    LocationStore env;
    const std::string path = env.folder("loose") + "/plan.txt";
    const std::string resource_id = grant(env, path);
    c.change(env, path);
    auto before = counters(*env.store);

    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "first pass" : "second pass");
      auto passed = env.store->scan_all();
      if (c.answer) {
        ASSERT_FALSE(passed.ok());
        EXPECT_EQ(passed.error(), *c.answer);
      } else {
        HF_ASSERT_OK(passed);
      }
      EXPECT_EQ(status_of(*env.store, resource_id), c.status);
      EXPECT_EQ(location_of(*env.store, resource_id), path);
      // Only the first pass changes the status; the second finds it set and bumps nothing.
      EXPECT_EQ(counters(*env.store), (Counters{before.revision + 1, before.permission_version}));
    }
  }
}

TEST(ScanAll, RefreshesGrantedFilesThatCanBeFound) {
  LocationStore env;
  const std::string loose = env.folder("loose");
  const std::string edited = grant(env, loose + "/edited.txt");
  const std::string moving = grant(env, loose + "/moving.txt");
  write_file(loose + "/edited.txt", "longer content");
  fs::rename(loose + "/moving.txt", loose + "/moved.txt");
  follow_moves(env, {{loose + "/moving.txt", loose + "/moved.txt"}});

  HF_ASSERT_OK(env.store->scan_all());
  EXPECT_EQ(db_int(*env.store,
                   "SELECT CAST(size AS INTEGER) FROM resources WHERE id=" + sql_quote(edited)),
            14);
  EXPECT_EQ(db_int(*env.store,
                   "SELECT count(*) FROM activities WHERE kind='file_modified' AND "
                   "resource_id=" +
                       sql_quote(edited)),
            1);
  EXPECT_EQ(location_of(*env.store, moving), loose + "/moved.txt");
  EXPECT_EQ(db_text(*env.store,
                    "SELECT CAST(bookmark AS TEXT) FROM file_locators WHERE "
                    "resource_id=" +
                        sql_quote(moving)),
            [&] {
              auto bytes = fake_bookmark(loose + "/moved.txt");
              return std::string(bytes.begin(), bytes.end());
            }());
  for (const auto& resource_id : {edited, moving})
    EXPECT_EQ(status_of(*env.store, resource_id), "available");
}

TEST(ScanAll, PassesOverAGrantRevokedWhileItsFileIsLookedFor) {
  LocationStore env;
  const std::string loose = env.folder("loose");
  const std::string resource_id = grant(env, loose + "/plan.txt");
  fs::rename(loose + "/plan.txt", loose + "/moved.txt");
  env.fake->on_resolve = [&](const std::vector<std::uint8_t>&) -> Result<ResolvedBookmark> {
    apply(*env.store, mutation::RevokeFile{resource_id});
    return ResolvedBookmark{loose + "/moved.txt", false};
  };
  auto before = counters(*env.store);

  HF_ASSERT_OK(env.store->scan_all());
  EXPECT_EQ(location_of(*env.store, resource_id), loose + "/plan.txt");
  EXPECT_EQ(status_of(*env.store, resource_id), "available");
  EXPECT_EQ(counters(*env.store), (Counters{before.revision + 1, before.permission_version + 1}))
      << "only the revocation was committed";
}

TEST(ScanAll, ALocationPausedBeforeItsTurnIsNotAFailure) {
  LocationStore env;
  const std::string first = env.folder("a");
  const std::string second = env.folder("b");
  write_file(first + "/x.txt");
  write_file(second + "/y.txt");
  unwrap(env.store->grant_root(first));
  const std::string second_id = unwrap(env.store->grant_root(second));
  bool paused = false;
  env.fs->on_walk([&](const WalkEntry& entry) {
    if (paused || !paths::lies_within(first, entry.path)) return;
    paused = true;
    apply(*env.store, mutation::SetPaused{second_id, true});
  });

  HF_ASSERT_OK(env.store->scan_all());
  EXPECT_TRUE(paused);
  EXPECT_EQ(
      db_text(*env.store, "SELECT scan_state FROM scan_roots WHERE id=" + sql_quote(second_id)),
      "paused");
  EXPECT_EQ(db_int(*env.store, "SELECT count(*) FROM resources"), 1);
}

}  // namespace
}  // namespace hollyfern
