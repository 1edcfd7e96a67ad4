/*
 * Runs the schema migrations on real SQLite files and compares what they leave behind. Fixtures of
 * old versions are made by `migrate_to`, filled with rows by plain SQL and then brought up to date
 * by `migrate`. The helpers read back the schema, the names of one type of object, or the result
 * of a query as text. The later tests cover refusals, a failing step and two connections to one
 * file, where the version and the tables must move together or not at all.
 */
#include "migrations.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "hollyfern/store.h"
#include "store/activities.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::TempDir;
using testing::unwrap;

class MigrationsTest : public ::testing::Test {
 protected:
  // A second call with the same name opens another connection to the same file, which the tests of
  // reopening and of two openers rely on.
  sql::Connection connect(const std::string& name = "catalog.sqlite3") {
    auto connection =
        unwrap(sql::Connection::open(dir_ / name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    // SQLite enforces foreign keys per connection and by default leaves them off.
    EXPECT_TRUE(connection.exec("PRAGMA foreign_keys=ON").ok());
    return connection;
  }
  // The assertion returns from this helper only, so the test that called it goes on after a
  // failure.
  void exec(sql::Connection& connection, const char* sql) {
    auto result = connection.exec(sql);
    ASSERT_TRUE(result.ok()) << sql;
  }

  TempDir dir_;
};

using SchemaRow = std::tuple<std::string, std::string, std::string>;

// Sorted by type and name, so the order of creation does not matter. `coalesce` is needed because
// the indexes SQLite makes for keys have no SQL text. The tables that back the full-text tables
// are listed too.
std::vector<SchemaRow> schema(sql::Connection& connection) {
  auto rows = unwrap(connection.prepare(
      "SELECT type,name,coalesce(sql,'') FROM sqlite_master ORDER BY type,name"));
  std::vector<SchemaRow> out;
  while (unwrap(rows.step())) {
    out.emplace_back(unwrap(rows.text(0)), unwrap(rows.text(1)), unwrap(rows.text(2)));
  }
  return out;
}

std::set<std::string> names(sql::Connection& connection, const char* type) {
  std::set<std::string> out;
  for (auto& [t, name, sql] : schema(connection)) {
    if (t == type) out.insert(name);
  }
  return out;
}

// Reads every column as text and turns NULL into "NULL", so a stored text "NULL" would look the
// same. The tests cast numbers in the query to fix how they are written.
std::vector<std::vector<std::string>> rows(sql::Connection& connection, const char* query) {
  auto statement = unwrap(connection.prepare(query));
  std::vector<std::vector<std::string>> out;
  while (unwrap(statement.step())) {
    std::vector<std::string> row;
    for (int i = 0; i < statement.column_count(); ++i) {
      auto value = unwrap(statement.opt_text(i));
      row.push_back(value ? *value : "NULL");
    }
    out.push_back(row);
  }
  return out;
}

TEST_F(MigrationsTest, AnEmptyDatabaseEndsAtVersion7WithEveryTableAndIndex) {
  auto db = connect();
  ASSERT_TRUE(migrate(db).ok());
  EXPECT_EQ(unwrap(user_version(db)), 7u);

  std::set<std::string> tables = names(db, "table");
  // Checks for presence and not for equal sets, since the full-text tables bring further tables of
  // their own.
  for (const char* table :
       {"settings", "scan_roots", "scan_exclusions", "resources", "file_roots", "workspaces",
        "workspace_resources", "activities", "operations", "search_documents", "file_grants",
        "file_locators", "root_locators", "root_aliases", "activity_origins",
        "activity_root_scopes", "resource_relinks", "search_tri", "search_short"}) {
    EXPECT_TRUE(tables.count(table)) << table;
  }
  std::set<std::string> indexes = names(db, "index");
  for (const char* index :
       {"active_file_identity", "root_resources", "search_documents_name", "activities_time",
        "search_documents_modified", "search_documents_kind_modified", "root_locators_identity",
        "activities_resource_kind_time", "search_documents_kind_name", "activities_file_time",
        "resources_location", "workspace_resource_memberships", "activities_observed_time"}) {
    EXPECT_TRUE(indexes.count(index)) << index;
  }
  EXPECT_EQ(
      rows(db, "SELECT key,CAST(value AS TEXT) FROM settings ORDER BY key"),
      (std::vector<std::vector<std::string>>{{"permission_version", "0"}, {"revision", "0"}}));
}

// Compares the SQL text of every object as well as its name, so a column or an index that differs
// in its definition is found too.
TEST_F(MigrationsTest, OlderVersionsEndWithExactlyTheSchemaOfAFreshCatalog) {
  auto fresh = connect("fresh.sqlite3");
  ASSERT_TRUE(migrate(fresh).ok());
  auto expected = schema(fresh);
  for (std::uint32_t start : {1u, 3u, 6u}) {
    SCOPED_TRACE(start);
    auto db = connect("from-" + std::to_string(start) + ".sqlite3");
    // Stops at the old version without the indexes that `migrate` adds, so the next call has to
    // make both the steps and the indexes.
    ASSERT_TRUE(migrate_to(db, start).ok());
    ASSERT_EQ(unwrap(user_version(db)), start);
    ASSERT_TRUE(migrate(db).ok());
    EXPECT_EQ(schema(db), expected);
  }
}

TEST_F(MigrationsTest, MigratingTwiceChangesNothing) {
  auto db = connect();
  ASSERT_TRUE(migrate(db).ok());
  exec(db, "INSERT INTO workspaces(id,name,created_at) VALUES('w','W',1)");
  auto before = schema(db);
  // Taken after the insert, so that the difference is the second migration's alone. SQLite counts
  // inserted, updated and deleted rows here and not schema changes, hence the separate comparison
  // of the schema.
  auto changes = sqlite3_total_changes(db.raw());
  ASSERT_TRUE(migrate(db).ok());
  EXPECT_EQ(schema(db), before);
  EXPECT_EQ(sqlite3_total_changes(db.raw()), changes);
}

TEST_F(MigrationsTest, Version1ActivitiesGainTheAppSource) {
  auto db = connect();
  ASSERT_TRUE(migrate_to(db, 1).ok());
  // Gives five values without naming columns, which fits version 1 only; step 1 adds two more.
  exec(db, "INSERT INTO activities VALUES('a1','workspace_created','W',NULL,5)");
  ASSERT_TRUE(migrate(db).ok());
  EXPECT_EQ(rows(db, "SELECT source,CAST(file_modified_at AS TEXT) FROM activities"),
            (std::vector<std::vector<std::string>>{{"app", "NULL"}}));
}

TEST_F(MigrationsTest, Version3SearchDocumentsTakeTheirResourceTimes) {
  auto db = connect();
  ASSERT_TRUE(migrate_to(db, 3).ok());
  // One document of a file and one of a workspace: the first takes 1234.0 from its resource, the
  // second has no resource and must stay NULL.
  exec(db,
       "INSERT INTO resources(id,kind,name,location,modified_at,created_at) VALUES"
       "('f','file','a','/a',1234.0,0);"
       "INSERT INTO workspaces(id,name,created_at) VALUES('w','W',0);"
       "INSERT INTO search_documents(entity_id,kind,name,location) VALUES"
       "('f','file','a','/a'),('w','workspace','w','')");
  ASSERT_TRUE(migrate(db).ok());
  EXPECT_EQ(
      rows(db,
           "SELECT entity_id,CAST(modified_at AS TEXT) FROM search_documents ORDER BY entity_id"),
      (std::vector<std::vector<std::string>>{{"f", "1234.0"}, {"w", "NULL"}}));
}

// Each root is set up to pass or fail for one reason, so the rows expected at the end show which
// rule let an activity through.
TEST_F(MigrationsTest, Version6ActivitiesGetOriginsAndTheRootScopesThatWouldShowThem) {
  auto db = connect();
  ASSERT_TRUE(migrate_to(db, 6).ok());
  // 'broken' has an invalid locator, 'revoked' is inactive, and 'sibling' shares only the
  // characters "/data/a" with the file's path without being its parent. Some roots end in a slash
  // or are "/" alone, to check how the relative path is cut.
  exec(db,
       "INSERT INTO resources(id,kind,name,location,identity,created_at) VALUES"
       "('f1','file','x','/data/a/x.txt','id1',0),"
       "('f2','file','y','/data/a/private/y.txt','id2',0),"
       "('f3','file','top','/top.txt','id3',0),"
       "('w1','web','W','https://example.com/',NULL,0);"
       "INSERT INTO scan_roots(id,path,active) VALUES"
       "('outer','/data/',1),('inner','/data/a',1),('broken','/data/a/',1),"
       "('revoked','/data/a//',0),('sibling','/data/ab',1),('top','/',1);"
       "INSERT INTO root_locators VALUES('inner','unix:inner',NULL,1),('broken','unix:b',NULL,0);"
       "INSERT INTO scan_exclusions VALUES('inner','private');"
       "INSERT INTO file_roots VALUES"
       "('outer','f1',1),('inner','f1',1),('broken','f1',1),('revoked','f1',1),"
       "('sibling','f1',1),('outer','f2',1),('inner','f2',1),('top','f3',1);"
       "INSERT INTO activities(id,kind,name,resource_id,at) VALUES"
       "('a1','opened','','f1',1),('a2','opened','','f2',2),('a3','web_saved','','w1',3),"
       "('a4','workspace_created','W',NULL,4),('a5','file_discovered','','f3',5)");
  ASSERT_TRUE(migrate(db).ok());

  // Only activities of files get an origin: a3 belongs to a web resource and a4 to none. The
  // identity is that of the file's record, and the observed resource stays NULL.
  EXPECT_EQ(rows(db,
                 "SELECT activity_id,observed_resource_id,identity FROM activity_origins "
                 "ORDER BY activity_id"),
            (std::vector<std::vector<std::string>>{
                {"a1", "NULL", "id1"}, {"a2", "NULL", "id2"}, {"a5", "NULL", "id3"}}));
  // For a1, /data/a/x.txt is "x.txt" below 'inner' and "a/x.txt" below 'outer'. For a2 the
  // exclusion 'private' removes 'inner', while 'outer' has no such exclusion and keeps it. The
  // root's identity is NULL where it has no locator.
  EXPECT_EQ(rows(db,
                 "SELECT activity_id,root_id,root_identity,relative_path,"
                 "CAST(retired_location_valid AS TEXT) FROM activity_root_scopes ORDER BY 1,2"),
            (std::vector<std::vector<std::string>>{
                {"a1", "inner", "unix:inner", "x.txt", "1"},
                {"a1", "outer", "NULL", "a/x.txt", "1"},
                {"a2", "outer", "NULL", "a/private/y.txt", "1"},
                {"a5", "top", "NULL", "top.txt", "1"},
            }));
}

// The block closes the first connection, so the second reads the version from the file. Version 8
// is one above the newest known.
TEST_F(MigrationsTest, ANewerCatalogIsRefusedAndKeepsItsData) {
  {
    auto db = connect();
    ASSERT_TRUE(migrate(db).ok());
    exec(db,
         "INSERT INTO workspaces(id,name,created_at) VALUES('w','Kept',1); "
         "PRAGMA user_version=8;");
  }
  auto db = connect();
  auto result = migrate(db);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            AppError(ErrorCode::unsupported_data_version, "数据由较新版本创建，请使用匹配的程序",
                     "This data was created by a newer version. Use a matching app version."));
  EXPECT_EQ(unwrap(user_version(db)), 8u);
  EXPECT_EQ(rows(db, "SELECT name FROM workspaces"),
            (std::vector<std::vector<std::string>>{{"Kept"}}));

  // Opening a store on the same file gives the same error code, so the refusal reaches its caller
  // unchanged in kind.
  auto store = Store::open(dir_ / "catalog.sqlite3");
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code, ErrorCode::unsupported_data_version);
}

// The negative number fails when it is read as unsigned, before any step, and so is not mistaken
// for a newer version.
TEST_F(MigrationsTest, ANegativeVersionIsADatabaseError) {
  auto db = connect();
  exec(db, "PRAGMA user_version=-3");
  auto result = migrate(db);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::database_error);
}

TEST_F(MigrationsTest, AFailedStepRollsBackWholeAndTheNextCallResumes) {
  auto db = connect();
  ASSERT_TRUE(migrate_to(db, 5).ok());
  // The 5-to-6 step creates root_locators, then fails on a table that is already there.
  exec(db, "CREATE TABLE root_aliases(x)");
  auto result = migrate(db);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::database_error);
  // Only the failed step is undone; the steps up to version 5 were committed earlier, each on its
  // own.
  EXPECT_EQ(unwrap(user_version(db)), 5u);
  EXPECT_FALSE(names(db, "table").count("root_locators")) << "the step was not rolled back whole";

  // With the obstacle gone, the same call finds version 5 and goes on from there.
  exec(db, "DROP TABLE root_aliases");
  ASSERT_TRUE(migrate(db).ok());
  EXPECT_EQ(unwrap(user_version(db)), 7u);
}

TEST_F(MigrationsTest, AStepAnotherOpenerCommittedIsSkippedNotRunTwice) {
  auto db = connect();
  auto other = connect();
  // Both openers read version 3 before either writes; the other one runs the step first.
  ASSERT_TRUE(migrate_to(db, 3).ok());
  // Moves the file to version 4 through the other connection, while `db` still has step 3 as its
  // next.
  ASSERT_TRUE(unwrap(run_step_if_current(other, 3)));
  // False is a success here. Running the step again would fail, as its column already exists.
  EXPECT_FALSE(unwrap(run_step_if_current(db, 3)));
  EXPECT_EQ(unwrap(user_version(db)), 4u);
  ASSERT_TRUE(migrate(db).ok());
  EXPECT_EQ(unwrap(user_version(db)), 7u);
}

// A database with version 0 is taken for an empty one, so the initial schema is tried. It creates
// several tables before it meets `workspaces`, and the rollback has to remove all of them.
TEST_F(MigrationsTest, AForeignDatabaseWithTheSameTableNamesIsLeftUnchanged) {
  auto db = connect();
  exec(db, "CREATE TABLE workspaces(anything)");
  auto result = migrate(db);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::database_error);
  // The sets must be equal here: any further name would be a table left over from the failed step.
  EXPECT_EQ(names(db, "table"), (std::set<std::string>{"workspaces"}));
  EXPECT_EQ(unwrap(user_version(db)), 0u);
}

}  // namespace
}  // namespace hollyfern
