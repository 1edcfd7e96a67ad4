// Pieces the search plans and operations share: the errors, the limits and the statement
// pieces (the scope condition, the indexes walked, the rank expression), and the reading of
// hit rows. Internal to the search module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search.h"
#include "search/thread_connection.h"
#include "store/resources.h"

namespace hollyfern::search {

// ---- errors of the searches ----

AppError query_has_nul();
AppError quick_query_too_long();
AppError page_query_length();
AppError kind_invalid();
AppError sort_invalid();
AppError time_range_invalid();
AppError path_filter_invalid();
AppError page_too_far();
AppError stale_cursor();

// ---- statement pieces shared by both searches ----

inline constexpr std::size_t kMaxQueryLength = 256;  // scalar values
inline constexpr std::size_t kMaxPathFilterBytes = 8192;
inline constexpr std::size_t kMaxPositionNameBytes = 32768;
inline constexpr double kMaxTime = 8.64e15;  // the farthest time a JavaScript date can hold
inline constexpr std::uint32_t kLastPageOffset =
    std::numeric_limits<std::uint32_t>::max() - kPageLimit;

// The rows a statement reads for a list of n: one beyond, which marks that there are more.
inline constexpr std::string_view kQuickRows = sql::decimal<kQuickLimit + 1>();
inline constexpr std::string_view kPageRows = sql::decimal<kPageLimit + 1>();

// The statements' parameters, bound by name (sql::prepare_named), each where a text holds it
// (search/README.md, rule 27):
//   :expression    the full-text match expression of `match_query`
//   :kind          the kind searched: "all", "file", "web" or "workspace"
//   :workspace     the workspace filter's id, or null
//   :query         the normalized query
//   :successor     the end of the query's prefix range (`rank_buckets`), or null
//   :limit         how many rows a walk still reads; :offset the general plan's offset, 0
//   :modified_from, :modified_to, :path_prefix   the paged search's filters, or null
//   :after_name, :after_id, :after_rank, :after_time   the position a page resumes after,
//                  or null
//   :rowid         the document a plan tests one at a time
inline constexpr std::string_view kKindAny = ":kind='all'";
inline constexpr std::string_view kKindOne = "d.kind=:kind";
inline constexpr std::string_view kScopeOpen = "(";
inline constexpr std::string_view kScopeVisible = ") AND (d.kind='workspace' OR ";
inline constexpr std::string_view kScopeWorkspace =
    ") AND (:workspace IS NULL OR (d.kind='workspace' AND d.entity_id=:workspace) OR "
    "EXISTS(SELECT 1 FROM workspace_resources wr WHERE wr.workspace_id=:workspace AND "
    "wr.resource_id=d.entity_id))";

inline constexpr std::string_view kRank =
    "CASE WHEN d.name=:query THEN 0 WHEN substr(d.name,1,length(:query))=:query THEN 1 WHEN "
    "instr(d.name,:query)>0 THEN 2 ELSE 3 END";

// The scope condition C: the kind, the visibility rule (never for workspaces) and the
// workspace filter, which keeps the workspace's own document beside its members.
std::string scope_condition(std::string_view kind);
std::string_view name_index(std::string_view kind);
std::string_view modified_index(std::string_view kind);

// Appends the (entity_id, kind) rows of a statement.
Result<void> collect(sql::Statement& statement, std::vector<SearchHit>& hits);
// The successor S of rank_buckets, or none when the query is only U+10FFFF characters.
std::optional<std::string> successor(std::string_view query);
// The LIMIT that brings `collected` hits up to `limit` + 1.
std::int64_t remaining(std::size_t limit, std::size_t collected);

// ---- full-text candidates ----

// The query's full-text table, match expression and candidate count (counted up to the gate
// limit + 1), worked out once per search.
struct Candidates {
  std::string_view table;
  std::string expression;
  std::uint32_t count = 0;
  std::uint32_t limit = kGateLimit;
  std::vector<std::int64_t> rowids;  // every candidate's, when gated()
  // Found in the names and locations the sort positions hold rather than by the full-text
  // table: exactly the documents that hold the query.
  bool held = false;
  std::vector<std::uint32_t> name_places;  // held: the places of the names that hold it
  bool few() const { return count <= kCandidateThreshold; }
  bool gated() const { return count <= limit; }
  // Whether the plans over the sort positions take these candidates even when few: the
  // full-text plans would pass over the full-text table once more, those over the positions
  // need nothing beyond the candidates found without it.
  bool past_full_text(const PlanAids& aids) const { return !few() || (held && aids.positions); }
};
// With the sort positions at hand, a query that holds a slash finds its candidates in the
// names and locations held, and other cheap candidates are collected past the gate limit (up
// to the cheap gate limit) when the first ones promise few: only the sort positions put so
// many in order without reading their rows.
Result<Candidates> count_candidates(sql::Connection& connection, std::string_view query,
                                    const PlanAids& aids);

// "<table> f CROSS JOIN search_documents d ON d.rowid=f.rowid": the candidates read first,
// each document fetched by its row number. Without the CROSS JOIN the planner may serve an
// ORDER BY d.name from the name index and probe the full-text table once per entry instead.
std::string candidates_first(std::string_view table);

// " AND d.rowid IN (SELECT rowid FROM <table> WHERE <table> MATCH :expression)": keeps an
// index walk
// from reading the table row of any entry that cannot match.
std::string candidate_gate(std::string_view table);

// Steps an ordered statement whose first column is a document's rowid and appends, in that
// order, the documents the scope condition C keeps (kind, visibility, workspace), until
// `limit` + 1 hits are held. Testing the scope after ordering instead of
// before costs the visibility rule only for the documents shown.
Result<void> collect_in_scope(sql::Connection& connection, sql::Statement& ordered,
                              std::string_view kind, const std::optional<std::string>& workspace_id,
                              std::size_t limit, std::vector<SearchHit>& hits);

// ---- plans over the sort positions held in memory ----

// Tests documents one at a time, in the order a plan puts them, against the plan's conditions
// (after "d.rowid=:rowid AND "): the statement's row, when there is one, is the hit. The
// conditions' values are bound once; each test binds only the rowid. The conditions hold the
// scope condition: the plans over the sort positions skip the documents they know hidden.
class RowFilter {
 public:
  template <class... Values>
  static Result<RowFilter> prepare(sql::Connection& connection, std::string_view conditions,
                                   const sql::Param<Values>&... params) {
    HF_ASSIGN(auto statement,
              sql::prepare_named(connection, sql::concat({kRowFilterSelect, conditions}),
                                 sql::param(":rowid", nullptr), params...));
    return RowFilter(std::move(statement));
  }
  Result<void> take(std::int64_t rowid, std::vector<SearchHit>& hits);

 private:
  static constexpr std::string_view kRowFilterSelect =
      "SELECT d.entity_id,d.kind FROM search_documents d LEFT JOIN resources r ON "
      "r.id=d.entity_id WHERE d.rowid=:rowid AND ";
  explicit RowFilter(sql::Statement statement)
      : statement_(std::move(statement)), rowid_(statement_.parameter_index(":rowid")) {}
  sql::Statement statement_;
  int rowid_;  // the number of :rowid
};

// Whether the sort positions answer rank bucket b of a search of the kind: the exact, prefix
// and contains buckets from the names held, the location-only bucket from the candidates when
// they were collected, else from the locations held for a search of one kind.
bool positions_serve_bucket(const SortPositions& positions, std::size_t bucket,
                            std::string_view kind, const Candidates& candidates);

// Appends the documents of rank bucket b that the filter keeps, in name order, until `limit`
// + 1 hits are held.
Result<void> take_bucket(const SortPositions& positions, std::size_t bucket, std::string_view query,
                         std::string_view kind, const RankBuckets& buckets,
                         const Candidates& candidates, RowFilter& filter, std::size_t limit,
                         std::vector<SearchHit>& hits, const PlanAids& aids);

// Appends the candidates that the filter keeps in name or time order, until `limit` + 1 hits
// are held.
enum class Order { name, time };
Result<void> take_candidates(const SortPositions& positions, Order order,
                             const Candidates& candidates, RowFilter& filter, std::size_t limit,
                             std::vector<SearchHit>& hits, const PlanAids& aids);

// Whether a candidate of the kind holds the query in its name or location, from the names
// and locations held.
Result<bool> kind_holds_query(const SortPositions& positions,
                              const SortPositions::Locations& of_kind, std::string_view query,
                              const Candidates& candidates, const PlanAids& aids);

// search_cancelled once the search's flag is set.
Result<void> keep_going(const PlanAids& aids);

// A time bound that is absent, or finite within what a JavaScript date holds.
bool valid_bound(const std::optional<double>& time);

}  // namespace hollyfern::search
