// The search plans against the brute-force model of the searches, query by query: the same ids
// in the same order, the same has_more, and the same next page through the cursor, for quick
// search and for paged search under each sort, over several hundred queries of every class,
// with each plan reached (the gate limits lowered so that a small catalog passes them).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "frames.h"
#include "hollyfern/text.h"
#include "search.h"
#include "search/pieces.h"
#include "search/thread_connection.h"
#include "store/resources.h"
#include "support/catalog_rows.h"
#include "support/search_model.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::CatalogFixture;
using testing::unwrap;

const char* const kWords[] = {"report", "Invoice", "notes", "plan", "draft",   "summary", "报告",
                              "项目",   "计划书",  "笔记",  "照片", "Ｒeport", "plans/q2"};
const char* const kFolders[] = {"Reports", "Vaultkeep", "build", "资料柜", "Paperwork", "plans"};

struct Generated {
  std::vector<std::string> names, locations;  // as written, for drawing queries
  testing::SearchModel model;
};

// A catalog of about 3,000 documents: files in a managed location (some under its excluded
// build folder, some in a revoked location), granted files (some grants withdrawn), web links
// and workspaces, a few documents per workspace; some names hold a slash.
using testing::must;

Generated build_catalog(sql::Connection& db) {
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  Generated out;
  testing::exec(db, "BEGIN");
  testing::add_root(db, "r-docs", "/home/mei/Documents");
  testing::add_exclusion(db, "r-docs", "build");
  testing::add_root(db, "r-old", "/home/mei/Old", false);
  // A workspace, in the catalog and in the model.
  auto workspace = [&](const std::string& id, const std::string& name) {
    testing::add_workspace(db, id, name);
    must(search::project(db, id, ResourceKind::workspace, name, "", std::nullopt));
    out.names.push_back(name);
    out.model.documents.push_back(
        {id, "workspace", search::normalize(name), "", std::nullopt, true, {}});
  };
  for (int w = 0; w < 4; ++w) {
    std::string name = std::string(kWords[pick(std::size(kWords))]) + " desk " + std::to_string(w);
    workspace("w-" + std::to_string(w), name);
  }
  for (int i = 0; i < 3000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "e-%05d", (i * 7919) % 100000);  // ids out of insertion order
    std::string name = kWords[pick(std::size(kWords))];
    if (pick(2)) name += (pick(2) ? " " : "_") + std::string(kWords[pick(std::size(kWords))]);
    if (pick(3) == 0) name += " " + std::to_string(2015 + pick(10));
    double modified = 1000.0 * static_cast<double>(pick(300));  // many equal times
    std::size_t shape = pick(20);
    if (shape == 0) {
      workspace(id, name);
      continue;
    }
    std::string location;
    testing::ModelDocument document{id, "file", "", "", modified, true, {}};
    if (shape < 4) {
      location = "https://docs.example.org/" + std::string(pick(2) ? "文章/" : "a/") +
                 std::to_string(pick(1000));
      testing::add_web(db, id, name, location, modified);
      must(search::project(db, id, ResourceKind::web, name, location, modified));
      document.kind = "web";
      document.name = search::normalize(name);
    } else {
      std::string folders;
      for (std::size_t d = pick(3); d > 0; --d)
        folders += "/" + std::string(kFolders[pick(std::size(kFolders))]);
      bool granted = shape < 7, revoked = shape == 7;
      location = std::string(granted   ? "/media/usb"
                             : revoked ? "/home/mei/Old"
                                       : "/home/mei/Documents") +
                 folders + "/" + name + ".pdf";
      testing::add_file(db, id, name + ".pdf", location, modified);
      if (granted) {
        testing::add_grant(db, id, shape != 6);
      } else {
        testing::hold(db, revoked ? "r-old" : "r-docs", id);
      }
      must(search::project(db, id, ResourceKind::file, name + ".pdf", location, modified));
      // Shown while its grant is active, or while the managed location holding it is active
      // and it lies outside the location's excluded folder.
      document.name = search::normalize(name + ".pdf");
      document.visible =
          granted ? shape != 6 : !revoked && !location.starts_with("/home/mei/Documents/build/");
    }
    document.location = search::normalize(location);
    if (pick(8) == 0) {
      std::string member_of = "w-" + std::to_string(pick(4));
      testing::add_member(db, member_of, id);
      document.workspaces.insert(member_of);
    }
    out.model.documents.push_back(std::move(document));
    out.names.push_back(name);
    out.locations.push_back(location);
  }
  testing::exec(db, "COMMIT");
  return out;
}

// Queries of every class: single characters and pairs (ASCII and CJK), common and rare longer
// text, folder names, paths (one under the excluded folder, one held by names as well as
// locations), no match, and substrings drawn from the catalog's own names and locations.
std::vector<std::string> queries(const Generated& catalog, std::size_t drawn) {
  std::vector<std::string> out = {"e",
                                  "r",
                                  "/",
                                  ".",
                                  "2",
                                  "报",
                                  "书",
                                  "re",
                                  "po",
                                  "报告",
                                  "项目",
                                  "/m",
                                  "report",
                                  "epo",
                                  "notes 20",
                                  "invoice_n",
                                  "vaultkeep",
                                  "资料柜",
                                  "paperwork/",
                                  "documents",
                                  "/home/mei/documents/build/",
                                  "media/usb/",
                                  "mei/old/",
                                  "qqzzx",
                                  "Ｒ",
                                  "ｒeport",
                                  "desk 2",
                                  "plans/reports",
                                  "s/q2"};
  std::mt19937 random(11);
  for (std::size_t i = 0; i < drawn; ++i) {
    const auto& from = i % 2 ? catalog.locations : catalog.names;
    std::string text = from[random() % from.size()];
    std::size_t start = random() % text.size();
    std::string piece = text.substr(start, 1 + random() % 9);
    out.push_back(piece);  // may cut a character in two: normalize makes it valid first
  }
  return out;
}

std::vector<std::string> ids(const std::vector<Resource>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item.id);
  return out;
}

void compare_quick(sql::Connection& db, const testing::SearchModel& model, const std::string& q,
                   const SearchRequest& request, const search::PlanAids& aids) {
  auto ranked = unwrap(search::select_ranked_ids(db, q, request, aids));
  EXPECT_EQ(ranked, model.ranked(q, request));
  auto shown = unwrap(search::select_ids(db, q, request, aids));
  EXPECT_EQ(shown, model.shown(q, request));
}

// The first page and the page after it through the store's paged search (the cursor it hands
// out), beside the model's order of every match.
void compare_pages(const Store& store, const testing::SearchModel& model,
                   const SearchPageRequest& request, search::GateLimits gates) {
  auto expected = model.order(unwrap(search::page_criteria(request)));
  auto page_of = [&](std::size_t first) {
    std::vector<std::string> ids;
    for (std::size_t i = first; i < expected.size() && i < first + search::kPageLimit; ++i)
      ids.push_back(expected[i]);
    return ids;
  };
  auto page = unwrap(search::search_page_with_cancellation(context_of(store), request,
                                                           SearchCancellation(), gates));
  EXPECT_EQ(ids(page.page.items), page_of(0));
  ASSERT_EQ(page.page.has_more, expected.size() > search::kPageLimit);
  if (!page.page.has_more) return;

  SearchPageRequest next = request;
  next.offset = page.next_cursor->next_offset;
  next.cursor = page.next_cursor;
  auto second = unwrap(
      search::search_page_with_cancellation(context_of(store), next, SearchCancellation(), gates));
  EXPECT_EQ(ids(second.page.items), page_of(search::kPageLimit));
  EXPECT_EQ(second.page.has_more, expected.size() > 2 * search::kPageLimit);
}

// The sort positions of the fixture's catalog as the store's searches find them, read now.
std::shared_ptr<const search::SortPositions> warm(CatalogFixture& f) {
  const StoreContext& store = context_of(*f.store);
  EXPECT_TRUE(search::warm_positions(store).ok());
  auto positions = search::positions_for(store, unwrap(version(f.db, "permission_version")),
                                         unwrap(version(f.db, "revision")));
  EXPECT_NE(positions, nullptr);
  return positions;
}

// The documents the sort positions hold hidden are exactly those the scope condition's
// visibility part leaves out: files under the excluded folder, in the revoked location and
// with withdrawn grants, never a workspace, a link or a visible file.
TEST(SortPositions, KnowTheDocumentsTheVisibilityRuleLeavesOut) {
  CatalogFixture f;
  build_catalog(f.db);
  auto positions = warm(f);
  ASSERT_NE(positions, nullptr);
  auto rows = unwrap(sql::prepare_counted(
      f.db,
      sql::concat({"SELECT d.rowid,d.kind<>'workspace' AND NOT ", visibility_rule(),
                   " FROM search_documents d LEFT JOIN resources r ON r.id=d.entity_id"}),
      0));
  std::size_t hidden = 0, documents = 0;
  while (unwrap(rows.step())) {
    std::int64_t rowid = unwrap(rows.int64(0));
    bool left_out = unwrap(rows.boolean(1));
    EXPECT_EQ(positions->hidden_at(rowid), left_out) << "rowid " << rowid;
    hidden += left_out;
    ++documents;
  }
  EXPECT_GT(hidden, 100u);
  EXPECT_LT(hidden, documents / 2);
}

// The gate limits in force: the real ones (every query with more than 2048 candidates goes
// through the gate), one low enough that the most common queries walk whole indexes, and the
// same with the cheap candidates of those queries collected past it; each with the sort
// positions held in memory and without them.
struct Limits {
  std::uint32_t gate, cheap;
};
void PrintTo(const Limits& limits, std::ostream* out) {
  *out << "gate " << limits.gate << ", cheap " << limits.cheap;
}
class FasterPlans : public ::testing::TestWithParam<std::tuple<Limits, bool>> {};

INSTANTIATE_TEST_SUITE_P(
    GateLimit, FasterPlans,
    ::testing::Combine(::testing::Values(Limits{search::kGateLimit, search::kCheapGateLimit},
                                         Limits{2200, 2200}, Limits{2200, 8800}),
                       ::testing::Bool()),
    [](const auto& info) {
      const Limits& limits = std::get<0>(info.param);
      return std::to_string(limits.gate) + "_" + std::to_string(limits.cheap) +
             (std::get<1>(info.param) ? "_positions" : "_indexes");
    });

TEST_P(FasterPlans, AnswerAsTheBruteForceModel) {
  const Limits& limits = std::get<0>(GetParam());
  const search::GateLimits gates{limits.gate, limits.cheap};
  CatalogFixture f;
  Generated catalog = build_catalog(f.db);
  std::shared_ptr<const search::SortPositions> positions;
  if (std::get<1>(GetParam())) positions = warm(f);
  search::PlanAids aids{positions.get(), nullptr, gates};
  const char* const kinds[] = {"all", "file", "web", "workspace"};
  const char* const sorts[] = {"relevance", "name", "modified"};
  std::size_t n = 0;
  for (const std::string& typed : queries(catalog, 75)) {
    std::string q = search::normalize(text::trim(typed));
    if (q.empty() || q.find('\0') != std::string::npos) continue;
    SCOPED_TRACE("query \"" + q + "\"");
    ++n;
    std::optional<std::string> workspace;
    if (n % 5 == 0) workspace = "w-" + std::to_string(n % 4);
    std::string kind = n % 3 ? "all" : kinds[n % 4];
    compare_quick(f.db, catalog.model, q, {1, q, workspace, kind}, aids);
    if (kind != "all") compare_quick(f.db, catalog.model, q, {1, q, std::nullopt, "all"}, aids);

    {
      const char* sort = sorts[n % 3];
      SCOPED_TRACE(sort);
      SearchPageRequest request{{1, typed, workspace, kind},
                                0,
                                sort,
                                std::nullopt,
                                std::nullopt,
                                std::nullopt,
                                std::nullopt};
      if (n % 7 == 0) request.modified_from = 50000, request.modified_to = 200000;
      if (n % 11 == 0) request.path_prefix = "/home/mei/Documents/";
      compare_pages(*f.store, catalog.model, request, gates);
    }
  }
}

}  // namespace
}  // namespace hollyfern
