// The paged search's criteria and plans: the general plan, the bucket plan and the time
// segment plan, each returning the page's ids in its sort order.
#include <algorithm>
#include <variant>

#include "hollyfern/text.h"
#include "search.h"
#include "search/pieces.h"

namespace hollyfern::search {
namespace {

// Used where a page or segment starts from its beginning. It still names both parameters so they
// can be bound, and it holds only while both are null, so a keyset value passed by mistake yields
// no rows instead of a wrong page.
constexpr std::string_view kNoKeyset = ":after_name IS NULL AND :after_id IS NULL";
// A row-value comparison: the name decides first and the id breaks ties, in the same order as the
// ORDER BY. It is strict, so the last row of the previous page is not repeated. After ('a','5'),
// the rows ('a','6') and ('b','1') pass and ('a','5') does not.
constexpr std::string_view kAfterNameAndId = "(d.name,d.entity_id)>(:after_name,:after_id)";
// The range is half open: the start is included and the end is not. A null bound switches its half
// off. The time comes from the joined resources row, so a document without one has a null time and
// fails as soon as either bound is given.
constexpr std::string_view kTimeRange =
    " AND (:modified_from IS NULL OR r.modified_at>=:modified_from) AND (:modified_to IS NULL OR "
    "r.modified_at<:modified_to)";
// Compares the leading characters literally, so '%' and '_' in a prefix match only themselves,
// unlike with LIKE. With a prefix given, workspace documents are left out whatever their location.
constexpr std::string_view kPathPrefix =
    " AND (:path_prefix IS NULL OR (d.kind<>'workspace' AND "
    "substr(d.location,1,length(:path_prefix))=:path_prefix))";
// Tests the text itself with an exact, case-sensitive substring search, so the result does not
// rest on the full-text match alone. For the ungated index walks it is the only text test.
constexpr std::string_view kContainsQuery =
    " AND (instr(d.name,:query)>0 OR instr(d.location,:query)>0)";

// The values a position binds as :after_name, :after_id, :after_rank and :after_time.
struct PositionValues {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::int64_t> rank;
  // Null both for a position without a time and for an undated document. The condition's text
  // tells the two apart, so it must travel with these values.
  std::optional<double> modified_at;
};

// The condition and its values are built as a pair: the condition requires the values it does not
// use to be null.
struct GeneralKeyset {
  std::string condition;
  PositionValues values;
};

// The position's type picks the condition, not the sort, so a caller must pass a position that
// belongs to the sort in use. Each condition names all four :after_ parameters, because
// general_plan binds the same set whatever the position.
GeneralKeyset general_keyset(const SearchPosition& position) {
  struct Visitor {
    GeneralKeyset operator()(std::monostate) const {
      return {
          ":after_name IS NULL AND :after_id IS NULL AND :after_rank IS NULL AND :after_time IS "
          "NULL",
          {}};
    }
    GeneralKeyset operator()(const SearchNamePosition& p) const {
      return {
          "(d.name,d.entity_id)>(:after_name,:after_id) AND :after_rank IS NULL AND :after_time "
          "IS NULL",
          {p.name, p.id, std::nullopt, std::nullopt}};
    }
    // Ranks ascend, so a later row has a higher rank, or the same rank and a later name and id.
    // After rank 2, name 'b', id '7', the rows of rank 3 pass whatever their names, while those of
    // rank 2 must lie beyond ('b','7').
    GeneralKeyset operator()(const SearchRankPosition& p) const {
      return {sql::concat({"(", kRank, ">:after_rank OR (", kRank,
                           "=:after_rank AND (d.name,d.entity_id)>(:after_name,:after_id))) AND "
                           ":after_time IS NULL"}),
              {p.name, p.id, std::int64_t{p.rank}, std::nullopt}};
    }
    // SQLite puts nulls last in descending order, so undated documents follow all dated ones. From
    // an undated position only undated documents remain. From a dated one come the older
    // documents, those of the same time with a later name and id, and the undated ones, which need
    // their own IS NULL test because a comparison with null is never true.
    GeneralKeyset operator()(const SearchModifiedPosition& p) const {
      if (!p.modified_at) {
        return {
            "d.modified_at IS NULL AND (d.name,d.entity_id)>(:after_name,:after_id) AND "
            ":after_rank IS NULL AND :after_time IS NULL",
            {p.name, p.id, std::nullopt, std::nullopt}};
      }
      return {
          "(d.modified_at<:after_time OR (d.modified_at=:after_time AND "
          "(d.name,d.entity_id)>(:after_name,:after_id)) OR d.modified_at IS NULL) AND "
          ":after_rank IS NULL",
          {p.name, p.id, std::nullopt, p.modified_at}};
    }
  };
  return std::visit(Visitor{}, position);
}

// Where the general plan reads its rows: the full-text matches (sorted, then cut), the name
// index walked in order (optionally through the candidate gate), or the full-text matches
// sorted first with the scope condition tested only on the rows in turn.
enum class Source { full_text, name_index, ordered_candidates };

// The resources join and the time range for a plan that tests the scope afterwards: without
// a bound no resource row is read.
std::string_view candidate_time_range(const SearchCriteria& c) {
  // Without bounds the two IS NULL tests are true and serve to name the parameters, which are
  // bound either way. Both variants end so that the match condition can follow directly.
  return c.modified_from || c.modified_to
             ? std::string_view(" LEFT JOIN resources r ON r.id=d.entity_id WHERE ")
             : std::string_view(" WHERE :modified_from IS NULL AND :modified_to IS NULL AND ");
}

// Must test the same bounds as candidate_time_range: kTimeRange reads the alias r, which exists
// only when that function has added the join.
std::string_view candidate_time_condition(const SearchCriteria& c) {
  return c.modified_from || c.modified_to ? kTimeRange : "";
}

Result<std::vector<SearchHit>> general_plan(sql::Connection& connection, const SearchCriteria& c,
                                            const Candidates& match, Source source,
                                            const SearchPosition& position) {
  // The source decides where rows come from, the sort gives the ORDER BY and the position gives
  // the keyset. The three are chosen separately and then joined into one statement, so the pieces
  // must agree on the aliases d, f and r.
  std::string from;
  std::string match_condition;
  switch (source) {
    case Source::full_text:
      from = sql::concat({"search_documents d JOIN ", match.table, " f ON f.rowid=d.rowid"});
      match_condition = sql::concat({match.table, " MATCH :expression"});
      break;
    case Source::ordered_candidates:
      // The CROSS JOIN in candidates_first makes SQLite read the match table first and look up
      // each document by rowid, instead of choosing the join order itself.
      from = candidates_first(match.table);
      match_condition = sql::concat({match.table, " MATCH :expression"});
      break;
    case Source::name_index:
      // INDEXED BY makes preparing the statement fail if the index cannot be used, rather than
      // letting it fall back to another plan.
      from = sql::concat({"search_documents d INDEXED BY ", name_index(c.kind)});
      // The gate text begins with " AND ", so a leading "1" is needed to keep the WHERE clause
      // valid. Alone, it stands for no match condition.
      match_condition = match.gated() ? sql::concat({"1", candidate_gate(match.table)}) : "1";
      break;
  }
  std::string order;
  switch (c.sort) {
    case SearchSort::name:
      order = "d.name,d.entity_id";
      break;
    case SearchSort::relevance:
      order = sql::concat({kRank, ",d.name,d.entity_id"});
      break;
    case SearchSort::modified:
      // Descending order leaves null times at the end, which is what the keyset for modified
      // positions relies on.
      order = "d.modified_at DESC,d.name,d.entity_id";
      break;
  }
  GeneralKeyset keyset = general_keyset(position);
  const PositionValues& p = keyset.values;
  std::vector<SearchHit> hits;
  // This statement yields rowids and has neither a LIMIT nor a workspace parameter. How many rows
  // will fail the scope is not known beforehand, so collect_in_scope steps through it, tests each
  // row and stops at kPageLimit + 1 hits.
  if (source == Source::ordered_candidates) {
    std::string text = sql::concat(
        {"SELECT d.rowid FROM ", from, candidate_time_range(c), match_condition, " AND (",
         c.kind == "all" ? kKindAny : kKindOne, ")", kContainsQuery, candidate_time_condition(c),
         kPathPrefix, " AND (", keyset.condition, ") ORDER BY ", order});
    HF_ASSIGN(auto ordered,
              sql::prepare_named(connection, text, sql::param(":expression", match.expression),
                                 sql::param(":kind", c.kind), sql::param(":query", c.query),
                                 sql::param(":modified_from", c.modified_from),
                                 sql::param(":modified_to", c.modified_to),
                                 sql::param(":path_prefix", c.path_prefix),
                                 sql::param(":after_name", p.name), sql::param(":after_id", p.id),
                                 sql::param(":after_rank", p.rank),
                                 sql::param(":after_time", p.modified_at)));
    HF_TRY(collect_in_scope(connection, ordered, c.kind, c.workspace_id, kPageLimit, hits));
    return hits;
  }
  std::string text = sql::concat(
      {"SELECT d.entity_id,d.kind FROM ", from, " LEFT JOIN resources r ON r.id=d.entity_id WHERE ",
       match_condition, " AND ", scope_condition(c.kind), kContainsQuery, kTimeRange, kPathPrefix,
       " AND (", keyset.condition, ") ORDER BY ", order, " LIMIT ", kPageRows, " OFFSET :offset"});
  // The name index walked without the gate holds no match expression.
  HF_ASSIGN(
      auto statement,
      sql::prepare_named(
          connection, text, sql::param_if_held(":expression", match.expression),
          sql::param(":kind", c.kind), sql::param(":workspace", c.workspace_id),
          sql::param(":query", c.query), sql::param(":offset", std::int64_t{0}),
          sql::param(":modified_from", c.modified_from), sql::param(":modified_to", c.modified_to),
          sql::param(":path_prefix", c.path_prefix), sql::param(":after_name", p.name),
          sql::param(":after_id", p.id), sql::param(":after_rank", p.rank),
          sql::param(":after_time", p.modified_at)));
  HF_TRY(collect(statement, hits));
  return hits;
}

// Relevance with thousands of candidates: the rank buckets over the name index, resuming
// inside the bucket of the position.
Result<std::vector<SearchHit>> bucket_plan(sql::Connection& connection, const SearchCriteria& c,
                                           const Candidates& match, const SearchPosition& position,
                                           const PlanAids& aids) {
  // A bucket's index is its rank. Visiting the buckets in ascending order, each sorted by name and
  // id, gives the whole relevance order without sorting by rank. All three branches below must
  // therefore append in name and id order.
  RankBuckets buckets = rank_buckets(c.query);
  const auto* after = std::get_if<SearchRankPosition>(&position);
  std::string scope = scope_condition(c.kind);
  std::vector<SearchHit> hits;
  for (std::uint8_t b = 0; b < buckets.conditions.size(); ++b) {
    // Lower ranks were finished by earlier pages. With a position of rank 1, bucket 0 is skipped,
    // bucket 1 resumes after the name and id, and bucket 2 onward start from the beginning.
    if (after && b < after->rank) continue;
    bool resumes = after && b == after->rank;
    // Left null for a bucket that does not resume, as kNoKeyset requires.
    std::optional<std::string> name, id;
    if (resumes) name = after->name, id = after->id;
    std::string_view keyset = resumes ? kAfterNameAndId : kNoKeyset;
    // The in-memory path takes no keyset, so it serves first pages only. It also needs the data
    // for this bucket: buckets 0 to 2 can be read from the names held, while a later one needs the
    // complete candidate list or the locations held for the kind.
    if (aids.positions && !after && positions_serve_bucket(*aids.positions, b, c.kind, match)) {
      // The first page, from the sort positions: each document of the bucket in name order,
      // tested against the scope, the bucket and the filters in turn.
      HF_ASSIGN(
          auto filter,
          RowFilter::prepare(
              connection,
              sql::concat({scope, " AND (", buckets.conditions[b], ")", kTimeRange, kPathPrefix}),
              sql::param(":kind", c.kind), sql::param(":workspace", c.workspace_id),
              sql::param(":query", c.query), sql::param_if_held(":successor", buckets.successor),
              sql::param(":modified_from", c.modified_from),
              sql::param(":modified_to", c.modified_to),
              sql::param(":path_prefix", c.path_prefix)));
      // The hits of earlier buckets are already in the vector, so the limit applies to the page as
      // a whole and not to this bucket.
      HF_TRY(take_bucket(*aids.positions, b, c.query, c.kind, buckets, match, filter, kPageLimit,
                         hits, aids));
    } else if (match.gated() && b >= 2) {
      // Below the gate limit the buckets outside the prefix range come from the candidates,
      // in name order, the scope tested on each in turn.
      std::string text = sql::concat(
          {"SELECT d.rowid FROM ", candidates_first(match.table), candidate_time_range(c),
           match.table, " MATCH :expression AND (", c.kind == "all" ? kKindAny : kKindOne,
           ") AND (", buckets.conditions[b], ")", candidate_time_condition(c), kPathPrefix,
           " AND (", keyset, ") ORDER BY d.name,d.entity_id"});
      // The workspace is not bound here because the scope is absent from this text;
      // collect_in_scope applies it afterwards.
      HF_ASSIGN(auto ordered,
                sql::prepare_named(connection, text, sql::param(":expression", match.expression),
                                   sql::param(":kind", c.kind), sql::param(":query", c.query),
                                   sql::param_if_held(":successor", buckets.successor),
                                   sql::param(":modified_from", c.modified_from),
                                   sql::param(":modified_to", c.modified_to),
                                   sql::param(":path_prefix", c.path_prefix),
                                   sql::param(":after_name", name), sql::param(":after_id", id)));
      HF_TRY(collect_in_scope(connection, ordered, c.kind, c.workspace_id, kPageLimit, hits));
    } else {
      // Walks the name index in output order, so the LIMIT can end the walk early. It asks for
      // what the page still lacks plus one: with a limit of 50 and 30 hits held, remaining gives
      // 50 + 1 - 30 = 21.
      std::string text =
          sql::concat({"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ",
                       name_index(c.kind), " LEFT JOIN resources r ON r.id=d.entity_id WHERE (",
                       buckets.conditions[b], ")", " AND ", scope, kTimeRange, kPathPrefix,
                       " AND (", keyset, ") ORDER BY d.name,d.entity_id LIMIT :limit"});
      HF_ASSIGN(auto statement,
                sql::prepare_named(connection, text, sql::param(":kind", c.kind),
                                   sql::param(":workspace", c.workspace_id),
                                   sql::param(":query", c.query),
                                   sql::param_if_held(":successor", buckets.successor),
                                   sql::param(":limit", remaining(kPageLimit, hits.size())),
                                   sql::param(":modified_from", c.modified_from),
                                   sql::param(":modified_to", c.modified_to),
                                   sql::param(":path_prefix", c.path_prefix),
                                   sql::param(":after_name", name), sql::param(":after_id", id)));
      HF_TRY(collect(statement, hits));
    }
    // Later buckets sort after everything already held, so they cannot change the page once it has
    // one hit more than the limit.
    if (hits.size() > kPageLimit) break;
  }
  return hits;
}

// Time order with thousands of candidates: the time index in segments it serves directly,
// dated documents (newest first) and then undated ones.
Result<std::vector<SearchHit>> time_segment_plan(sql::Connection& connection,
                                                 const SearchCriteria& c, const Candidates& match,
                                                 const SearchPosition& position) {
  const auto* after = std::get_if<SearchModifiedPosition>(&position);
  // The segments are 0 for all dated documents, 1 for those at the position's time, 2 for older
  // ones and 3 for undated ones. They are listed in output order, since their results are simply
  // appended. A first page runs 0 and 3, a page after a dated document 1, 2 and 3, and a page
  // after an undated one just 3.
  std::vector<int> segments;
  if (!after)
    segments = {0, 3};
  else if (after->modified_at)
    segments = {1, 2, 3};
  else
    segments = {3};
  bool bounded = c.modified_from || c.modified_to;

  std::string scope = scope_condition(c.kind);
  std::vector<SearchHit> hits;
  for (int segment : segments) {
    // An undated document lies in no time range, so one bound is enough to rule this segment out.
    if (segment == 3 && bounded) continue;
    std::string_view condition;
    std::string_view keyset = kNoKeyset;
    std::optional<double> time;
    switch (segment) {
      case 0:
        // The test on :after_time is true here, as time stays null. It keeps the parameter in the
        // text, because it is bound for every segment.
        condition = "d.modified_at IS NOT NULL AND :after_time IS NULL";
        break;
      case 1:
        condition = "d.modified_at=:after_time";
        keyset = kAfterNameAndId;
        // Segments 1 and 2 are listed only when the position has a time, so after is not null
        // here.
        time = after->modified_at;
        break;
      case 2:
        condition = "d.modified_at<:after_time";
        time = after->modified_at;
        // Both limits are strict upper bounds, so the smaller one covers both and the index is
        // read as a single range. With a position at 200 and an end of 150, the condition becomes
        // d.modified_at<150.
        if (c.modified_to) time = std::min(*time, *c.modified_to);
        break;
      default:
        condition = "d.modified_at IS NULL AND :after_time IS NULL";
        // After a dated position the undated documents have not been started, so they begin
        // without a keyset. Only an undated position resumes among them.
        if (after && !after->modified_at) keyset = kAfterNameAndId;
        break;
    }
    std::string j = sql::concat({condition, " AND ", keyset});
    // Bounds the document's own time, the column being walked, so the range narrows the index read
    // instead of filtering joined rows.
    if (segment <= 2 && c.modified_from) j += " AND d.modified_at>=:modified_from";
    // Segment 2 is left out because its upper bound is already folded into :after_time. Segment 1
    // needs the test: a position at 200 with an end of 150 must return nothing from it.
    if (segment <= 1 && c.modified_to) j += " AND d.modified_at<:modified_to";
    // Without the gate, ":expression IS NULL" stands in for the match so that the parameter still
    // exists. The expression must then be bound as null, or the segment returns no rows.
    std::string text = sql::concat(
        {"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ", modified_index(c.kind),
         " LEFT JOIN resources r ON r.id=d.entity_id WHERE (", j, ")",
         match.gated() ? candidate_gate(match.table) : " AND :expression IS NULL", " AND ", scope,
         kContainsQuery, kPathPrefix,
         " AND :after_rank IS NULL ORDER BY d.modified_at DESC,d.name,d.entity_id LIMIT :limit"});
    std::optional<std::string> name, id;
    // The keyset is kAfterNameAndId only in cases where after is set, so this comparison also
    // guards the dereference.
    if (keyset == kAfterNameAndId) name = after->name, id = after->id;
    std::optional<std::string> expression;
    if (match.gated()) expression = match.expression;
    // The time bounds are written into the segment's conditions only when given.
    HF_ASSIGN(
        auto statement,
        sql::prepare_named(connection, text, sql::param(":expression", expression),
                           sql::param(":kind", c.kind), sql::param(":workspace", c.workspace_id),
                           sql::param(":query", c.query),
                           sql::param(":limit", remaining(kPageLimit, hits.size())),
                           sql::param_if_held(":modified_from", c.modified_from),
                           sql::param_if_held(":modified_to", c.modified_to),
                           sql::param(":path_prefix", c.path_prefix),
                           sql::param(":after_name", name), sql::param(":after_id", id),
                           sql::param(":after_rank", nullptr), sql::param(":after_time", time)));
    HF_TRY(collect(statement, hits));
    // Also spares the remaining segments, which hold older or undated documents and so sort after
    // the page.
    if (hits.size() > kPageLimit) break;
  }
  return hits;
}

// The first page of the name or time sort from the sort positions: the candidates put in
// order in memory, each tested against the scope and the filters in turn. The time sort tests
// the range on the document's time, as the time segment plan does.
Result<std::vector<SearchHit>> candidates_in_order(sql::Connection& connection,
                                                   const SearchCriteria& c, const Candidates& match,
                                                   Order order, const PlanAids& aids) {
  std::string_view time_range =
      order == Order::name ? kTimeRange
                           : std::string_view(
                                 " AND (:modified_from IS NULL OR d.modified_at>=:modified_from) "
                                 "AND (:modified_to IS NULL OR d.modified_at<:modified_to)");
  HF_ASSIGN(
      auto filter,
      RowFilter::prepare(
          connection,
          sql::concat({scope_condition(c.kind), kContainsQuery, time_range, kPathPrefix}),
          sql::param(":kind", c.kind), sql::param(":workspace", c.workspace_id),
          sql::param(":query", c.query), sql::param(":modified_from", c.modified_from),
          sql::param(":modified_to", c.modified_to), sql::param(":path_prefix", c.path_prefix)));
  std::vector<SearchHit> hits;
  // The positions are dereferenced without a check, and the candidates must be complete. The
  // in_memory test in select_page_ids ensures both before this plan is chosen.
  HF_TRY(take_candidates(*aids.positions, order, match, filter, kPageLimit, hits, aids));
  return hits;
}

// Below the gate limit the name sort reads the candidates sorted first: the name index holds
// the CJK names after every ASCII one, so a gated walk for a CJK query would pass most of the
// index before its first hit. The time sort keeps its gated walk: matches lie spread over
// the whole time index, and the walk stops after a few hundred entries.
constexpr Source kGatedNameSource = Source::ordered_candidates;

}  // namespace

// Checks run in a fixed order and the first failure is returned. The query and the path prefix are
// normalized before they are checked, so the limits apply to the text that the plans will bind.
Result<SearchCriteria> page_criteria(const SearchPageRequest& request) {
  SearchCriteria criteria;
  criteria.query = normalize(text::trim(request.request.query));
  // A query of nothing but trimmed characters ends up here and gets the same error as one that is
  // too long.
  if (criteria.query.empty()) return page_query_length();
  if (criteria.query.find('\0') != std::string::npos) return query_has_nul();
  if (text::scalar_count(criteria.query) > kMaxQueryLength) return page_query_length();
  const auto& kind = request.request.kind;
  // "all" is accepted separately because it means no single kind; any other value has to parse as
  // a resource kind.
  if (kind != "all" && !parse_resource_kind(kind)) return kind_invalid();
  std::optional<SearchSort> sort;
  // Compares against the names from search_sort_name, so there is no second list of spellings to
  // keep in step. An unknown name leaves sort empty.
  for (SearchSort known : {SearchSort::name, SearchSort::modified, SearchSort::relevance}) {
    if (request.sort == search_sort_name(known)) sort = known;
  }
  if (!sort) return sort_invalid();
  // Equal bounds are rejected as well, since a half-open range from 5 to 5 holds nothing, while 5
  // to 6 is accepted. A missing bound is valid; one that is not finite or lies beyond kMaxTime is
  // not.
  if (!valid_bound(request.modified_from) || !valid_bound(request.modified_to) ||
      (request.modified_from && request.modified_to &&
       *request.modified_from >= *request.modified_to)) {
    return time_range_invalid();
  }
  if (request.path_prefix) {
    std::string prefix = normalize(*request.path_prefix);
    // The limit is in bytes, unlike the query's limit, so a prefix of multi-byte characters
    // reaches it with fewer characters.
    if (prefix.size() > kMaxPathFilterBytes || prefix.find('\0') != std::string::npos) {
      return path_filter_invalid();
    }
    // An empty prefix is stored as no prefix. Bound as an empty string it would match every
    // location but still drop the workspace documents through kPathPrefix.
    if (!prefix.empty()) criteria.path_prefix = std::move(prefix);
  }
  criteria.workspace_id = request.request.workspace_id;
  criteria.kind = kind;
  criteria.sort = *sort;
  criteria.modified_from = request.modified_from;
  criteria.modified_to = request.modified_to;
  return criteria;
}

Result<std::vector<SearchHit>> select_page_ids(sql::Connection& connection,
                                               const SearchCriteria& criteria,
                                               const SearchPosition& position,
                                               const PlanAids& aids) {
  // The candidate count comes first because it decides the plan. The result also carries the match
  // table, the expression and, while the candidates are within the gate limit, their rowids.
  HF_ASSIGN(auto match, count_candidates(connection, criteria.query, aids));
  // Sorting in memory needs the positions, a complete candidate list and a first page.
  // count_candidates discards the rowids once the gate limit is passed, and the in-memory plans
  // cannot resume from a position.
  bool in_memory =
      aids.positions && match.gated() && std::holds_alternative<std::monostate>(position);
  // With few matches one statement can sort them all, whatever the sort or position. The exception
  // leaves a first page to the in-memory paths when past_full_text says so.
  if (match.few() && !(in_memory && match.past_full_text(aids))) {
    return general_plan(connection, criteria, match, Source::full_text, position);
  }
  switch (criteria.sort) {
    case SearchSort::name:
      if (in_memory) return candidates_in_order(connection, criteria, match, Order::name, aids);
      // Later pages of the name sort, and first pages without usable positions, come here. Past
      // the gate limit the name index is walked ungated, and kContainsQuery does the matching.
      return general_plan(connection, criteria, match,
                          match.gated() ? kGatedNameSource : Source::name_index, position);
    case SearchSort::relevance:
      // Takes the position and the aids together because the choice between memory, candidates and
      // index is made again for each bucket.
      return bucket_plan(connection, criteria, match, position, aids);
    case SearchSort::modified:
      if (in_memory) return candidates_in_order(connection, criteria, match, Order::time, aids);
      return time_segment_plan(connection, criteria, match, position);
  }
  // Reached only if sort holds a value outside the three cases, each of which returns.
  return sort_invalid();
}

}  // namespace hollyfern::search
