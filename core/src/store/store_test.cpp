#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "hollyfern/store/resolution.h"
#include "ingest.h"
#include "root_locator.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/locations.h"
#include "store/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "migrations.h"
#include "support/catalog_rows.h"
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
using testing::unwrap;
namespace fs = std::filesystem;

struct CheckedNameCase {
  const char* what;
  std::string in;
  std::optional<std::string> out;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

const CheckedNameCase kCheckedNameCases[] = {
    {"trims two spaces on each side", "  Alpha  ", "Alpha"},
    {"trims ideographic spaces", "\u3000项目\u3000", "项目"},
    {"spaces only", "    ", std::nullopt},
    {"empty", "", std::nullopt},
    {"200 Chinese characters (600 bytes)", repeat("中", 200), repeat("中", 200)},
    {"201 characters", repeat("中", 201), std::nullopt},
    {"length counted after trimming", " " + std::string(200, 'x') + " ", std::string(200, 'x')},
};

TEST(CheckedName, Cases) {
  for (const auto& c : kCheckedNameCases) {
    SCOPED_TRACE(c.what);
    auto result = checked_name(c.in);
    if (c.out) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(*result, *c.out);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), AppError(ErrorCode::invalid_input, "名称须为 1–200 个字符",
                                         "Use a name between 1 and 200 characters."));
    }
  }
}

TEST(Id, IsARandomVersion4UuidText) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string value = new_id();
    ASSERT_TRUE(std::regex_match(value, form)) << value;
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Clock, WholeMillisecondsAndNeverNegative) {
  using namespace std::chrono;
  EXPECT_EQ(millis_since_epoch(system_clock::time_point(seconds(-10))), 0.0);
  EXPECT_EQ(millis_since_epoch(system_clock::time_point(nanoseconds(1'999'999))), 1.0);
  EXPECT_EQ(millis_since_epoch(system_clock::time_point(seconds(1'700'000'000))),
            1'700'000'000'000.0);
  EXPECT_GT(millis_since_epoch(hollyfern::system_clock()->now()), 1.7e12);
}

// The store reads every time it writes from the clock of its environment.
TEST(Clock, WhatTheStoreWritesCarriesItsClocksTime) {
  class StandingClock final : public Clock {
   public:
    std::chrono::system_clock::time_point now() const override {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'234'567'890'123));
    }
  };
  testing::TempDir dir;
  auto environment = StoreEnvironment::system();
  environment.clock = std::make_shared<StandingClock>();
  auto store = unwrap(Store::open(dir / "catalog.sqlite3", environment));
  unwrap(store->mutate({new_id(), mutation::CreateWorkspace{"Clocked", std::nullopt}}));
  unwrap(store->mutate(
      {new_id(), mutation::SaveWeb{std::nullopt, "Site", "https://x.test/", std::nullopt}}));
  auto overview = unwrap(store->overview());
  ASSERT_EQ(overview.activities.size(), 2u);
  for (const auto& activity : overview.activities)
    EXPECT_EQ(activity.at, 1'234'567'890'123.0);
}

class StoreTest : public ::testing::Test {
 protected:
  std::string database() const { return dir_ / "data/nested/hollyfern.sqlite3"; }
  std::shared_ptr<Store> open() { return unwrap(Store::open(database())); }
  sql::Connection connect(const Store& store) { return unwrap(context_of(store).connection()); }

  TempDir dir_;
};

std::uint32_t counter(sql::Connection& connection, const char* key) {
  return unwrap(version(connection, key));
}

TEST_F(StoreTest, OpenCreatesTheFolderChainAndASchema7Catalog) {
  auto store = open();
  auto connection = connect(*store);
  EXPECT_EQ(unwrap(user_version(connection)), 7u);
  EXPECT_EQ(counter(connection, "revision"), 0u);
  EXPECT_EQ(counter(connection, "permission_version"), 0u);
  EXPECT_EQ(context_of(*store).data_directory(), dir_ / "data/nested");
  EXPECT_NE(unwrap(context_of(*store).file_system().metadata(context_of(*store).data_directory(),
                                                             Follow::no_links))
                .type,
            FileType::other);
}

TEST_F(StoreTest, EachOpenHasItsOwnSession) {
  auto first = open();
  auto second = open();
  EXPECT_NE(first->session(), second->session());
  EXPECT_EQ(first->session().size(), 36u);
}

TEST_F(StoreTest, OpenFailsWhenTheFolderCannotBeMade) {
  testing::write_file(dir_ / "data", "a file where the folder should be");
  auto store = Store::open(database());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code, ErrorCode::resource_unavailable);
}

TEST_F(StoreTest, ConnectionsUseWalAndForeignKeys) {
  auto store = open();
  auto connection = connect(*store);
  auto mode = unwrap(connection.prepare("PRAGMA journal_mode"));
  ASSERT_TRUE(unwrap(mode.step()));
  EXPECT_EQ(unwrap(mode.text(0)), "wal");
  auto keys = unwrap(connection.prepare("PRAGMA foreign_keys"));
  ASSERT_TRUE(unwrap(keys.step()));
  EXPECT_EQ(unwrap(keys.int64(0)), 1);
  auto sync = unwrap(connection.prepare("PRAGMA synchronous"));
  ASSERT_TRUE(unwrap(sync.step()));
  EXPECT_EQ(unwrap(sync.int64(0)), 2) << "FULL";
}

TEST_F(StoreTest, ScansLeftRunningBecomePartialFailuresWithoutABump) {
  {
    auto store = open();
    auto connection = connect(*store);
    ASSERT_TRUE(connection
                    .exec("INSERT INTO scan_roots(id,path,active,scan_state) VALUES"
                          "('r1','/a',1,'running'),('r2','/b',1,'completed')")
                    .ok());
  }
  auto store = open();
  auto connection = connect(*store);
  auto states = unwrap(connection.prepare("SELECT scan_state FROM scan_roots ORDER BY id"));
  ASSERT_TRUE(unwrap(states.step()));
  EXPECT_EQ(unwrap(states.text(0)), "partial_failure");
  ASSERT_TRUE(unwrap(states.step()));
  EXPECT_EQ(unwrap(states.text(0)), "completed");
  EXPECT_EQ(counter(connection, "revision"), 0u);
}

TEST_F(StoreTest, BumpRaisesPermissionVersionOnlyWhenAsked) {
  auto store = open();
  auto connection = connect(*store);
  ASSERT_TRUE(bump(testing::OnConnection(connection), false).ok());
  EXPECT_EQ(counter(connection, "revision"), 1u);
  EXPECT_EQ(counter(connection, "permission_version"), 0u);
  ASSERT_TRUE(bump(testing::OnConnection(connection), true).ok());
  EXPECT_EQ(counter(connection, "revision"), 2u);
  EXPECT_EQ(counter(connection, "permission_version"), 1u);
}

TEST_F(StoreTest, CountersOutsideTheirRangeOrMissingAreDatabaseErrors) {
  auto store = open();
  auto connection = connect(*store);
  const char* bad_values[] = {"-1", "4294967296", "'seven'", "1.5"};
  for (const char* value : bad_values) {
    SCOPED_TRACE(value);
    std::string update =
        std::string("UPDATE settings SET value=") + value + " WHERE key='revision'";
    ASSERT_TRUE(connection.exec(update.c_str()).ok());
    auto read = version(connection, "revision");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, ErrorCode::database_error);
  }
  ASSERT_TRUE(connection.exec("UPDATE settings SET value=4294967295 WHERE key='revision'").ok());
  EXPECT_EQ(counter(connection, "revision"), 4294967295u);

  ASSERT_TRUE(connection.exec("DELETE FROM settings").ok());
  EXPECT_TRUE(bump(testing::OnConnection(connection), true).ok())
      << "bump does not check the changed rows";
  auto missing = version(connection, "revision");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::database_error);
}

struct ActivityRow {
  std::string kind, name, source;
  std::optional<std::string> resource_id;
};

ActivityRow activity(sql::Connection& connection, const std::string& id) {
  auto row = unwrap(sql::prepare_bound(
      connection, "SELECT kind,name,resource_id,source FROM activities WHERE id=?", id));
  EXPECT_TRUE(unwrap(row.step()));
  return {unwrap(row.text(0)), unwrap(row.text(1)), unwrap(row.text(3)), unwrap(row.opt_text(2))};
}

TEST_F(StoreTest, EventTakesTheResourceNameWhenItsOwnIsEmpty) {
  auto store = open();
  auto connection = connect(*store);
  ASSERT_TRUE(connection
                  .exec("INSERT INTO resources(id,kind,name,location,created_at) VALUES"
                        "('w1','web','Example','https://example.com/',0)")
                  .ok());
  auto named = activity(
      connection, unwrap(records::event(testing::OnConnection(context_of(*store), connection),
                                        ActivityKind::web_saved, "", std::string_view("w1"))));
  EXPECT_EQ(named.name, "Example");
  EXPECT_EQ(named.kind, "web_saved");
  EXPECT_EQ(named.source, "app");
  EXPECT_EQ(named.resource_id, "w1");

  auto own = activity(connection,
                      unwrap(records::event(testing::OnConnection(context_of(*store), connection),
                                            ActivityKind::opened, "Own", std::string_view("w1"))));
  EXPECT_EQ(own.name, "Own");

  auto bare = activity(connection,
                       unwrap(records::event(testing::OnConnection(context_of(*store), connection),
                                             ActivityKind::workspace_deleted, "", std::nullopt)));
  EXPECT_EQ(bare.name, "");
  EXPECT_EQ(bare.resource_id, std::nullopt);
}

TEST_F(StoreTest, EventOnAMissingResourceFailsAndInsertsNothing) {
  auto store = open();
  auto connection = connect(*store);
  for (const char* name : {"", "given"}) {
    SCOPED_TRACE(name);
    auto result = records::event(testing::OnConnection(context_of(*store), connection),
                                 ActivityKind::linked, name, std::string_view("nope"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::database_error);
  }
  auto count = unwrap(connection.prepare("SELECT count(*) FROM activities"));
  ASSERT_TRUE(unwrap(count.step()));
  EXPECT_EQ(unwrap(count.int64(0)), 0);
}

TEST_F(StoreTest, EventOnAFileRecordsItsOrigin) {
  auto store = open();
  auto connection = connect(*store);
  ASSERT_TRUE(connection
                  .exec("INSERT INTO resources(id,kind,name,location,identity,created_at) VALUES"
                        "('f1','file','a.txt','/x/a.txt','unix:1:2:3:4',0),"
                        "('w1','web','W','https://example.com/',NULL,0)")
                  .ok());
  auto file_activity = unwrap(records::event(testing::OnConnection(context_of(*store), connection),
                                             ActivityKind::opened, "", std::string_view("f1")));
  unwrap(records::event(testing::OnConnection(context_of(*store), connection), ActivityKind::opened,
                        "", std::string_view("w1")));
  auto origins = unwrap(
      connection.prepare("SELECT activity_id,observed_resource_id,identity FROM activity_origins"));
  ASSERT_TRUE(unwrap(origins.step()));
  EXPECT_EQ(unwrap(origins.text(0)), file_activity);
  EXPECT_EQ(unwrap(origins.text(1)), "f1");
  EXPECT_EQ(unwrap(origins.text(2)), "unix:1:2:3:4");
  EXPECT_FALSE(unwrap(origins.step())) << "a web link gets no origin";
}

TEST_F(StoreTest, AStatementMeetingAnotherProcessWriterFailsBusyAfterTheTimeout) {
  auto store = open();
  auto holder = connect(*store);
  auto held = unwrap(sql::Transaction::begin(holder, sql::Transaction::Mode::immediate));
  auto waiter = connect(*store);
  auto started = std::chrono::steady_clock::now();
  auto second = sql::Transaction::begin(waiter, sql::Transaction::Mode::immediate);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(AppError(second.error()).code, ErrorCode::database_busy);
  EXPECT_GE(waited, std::chrono::milliseconds(1400));
}

void expect_error(const AppError& error, ErrorCode code, const std::string& zh,
                  const std::string& en) {
  EXPECT_EQ(error.code, code);
  EXPECT_EQ(error.message, zh);
  EXPECT_EQ(error.message_en, en);
}

// ---- managed locations and grants ----

struct RefusedGrant {
  const char* what;
  // Prepares the pick and returns the path handed to grant_root.
  std::function<std::string(LocationStore&)> pick;
  ErrorCode code;
  const char* zh;
  const char* en;
};

const RefusedGrant kRefusedGrants[] = {
    {"a regular file",
     [](LocationStore& s) {
       testing::write_file(s.home("file.txt"));
       return s.home("file.txt");
     },
     ErrorCode::invalid_input, "请选择目录", "Select a folder."},
    {"a path that does not exist", [](LocationStore& s) { return s.home("absent"); },
     ErrorCode::resource_unavailable, "位置不可访问，请检查权限或磁盘连接",
     "This location is unavailable. Check access permissions or the disk connection."},
    {"a folder name that is not UTF-8", [](LocationStore& s) { return s.folder("bad\xff"); },
     ErrorCode::invalid_input, "目录名称编码暂不支持",
     "The folder name encoding is not supported."},
    {"no bookmark made",
     [](LocationStore& s) {
       s.fake->on_create = [](const std::string&) -> Result<std::vector<std::uint8_t>> {
         return bookmark::create_failed();
       };
       return s.folder("a");
     },
     ErrorCode::bookmark_create_failed, "无法创建文件定位信息",
     "File location information could not be created."},
    {"folder replaced after the pick",
     [](LocationStore& s) {
       std::string picked = s.folder("a");
       s.fake->on_create = [&s, picked](const std::string& path) {
         fs::rename(picked, s.home("a-old"));
         testing::make_dirs(picked);
         return Result<std::vector<std::uint8_t>>(testing::fake_bookmark(path));
       };
       return picked;
     },
     ErrorCode::identity_unconfirmed, "目录已变化，请重新选择",
     "The folder has changed. Select it again."},
    {"folder turned into a symbolic link after the pick",
     [](LocationStore& s) {
       std::string picked = s.folder("a");
       s.fake->on_create = [&s, picked](const std::string& path) {
         fs::rename(picked, s.home("a-real"));
         fs::create_directory_symlink(s.home("a-real"), picked);
         return Result<std::vector<std::uint8_t>>(testing::fake_bookmark(path));
       };
       return picked;
     },
     ErrorCode::identity_unconfirmed, "目录已变化，请重新选择",
     "The folder has changed. Select it again."},
};

TEST(GrantRoot, RefusedPicksChangeNothing) {
  for (const auto& c : kRefusedGrants) {
    SCOPED_TRACE(c.what);
    LocationStore s;
    std::string path = c.pick(s);
    auto granted = s.store->grant_root(path);
    ASSERT_FALSE(granted.ok());
    expect_error(granted.error(), c.code, c.zh, c.en);
    EXPECT_EQ(db_int(*s.store, "SELECT count(*) FROM scan_roots"), 0);
    EXPECT_EQ(testing::counters(*s.store), (Counters{0, 0}));
  }
}

TEST(GrantRoot, NewFolderBecomesAnActiveLocationWithAValidLocator) {
  LocationStore s(LocationStore::Bookmarks::real);
  std::string path = s.folder("Documents/项目");
  std::string id = testing::unwrap(s.store->grant_root(path));

  EXPECT_EQ(id.size(), 36u);
  auto roots = testing::unwrap(s.store->roots());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0],
            (Root{LocationStatus::available, id, path, true, false, ScanState::idle, 0, 0, {}}));
  EXPECT_EQ(db_int(*s.store, "SELECT generation FROM scan_roots"), 0);
  EXPECT_EQ(db_text(*s.store, "SELECT identity FROM root_locators WHERE root_id=" + sql_quote(id)),
            testing::identity_of(path));
  EXPECT_EQ(db_int(*s.store, "SELECT valid FROM root_locators"), 1);

  auto connection = testing::unwrap(context_of(*s.store).connection());
  auto statement = testing::unwrap(connection.prepare("SELECT bookmark FROM root_locators"));
  ASSERT_TRUE(testing::unwrap(statement.step()));
  auto record = bookmark::decode(testing::unwrap(statement.blob(0)));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, bookmark::Kind::folder);
  EXPECT_EQ(record->path, path);
  EXPECT_EQ(testing::counters(*s.store), (Counters{1, 1}));
}

TEST(GrantRoot, SameFolderAgainKeepsItsIdAndStartsANewGeneration) {
  LocationStore s;
  std::string path = s.folder("a");
  fs::create_directory_symlink(path, s.home("link"));
  std::string id = testing::unwrap(s.store->grant_root(path));
  db_exec(*s.store,
          "UPDATE scan_roots SET paused=1,scan_state='completed',scanned=5;"
          "INSERT INTO scan_exclusions VALUES(" +
              sql_quote(id) + ",'x');");

  // Through a symbolic link: the target is what gets recorded.
  EXPECT_EQ(testing::unwrap(s.store->grant_root(s.home("link"))), id);
  auto roots = testing::unwrap(s.store->roots());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0],
            (Root{LocationStatus::available, id, path, true, false, ScanState::idle, 5, 0, {"x"}}));
  EXPECT_EQ(db_int(*s.store, "SELECT generation FROM scan_roots"), 1);
  EXPECT_EQ(db_int(*s.store, "SELECT count(*) FROM root_aliases"), 0);
  EXPECT_EQ(testing::counters(*s.store), (Counters{2, 2}));
}

TEST(GrantRoot, RenamedFolderKeepsItsIdRecordsAndFormerPath) {
  LocationStore s;
  std::string old_path = s.folder("old");
  std::string id = testing::unwrap(s.store->grant_root(old_path));
  db_exec(*s.store,
          "INSERT INTO scan_exclusions VALUES(" + sql_quote(id) +
              ",'tmp');"
              "INSERT INTO resources(id,kind,name,location,identity,created_at) "
              "VALUES('r1','file','f.txt'," +
              sql_quote(old_path + "/f.txt") +
              ",'unix:1:2:3:4',0);"
              "INSERT INTO file_roots VALUES(" +
              sql_quote(id) +
              ",'r1',0);"
              "UPDATE scan_roots SET active=0;");  // revoked, too: granting brings it back
  std::string new_path = s.home("new");
  fs::rename(old_path, new_path);

  EXPECT_EQ(testing::unwrap(s.store->grant_root(new_path)), id);
  EXPECT_EQ(db_text(*s.store, "SELECT path FROM scan_roots"), new_path);
  EXPECT_EQ(db_int(*s.store, "SELECT active FROM scan_roots"), 1);
  EXPECT_EQ(db_text(*s.store, "SELECT path FROM root_aliases WHERE root_id=" + sql_quote(id)),
            old_path);
  EXPECT_EQ(db_int(*s.store, "SELECT count(*) FROM scan_exclusions"), 1);
  EXPECT_EQ(db_int(*s.store, "SELECT count(*) FROM file_roots"), 1);
}

TEST(GrantRoot, FolderOfOneLocationAtThePathOfAnotherConflicts) {
  LocationStore s;
  std::string one = testing::unwrap(s.store->grant_root(s.folder("one")));
  HF_ASSERT_OK(s.store->grant_root(s.folder("two")));
  fs::rename(s.home("two"), s.home("two-old"));
  fs::rename(s.home("one"), s.home("two"));
  Counters before = testing::counters(*s.store);

  auto granted = s.store->grant_root(s.home("two"));
  ASSERT_FALSE(granted.ok());
  expect_error(granted.error(), ErrorCode::conflict, "此路径已属于另一管理位置，请先核对授权",
               "This path belongs to another managed location. Review its authorization first.");
  EXPECT_EQ(testing::counters(*s.store), before);
  EXPECT_EQ(db_text(*s.store, "SELECT path FROM scan_roots WHERE id=" + sql_quote(one)),
            s.home("one"));
  EXPECT_EQ(db_int(*s.store, "SELECT max(generation) FROM scan_roots"), 0);
}

TEST(GrantRoot, AnotherFolderAtARecordedPathTakesOverThatLocation) {
  struct Case {
    const char* what;
    bool legacy;  // the location was made before locators existed
  };
  for (auto c : {Case{"folder replaced", false}, Case{"location without locator", true}}) {
    SCOPED_TRACE(c.what);
    LocationStore s;
    std::string path = s.folder("a");
    std::string id = "00000000-0000-4000-8000-000000000001";
    if (c.legacy) {
      db_exec(*s.store, "INSERT INTO scan_roots(id,path,active) VALUES(" + sql_quote(id) + "," +
                            sql_quote(path) + ",1)");
    } else {
      id = testing::unwrap(s.store->grant_root(path));
      fs::remove(path);
      testing::make_dirs(path);
    }
    db_exec(*s.store, "INSERT INTO root_aliases VALUES(" + sql_quote(id) + ",'/former')");

    EXPECT_EQ(testing::unwrap(s.store->grant_root(path)), id);
    EXPECT_EQ(db_int(*s.store, "SELECT count(*) FROM root_aliases"), 0);
    EXPECT_EQ(
        db_text(*s.store, "SELECT identity FROM root_locators WHERE root_id=" + sql_quote(id)),
        testing::identity_of(path));
    EXPECT_EQ(db_int(*s.store, "SELECT valid FROM root_locators"), 1);
  }
}

TEST(GrantRoot, SubAndSuperFoldersBecomeLocationsOfTheirOwn) {
  LocationStore s;
  std::string a = s.folder("a");
  std::string sub = s.folder("a/b");
  std::string super = s.folder("");
  std::string id_a = testing::unwrap(s.store->grant_root(a));
  std::string id_sub = testing::unwrap(s.store->grant_root(sub));
  std::string id_super = testing::unwrap(s.store->grant_root(super));
  EXPECT_NE(id_a, id_sub);
  EXPECT_NE(id_a, id_super);
  EXPECT_NE(id_sub, id_super);

  auto roots = testing::unwrap(s.store->roots());
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].path, super);
  EXPECT_EQ(roots[1].path, a);
  EXPECT_EQ(roots[2].path, sub);
  EXPECT_EQ(testing::counters(*s.store), (Counters{3, 3}));
}

TEST(Roots, ListsByPathWithLocationStatusAndSortedExclusions) {
  LocationStore s;
  std::string available = testing::unwrap(s.store->grant_root(s.folder("b")));
  std::string unavailable = testing::unwrap(s.store->grant_root(s.folder("c")));
  db_exec(*s.store,
          "INSERT INTO scan_roots(id,path,active,paused,scan_state,scanned,failures) "
          "VALUES('legacy'," +
              sql_quote(s.home("a")) +
              ",0,1,'cancelled',7,2);"
              "UPDATE root_locators SET valid=0 WHERE root_id=" +
              sql_quote(unavailable) +
              ";"
              "INSERT INTO scan_exclusions "
              "VALUES('legacy','zeta'),('legacy','Alpha'),('legacy','beta');");

  auto roots = testing::unwrap(s.store->roots());
  std::vector<Root> expected = {
      {LocationStatus::legacy,
       "legacy",
       s.home("a"),
       false,
       true,
       ScanState::cancelled,
       7,
       2,
       {"Alpha", "beta", "zeta"}},
      {LocationStatus::available, available, s.home("b"), true, false, ScanState::idle, 0, 0, {}},
      {LocationStatus::unavailable,
       unavailable,
       s.home("c"),
       true,
       false,
       ScanState::idle,
       0,
       0,
       {}},
  };
  EXPECT_EQ(roots, expected);

  for (const char* bad : {"4294967296", "-1"}) {
    SCOPED_TRACE(bad);
    db_exec(*s.store, std::string("UPDATE scan_roots SET failures=") + bad + " WHERE id='legacy'");
    auto read = s.store->roots();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, ErrorCode::database_error);
  }
}

TEST(PathAllowed, LooksOnPastLocationsThatAreNotCurrent) {
  struct Case {
    const char* what;
    const char* outer_change;  // applied to the location at home/
    const char* inner_change;  // applied to the location at home/a
    const char* path;
    bool allowed;
  };
  const Case kCases[] = {
      {"both current", "", "", "a/f.txt", true},
      {"outer invalid, inner current", "UPDATE root_locators SET valid=0", "", "a/f.txt", true},
      {"outer revoked, inner paused", "UPDATE scan_roots SET active=0",
       "UPDATE scan_roots SET paused=1", "a/f.txt", true},
      {"outer invalid, inner excludes the file", "UPDATE root_locators SET valid=0",
       "INSERT INTO scan_exclusions VALUES(ID,'f.txt')", "a/f.txt", false},
      {"outer excludes the folder, inner current", "INSERT INTO scan_exclusions VALUES(ID,'a')", "",
       "a/f.txt", true},
      {"outside both but inside the outer", "", "UPDATE root_locators SET valid=0", "b/f.txt",
       true},
      {"sibling whose name begins with the inner name", "UPDATE root_locators SET valid=0", "",
       "ab/f.txt", false},
      {"both invalid", "UPDATE root_locators SET valid=0", "UPDATE root_locators SET valid=0",
       "a/f.txt", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    LocationStore s;
    std::string outer = testing::unwrap(s.store->grant_root(s.folder("")));
    std::string inner = testing::unwrap(s.store->grant_root(s.folder("a")));
    auto apply = [&](std::string change, const std::string& id) {
      if (change.empty()) return;
      if (auto at = change.find("ID"); at != std::string::npos) {
        change.replace(at, 2, sql_quote(id));
        db_exec(*s.store, change);
      } else {
        bool locator = change.find("root_locators") != std::string::npos;
        db_exec(*s.store, change + (locator ? " WHERE root_id=" : " WHERE id=") + sql_quote(id));
      }
    };
    apply(c.outer_change, outer);
    apply(c.inner_change, inner);
    auto connection = testing::unwrap(context_of(*s.store).connection());
    EXPECT_EQ(testing::unwrap(records::path_allowed(
                  testing::OnConnection(context_of(*s.store), connection), s.home(c.path))),
              c.allowed);
  }
}

TEST(FileGrants, ListsTheResourcesOfActiveGrantsInIdOrder) {
  testing::CatalogFixture f;
  EXPECT_TRUE(testing::unwrap(f.store->file_grants()).empty());
  testing::add_file(f.db, "r2", "b.txt", "/outside/b.txt", 20);
  testing::add_file(f.db, "r1", "a.txt", "/outside/a.txt", 10);
  testing::add_file(f.db, "r3", "c.txt", "/outside/c.txt");
  testing::add_grant(f.db, "r2");
  testing::add_grant(f.db, "r1");
  testing::add_grant(f.db, "r3", false);
  testing::add_workspace(f.db, "w1", "Work");
  testing::add_member(f.db, "w1", "r2");

  auto grants = testing::unwrap(f.store->file_grants());
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].id, "r1");
  EXPECT_EQ(grants[0].location, "/outside/a.txt");
  EXPECT_EQ(grants[1].id, "r2");
  EXPECT_EQ(grants[1].modified_at, 20);
  EXPECT_EQ(grants[1].workspace_ids, std::vector<std::string>{"w1"});
}

TEST(LocationOperations, PoisonedStateLockIsReported) {
  LocationStore s;
  std::string path = s.folder("a");
  context_of(*s.store).poison_state_lock();
  auto granted = s.store->grant_root(path);
  ASSERT_FALSE(granted.ok());
  expect_error(granted.error(), ErrorCode::internal_error, "状态锁不可用",
               "App state is unavailable.");
  auto roots = s.store->roots();
  ASSERT_FALSE(roots.ok());
  expect_error(roots.error(), ErrorCode::internal_error, "状态锁不可用",
               "App state is unavailable.");
  auto grants = s.store->file_grants();
  ASSERT_FALSE(grants.ok());
  expect_error(grants.error(), ErrorCode::internal_error, "状态锁不可用",
               "App state is unavailable.");
}

}  // namespace
}  // namespace hollyfern

namespace hollyfern {
namespace {

using testing::add_exclusion;
using testing::add_file;
using testing::add_grant;
using testing::add_locator;
using testing::add_member;
using testing::add_root;
using testing::add_web;
using testing::add_workspace;
using testing::CatalogFixture;
using testing::hold;

// ---- resource visibility ----

struct VisibilityCase {
  const char* what;
  std::function<void(sql::Connection&)> setup;  // makes the resource "r" and its authorization
  bool visible;
};

// A file at `location` recorded by the active location "a" at /data/a.
void file_in_root_a(sql::Connection& db, const char* location) {
  add_root(db, "a", "/data/a");
  add_file(db, "r", "f", location);
  hold(db, "a", "r");
}

const VisibilityCase kVisibilityCases[] = {
    {"web link without any location", [](auto& db) { add_web(db, "r", "w", "https://x.test/"); },
     true},
    {"file with an active single-file grant",
     [](auto& db) {
       add_file(db, "r", "f", "/elsewhere/f");
       add_grant(db, "r");
     },
     true},
    {"file whose single-file grant is revoked",
     [](auto& db) {
       add_file(db, "r", "f", "/elsewhere/f");
       add_grant(db, "r", false);
     },
     false},
    {"file nobody authorizes", [](auto& db) { add_file(db, "r", "f", "/data/a/f"); }, false},
    {"inside an active location without locator (made before locators existed)",
     [](auto& db) { file_in_root_a(db, "/data/a/f"); }, true},
    {"inside an active location with a valid locator",
     [](auto& db) {
       file_in_root_a(db, "/data/a/f");
       add_locator(db, "a", true);
     },
     true},
    {"inside a location whose locator is marked invalid",
     [](auto& db) {
       file_in_root_a(db, "/data/a/f");
       add_locator(db, "a", false);
     },
     false},
    {"location path written with a trailing slash",
     [](auto& db) {
       add_root(db, "a", "/data/a/");
       add_file(db, "r", "f", "/data/a/sub/f");
       hold(db, "a", "r");
     },
     true},
    {"recorded by the location but lying outside it",
     [](auto& db) { file_in_root_a(db, "/other/f"); }, false},
    {"sibling folder whose name begins with the location's name",
     [](auto& db) { file_in_root_a(db, "/data/ab/f"); }, false},
    {"the location's folder itself is not inside it",
     [](auto& db) { file_in_root_a(db, "/data/a"); }, false},
    {"inside the folder but not recorded by the location",
     [](auto& db) {
       add_root(db, "a", "/data/a");
       add_file(db, "r", "f", "/data/a/f");
     },
     false},
    {"exclusion equal to the file",
     [](auto& db) {
       file_in_root_a(db, "/data/a/x");
       add_exclusion(db, "a", "x");
     },
     false},
    {"exclusion of a parent folder",
     [](auto& db) {
       file_in_root_a(db, "/data/a/x/y");
       add_exclusion(db, "a", "x");
     },
     false},
    {"exclusion of a nested parent folder",
     [](auto& db) {
       file_in_root_a(db, "/data/a/x/y/z");
       add_exclusion(db, "a", "x/y");
     },
     false},
    {"exclusion of a sibling whose name is a prefix",
     [](auto& db) {
       file_in_root_a(db, "/data/a/xy");
       add_exclusion(db, "a", "x");
     },
     true},
    {"exclusion of another location does not hide it",
     [](auto& db) {
       file_in_root_a(db, "/data/a/x");
       add_root(db, "b", "/data/b");
       add_exclusion(db, "b", "x");
     },
     true},
    {"paused location still counts",
     [](auto& db) {
       add_root(db, "a", "/data/a", true, true);
       add_file(db, "r", "f", "/data/a/f");
       hold(db, "a", "r");
     },
     true},
    {"revoked location",
     [](auto& db) {
       add_root(db, "a", "/data/a", false);
       add_file(db, "r", "f", "/data/a/f");
       hold(db, "a", "r");
     },
     false},
    {"revoked location, file still granted one by one",
     [](auto& db) {
       add_root(db, "a", "/data/a", false);
       add_file(db, "r", "f", "/data/a/f");
       hold(db, "a", "r");
       add_grant(db, "r");
     },
     true},
    {"revoked location, another active location holds it",
     [](auto& db) {
       add_root(db, "a", "/data/a", false);
       add_root(db, "top", "/data");
       add_file(db, "r", "f", "/data/a/f");
       hold(db, "a", "r");
       hold(db, "top", "r");
     },
     true},
    {"excluded in one location, held by a nested one",
     [](auto& db) {
       add_root(db, "top", "/data");
       add_root(db, "a", "/data/a");
       add_exclusion(db, "top", "a");
       add_file(db, "r", "f", "/data/a/f");
       hold(db, "top", "r");
       hold(db, "a", "r");
     },
     true},
};

// The ids the rule in code reports hidden.
std::set<std::string> hidden_by_code(sql::Connection& db) {
  std::set<std::string> hidden;
  auto judged = each_hidden_resource(db, [&](std::string_view id) -> Result<void> {
    EXPECT_TRUE(hidden.emplace(id).second) << id << " reported twice";
    return {};
  });
  EXPECT_TRUE(judged.ok()) << testing::describe(judged.error());
  return hidden;
}

// The ids the rule's SQL leaves out.
std::set<std::string> hidden_by_sql(sql::Connection& db) {
  auto ids = unwrap(sql::prepare_counted(
      db, sql::concat({"SELECT r.id FROM resources r WHERE NOT ", visibility_rule()}), 0));
  auto texts = unwrap(ids.texts());
  return {texts.begin(), texts.end()};
}

TEST(ResourceVisibility, RuleDecidesForVisibleAndResourceRecords) {
  for (const auto& c : kVisibilityCases) {
    SCOPED_TRACE(c.what);
    CatalogFixture f;
    c.setup(f.db);
    EXPECT_EQ(hidden_by_code(f.db).contains("r"), !c.visible) << "the rule in code";

    auto visible = records::visible(testing::OnConnection(context_of(*f.store), f.db), "r");
    auto refused = records::resource_db(testing::OnConnection(context_of(*f.store), f.db), "r",
                                        Hidden::refuse);
    auto redacted = records::resource_db(testing::OnConnection(context_of(*f.store), f.db), "r",
                                         Hidden::redact);
    ASSERT_TRUE(redacted.ok()) << testing::describe(redacted.error());
    if (c.visible) {
      EXPECT_TRUE(visible.ok());
      ASSERT_TRUE(refused.ok());
      EXPECT_NE(refused->status, ResourceStatus::permission_denied);
      EXPECT_EQ(*refused, *redacted);
    } else {
      ASSERT_FALSE(visible.ok());
      EXPECT_EQ(visible.error().code, ErrorCode::not_authorized);
      EXPECT_EQ(visible.error().message_en,
                "The resource no longer exists or its access authorization is no longer valid.");
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error(), AppError(ErrorCode::not_authorized, "请重新授权管理位置",
                                          "Reauthorize the managed location."));
      EXPECT_EQ(redacted->status, ResourceStatus::permission_denied);
    }
  }
}

// The rule in code against its SQL over one catalog that mixes every branch at random: links,
// active and withdrawn grants, locations active, revoked, paused, with a valid, an invalid or
// no locator, paths written with trailing or doubled slashes, nested locations, exclusions of
// files and folders at several depths, files recorded by none, one or several locations,
// inside or outside them. Any disagreement fails.
TEST(ResourceVisibility, RuleInCodeAgreesWithTheStatementOnEveryResource) {
  CatalogFixture f;
  std::mt19937 random(41);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const char* const kPaths[] = {"/d",    "/d/a",    "/d/a/", "/d/ab", "/d/a/b",
                                "/d//a", "/e/資料", "/",     "/d/a%", "/d/a_"};
  const char* const kBelow[] = {"x", "x/y", "xy", "b", "b/x", "資料", "x/y/z", "a%b", ""};
  testing::exec(f.db, "BEGIN");
  std::vector<std::string> roots;
  for (std::size_t r = 0; r < std::size(kPaths); ++r) {
    std::string id = "l" + std::to_string(r);
    add_root(f.db, id, kPaths[r], pick(4) != 0, pick(3) == 0);
    if (std::size_t locator = pick(3); locator < 2) add_locator(f.db, id, locator == 0);
    for (std::size_t e = pick(3); e > 0; --e) {
      testing::exec(f.db, "INSERT OR IGNORE INTO scan_exclusions VALUES(" + testing::sql_quote(id) +
                              "," + testing::sql_quote(kBelow[pick(std::size(kBelow) - 1)]) + ")");
    }
    roots.push_back(id);
  }
  for (int i = 0; i < 1500; ++i) {
    std::string id = "r" + std::to_string(i);
    if (pick(10) == 0) {
      add_web(f.db, id, "w", "https://x.test/" + std::to_string(i));
      continue;
    }
    std::string location = std::string(kPaths[pick(std::size(kPaths))]);
    if (location.back() != '/') location += "/";
    location += kBelow[pick(std::size(kBelow))];
    if (pick(3) == 0) location += "/f" + std::to_string(i % 7);
    add_file(f.db, id, "f", location);
    if (pick(8) == 0) add_grant(f.db, id, pick(2) == 0);
    for (std::size_t h = pick(4); h > 0; --h) {
      testing::exec(f.db, "INSERT OR IGNORE INTO file_roots VALUES(" +
                              testing::sql_quote(roots[pick(roots.size())]) + "," +
                              testing::sql_quote(id) + ",1)");
    }
  }
  testing::exec(f.db, "COMMIT");
  auto by_sql = hidden_by_sql(f.db);
  EXPECT_GT(by_sql.size(), 300u);  // both verdicts are well represented
  EXPECT_LT(by_sql.size(), 1200u);
  EXPECT_EQ(hidden_by_code(f.db), by_sql);
}

// Where the rule compares texts but a resource holds another value, the code leaves the
// verdict to SQL: it never reports such a resource, whatever SQL would say.
TEST(ResourceVisibility, RuleInCodeReportsNoResourceOfOtherValues) {
  CatalogFixture f;
  add_root(f.db, "a", "/d/a");
  add_root(f.db, "z", "/d/z");
  testing::exec(f.db,
                "INSERT INTO resources(id,kind,name,location,created_at) VALUES"
                "('blob location','file','f',CAST('/d/x/f' AS BLOB),0),"
                "(CAST('blob id' AS BLOB),'file','f','/d/x/f',0),"
                "('in a blob location','file','f','/d/y/f',0),"
                "('text','file','f','/d/x/f',0)");
  hold(f.db, "a", "blob location");
  hold(f.db, "a", "text");
  testing::exec(f.db, "UPDATE scan_roots SET path=CAST('/d/y' AS BLOB) WHERE id='z'");
  hold(f.db, "z", "in a blob location");
  EXPECT_EQ(hidden_by_code(f.db), std::set<std::string>{"text"});
}

TEST(ResourceVisibility, RecordReadsEveryFieldAndItsWorkspaces) {
  CatalogFixture f;
  testing::exec(f.db,
                "INSERT INTO resources(id,kind,name,location,modified_at,size,status,favorite,"
                "created_at) VALUES('r','file','Plan.md','/g/Plan.md',1700000000123,4096,"
                "'missing',1,5)");
  add_grant(f.db, "r");
  add_workspace(f.db, "w1", "One");
  add_workspace(f.db, "w2", "Two");
  add_member(f.db, "w1", "r");
  add_member(f.db, "w2", "r");

  auto read = testing::unwrap(
      records::resource_db(testing::OnConnection(context_of(*f.store), f.db), "r", Hidden::refuse));
  std::sort(read.workspace_ids.begin(), read.workspace_ids.end());
  EXPECT_EQ(read, (Resource{"r",
                            ResourceKind::file,
                            "Plan.md",
                            "/g/Plan.md",
                            ResourceStatus::missing,
                            1700000000123,
                            4096,
                            true,
                            {"w1", "w2"}}));
}

TEST(ResourceVisibility, RedactedRecordKeepsOnlyIdKindAndWorkspaces) {
  CatalogFixture f;
  testing::exec(f.db,
                "INSERT INTO resources(id,kind,name,location,modified_at,size,favorite,created_at) "
                "VALUES('r','file','Secret.pdf','/g/Secret.pdf',1700000000000,99,1,5)");
  add_grant(f.db, "r", false);
  add_workspace(f.db, "w1", "One");
  add_member(f.db, "w1", "r");

  auto read = testing::unwrap(
      records::resource_db(testing::OnConnection(context_of(*f.store), f.db), "r", Hidden::redact));
  EXPECT_EQ(read, (Resource{"r",
                            ResourceKind::file,
                            "未授权的文件",
                            "",
                            ResourceStatus::permission_denied,
                            0,
                            0,
                            false,
                            {"w1"}}));
}

TEST(ResourceVisibility, OneReaderReadsManyRecordsAlike) {
  CatalogFixture f;
  add_web(f.db, "l1", "Site", "https://x.test/");
  add_file(f.db, "hidden", "Secret.pdf", "/g/Secret.pdf");
  add_file(f.db, "granted", "Plan.md", "/g/Plan.md");
  add_grant(f.db, "granted");
  add_workspace(f.db, "w1", "One");
  add_member(f.db, "w1", "granted");

  const testing::OnConnection view(context_of(*f.store), f.db);
  ResourceReader reader(view);
  for (const char* id : {"granted", "hidden", "l1", "granted", "hidden"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(testing::unwrap(reader.read(id, Hidden::redact)),
              testing::unwrap(records::resource_db(
                  testing::OnConnection(context_of(*f.store), f.db), id, Hidden::redact)));
  }
  EXPECT_FALSE(reader.read("hidden", Hidden::refuse).ok());
  EXPECT_FALSE(reader.read("nothing", Hidden::redact).ok());
  EXPECT_EQ(testing::unwrap(reader.read("granted", Hidden::refuse)).workspace_ids,
            std::vector<std::string>{"w1"});
}

TEST(ResourceVisibility, MissingRecord) {
  CatalogFixture f;
  auto visible = records::visible(testing::OnConnection(context_of(*f.store), f.db), "nothing");
  ASSERT_FALSE(visible.ok());
  EXPECT_EQ(visible.error().code, ErrorCode::not_authorized);
  for (Hidden hidden : {Hidden::refuse, Hidden::redact}) {
    auto read =
        records::resource_db(testing::OnConnection(context_of(*f.store), f.db), "nothing", hidden);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, ErrorCode::database_error);
  }
}

// A stored text outside its closed set is a damaged row: the read fails with the database
// error's own texts rather than passing the text on to the page.
TEST(StoredClosedSets, AnUnknownStoredTextIsADatabaseError) {
  struct Case {
    const char* what;
    const char* row;
    std::function<Result<void>(Store&)> read;
  };
  const auto page = [](Store& store) -> Result<void> {
    HF_TRY(store.resources({"all", "modified", 0, std::nullopt}));
    return {};
  };
  const auto overview = [](Store& store) -> Result<void> {
    HF_TRY(store.overview());
    return {};
  };
  const Case cases[] = {
      {"a resource status",
       "INSERT INTO resources(id,kind,name,location,status,created_at) "
       "VALUES('w','web','Site','https://x.test/','lost',1)",
       page},
      {"a scan state",
       "INSERT INTO scan_roots(id,path,active,scan_state) VALUES('s','/x',1,'busy')",
       [](Store& store) -> Result<void> {
         HF_TRY(store.roots());
         return {};
       }},
      {"an activity kind",
       "INSERT INTO activities(id,kind,name,resource_id,at) VALUES('a','noted','N',NULL,1)",
       overview},
      {"an activity source",
       "INSERT INTO activities(id,kind,name,resource_id,at,source) "
       "VALUES('a','opened','N',NULL,1,'cron')",
       overview},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture f;
    ASSERT_TRUE(c.read(*f.store).ok());
    testing::exec(f.db, c.row);
    auto read = c.read(*f.store);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), errors::database());
  }
}

}  // namespace
}  // namespace hollyfern

namespace hollyfern {
namespace {

using testing::add_activity;
using testing::add_file_activity;
using testing::add_granted_file;
using testing::add_member;
using testing::add_web;
using testing::add_workspace;
using testing::CatalogFixture;
using testing::exec;
using testing::unwrap;

std::string sqlite_reported_version(sql::Connection& db) {
  auto row = unwrap(db.prepare("SELECT sqlite_version()"));
  EXPECT_TRUE(unwrap(row.step()));
  return unwrap(row.text(0));
}

// ---- overview ----

TEST(Overview, OfANewCatalog) {
  CatalogFixture f;
  auto overview = unwrap(f.store->overview());
  EXPECT_EQ(overview.session, f.store->session());
  EXPECT_EQ(overview.permission_version, 0u);
  EXPECT_EQ(overview.revision, 0u);
  EXPECT_EQ(overview.sqlite_version, sqlite_reported_version(f.db));
  EXPECT_TRUE(overview.roots.empty());
  EXPECT_TRUE(overview.file_grants.empty());
  EXPECT_TRUE(overview.workspaces.empty());
  EXPECT_TRUE(overview.activities.empty());
}

TEST(Overview, ListsLocationsGrantsWorkspacesAndActivities) {
  CatalogFixture f;
  testing::add_root(f.db, "rb", "/data/b");
  testing::add_root(f.db, "ra", "/data/a", false);
  testing::add_exclusion(f.db, "ra", "tmp");
  add_granted_file(f.db, "g2", "two.txt", "unix:1:2:0:0");
  add_granted_file(f.db, "g1", "one.txt", "unix:1:1:0:0");
  add_granted_file(f.db, "g3", "three.txt", "unix:1:3:0:0");
  exec(f.db, "UPDATE file_grants SET active=0 WHERE resource_id='g3'");

  add_workspace(f.db, "w_b", "B");
  add_workspace(f.db, "w_a", "A");
  add_workspace(f.db, "w_new", "New");
  add_workspace(f.db, "w_last", "Last");
  exec(f.db, "UPDATE workspaces SET created_at=9 WHERE id='w_new'");
  exec(f.db, "UPDATE workspaces SET sort_order=1,created_at=99 WHERE id='w_last'");
  add_member(f.db, "w_a", "g1");
  add_member(f.db, "w_a", "g3");  // no longer visible, still counted

  exec(f.db, "BEGIN");
  for (int i = 0; i < 103; ++i)
    add_activity(f.db, {new_id(), "workspace_created", 1000.0 + i});
  add_activity(f.db, {"tie2", "linked", 5000});
  add_activity(f.db, {"tie1", "linked", 5000});
  add_file_activity(f.db, {"unnamed", "opened", 4000, "g1"});
  add_activity(f.db, {"no_origin", "opened", 9000, "g1"});
  exec(f.db, "COMMIT");
  exec(f.db, "UPDATE resources SET name='renamed.txt' WHERE id='g1'");
  testing::bump_counters(f.db, true);
  testing::bump_counters(f.db);

  auto overview = unwrap(f.store->overview());
  EXPECT_EQ(overview.permission_version, 1u);
  EXPECT_EQ(overview.revision, 2u);
  EXPECT_EQ(overview.roots, unwrap(f.store->roots()));
  ASSERT_EQ(overview.roots.size(), 2u);
  EXPECT_EQ(overview.roots[0].path, "/data/a") << "revoked locations are listed too, by path";
  EXPECT_EQ(overview.roots[0].exclusions, std::vector<std::string>{"tmp"});
  EXPECT_EQ(overview.file_grants, unwrap(f.store->file_grants()));
  ASSERT_EQ(overview.file_grants.size(), 2u);
  EXPECT_EQ(overview.file_grants[0].id, "g1");
  EXPECT_EQ(overview.workspaces,
            (std::vector<Workspace>{
                {"w_new", "New", 0}, {"w_a", "A", 2}, {"w_b", "B", 0}, {"w_last", "Last", 0}}));

  ASSERT_EQ(overview.activities.size(), 100u);
  EXPECT_EQ(overview.activities[0].id, "tie1") << "hidden activity left out; ties by id";
  EXPECT_EQ(overview.activities[1].id, "tie2");
  EXPECT_EQ(overview.activities[2], (Activity{"unnamed", ActivityKind::opened, "renamed.txt", "g1",
                                              4000, ActivitySource::app, std::nullopt}));
  EXPECT_EQ(overview.activities[3].at, 1102);
  EXPECT_EQ(overview.activities[99].at, 1006) << "the oldest six fall past the 100";
}

TEST(Overview, PagesRefuseAPoisonedStateLock) {
  CatalogFixture f;
  context_of(*f.store).poison_state_lock();
  EXPECT_EQ(f.store->overview().error(), errors::state_lock_poisoned());
  EXPECT_EQ(f.store->resources({"all", "modified", 0, std::nullopt}).error(),
            errors::state_lock_poisoned());
}

// ---- resource pages ----

std::vector<std::string> item_ids(const ResourcePage& page) {
  std::vector<std::string> ids;
  for (const auto& item : page.items)
    ids.push_back(item.id);
  return ids;
}

// Visible files and a link with modification times, favorites and openings, and one favorite
// file that is no longer authorized.
void resource_mix(sql::Connection& db) {
  add_granted_file(db, "f_old", "old.txt", "unix:1:1:0:0", 100);
  add_granted_file(db, "f_new", "new.txt", "unix:1:2:0:0", 300);
  add_granted_file(db, "f_tie_b", "b.txt", "unix:1:3:0:0", 200);
  add_granted_file(db, "f_tie_a", "a.txt", "unix:1:4:0:0", 200);
  add_web(db, "w1", "Site", "https://x.test/", 250);
  add_granted_file(db, "hidden", "secret.txt", "unix:1:5:0:0", 999);
  exec(db, "UPDATE file_grants SET active=0 WHERE resource_id='hidden'");
  exec(db, "UPDATE resources SET favorite=1 WHERE id IN ('f_old','w1','hidden')");

  add_file_activity(db, {"o_old", "opened", 50, "f_old"});
  add_activity(db, {"o_web", "opened", 60, "w1"});
  add_file_activity(db, {"o_a1", "opened", 10, "f_tie_a"});
  add_file_activity(db, {"o_a2", "opened", 80, "f_tie_a"});
  add_file_activity(db, {"o_hidden", "opened", 90, "hidden"});
  // f_new was opened as another file: its record has had a new identity since.
  add_activity(db, {"o_new", "opened", 70, "f_new"});
  testing::add_origin(db, "o_new", "f_new", "unix:9:9:0:0");
}

TEST(ResourcePages, ModesAndKinds) {
  CatalogFixture f;
  resource_mix(f.db);
  struct Case {
    const char* kind;
    const char* mode;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"all", "modified", {"f_new", "w1", "f_tie_a", "f_tie_b", "f_old"}},
      {"all", "anything", {"f_new", "w1", "f_tie_a", "f_tie_b", "f_old"}},
      {"file", "modified", {"f_new", "f_tie_a", "f_tie_b", "f_old"}},
      {"web", "modified", {"w1"}},
      {"all", "favorites", {"w1", "f_old"}},
      {"file", "favorites", {"f_old"}},
      {"all", "recent", {"f_tie_a", "w1", "f_old"}},
      {"web", "recent", {"w1"}},
      {"workspace", "modified", {}},
      {"File", "modified", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.mode);
    auto page = unwrap(f.store->resources({c.kind, c.mode, 0, std::nullopt}));
    EXPECT_EQ(item_ids(page), c.expected);
    EXPECT_FALSE(page.has_more);
  }
  auto page = unwrap(f.store->resources({"all", "modified", 0, std::nullopt}));
  EXPECT_EQ(page.items[0],
            unwrap(records::resource_db(testing::OnConnection(context_of(*f.store), f.db), "f_new",
                                        Hidden::refuse)));
}

TEST(ResourcePages, AWorkspacePageShowsHiddenMembersRedactedInTheirPlace) {
  CatalogFixture f;
  resource_mix(f.db);
  // A member whose managed location was revoked.
  testing::add_root(f.db, "R", "/data/r", false);
  testing::add_file(f.db, "in_revoked", "gone.txt", "/data/r/gone.txt", 275);
  testing::hold(f.db, "R", "in_revoked");
  add_workspace(f.db, "ws", "Work");
  for (const char* member : {"f_old", "hidden", "w1", "in_revoked"})
    add_member(f.db, "ws", member);

  auto all = unwrap(f.store->resources({"all", "modified", 0, std::nullopt}));
  EXPECT_EQ(item_ids(all),
            (std::vector<std::string>{"f_new", "w1", "f_tie_a", "f_tie_b", "f_old"}));

  auto members = unwrap(f.store->resources({"all", "modified", 0, "ws"}));
  EXPECT_EQ(item_ids(members), (std::vector<std::string>{"hidden", "in_revoked", "w1", "f_old"}));
  const Resource redacted{"hidden",
                          ResourceKind::file,
                          "未授权的文件",
                          "",
                          ResourceStatus::permission_denied,
                          0,
                          0,
                          false,
                          {"ws"}};
  EXPECT_EQ(members.items[0], redacted);
  EXPECT_EQ(members.items[1].status, ResourceStatus::permission_denied);
  EXPECT_EQ(members.items[2].name, "Site");

  auto files = unwrap(f.store->resources({"file", "recent", 0, "ws"}));
  EXPECT_EQ(item_ids(files), (std::vector<std::string>{"hidden", "f_old"}));
}

TEST(ResourcePages, The101stRowGivesHasMore) {
  CatalogFixture f;
  exec(f.db, "BEGIN");
  for (int i = 0; i < 101; ++i)
    add_web(f.db, new_id(), "Link", "https://x.test/", 1000.0 + i);
  exec(f.db, "COMMIT");
  testing::bump_counters(f.db, true);
  struct Case {
    std::uint32_t offset;
    std::size_t items;
    bool has_more;
  };
  for (auto c : {Case{0, 100, true}, Case{100, 1, false}, Case{200, 0, false}}) {
    SCOPED_TRACE(c.offset);
    auto page = unwrap(f.store->resources({"all", "modified", c.offset, std::nullopt}));
    EXPECT_EQ(page.items.size(), c.items);
    EXPECT_EQ(page.has_more, c.has_more);
    EXPECT_EQ(page.session, f.store->session());
    EXPECT_EQ(page.permission_version, 1u);
    EXPECT_EQ(page.revision, 1u);
    if (c.offset == 0) {
      EXPECT_EQ(page.items.back().modified_at, 1001.0);
    }
  }
  exec(f.db, "DELETE FROM resources WHERE modified_at=1000");
  auto exactly_100 = unwrap(f.store->resources({"web", "modified", 0, std::nullopt}));
  EXPECT_EQ(exactly_100.items.size(), 100u);
  EXPECT_FALSE(exactly_100.has_more);
}

}  // namespace
}  // namespace hollyfern

// ---- resource resolution ----

namespace hollyfern {
namespace {

using testing::counters;
using testing::fake_bookmark;
using testing::write_file;

const AppError kUnavailable{
    ErrorCode::resource_unavailable, "位置不可访问，请检查权限或磁盘连接",
    "This location is unavailable. Check access permissions or the disk connection."};
const AppError kIdentityChanged{ErrorCode::identity_unconfirmed, "原件身份已变化，请重新指向确认",
                                "The original file identity has changed. Relink it to confirm."};
const AppError kIdentityUnconfirmed{
    ErrorCode::identity_unconfirmed, "原件身份无法确认，请重新指向",
    "The original file identity could not be confirmed. Relink it."};
const AppError kNoSuchResource{
    ErrorCode::not_authorized, "资源不存在或访问授权已失效",
    "The resource no longer exists or its access authorization is no longer valid."};
const AppError kLocationChanged{
    ErrorCode::permission_changed, "管理位置或授权已变化，请重新尝试",
    "The managed location or its authorization has changed. Try again."};
const AppError kStateLock{ErrorCode::internal_error, "状态锁不可用", "App state is unavailable."};

// A file outside every managed location, authorized one by one (its bookmark is the fake
// service's "fake:" and the path).
struct GrantedFile {
  LocationStore s;
  std::string folder = s.folder("loose");
  std::string path = folder + "/plan.txt";
  std::string moved = folder + "/renamed.txt";
  std::string id;

  GrantedFile() {
    write_file(path);
    id = unwrap(ingest::import_one_checked(context_of(*s.store), path, {.authorize = true}))
             .resource_id;
  }
  Result<ResolvedResource> resolve() const { return s.store->resolve_resource(id); }
  std::string location() const {
    return db_text(*s.store, "SELECT location FROM resources WHERE id=" + sql_quote(id));
  }
  std::string bookmark() const {
    return db_text(*s.store, "SELECT CAST(bookmark AS TEXT) FROM file_locators");
  }
  void resolve_bookmark_to(std::string target, bool stale) {
    s.fake->on_resolve = [target, stale](const std::vector<std::uint8_t>&) {
      return Result<ResolvedBookmark>(ResolvedBookmark{target, stale});
    };
  }
};

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(ResolveResource, AFileStillWhereItIsRecordedResolvesWithoutASearch) {
  GrantedFile f;
  auto before = counters(*f.s.store);
  EXPECT_EQ(unwrap(f.resolve()), (ResolvedResource{f.path, false}));

  // A location recorded through a symbolic link resolves to the link's target.
  fs::create_directory_symlink(f.folder, f.s.home("link"));
  db_exec(*f.s.store, "UPDATE resources SET location=" + sql_quote(f.s.home("link/plan.txt")));
  EXPECT_EQ(unwrap(f.resolve()), (ResolvedResource{f.path, false}));
  EXPECT_EQ(f.s.fake->resolves(), 0);
  EXPECT_EQ(counters(*f.s.store), before);
}

TEST(ResolveResource, WebLinksResolveToTheUrlAsReSerializedOnlyWhenTheSaveWouldAcceptIt) {
  const AppError kUrlInvalid{ErrorCode::invalid_input, "网址无效", "The URL is invalid."};
  const AppError kSchemeInvalid{ErrorCode::invalid_input, "网址协议无效",
                                "The URL scheme is invalid."};
  const AppError kRefused{ErrorCode::invalid_input, "仅支持不含登录凭据的 http/https 网址",
                          "Only HTTP/HTTPS URLs without login credentials are supported."};
  struct Case {
    const char* stored;  // as a restored backup may hold it
    const char* target;  // what the opener receives
    std::optional<AppError> error;
  };
  const Case kCases[] = {
      {"https://example.com/a?b#c", "https://example.com/a?b#c", std::nullopt},
      {"HTTP://Example.COM", "http://example.com/", std::nullopt},
      {"https://example.com/a b", "https://example.com/a%20b", std::nullopt},
      {"ftp://example.com/", "", kSchemeInvalid},
      {"javascript:alert(1)", "", kSchemeInvalid},
      {"file:///etc/passwd", "", kSchemeInvalid},
      {"example.com", "", kUrlInvalid},
      {"https://exa mple.com/", "", kUrlInvalid},
      {"https://user:secret@example.com/", "", kRefused},
      {"https://user@example.com/", "", kRefused},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    CatalogFixture f;
    add_web(f.db, "l", "Site", c.stored);
    auto resolved = f.store->resolve_resource("l");
    if (!c.error) {
      EXPECT_EQ(unwrap(resolved), (ResolvedResource{c.target, true}));
      continue;
    }
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error(), *c.error);
  }
}

TEST(ResolveResource, AGrantedFileMovedIsFoundByItsBookmark) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale bookmark" : "bookmark still current");
    GrantedFile f;
    fs::rename(f.path, f.moved);
    f.resolve_bookmark_to(f.moved, stale);
    auto before = counters(*f.s.store);

    EXPECT_EQ(unwrap(f.resolve()), (ResolvedResource{f.moved, false}));
    EXPECT_EQ(f.location(), f.moved);
    EXPECT_EQ(db_text(*f.s.store, "SELECT status FROM resources"), "available");
    EXPECT_EQ(db_int(*f.s.store, "SELECT count(*) FROM resources"), 1);
    // Only a stale bookmark is replaced, by one made for the new path.
    EXPECT_EQ(f.bookmark(), text_of(fake_bookmark(stale ? f.moved : f.path)));
    EXPECT_EQ(counters(*f.s.store), (Counters{before.revision + 1, before.permission_version}));

    // The record now checks out where it is: no further search.
    const int resolves = f.s.fake->resolves();
    EXPECT_EQ(unwrap(f.resolve()).target, f.moved);
    EXPECT_EQ(f.s.fake->resolves(), resolves);
  }
}

TEST(ResolveResource, AGrantedFileThatCannotBeFoundAgainIsReportedAndNothingWritten) {
  struct Case {
    const char* what;
    std::function<void(GrantedFile&)> change;
    AppError expected;
  };
  const Case kCases[] = {
      {"replaced by another file at its path",
       [](GrantedFile& f) {
         fs::remove(f.path);
         write_file(f.path, "another file");
       },
       kIdentityUnconfirmed},
      {"deleted, the bookmark still leading to its path",
       [](GrantedFile& f) { fs::remove(f.path); }, kUnavailable},
      {"moved, the bookmark resolving nowhere",
       [](GrantedFile& f) {
         fs::rename(f.path, f.moved);
         f.s.fake->on_resolve = [](const std::vector<std::uint8_t>&) -> Result<ResolvedBookmark> {
           return bookmark::resolve_failed();
         };
       },
       bookmark::resolve_failed()},
      {"moved, the stale bookmark not replaceable",
       [](GrantedFile& f) {
         fs::rename(f.path, f.moved);
         f.resolve_bookmark_to(f.moved, true);
         f.s.fake->on_create = [](const std::string&) -> Result<std::vector<std::uint8_t>> {
           return bookmark::create_failed();
         };
       },
       bookmark::create_failed()},
      {"moved, the bookmark leading to a folder",
       [](GrantedFile& f) {
         fs::rename(f.path, f.moved);
         f.resolve_bookmark_to(f.folder, true);
       },
       kIdentityUnconfirmed},
      {"grant revoked",
       [](GrantedFile& f) { db_exec(*f.s.store, "UPDATE file_grants SET active=0"); },
       kNoSuchResource},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    GrantedFile f;
    c.change(f);
    auto before = counters(*f.s.store);
    auto resolved = f.resolve();
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error(), c.expected);
    EXPECT_EQ(f.location(), f.path);
    EXPECT_EQ(f.bookmark(), text_of(fake_bookmark(f.path)));
    EXPECT_EQ(counters(*f.s.store), before);
  }

  // The stored location alone tells a replaced file apart from an unconfirmed one.
  GrantedFile f;
  fs::remove(f.path);
  write_file(f.path, "another file");
  auto current = records::resolve_resource_current(context_of(*f.s.store), f.id);
  ASSERT_FALSE(current.ok());
  EXPECT_EQ(current.error(), kIdentityChanged);
}

// A managed location "docs" holding "sub/f.txt", scanned once.
struct LocatedFile {
  LocationStore s;
  std::string root_path = s.folder("docs");
  std::string root_id;
  std::string id;

  LocatedFile() {
    write_file(root_path + "/sub/f.txt");
    root_id = unwrap(s.store->grant_root(root_path));
    auto scanned = s.store->scan_root(root_id);
    if (!scanned) ADD_FAILURE() << testing::describe(scanned.error());
    id = db_text(*s.store, "SELECT id FROM resources");
  }
  std::string location() const {
    return db_text(*s.store, "SELECT location FROM resources WHERE id=" + sql_quote(id));
  }
};

TEST(ResolveResource, AFileOfAMovedLocationIsFoundUnderItsNewPath) {
  LocatedFile f;
  fs::rename(f.root_path, f.s.home("papers"));
  const std::string new_root = f.s.home("papers");
  f.s.fake->on_resolve = [&](const std::vector<std::uint8_t>&) {
    return Result<ResolvedBookmark>(ResolvedBookmark{new_root, true});
  };

  EXPECT_EQ(unwrap(f.s.store->resolve_resource(f.id)),
            (ResolvedResource{new_root + "/sub/f.txt", false}));
  EXPECT_EQ(f.location(), new_root + "/sub/f.txt");
  EXPECT_EQ(db_text(*f.s.store, "SELECT path FROM scan_roots"), new_root);
  EXPECT_EQ(db_text(*f.s.store, "SELECT status FROM resources"), "available");
}

TEST(ResolveResource, AFileRenamedInsideItsLocationIsLeftToTheNextScan) {
  LocatedFile f;
  fs::rename(f.root_path + "/sub/f.txt", f.root_path + "/sub/g.txt");
  auto before = counters(*f.s.store);
  auto resolved = f.s.store->resolve_resource(f.id);
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), kUnavailable);
  EXPECT_EQ(counters(*f.s.store), before);
}

TEST(ResolveResource, AnUnreachableLocationIsTheAnswerWhenTheFileIsNotFound) {
  LocatedFile f;
  fs::remove_all(f.root_path);
  auto resolved = f.s.store->resolve_resource(f.id);
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), root_locator::root_unavailable());

  // An unknown id has nothing to search through: the visibility check is the answer.
  auto unknown = f.s.store->resolve_resource(new_id());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), kNoSuchResource);
}

TEST(ResolveResource, APoisonedStateLockIsReportedByPhase) {
  {
    SCOPED_TRACE("the first check");
    GrantedFile f;
    context_of(*f.s.store).poison_state_lock();
    auto resolved = f.resolve();
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error(), kStateLock);
  }
  {
    SCOPED_TRACE("the search through the grant");
    GrantedFile f;
    fs::remove(f.path);
    f.s.fs->on_canonical([&](const std::string& path) {
      if (path == f.path) context_of(*f.s.store).poison_state_lock();
    });
    auto resolved = f.resolve();
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error(), kStateLock);
  }
  {
    SCOPED_TRACE("the search through the managed location");
    GrantedFile f;
    fs::remove(f.path);
    f.s.fake->on_resolve = [&](const std::vector<std::uint8_t>&) -> Result<ResolvedBookmark> {
      context_of(*f.s.store).poison_state_lock();
      return bookmark::resolve_failed();
    };
    auto resolved = f.resolve();
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error(), kLocationChanged);
  }
}

}  // namespace
}  // namespace hollyfern
