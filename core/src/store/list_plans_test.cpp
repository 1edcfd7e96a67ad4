// The resource lists in lockstep with a plain reference: the reference runs the one statement
// that tests the visibility rule on every resource and sorts them all, as written, then reads
// each record of the page; the store's plans walk an index in the list's order and stop at the
// page's end, and resume later pages at their marks. Both must give the same page, item for item,
// on catalogs made for the purpose: every reason a resource is hidden, ties in every order,
// openings of records replaced since, workspaces with hidden members, every offset a list can be
// asked for.
#include "store/list_plans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hollyfern/store.h"
#include "page_marks.h"
#include "store/context.h"
#include "store/resources.h"
#include "support/catalog_rows.h"
#include "support/frame_view.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::CatalogFixture;
using testing::must;
using testing::OnConnection;
using testing::unwrap;

// ---- the reference ----

// The visibility rule as its own text, so that a plan which drops one of its reasons answers
// otherwise than the reference.
constexpr const char* kReferenceRule =
    "(r.kind='web' OR EXISTS(SELECT 1 FROM file_grants fg WHERE fg.resource_id=r.id AND "
    "fg.active=1) OR EXISTS(\n"
    " SELECT 1 FROM file_roots fr JOIN scan_roots sr ON sr.id=fr.root_id\n"
    " WHERE fr.resource_id=r.id AND sr.active=1\n"
    " AND NOT EXISTS(SELECT 1 FROM root_locators rl WHERE rl.root_id=sr.id AND rl.valid=0)\n"
    " AND instr(r.location,rtrim(sr.path,'/')||'/')=1 AND NOT EXISTS(\n"
    "  SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=sr.id AND\n"
    "  (r.location=rtrim(sr.path,'/')||'/'||ex.relative_path OR "
    "instr(r.location,rtrim(sr.path,'/')||'/'||ex.relative_path||'/')=1)\n"
    " )))";
constexpr const char* kOpened =
    "a.resource_id=r.id AND a.kind='opened' AND (r.kind='web' OR EXISTS(SELECT 1 FROM "
    "activity_origins o WHERE o.activity_id=a.id AND o.identity=r.identity))";

std::string reference_statement(bool workspace) {
  return std::string("SELECT r.id FROM resources r WHERE ") + (workspace ? "1" : kReferenceRule) +
         " AND (?1 IS NULL OR EXISTS(SELECT 1 FROM workspace_resources wr WHERE "
         "wr.workspace_id=?1 AND wr.resource_id=r.id)) AND (?2='all' OR r.kind=?2) AND "
         "(?3<>'favorites' OR r.favorite=1) AND (?3<>'recent' OR EXISTS(SELECT 1 FROM "
         "activities a WHERE " +
         kOpened +
         ")) ORDER BY CASE WHEN ?3='recent' THEN (SELECT MAX(a.at) FROM activities a WHERE " +
         kOpened + ") ELSE r.modified_at END DESC,r.id LIMIT 101 OFFSET ?4";
}

ResourcePage reference_page(sql::Connection& db, const StoreContext& store,
                            const ResourceQuery& query) {
  testing::exec(db, "BEGIN");
  ResourcePage page;
  auto statement = unwrap(db.prepare(reference_statement(query.workspace_id.has_value())));
  must(sql::bind_all(statement, query.workspace_id, query.kind, query.mode, query.offset));
  auto ids = unwrap(statement.texts());
  page.has_more = ids.size() > 100;
  if (page.has_more) ids.resize(100);
  OnConnection on(store, db);
  for (const auto& id : ids) {
    page.items.push_back(
        unwrap(records::resource_db(on, id, query.workspace_id ? Hidden::redact : Hidden::refuse)));
  }
  page.session = store.session();
  page.permission_version = unwrap(version(db, "permission_version"));
  page.revision = unwrap(version(db, "revision"));
  testing::exec(db, "ROLLBACK");
  return page;
}

std::string describe(const ResourceQuery& q) {
  return "kind " + q.kind + ", mode " + q.mode + ", offset " + std::to_string(q.offset) +
         ", workspace " + q.workspace_id.value_or("none");
}

// The ids of a page, for messages that show where two pages part.
std::vector<std::string> ids_of(const ResourcePage& page) {
  std::vector<std::string> ids;
  for (const auto& item : page.items)
    ids.push_back(item.id);
  return ids;
}

void expect_same_page(CatalogFixture& f, const ResourceQuery& query) {
  ResourcePage expected = reference_page(f.db, context_of(*f.store), query);
  auto answered = f.store->resources(query);
  ASSERT_TRUE(answered.ok()) << describe(query) << ": " << testing::describe(answered.error());
  const ResourcePage& page = answered.value();
  EXPECT_EQ(ids_of(page), ids_of(expected)) << describe(query);
  EXPECT_EQ(page.items, expected.items) << describe(query);
  EXPECT_EQ(page.has_more, expected.has_more) << describe(query);
  EXPECT_EQ(page.session, expected.session);
  EXPECT_EQ(page.permission_version, expected.permission_version);
  EXPECT_EQ(page.revision, expected.revision) << describe(query);
}

// ---- the generated catalogs ----

// Managed locations for every case of the rule: one that counts, one written with a trailing
// slash and made before locators existed (no locator row), one revoked, one whose locator is
// marked invalid, one paused; exclusions of a folder and of a file in the first.
void add_locations(sql::Connection& db) {
  testing::add_root(db, "root-a", "/data/a");
  testing::add_locator(db, "root-a", true);
  testing::add_exclusion(db, "root-a", "x");
  testing::add_exclusion(db, "root-a", "y.txt");
  testing::add_root(db, "root-b", "/data/b/");
  testing::add_root(db, "root-c", "/data/c", false);
  testing::add_locator(db, "root-c", true);
  testing::add_root(db, "root-d", "/data/d");
  testing::add_locator(db, "root-d", false);
  testing::add_root(db, "root-e", "/data/e", true, true);
  testing::add_locator(db, "root-e", true);
}

// Where a file lies and which locations record it: inside and outside each location, in and
// beside its exclusions, in a sibling folder whose name begins with a location's.
struct Placement {
  const char* folder;
  std::vector<const char*> held_by;
};
const std::vector<Placement> kPlacements = {
    {"/data/a/docs", {"root-a"}},
    {"/data/a", {"root-a"}},
    {"/data/a/x", {"root-a"}},
    {"/data/a/x/deeper", {"root-a"}},
    {"/data/a/xy", {"root-a"}},
    {"/data/ab", {"root-a"}},
    {"/data/b/inbox", {"root-b"}},
    {"/data/c/old", {"root-c"}},
    {"/data/c/old", {"root-c", "root-a"}},
    {"/data/a/moved", {"root-c", "root-a"}},
    {"/data/d/lost", {"root-d"}},
    {"/data/e/paused", {"root-e"}},
    {"/media/usb", {}},
};

struct Generated {
  std::vector<std::string> resources;
  std::string workspace = "ws-members";
};

// `size` resources with few distinct times (long ties), a tenth of them web links, a sixth of
// the files granted one by one (a third of those grants revoked), favourites, openings at few
// distinct times (some of records whose identity changed since, some of one record twice at
// one time), and a workspace holding a sixth of the catalog, hidden members among them.
Generated generate(sql::Connection& db, unsigned seed, int size) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Generated g;
  add_locations(db);
  testing::add_workspace(db, g.workspace, "Members");
  testing::add_workspace(db, "ws-empty", "Empty");
  const double times[] = {0, 1.5e12, 1.6e12, 1.6e12 + 1, 1.7e12, 1.7e12 + 0.5};
  for (int i = 0; i < size; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(random()), i);
    double modified = times[pick(6)] + (pick(4) == 0 ? pick(3) * 1000.0 : 0);
    std::string name = "item " + std::to_string(pick(50));
    if (pick(10) == 0) {
      std::string url = "https://example.com/" + std::to_string(i);
      testing::add_web(db, id, name, url, modified);
    } else {
      const Placement& at = kPlacements[static_cast<std::size_t>(pick(kPlacements.size()))];
      std::string file = pick(8) == 0 ? "y.txt" : name + ".txt";
      std::string location = std::string(at.folder) + "/" + file;
      testing::add_file(db, id, file, location, modified);
      testing::set_identity(db, id, "unix:1:" + std::to_string(i) + ":0:0");
      for (const char* root : at.held_by)
        testing::hold(db, root, id);
      if (at.held_by.empty() || pick(6) == 0) testing::add_grant(db, id, pick(3) != 0);
    }
    if (pick(7) == 0) must(sql::run(db, "UPDATE resources SET favorite=1 WHERE id=?1", id));
    if (pick(6) == 0) testing::add_member(db, g.workspace, id);
    g.resources.push_back(id);
  }
  // Openings: at few distinct times, some twice at once, some seen at another identity.
  for (int k = 0; k < size / 3; ++k) {
    const std::string& resource = g.resources[static_cast<std::size_t>(pick(size))];
    std::string activity = "opening-" + std::to_string(k);
    testing::add_activity(db, {activity, pick(5) == 0 ? "file_discovered" : "opened",
                               1.65e12 + pick(12) * 1000.0, resource});
    std::optional<std::string> seen;
    auto current = unwrap(sql::one_row(db, "SELECT identity FROM resources WHERE id=?1", resource));
    seen = unwrap(current.opt_text(0));
    if (seen && pick(4) == 0) seen = "unix:9:" + std::to_string(k) + ":0:0";
    if (seen) testing::add_origin(db, activity, resource, *seen);
  }
  testing::bump_counters(db, true);
  return g;
}

std::vector<ResourceQuery> every_list(const Generated& g) {
  std::vector<ResourceQuery> lists;
  for (const char* kind : {"all", "file", "web", "workspace", "Web"}) {
    for (const char* mode : {"modified", "favorites", "recent", "files"}) {
      lists.push_back({kind, mode, 0, std::nullopt});
      lists.push_back({kind, mode, 0, g.workspace});
    }
  }
  lists.push_back({"all", "modified", 0, "ws-empty"});
  lists.push_back({"all", "recent", 0, "no-such-workspace"});
  return lists;
}

// Each list page after page as the page asks for them (each one resuming at the last one's
// mark), then at offsets that fall between the marks and past the end, then the same offsets
// in a new state of the catalog, where no mark of the old one may serve.
void expect_every_page(CatalogFixture& f, const Generated& g) {
  const std::uint32_t between[] = {1, 99, 150, 333, 4294967295u};
  for (ResourceQuery query : every_list(g)) {
    for (query.offset = 0;; query.offset += 100) {
      expect_same_page(f, query);
      if (!f.store->resources(query).value().has_more) break;
    }
    query.offset += 100;
    expect_same_page(f, query);
    for (std::uint32_t offset : between) {
      query.offset = offset;
      expect_same_page(f, query);
    }
  }
  testing::bump_counters(f.db);
  for (ResourceQuery query : every_list(g)) {
    for (std::uint32_t offset : between) {
      query.offset = offset;
      expect_same_page(f, query);
    }
  }
}

TEST(ListPlans, EveryPageOfEveryListMatchesTheReference) {
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    CatalogFixture f;
    Generated g = generate(f.db, seed, 420);
    expect_every_page(f, g);
  }
}

// A change between two pages of a list: the later page answers the new state, as the page
// would see it after its reload, never the rows the marks of the earlier state point past.
TEST(ListPlans, APageAfterAChangeAnswersTheNewState) {
  struct Change {
    const char* what;
    const char* statement;
    bool permission;
  };
  const Change kChanges[] = {
      {"the first location revoked", "UPDATE scan_roots SET active=0 WHERE id='root-a'", true},
      {"its locator marked invalid", "UPDATE root_locators SET valid=0 WHERE root_id='root-a'",
       true},
      {"a folder excluded", "INSERT INTO scan_exclusions VALUES('root-a','docs')", true},
      {"the grants revoked", "UPDATE file_grants SET active=0", true},
      {"the favourites unmarked", "UPDATE resources SET favorite=0 WHERE rowid%2=0", false},
      {"the openings of a third forgotten", "DELETE FROM activity_origins WHERE rowid%3=0", false},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.what);
    CatalogFixture f;
    Generated g = generate(f.db, 7, 450);
    for (ResourceQuery query : every_list(g)) {
      query.offset = 0;
      expect_same_page(f, query);
      query.offset = 100;
      expect_same_page(f, query);
    }
    testing::exec(f.db, change.statement);
    testing::bump_counters(f.db, change.permission);
    for (ResourceQuery query : every_list(g)) {
      for (std::uint32_t offset : {100u, 200u, 150u}) {
        query.offset = offset;
        expect_same_page(f, query);
      }
    }
  }
}

// ---- the plans ----

// Each list's statement walks the index of its order and reads resources only by their key,
// and no list but a workspace's (its members only) sorts all its rows before the first: no
// plan reads every resource or activity, whose rows grow with the catalog.
TEST(ListPlans, EachListWalksItsIndexAndReadsResourcesByTheirKey) {
  struct Case {
    const char* what;
    ResourceQuery query;
    bool resumes;
    const char* walks;
    bool sorts_all;
  };
  const Case kCases[] = {
      {"all by time",
       {"all", "modified", 0, std::nullopt},
       false,
       "SCAN r USING INDEX resources_modified",
       false},
      {"all by time, resumed",
       {"all", "modified", 300, std::nullopt},
       true,
       "SEARCH r USING INDEX resources_modified (modified_at<?)",
       false},
      {"one kind by time",
       {"web", "modified", 0, std::nullopt},
       false,
       "SCAN r USING INDEX resources_modified",
       false},
      {"favourites",
       {"all", "favorites", 0, std::nullopt},
       false,
       "SCAN r USING INDEX resources_favorites",
       false},
      {"favourites, resumed",
       {"file", "favorites", 200, std::nullopt},
       true,
       "SEARCH r USING INDEX resources_favorites (modified_at<?)",
       false},
      {"recent openings",
       {"all", "recent", 0, std::nullopt},
       false,
       "SCAN a USING INDEX activities_openings",
       false},
      {"recent openings, resumed",
       {"web", "recent", 100, std::nullopt},
       true,
       "SEARCH a USING INDEX activities_openings (at<?)",
       false},
      {"a workspace",
       {"all", "recent", 0, "ws"},
       false,
       "SEARCH wr USING COVERING INDEX sqlite_autoindex_workspace_resources_1 (workspace_id=?)",
       true},
  };
  CatalogFixture f;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto plan = unwrap(
        f.db.prepare("EXPLAIN QUERY PLAN " + list_plans::statement_text(c.query, c.resumes)));
    std::vector<std::string> steps;
    while (unwrap(plan.step()))
      steps.push_back(unwrap(plan.text(3)));
    auto holds = [&](std::string_view step) {
      return std::find(steps.begin(), steps.end(), step) != steps.end();
    };
    std::string all;
    for (const auto& step : steps)
      all += step + "\n";
    EXPECT_TRUE(holds(c.walks)) << all;
    EXPECT_EQ(holds("USE TEMP B-TREE FOR ORDER BY"), c.sorts_all) << all;
    for (const auto& step : steps) {
      bool scans = step.rfind("SCAN ", 0) == 0;
      EXPECT_TRUE(!scans || step == c.walks) << all;
    }
  }
}

// ---- the marks ----

TEST(PageMarks, AMarkServesItsListInItsStateOnly) {
  PageMarks marks;
  const CatalogState state{0, 1, 7};
  const ListKey all{ListOrder::modified, "all"};
  marks.remember(state, all, {100, 5.0, "b"});
  marks.remember(state, all, {200, 4.0, "c"});
  struct Case {
    const char* what;
    CatalogState state;
    ListKey list;
    std::uint32_t offset;
    std::optional<std::uint32_t> found;
  };
  const Case kCases[] = {
      {"before the first mark", state, all, 99, std::nullopt},
      {"at a mark", state, all, 100, 100},
      {"between two marks", state, all, 150, 100},
      {"past the last", state, all, 5000, 200},
      {"another kind", state, {ListOrder::modified, "web"}, 150, std::nullopt},
      {"another order", state, {ListOrder::recent, "all"}, 150, std::nullopt},
      {"another revision", {0, 1, 8}, all, 150, std::nullopt},
      {"another authorization", {0, 2, 7}, all, 150, std::nullopt},
      {"after a restore", {1, 1, 7}, all, 150, std::nullopt},
  };
  for (const Case& c : kCases) {
    auto mark = marks.at_or_before(c.state, c.list, c.offset);
    EXPECT_EQ(mark ? std::optional(mark->offset) : std::nullopt, c.found) << c.what;
  }
  // A mark of a newer state replaces the older state's.
  marks.remember({0, 1, 8}, all, {100, 3.0, "z"});
  EXPECT_FALSE(marks.at_or_before(state, all, 150));
  EXPECT_EQ(marks.at_or_before({0, 1, 8}, all, 150)->id, "z");
}

TEST(PageMarks, HoldNoMoreThanTheirCapacity) {
  PageMarks marks;
  const CatalogState state{0, 0, 1};
  const ListKey all{ListOrder::modified, "all"};
  for (std::uint32_t page = 1; page <= PageMarks::kCapacity + 10; ++page) {
    marks.remember(state, all, {page * 100, 1.0, "x"});
  }
  // The marks were dropped once full; the newest ones are held again.
  EXPECT_FALSE(marks.at_or_before(state, all, 100 * 5));
  EXPECT_TRUE(marks.at_or_before(state, all, 100 * (PageMarks::kCapacity + 10)));
}

}  // namespace
}  // namespace hollyfern
