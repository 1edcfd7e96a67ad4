// The resource lists' plans: ordered walks that stop at the end of their page, and the marks
// that let a later page resume where the one before it ended.
#include "store/list_plans.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "store/resources.h"

namespace hollyfern::list_plans {

namespace {

constexpr std::string_view kPageRows = sql::decimal<kPageSize + 1>();

// An opening counts for a file only while the record still has the identity that was opened;
// for a web link any opening counts. Over the opening aliased `a` (or `b`) and the resource `r`.
std::string opened(std::string_view a) {
  return sql::concat({a, ".resource_id=r.id AND ", a, ".kind='opened' AND (r.kind='web' OR ",
                      "EXISTS(SELECT 1 FROM activity_origins o WHERE o.activity_id=", a,
                      ".id AND o.identity=r.identity))"});
}

// ---- the members of one workspace ----

// Every member keeps its place whether the rule covers it or not, so the members are read
// from the workspace's own rows and sorted by the list's order: as many as it holds, read
// through the membership's key, instead of every resource tested for membership.
constexpr std::string_view kMembersSelect =
    "SELECT r.id FROM workspace_resources wr JOIN resources r ON r.id=wr.resource_id WHERE "
    "wr.workspace_id=?1 AND (?2='all' OR r.kind=?2) AND (?3<>'favorites' OR r.favorite=1) AND "
    "(?3<>'recent' OR EXISTS(SELECT 1 FROM activities a WHERE ";
constexpr std::string_view kMembersOrder =
    ")) ORDER BY CASE WHEN ?3='recent' THEN (SELECT MAX(a.at) FROM activities a WHERE ";
constexpr std::string_view kMembersLimitStart = ") ELSE r.modified_at END DESC,r.id LIMIT ";
constexpr std::string_view kMembersLimitEnd = " OFFSET ?4";
constexpr int kMembersParameters = 4;

const std::string& members_text() {
  static const std::string text =
      sql::concat({kMembersSelect, opened("a"), kMembersOrder, opened("a"), kMembersLimitStart,
                   kPageRows, kMembersLimitEnd});
  return text;
}

Result<ListPage> members_page(const ReadFrame& frame, const ResourceQuery& query) {
  HF_ASSIGN(auto statement,
            sql::prepare_counted(frame.connection(), members_text(), kMembersParameters));
  HF_TRY(sql::bind_all(statement, query.workspace_id, query.kind, query.mode, query.offset));
  HF_ASSIGN(auto ids, statement.texts());
  ListPage page;
  page.has_more = ids.size() > kPageSize;
  if (page.has_more) ids.resize(kPageSize);
  ResourceReader reader(frame);
  for (const auto& id : ids) {
    HF_ASSIGN(auto resource, reader.read(id, Hidden::redact));
    page.items.push_back(std::move(resource));
  }
  return page;
}

// ---- the walks of the whole catalog ----

// Each walk reads an index in the list's order, tests the visibility rule on each row it
// reaches and stops once the page and the row after it are found. It reads the records
// themselves on its way (the rule has passed them: the record columns, then 1 where the rule
// would stand), and each row's sort time after them, for the page's mark.
struct Walk {
  std::string_view from;    // the rows in the list's order, with the list's own filters
  std::string_view resume;  // strictly after the mark's time and id, in the list's order
  std::string_view order;   // the sort time column, then the order
};

constexpr std::string_view kSelect = "SELECT ";
constexpr std::string_view kVisibleThenTime = ",1,";
constexpr int kTimeColumn = 9;
constexpr std::string_view kAnd = " AND ";
constexpr std::string_view kLimit = " LIMIT ";
constexpr std::string_view kOffset = " OFFSET :offset";

// The index holds each record's kind beside its key, so a list of one kind passes over the
// other kind's rows without reading them.
constexpr Walk kByTime = {
    "r.modified_at FROM resources r INDEXED BY resources_modified WHERE "
    "(:kind='all' OR r.kind=:kind)",
    " AND r.modified_at<=:after_time AND (r.modified_at<:after_time OR r.id>:after_id)",
    " ORDER BY r.modified_at DESC,r.id"};
// The favourites have an index of their own, in the list's order: few resources are.
constexpr Walk kFavorites = {
    "r.modified_at FROM resources r INDEXED BY resources_favorites WHERE r.favorite=1 AND "
    "(:kind='all' OR r.kind=:kind)",
    kByTime.resume, kByTime.order};
// The openings by time, each resource at its latest opening that counts (the one with the
// lowest id among those at that time); ties of time come out of the index in the openings'
// order and are sorted by resource id within their time, which SQLite does time by time.
constexpr std::string_view kOpeningsFrom =
    "a.at FROM activities a INDEXED BY activities_openings JOIN resources r ON "
    "r.id=a.resource_id WHERE a.kind='opened' AND (:kind='all' OR r.kind=:kind) AND ";
constexpr std::string_view kNoLaterOpening = " AND NOT EXISTS(SELECT 1 FROM activities b WHERE ";
constexpr std::string_view kNoLaterOpeningEnd = " AND (b.at>a.at OR (b.at=a.at AND b.id<a.id)))";

const Walk& openings() {
  static const std::string from =
      sql::concat({kOpeningsFrom, opened("a"), kNoLaterOpening, opened("b"), kNoLaterOpeningEnd});
  static const Walk walk = {from, " AND a.at<=:after_time AND (a.at<:after_time OR r.id>:after_id)",
                            " ORDER BY a.at DESC,r.id"};
  return walk;
}

std::string walk_text(const Walk& walk, bool resumes) {
  return sql::concat({kSelect, kResourceColumns, kVisibleThenTime, walk.from,
                      resumes ? walk.resume : std::string_view(), kAnd, visibility_rule(),
                      walk.order, kLimit, kPageRows, kOffset});
}

struct Chosen {
  const Walk* walk;
  ListKey list;
};

Chosen choose(const ResourceQuery& query) {
  if (query.mode == "recent") return {&openings(), {ListOrder::recent, query.kind}};
  if (query.mode == "favorites") return {&kFavorites, {ListOrder::favorites, query.kind}};
  return {&kByTime, {ListOrder::modified, query.kind}};
}

std::optional<PageMark> mark_at_or_before(const StoreContext& store, const CatalogState& state,
                                          const ListKey& list, std::uint32_t offset) {
  // The marks only save reading: without them (a holder failed) every page walks from the
  // start of its list, to the same rows.
  auto marks = store.page_marks().lock();
  if (!marks) return std::nullopt;
  return (*marks)->at_or_before(state, list, offset);
}

void remember(const StoreContext& store, const CatalogState& state, const ListKey& list,
              PageMark mark) {
  auto marks = store.page_marks().lock();
  if (marks) (*marks)->remember(state, list, std::move(mark));
}

// The sort time of the row, or nothing when the column holds no number (no mark is kept).
std::optional<double> sort_time(const sql::Statement& row) {
  auto time = row.real(kTimeColumn);
  if (!time) return std::nullopt;
  return *time;
}

Result<ListPage> walk_page(const ReadFrame& frame, const ResourceQuery& query) {
  const StoreContext& store = frame.store();
  Chosen chosen = choose(query);
  CatalogState state{store.restore_epoch(), frame.permission_version(), frame.revision()};
  std::optional<PageMark> mark = mark_at_or_before(store, state, chosen.list, query.offset);
  std::uint32_t skipped = mark ? query.offset - mark->offset : query.offset;
  std::string no_id;
  HF_ASSIGN(auto statement,
            sql::prepare_named(frame.connection(), walk_text(*chosen.walk, mark.has_value()),
                               sql::param_if_held(":kind", query.kind),
                               sql::param_if_held(":after_time", mark ? mark->time : 0.0),
                               sql::param_if_held(":after_id", mark ? mark->id : no_id),
                               sql::param(":offset", skipped)));
  ListPage page;
  std::optional<double> last_time;
  while (true) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    if (page.items.size() == kPageSize) {
      page.has_more = true;
      break;
    }
    HF_ASSIGN(auto resource, ResourceReader::from_row(statement, Hidden::filtered));
    last_time = sort_time(statement);
    page.items.push_back(std::move(resource));
  }
  statement.reset();
  if (page.has_more && last_time) {
    remember(
        store, state, chosen.list,
        {query.offset + static_cast<std::uint32_t>(kPageSize), *last_time, page.items.back().id});
  }
  ResourceReader reader(frame);
  for (auto& resource : page.items)
    HF_TRY(reader.add_workspaces(resource));
  return page;
}

}  // namespace

std::string statement_text(const ResourceQuery& query, bool resumes) {
  if (query.workspace_id) return members_text();
  return walk_text(*choose(query).walk, resumes);
}

Result<ListPage> page(const ReadFrame& frame, const ResourceQuery& query) {
  if (query.workspace_id) return members_page(frame, query);
  return walk_page(frame, query);
}

}  // namespace hollyfern::list_plans
