/*
 * Checks the rules that decide whether an activity about a file may still be shown, from the rows
 * written when it is recorded to the SQL condition that reads them. The capture and retire tests
 * run on a real store with two nested granted folders, record activities through records::event
 * and compare the origin and scope rows left behind. The visibility tests skip that path: they
 * insert such rows by hand, change them case by case and look at which activities the condition
 * lets through. The capture and retire cases each build a fresh store, while the visibility cases
 * share one store and undo their changes by rollback.
 */
#include "activity_origin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "hollyfern/store.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/resources.h"
#include "support/frame_view.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::db_exec;
using testing::db_int;
using testing::db_text;
using testing::LocationStore;
using testing::sql_quote;
namespace fs = std::filesystem;

// Replaces each occurrence from left to right and continues the search behind the inserted text,
// so a replacement that itself contains `from` is not expanded again. `from` must not be empty: an
// empty text is found at each position, and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Compares the whole text of the condition, so a change of wording or spacing fails here even
// where the meaning stays the same. The cases of FollowsTheOriginsOfFileActivities check the
// meaning.
TEST(ActivityVisible, IsTheTemplateFilledWithTheVisibilityRuleAndTheScope) {
  // {0} stands for the visibility rule. The two bare {} differ: the first, for web links, is the
  // visibility rule too, the second, inside COALESCE, is the scope condition. COALESCE falls back
  // to the scope only when no file record holds the observed identity; a record that holds it but
  // is hidden answers 0, and the scope is not asked.
  const std::string kTemplate =
      "CASE WHEN a.resource_id IS NULL THEN 1 WHEN r.kind='web' THEN {} WHEN r.kind='file' THEN "
      "EXISTS(SELECT 1 FROM activity_origins o WHERE o.activity_id=a.id AND CASE WHEN o.identity "
      "IS NULL THEN 0 WHEN o.identity=r.identity THEN {0} ELSE COALESCE((SELECT {0} FROM "
      "resources r WHERE r.kind='file' AND r.identity=o.identity),{}) AND (a.name<>'' OR {0}) "
      "END) ELSE 0 END";
  // The {} near the end is the path separator. Appending it keeps an exclusion to whole folder
  // names: for the path x/f.txt, the exclusion x gives instr('x/f.txt','x/')=1 and matches, while
  // xy looks for 'xy/', finds nothing and leaves the file in scope. The comparison with = before
  // it covers an exclusion of the file itself.
  const std::string kScopeTemplate =
      "EXISTS(SELECT 1 FROM activity_root_scopes hs JOIN scan_roots sr ON sr.id=hs.root_id LEFT "
      "JOIN root_locators rl ON rl.root_id=sr.id WHERE hs.activity_id=a.id AND "
      "hs.retired_location_valid=1 AND sr.active=1 AND (rl.root_id IS NULL OR rl.valid=1) AND "
      "((hs.root_identity IS NULL AND rl.root_id IS NULL) OR hs.root_identity=rl.identity) AND "
      "NOT EXISTS(SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=sr.id AND "
      "(hs.relative_path=ex.relative_path OR instr(hs.relative_path,ex.relative_path||'{}')=1)))";
  const std::string vis(visibility_rule());
  const std::string scope = replace_all(kScopeTemplate, "{}", "/");

  // The placeholders first become single control characters, and the long texts go in last. This
  // way the two searches for {} see only the template, whatever the inserted rule and scope
  // contain. {0} must go before them, and the first {} before the second, because the second
  // search takes whichever {} is left.
  std::string expected = replace_all(kTemplate, "{0}", "\x01");
  auto first = expected.find("{}");
  expected.replace(first, 2, "\x01");
  expected.replace(expected.find("{}"), 2, "\x02");
  expected = replace_all(replace_all(expected, "\x01", vis), "\x02", scope);
  EXPECT_EQ(activity_origin::activity_visible(), expected);
}

// ---- capture ----

struct Fixture {
  LocationStore s;
  std::string outer;
  std::string inner;
  // The inner location is a folder of the outer one, so a file below a/ is authorized by both and
  // one below b/ by the outer alone. The tests tell the two scopes apart by this.
  Fixture() {
    outer = testing::unwrap(s.store->grant_root(s.folder("")));
    inner = testing::unwrap(s.store->grant_root(s.folder("a")));
  }
  // Writes only the record; no file is created on disk. `identity` goes into the statement as an
  // SQL expression, unlike the id and location, so a caller passes either a text with its own
  // quotes or NULL.
  void add_file(const std::string& id, const std::string& location,
                const std::string& identity = "'unix:5:5:0:0'") {
    db_exec(*s.store, "INSERT INTO resources(id,kind,name,location,identity,created_at) VALUES(" +
                          sql_quote(id) + ",'file','f.txt'," + sql_quote(location) + "," +
                          identity + ",0)");
  }
  // Returns the id of the new activity, by which the tests then look up its origin and scopes. The
  // activity's name is left empty.
  Result<std::string> record(const std::string& resource_id) {
    auto connection = testing::unwrap(context_of(*s.store).connection());
    return records::event(testing::OnConnection(context_of(*s.store), connection),
                          ActivityKind::linked, "", resource_id);
  }
  // Each row becomes one text, root|identity|path|flag, and a set makes the comparison independent
  // of the order the query returns. A missing identity is shown as "-": joining a NULL with ||
  // would turn the whole text into NULL.
  std::set<std::string> scopes(const std::string& activity) {
    auto connection = testing::unwrap(context_of(*s.store).connection());
    auto statement = testing::unwrap(connection.prepare(
        "SELECT root_id||'|'||coalesce(root_identity,'-')||'|'||relative_path||'|'||"
        "retired_location_valid FROM activity_root_scopes WHERE activity_id=" +
        sql_quote(activity)));
    std::set<std::string> rows;
    while (testing::unwrap(statement.step()))
      rows.insert(testing::unwrap(statement.text(0)));
    return rows;
  }
  std::string locator(const std::string& root) {
    return db_text(*s.store, "SELECT identity FROM root_locators WHERE root_id=" + sql_quote(root));
  }
};

TEST(Capture, RecordsAScopeForEveryLocationThatAuthorizesTheFile) {
  Fixture f;
  // One file yields two scopes, each with the path below its own location: a/x/f.txt for the outer
  // and x/f.txt for the inner.
  f.add_file("nested", f.s.home("a/x/f.txt"));
  std::string activity = testing::unwrap(f.record("nested"));
  EXPECT_EQ(db_text(*f.s.store,
                    "SELECT observed_resource_id||'|'||identity FROM "
                    "activity_origins WHERE activity_id=" +
                        sql_quote(activity)),
            "nested|unix:5:5:0:0");
  EXPECT_EQ(f.scopes(activity),
            (std::set<std::string>{f.outer + "|" + f.locator(f.outer) + "|a/x/f.txt|1",
                                   f.inner + "|" + f.locator(f.inner) + "|x/f.txt|1"}));

  // A location made before locators existed authorizes by path; its scope has no identity.
  db_exec(*f.s.store, "DELETE FROM root_locators WHERE root_id=" + sql_quote(f.inner));
  // The record has no identity either. The origin row must still be written, with NULL in its
  // place, and the scopes do not depend on it.
  f.add_file("legacy", f.s.home("a/g.txt"), "NULL");
  activity = testing::unwrap(f.record("legacy"));
  EXPECT_EQ(f.scopes(activity),
            (std::set<std::string>{f.outer + "|" + f.locator(f.outer) + "|a/g.txt|1",
                                   f.inner + "|-|g.txt|1"}));
  EXPECT_EQ(db_int(*f.s.store,
                   "SELECT identity IS NULL FROM activity_origins WHERE "
                   "activity_id=" +
                       sql_quote(activity)),
            1);
}

// The origin is recorded in each case even though no location covers the file. What changes is the
// scopes: without one, the activity cannot stay visible through its location after a relink.
TEST(Capture, LocationsThatDoNotAuthorizeTheFileGetNoScope) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;  // applied to the inner location
  };
  const Case kCases[] = {
      {"revoked",
       [](Fixture& f) {
         db_exec(*f.s.store, "UPDATE scan_roots SET active=0 WHERE id=" + sql_quote(f.inner));
       }},
      {"locator invalid",
       [](Fixture& f) {
         db_exec(*f.s.store,
                 "UPDATE root_locators SET valid=0 WHERE root_id=" + sql_quote(f.inner));
       }},
      {"excluding the folder",
       [](Fixture& f) {
         db_exec(*f.s.store, "INSERT INTO scan_exclusions VALUES(" + sql_quote(f.inner) + ",'x')");
       }},
      {"another folder at its path",
       [](Fixture& f) {
         // The old folder is moved aside, not deleted, so it keeps its identity on disk and the
         // new folder at the same path is sure to get a different one. The locator still names the
         // old folder, so the path alone must not authorize the file.
         fs::rename(f.s.home("a"), f.s.home("a-moved"));
         testing::make_dirs(f.s.home("a"));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // With the outer location revoked, the inner one is the only possible source of a scope, and
    // an empty set shows that the change alone ruled it out.
    db_exec(*f.s.store, "UPDATE scan_roots SET active=0 WHERE id=" + sql_quote(f.outer));
    c.change(f);
    f.add_file("file", f.s.home("a/x/f.txt"));
    std::string activity = testing::unwrap(f.record("file"));
    EXPECT_EQ(db_int(*f.s.store, "SELECT count(*) FROM activity_origins"), 1);
    EXPECT_TRUE(f.scopes(activity).empty());
  }
}

TEST(Capture, WebLinksGetNoOriginAndAMissingResourceFails) {
  Fixture f;
  db_exec(*f.s.store,
          "INSERT INTO resources(id,kind,name,location,created_at) "
          "VALUES('web','web','Site','https://example.org/',0)");
  HF_ASSERT_OK(f.record("web"));
  EXPECT_EQ(db_int(*f.s.store, "SELECT count(*) FROM activity_origins"), 0);

  // Calls capture directly, without an activity or a resource behind the ids, to see the error it
  // returns for a record that cannot be read.
  auto connection = testing::unwrap(context_of(*f.s.store).connection());
  auto captured = activity_origin::capture(
      testing::OnConnection(context_of(*f.s.store), connection), "none", "missing");
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error().code, ErrorCode::database_error);
}

// ---- retire ----

TEST(Retire, MarksScopesByWhereTheRecordLiesBeforeItIsRelinked) {
  struct Case {
    const char* what;
    const char* change;    // ID is the location's id
    const char* location;  // the record's location below home/
    int outer;             // expected flag of the outer scope
    int inner;             // expected flag of the inner scope
  };
  // The flag follows where the record lies and what is excluded, not whether the location is
  // active: the revoked case keeps 1, since the scope condition tests sr.active itself when the
  // activity is shown. In the last case, ab/f.txt begins with the inner folder's name a but is not
  // below a/, so the inner flag drops to 0 while the outer stays 1.
  const Case kCases[] = {
      {"still inside both", "", "a/x/f.txt", 1, 1},
      {"moved out of the inner location", "", "b/f.txt", 1, 0},
      {"inner location excludes it now", "INSERT INTO scan_exclusions VALUES(ID,'x')", "a/x/f.txt",
       1, 0},
      {"inner location revoked: its folder still holds the file",
       "UPDATE scan_roots SET active=0 WHERE id=ID", "a/x/f.txt", 1, 1},
      {"sibling whose name begins with the inner name", "", "ab/f.txt", 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.add_file("file", f.s.home("a/x/f.txt"));
    std::string observed = testing::unwrap(f.record("file"));
    // An activity observed at another identity is left alone.
    db_exec(*f.s.store, "UPDATE resources SET identity='unix:6:6:0:0'");
    // This second activity is observed at 6:6, and its flags are then cleared by hand before the
    // record goes back to 5:5. In the cases where the inner flag is expected to be 1, a retire
    // that ignored the identity would raise this activity's flag as well, which the last
    // expectation of the loop would catch.
    std::string other = testing::unwrap(f.record("file"));
    db_exec(*f.s.store,
            "UPDATE activity_root_scopes SET retired_location_valid=0 WHERE "
            "activity_id=" +
                sql_quote(other) +
                ";"
                "UPDATE resources SET identity='unix:5:5:0:0',location=" +
                sql_quote(f.s.home(c.location)));
    // The ids are made when the fixture is built, so the table can only hold the placeholder ID.
    // The replacement is case-sensitive and leaves the column name id alone.
    db_exec(*f.s.store, replace_all(c.change, "ID", sql_quote(f.inner)));

    auto connection = testing::unwrap(context_of(*f.s.store).connection());
    HF_ASSERT_OK(
        activity_origin::retire(testing::OnConnection(context_of(*f.s.store), connection), "file"));
    auto flag = [&](const std::string& activity, const std::string& root) {
      return db_int(*f.s.store,
                    "SELECT retired_location_valid FROM activity_root_scopes WHERE activity_id=" +
                        sql_quote(activity) + " AND root_id=" + sql_quote(root));
    };
    EXPECT_EQ(flag(observed, f.outer), c.outer);
    EXPECT_EQ(flag(observed, f.inner), c.inner);
    EXPECT_EQ(flag(other, f.inner), 0);
  }
}

// ---- activity_visible ----

// One location L at /data/L holding file f (observed identity unix:1:1:0:0) at x/f.txt, and
// an activity about f with its origin and its scope, as capture records them.
constexpr const char* kVisibilityFixture =
    "INSERT INTO scan_roots(id,path,active) VALUES('L','/data/L',1);"
    "INSERT INTO root_locators VALUES('L','unix:9:9:0:0',NULL,1);"
    "INSERT INTO resources(id,kind,name,location,identity,created_at) "
    "VALUES('f','file','f.txt','/data/L/x/f.txt','unix:1:1:0:0',0);"
    "INSERT INTO file_roots VALUES('L','f',1);"
    "INSERT INTO activities(id,kind,name,resource_id,at) VALUES('act','linked','f.txt','f',1);"
    "INSERT INTO activity_origins VALUES('act','f','unix:1:1:0:0');"
    "INSERT INTO activity_root_scopes VALUES('act','L','unix:9:9:0:0','x/f.txt',1);"
    // Fixed neighbours: no resource, a web link, a file activity without origin.
    "INSERT INTO activities(id,kind,name,resource_id,at) VALUES('none','workspace_created','W',"
    "NULL,1);"
    "INSERT INTO resources(id,kind,name,location,created_at) "
    "VALUES('w','web','Site','https://example.org/',0);"
    "INSERT INTO activities(id,kind,name,resource_id,at) VALUES('web','web_saved','Site','w',1);"
    "INSERT INTO activities(id,kind,name,resource_id,at) VALUES('orphan','opened','f.txt','f',1);";

// Gives the record another identity than the origin observed, which leads the condition into its
// ELSE branch. The semicolon at the end lets a case append its own statement.
constexpr const char* kRelinked = "UPDATE resources SET identity='unix:2:2:0:0' WHERE id='f';";

struct VisibleCase {
  const char* what;
  std::string change;
  bool visible;
};

// The unchanged cases rest on the record's own visibility: a file grant keeps the activity shown
// although its scope fails with the revoked location. After the relink the scope decides, unless
// another record holds unix:1:1:0:0. If that record is hidden, so is the activity, even with a
// valid scope. An activity with an empty name also needs its own record to be visible.
const VisibleCase kVisibleCases[] = {
    {"record unchanged and in its location", "", true},
    {"record unchanged, location paused", "UPDATE scan_roots SET paused=1", true},
    {"record unchanged, location revoked", "UPDATE scan_roots SET active=0", false},
    {"record unchanged, location revoked, file granted",
     "UPDATE scan_roots SET active=0; INSERT INTO file_grants VALUES('f',1)", true},
    {"origin without identity", "UPDATE activity_origins SET identity=NULL", false},
    {"relinked away, scope holds", kRelinked, true},
    {"relinked away, location revoked", std::string(kRelinked) + "UPDATE scan_roots SET active=0",
     false},
    {"relinked away, locator invalid", std::string(kRelinked) + "UPDATE root_locators SET valid=0",
     false},
    {"relinked away, location granted again on another folder",
     std::string(kRelinked) + "UPDATE root_locators SET identity='unix:8:8:0:0'", false},
    {"relinked away, exclusion of the file's folder",
     std::string(kRelinked) + "INSERT INTO scan_exclusions VALUES('L','x')", false},
    {"relinked away, exclusion of the file itself",
     std::string(kRelinked) + "INSERT INTO scan_exclusions VALUES('L','x/f.txt')", false},
    {"relinked away, exclusion of a sibling with the same first letter",
     std::string(kRelinked) + "INSERT INTO scan_exclusions VALUES('L','xy')", true},
    {"relinked away, scope retired",
     std::string(kRelinked) + "UPDATE activity_root_scopes SET retired_location_valid=0", false},
    {"relinked away, no scope", std::string(kRelinked) + "DELETE FROM activity_root_scopes", false},
    {"relinked away, location without locator, scope without identity",
     std::string(kRelinked) +
         "DELETE FROM root_locators; UPDATE activity_root_scopes SET root_identity=NULL",
     true},
    {"relinked away, locator gone, scope with identity",
     std::string(kRelinked) + "DELETE FROM root_locators", false},
    {"relinked away, another visible record holds the observed identity",
     std::string(kRelinked) + "INSERT INTO resources(id,kind,name,location,identity,created_at) "
                              "VALUES('g','file','g.txt','/data/L/g.txt','unix:1:1:0:0',0);"
                              "INSERT INTO file_roots VALUES('L','g',1)",
     true},
    {"relinked away, the record holding the observed identity is hidden",
     std::string(kRelinked) + "INSERT INTO resources(id,kind,name,location,identity,created_at) "
                              "VALUES('g','file','g.txt','/elsewhere/g.txt','unix:1:1:0:0',0)",
     false},
    {"relinked away, no name, own record hidden",
     std::string(kRelinked) + "UPDATE activities SET name='' WHERE id='act';"
                              "UPDATE resources SET location='/elsewhere/f.txt' WHERE id='f'",
     false},
    {"relinked away, no name, own record visible",
     std::string(kRelinked) + "UPDATE activities SET name='' WHERE id='act'", true},
};

TEST(ActivityVisible, FollowsTheOriginsOfFileActivities) {
  testing::TempDir dir;
  auto store = testing::unwrap(Store::open(dir / "hollyfern.sqlite3"));
  db_exec(*store, kVisibilityFixture);
  auto connection = testing::unwrap(context_of(*store).connection());
  for (const auto& c : kVisibleCases) {
    SCOPED_TRACE(c.what);
    // Each case changes the fixture inside a transaction that is rolled back afterwards.
    auto transaction =
        testing::unwrap(sql::Transaction::begin(connection, sql::Transaction::Mode::immediate));
    ASSERT_TRUE(connection.exec(c.change.c_str()).ok()) << c.change;
    // Runs on the connection that holds the open transaction, since another one would not see the
    // uncommitted change.
    auto statement = testing::unwrap(connection.prepare(
        "SELECT a.id FROM activities a LEFT JOIN resources r ON r.id=a.resource_id WHERE " +
        activity_origin::activity_visible()));
    std::set<std::string> shown;
    while (testing::unwrap(statement.step()))
      shown.insert(testing::unwrap(statement.text(0)));
    // These two do not depend on the file's rows and show up in each case. The activity orphan is
    // left out throughout: it is about a file but has no origin, so the EXISTS finds nothing, even
    // while the record itself is visible.
    std::set<std::string> expected = {"none", "web"};
    if (c.visible) expected.insert("act");
    EXPECT_EQ(shown, expected);
    transaction.rollback();
  }
}

}  // namespace
}  // namespace hollyfern
