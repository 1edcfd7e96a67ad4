/*
 * Checks which catalog resources a reader may see, and what is returned for one that is hidden. A
 * table of cases writes rows with plain SQL, and one test puts each case through Store::visible
 * and through Store::resource_db in both Hidden modes, whose answers must agree. The other tests
 * compare whole records, full and redacted, hold ResourceReader to the results of
 * Store::resource_db, and ask for an id that has no row. Rows go in through the same connection
 * that is read afterwards, and no database is shared between tests or cases.
 */
#include "store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/catalog_rows.h"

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
  // Expected outcome of the visible and refuse calls. The redact call succeeds either way, and its
  // status tells the two apart.
  bool visible;
};

// A file at `location` recorded by the active location "a" at /data/a.
void file_in_root_a(sql::Connection& db, const char* location) {
  add_root(db, "a", "/data/a");
  add_file(db, "r", "f", location);
  // Lying under the path is not enough: without this row the location does not authorize the file,
  // as a case below shows.
  hold(db, "a", "r");
}

const VisibilityCase kVisibilityCases[] = {
    {"web link without any location", [](auto& db) { add_web(db, "r", "w", "https://x.test/"); },
     true},
    {"file with an active single-file grant",
     [](auto& db) {
       // The path lies under no location, so the grant alone decides.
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
       // No locator row and a row with valid set both leave the file visible; only an invalid row
       // hides it.
       add_locator(db, "a", false);
     },
     false},
    {"location path written with a trailing slash",
     [](auto& db) {
       // Adding a second slash to this path would give "/data/a//", which "/data/a/sub/f" does not
       // start with.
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
       // Exclusions are relative to their location: "x" in "/data/a" means "/data/a/x".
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
       // "/data/a/xy" starts with "/data/a/x", but the next character is "y" and not a slash, so a
       // bare prefix comparison would hide it wrongly.
       add_exclusion(db, "a", "x");
     },
     true},
    {"exclusion of another location does not hide it",
     [](auto& db) {
       file_in_root_a(db, "/data/a/x");
       add_root(db, "b", "/data/b");
       // The relative path "x" would match the file if the exclusion's root id were ignored.
       add_exclusion(db, "b", "x");
     },
     true},
    {"paused location still counts",
     [](auto& db) {
       // The flags are active, then paused; only the first one takes part in visibility.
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
       // A grant needs no location, so it outlives the revocation.
       add_grant(db, "r");
     },
     true},
    {"revoked location, another active location holds it",
     [](auto& db) {
       add_root(db, "a", "/data/a", false);
       // "/data" also contains "/data/a/f", and one active holder is enough.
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
       // This hides "/data/a/f" from "top" only; "a" holds the file without an exclusion of its
       // own.
       add_exclusion(db, "top", "a");
       add_file(db, "r", "f", "/data/a/f");
       hold(db, "top", "r");
       hold(db, "a", "r");
     },
     true},
};

TEST(ResourceVisibility, RuleDecidesForVisibleAndResourceRecords) {
  for (const auto& c : kVisibilityCases) {
    SCOPED_TRACE(c.what);
    // A fresh database for each case, since the cases reuse the ids "r" and "a" and left-over rows
    // would change the outcome.
    CatalogFixture f;
    c.setup(f.db);

    auto visible = Store::visible(f.db, "r");
    auto refused = Store::resource_db(f.db, "r", Hidden::refuse);
    auto redacted = Store::resource_db(f.db, "r", Hidden::redact);
    // Redaction must succeed for hidden resources too, and the result is dereferenced below. A
    // failed ASSERT leaves the whole test, so later cases do not run.
    ASSERT_TRUE(redacted.ok()) << testing::describe(redacted.error());
    if (c.visible) {
      EXPECT_TRUE(visible.ok());
      ASSERT_TRUE(refused.ok());
      EXPECT_NE(refused->status, "permission_denied");
      // For a visible resource the Hidden mode makes no difference to the record.
      EXPECT_EQ(*refused, *redacted);
    } else {
      ASSERT_FALSE(visible.ok());
      EXPECT_EQ(visible.error().code, ErrorCode::not_authorized);
      EXPECT_EQ(visible.error().message_en,
                "The resource no longer exists or its access authorization is no longer valid.");
      ASSERT_FALSE(refused.ok());
      // Same code as from Store::visible but a different message, so both texts are pinned.
      EXPECT_EQ(refused.error(), AppError(ErrorCode::not_authorized, "请重新授权管理位置",
                                          "Reauthorize the managed location."));
      EXPECT_EQ(redacted->status, "permission_denied");
    }
  }
}

TEST(ResourceVisibility, RecordReadsEveryFieldAndItsWorkspaces) {
  CatalogFixture f;
  // Written out in full because add_file fixes the size and sets neither status nor favorite. The
  // time needs more than 32 bits, so a narrowed value would show.
  testing::exec(f.db,
                "INSERT INTO resources(id,kind,name,location,modified_at,size,status,favorite,"
                "created_at) VALUES('r','file','Plan.md','/g/Plan.md',1700000000123,4096,"
                "'missing',1,5)");
  add_grant(f.db, "r");
  add_workspace(f.db, "w1", "One");
  add_workspace(f.db, "w2", "Two");
  add_member(f.db, "w1", "r");
  add_member(f.db, "w2", "r");

  auto read = testing::unwrap(Store::resource_db(f.db, "r", Hidden::refuse));
  // The order of the workspace ids is not part of what is checked.
  std::sort(read.workspace_ids.begin(), read.workspace_ids.end());
  EXPECT_EQ(read, (Resource{"r",
                            "file",
                            "Plan.md",
                            "/g/Plan.md",
                            "missing",
                            1700000000123,
                            4096,
                            true,
                            {"w1", "w2"}}));
}

TEST(ResourceVisibility, RedactedRecordKeepsOnlyIdKindAndWorkspaces) {
  CatalogFixture f;
  // Name, location, time, size and favorite all hold telling values, so any of them leaking into
  // the redacted record breaks the comparison.
  testing::exec(f.db,
                "INSERT INTO resources(id,kind,name,location,modified_at,size,favorite,created_at) "
                "VALUES('r','file','Secret.pdf','/g/Secret.pdf',1700000000000,99,1,5)");
  add_grant(f.db, "r", false);
  add_workspace(f.db, "w1", "One");
  add_member(f.db, "w1", "r");

  auto read = testing::unwrap(Store::resource_db(f.db, "r", Hidden::redact));
  EXPECT_EQ(read,
            (Resource{"r", "file", "未授权的文件", "", "permission_denied", 0, 0, false, {"w1"}}));
}

TEST(ResourceVisibility, OneReaderReadsManyRecordsAlike) {
  CatalogFixture f;
  add_web(f.db, "l1", "Site", "https://x.test/");
  add_file(f.db, "hidden", "Secret.pdf", "/g/Secret.pdf");
  add_file(f.db, "granted", "Plan.md", "/g/Plan.md");
  add_grant(f.db, "granted");
  add_workspace(f.db, "w1", "One");
  add_member(f.db, "w1", "granted");

  ResourceReader reader(f.db);
  // Ids come back after others were read, so anything the reader carried over, such as "w1" from
  // "granted" into "hidden", would show as a difference.
  for (const char* id : {"granted", "hidden", "l1", "granted", "hidden"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(testing::unwrap(reader.read(id, Hidden::redact)),
              testing::unwrap(Store::resource_db(f.db, id, Hidden::redact)));
  }
  EXPECT_FALSE(reader.read("hidden", Hidden::refuse).ok());
  // Redaction needs a row to redact, so an unknown id fails even in this mode.
  EXPECT_FALSE(reader.read("nothing", Hidden::redact).ok());
  // The two failed reads just before must not spoil the next one.
  EXPECT_EQ(testing::unwrap(reader.read("granted", Hidden::refuse)).workspace_ids,
            std::vector<std::string>{"w1"});
}

// An id without a row is not_authorized to Store::visible, the same code as for a hidden resource,
// but a database_error to Store::resource_db in both modes.
TEST(ResourceVisibility, MissingRecord) {
  CatalogFixture f;
  auto visible = Store::visible(f.db, "nothing");
  ASSERT_FALSE(visible.ok());
  EXPECT_EQ(visible.error().code, ErrorCode::not_authorized);
  for (Hidden hidden : {Hidden::refuse, Hidden::redact}) {
    auto read = Store::resource_db(f.db, "nothing", hidden);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, ErrorCode::database_error);
  }
}

}  // namespace
}  // namespace hollyfern
