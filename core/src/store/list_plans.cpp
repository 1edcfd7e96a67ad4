// The resource lists' plans: ordered walks that stop at the end of their page, and the marks
// that let a later page resume where the one before it ended.
#include "store/list_plans.h"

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

Result<std::vector<std::string>> member_ids(sql::Connection& connection,
                                            const ResourceQuery& query) {
  HF_ASSIGN(auto statement, sql::prepare_counted(connection, members_text(), kMembersParameters));
  HF_TRY(sql::bind_all(statement, query.workspace_id, query.kind, query.mode, query.offset));
  HF_ASSIGN(auto ids, statement.texts());
  return ids;
}

// ---- the walks of the whole catalog ----

// Each walk reads an index in the list's order, tests the visibility rule on each row it
// reaches and stops once the page and the row after it are found.
struct Walk {
  std::string_view select;  // the rows in the list's order, with the list's own filters
  std::string_view resume;  // strictly after the mark's time and id, in the list's order
  std::string_view order;
};

// The index holds each record's kind beside its key, so a list of one kind passes over the
// other kind's rows without reading them.
constexpr Walk kByTime = {
    "SELECT r.id,r.modified_at FROM resources r INDEXED BY resources_modified WHERE "
    "(:kind='all' OR r.kind=:kind)",
    " AND r.modified_at<=:after_time AND (r.modified_at<:after_time OR r.id>:after_id)",
    " ORDER BY r.modified_at DESC,r.id LIMIT "};
// The favourites have an index of their own, in the list's order: few resources are.
constexpr Walk kFavorites = {
    "SELECT r.id,r.modified_at FROM resources r INDEXED BY resources_favorites WHERE "
    "r.favorite=1 AND (:kind='all' OR r.kind=:kind)",
    kByTime.resume, kByTime.order};
// The openings by time, each resource at its latest opening that counts (the one with the
// lowest id among those at that time).
constexpr std::string_view kOpeningsSelect =
    "SELECT r.id,a.at FROM activities a INDEXED BY activities_openings JOIN resources r ON "
    "r.id=a.resource_id WHERE a.kind='opened' AND (:kind='all' OR r.kind=:kind) AND ";
constexpr std::string_view kNoLaterOpening = " AND NOT EXISTS(SELECT 1 FROM activities b WHERE ";
constexpr std::string_view kNoLaterOpeningEnd = " AND (b.at>a.at OR (b.at=a.at AND b.id<a.id)))";
constexpr Walk kOpenings = {"", " AND a.at<=:after_time AND (a.at<:after_time OR r.id>:after_id)",
                            " ORDER BY a.at DESC,r.id LIMIT "};
constexpr std::string_view kOffset = " OFFSET :offset";

const std::string& openings_select() {
  static const std::string text =
      sql::concat({kOpeningsSelect, opened("a"), kNoLaterOpening, opened("b"), kNoLaterOpeningEnd});
  return text;
}

std::string walk_text(const Walk& walk, std::string_view select, bool resumes) {
  return sql::concat({select, resumes ? walk.resume : std::string_view(), " AND ",
                      visibility_rule(), walk.order, kPageRows, kOffset});
}

struct Chosen {
  const Walk* walk;
  std::string_view select;
  ListKey list;
};

Chosen choose(const ResourceQuery& query) {
  if (query.mode == "recent") {
    return {&kOpenings, openings_select(), {ListOrder::recent, query.kind}};
  }
  if (query.mode == "favorites") {
    return {&kFavorites, kFavorites.select, {ListOrder::favorites, query.kind}};
  }
  return {&kByTime, kByTime.select, {ListOrder::modified, query.kind}};
}

struct Row {
  std::string id;
  std::optional<double> time;  // nothing when the column holds no number
};

Result<std::vector<Row>> read_rows(sql::Statement& statement) {
  std::vector<Row> rows;
  while (true) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    Row read;
    HF_ASSIGN(read.id, statement.text(0));
    int type = sqlite3_column_type(statement.raw(), 1);
    if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) {
      read.time = sqlite3_column_double(statement.raw(), 1);
    }
    rows.push_back(std::move(read));
  }
  return rows;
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

Result<std::vector<std::string>> walk_ids(const ReadFrame& frame, const ResourceQuery& query) {
  const StoreContext& store = frame.store();
  Chosen chosen = choose(query);
  CatalogState state{store.restore_epoch(), frame.permission_version(), frame.revision()};
  std::optional<PageMark> mark = mark_at_or_before(store, state, chosen.list, query.offset);
  std::uint32_t skipped = mark ? query.offset - mark->offset : query.offset;
  std::string text = walk_text(*chosen.walk, chosen.select, mark.has_value());
  std::string no_id;
  HF_ASSIGN(auto statement,
            sql::prepare_named(frame.connection(), text, sql::param_if_held(":kind", query.kind),
                               sql::param_if_held(":after_time", mark ? mark->time : 0.0),
                               sql::param_if_held(":after_id", mark ? mark->id : no_id),
                               sql::param(":offset", skipped)));
  HF_ASSIGN(auto rows, read_rows(statement));
  if (rows.size() > kPageSize && rows[kPageSize - 1].time) {
    const Row& last = rows[kPageSize - 1];
    remember(store, state, chosen.list,
             {query.offset + static_cast<std::uint32_t>(kPageSize), *last.time, last.id});
  }
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (auto& row : rows)
    ids.push_back(std::move(row.id));
  return ids;
}

}  // namespace

std::string statement_text(const ResourceQuery& query, bool resumes) {
  if (query.workspace_id) return members_text();
  Chosen chosen = choose(query);
  return walk_text(*chosen.walk, chosen.select, resumes);
}

Result<std::vector<std::string>> page_ids(const ReadFrame& frame, const ResourceQuery& query) {
  if (query.workspace_id) return member_ids(frame.connection(), query);
  return walk_ids(frame, query);
}

}  // namespace hollyfern::list_plans
