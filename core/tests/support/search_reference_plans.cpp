/*
 * Answers the quick search and the paged search with SQL, picking a plan by the number of
 * full-text candidates. Up to kCandidateThreshold, the full-text table supplies the rows and
 * SQLite sorts them; above it, a name or time index is used, for relevance and time in pieces that
 * follow one another in the wanted order. `select_ids` builds the quick search's display list from
 * `select_ranked_ids`, while `select_page_ids` resumes a paged search after a position. The
 * statements share one numbering of bound values, so the order of arguments to `prepare_bound` and
 * the numbers in the SQL must change together.
 */
#include "support/search_reference_plans.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <variant>

#include "search/pieces.h"

namespace hollyfern::search::reference {
namespace {

// True when nothing is bound to the two. Naming them keeps the numbers in the statement, since
// SQLite refuses a value for a number above the highest one the text uses.
constexpr std::string_view kNoKeyset = "?10 IS NULL AND ?11 IS NULL";
// A row comparison: a later name, or the same name with a later id. It matches the sort by name
// and id, so a page starts right after the last hit shown.
constexpr std::string_view kAfterNameAndId = "(d.name,d.entity_id)>(?10,?11)";
// A null bound switches its half off. With a bound set, a missing time compares as null, which is
// not true, so undated resources and documents without a resource drop out.
constexpr std::string_view kTimeRange =
    " AND (?7 IS NULL OR r.modified_at>=?7) AND (?8 IS NULL OR r.modified_at<?8)";
// Compares the leading characters instead of using LIKE, so "%" and "_" in a path stand for
// themselves.
constexpr std::string_view kPathPrefix =
    " AND (?9 IS NULL OR (d.kind<>'workspace' AND substr(d.location,1,length(?9))=?9))";
// Requires the query as a real substring. In plans that read an index instead of the full-text
// table, this is the one test of the text.
constexpr std::string_view kContainsQuery = " AND (instr(d.name,?4)>0 OR instr(d.location,?4)>0)";

// The values a position binds as ?10 (name), ?11 (id), ?12 (rank) and ?13 (time).
struct PositionValues {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::int64_t> rank;
  std::optional<double> modified_at;
};

struct GeneralKeyset {
  std::string condition;
  PositionValues values;
};

// Turns a position into the condition for what comes after it. Each form mentions ?10 to ?13,
// testing those it does not use for null, so `general_plan` can bind the same list of values
// whatever the position.
GeneralKeyset general_keyset(const SearchPosition& position) {
  struct Visitor {
    GeneralKeyset operator()(std::monostate) const {
      return {"?10 IS NULL AND ?11 IS NULL AND ?12 IS NULL AND ?13 IS NULL", {}};
    }
    GeneralKeyset operator()(const SearchNamePosition& p) const {
      return {"(d.name,d.entity_id)>(?10,?11) AND ?12 IS NULL AND ?13 IS NULL",
              {p.name, p.id, std::nullopt, std::nullopt}};
    }
    GeneralKeyset operator()(const SearchRankPosition& p) const {
      // Either a higher rank number, which is less relevant, or the same rank and a later name and
      // id. After rank 2 and name "b", any document of rank 3 passes, and one of rank 2 passes
      // only beyond that name and id.
      return {sql::concat({"(", kRank, ">?12 OR (", kRank,
                           "=?12 AND (d.name,d.entity_id)>(?10,?11))) AND ?13 IS NULL"}),
              {p.name, p.id, std::int64_t{p.rank}, std::nullopt}};
    }
    GeneralKeyset operator()(const SearchModifiedPosition& p) const {
      // Undated documents come last, so after one of them only further undated ones can follow.
      if (!p.modified_at) {
        return {
            "d.modified_at IS NULL AND (d.name,d.entity_id)>(?10,?11) AND ?12 IS NULL AND "
            "?13 IS NULL",
            {p.name, p.id, std::nullopt, std::nullopt}};
      }
      // After time 50, a document at 40 passes, one at 50 passes if its name and id come later,
      // and an undated one passes. The null test is needed for the last, as both comparisons with
      // a missing time give null.
      return {
          "(d.modified_at<?13 OR (d.modified_at=?13 AND (d.name,d.entity_id)>(?10,?11)) OR "
          "d.modified_at IS NULL) AND ?12 IS NULL",
          {p.name, p.id, std::nullopt, p.modified_at}};
    }
  };
  return std::visit(Visitor{}, position);
}

enum class Source { full_text, name_index };

Result<std::vector<SearchHit>> general_plan(sql::Connection& connection, const SearchCriteria& c,
                                            const MatchQuery& match, Source source,
                                            const SearchPosition& position) {
  std::string from;
  std::string match_condition;
  switch (source) {
    case Source::full_text:
      from = sql::concat({"search_documents d JOIN ", match.table, " f ON f.rowid=d.rowid"});
      match_condition = sql::concat({match.table, " MATCH ?1"});
      break;
    case Source::name_index:
      from = sql::concat({"search_documents d INDEXED BY ", name_index(c.kind)});
      // No full-text table is read here, so ?1 does not appear. Binding it is still accepted,
      // because higher numbers are in use.
      match_condition = "1";
      break;
  }
  std::string order;
  if (c.sort == SearchSort::name) {
    order = "d.name,d.entity_id";
  } else if (c.sort == SearchSort::relevance) {
    order = sql::concat({kRank, ",d.name,d.entity_id"});
  } else if (c.sort == SearchSort::modified) {
    order = "d.modified_at DESC,d.name,d.entity_id";
  } else {
    // A sort outside the three has no order to page by, so it ends in an error before any SQL
    // runs.
    return sort_invalid();
  }
  GeneralKeyset keyset = general_keyset(position);
  // The row past the page shows that another page exists. ?6 is an offset here, bound to zero,
  // while the index plans use it as their limit. The join to resources is a left one, so documents
  // without a resource row are kept.
  std::string text = sql::concat(
      {"SELECT d.entity_id,d.kind FROM ", from, " LEFT JOIN resources r ON r.id=d.entity_id WHERE ",
       match_condition, " AND ", scope_condition(c.kind), kContainsQuery, kTimeRange, kPathPrefix,
       " AND (", keyset.condition, ") ORDER BY ", order, " LIMIT 101 OFFSET ?6"});
  const PositionValues& p = keyset.values;
  HF_ASSIGN(auto statement,
            sql::prepare_bound(connection, text, match.expression, c.kind, c.workspace_id, c.query,
                               nullptr, std::int64_t{0}, c.modified_from, c.modified_to,
                               c.path_prefix, p.name, p.id, p.rank, p.modified_at));
  std::vector<SearchHit> hits;
  HF_TRY(collect(statement, hits));
  return hits;
}

// Relevance with thousands of candidates: the rank buckets over the name index, resuming
// inside the bucket of the position.
Result<std::vector<SearchHit>> bucket_plan(sql::Connection& connection, const SearchCriteria& c,
                                           const SearchPosition& position) {
  // One condition per rank, with its place in the list serving as the rank.
  RankBuckets buckets = rank_buckets(c.query);
  const auto* after = std::get_if<SearchRankPosition>(&position);
  std::string scope = scope_condition(c.kind);
  std::vector<SearchHit> hits;
  for (std::uint8_t b = 0; b < buckets.conditions.size(); ++b) {
    // After a position of rank 2, buckets 0 and 1 are finished, bucket 2 goes on behind the name
    // and id, and bucket 3 onward are read from their start.
    if (after && b < after->rank) continue;
    bool resumes = after && b == after->rank;
    std::string text = sql::concat(
        {"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ", name_index(c.kind),
         " LEFT JOIN resources r ON r.id=d.entity_id WHERE ", scope, " AND (",
         buckets.conditions[b], ")", kTimeRange, kPathPrefix, " AND (",
         resumes ? kAfterNameAndId : kNoKeyset, ") ORDER BY d.name,d.entity_id LIMIT ?6"});
    std::optional<std::string> name, id;
    // Bound in the resumed bucket alone: the others test ?10 and ?11 for null and would return
    // nothing if they were set.
    if (resumes) name = after->name, id = after->id;
    HF_ASSIGN(auto statement,
              sql::prepare_bound(connection, text, nullptr, c.kind, c.workspace_id, c.query,
                                 buckets.successor, remaining(kPageLimit, hits.size()),
                                 c.modified_from, c.modified_to, c.path_prefix, name, id));
    HF_TRY(collect(statement, hits));
    // A page that is exactly full does not stop the loop, since only a further hit can show that
    // more follow.
    if (hits.size() > kPageLimit) break;
  }
  return hits;
}

// Time order with thousands of candidates: the time index in segments it serves directly,
// dated documents (newest first) and then undated ones.
Result<std::vector<SearchHit>> time_segment_plan(sql::Connection& connection,
                                                 const SearchCriteria& c,
                                                 const SearchPosition& position) {
  const auto* after = std::get_if<SearchModifiedPosition>(&position);
  // Segment 0 is all dated documents, 1 those at the position's own time, 2 the older ones and 3
  // the undated. Read in rising order they give the whole time order, so a first page takes 0 and
  // 3, and a page after time 50 takes 1, 2 and 3.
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
    // Either time bound rules out undated documents, so their segment is left out altogether.
    if (segment == 3 && bounded) continue;
    std::string_view condition;
    std::string_view keyset = kNoKeyset;
    std::optional<double> time;
    switch (segment) {
      case 0:
        // The test of ?13 is there for the binding: it is the highest number, and a value is
        // passed for it in each segment.
        condition = "d.modified_at IS NOT NULL AND ?13 IS NULL";
        break;
      case 1:
        condition = "d.modified_at=?13";
        keyset = kAfterNameAndId;
        time = after->modified_at;
        break;
      case 2:
        condition = "d.modified_at<?13";
        time = after->modified_at;
        // Both limits are strict, so the lower one covers both. After time 50, an upper bound of
        // 40 leaves times below 40, and one of 60 leaves times below 50.
        if (c.modified_to) time = std::min(*time, *c.modified_to);
        break;
      default:
        condition = "d.modified_at IS NULL AND ?13 IS NULL";
        // Only a position among the undated resumes here. Coming from a dated one, or on a first
        // page, the undated are read from the start.
        if (after && !after->modified_at) keyset = kAfterNameAndId;
        break;
    }
    std::string j = sql::concat({condition, " AND ", keyset});
    // The bounds are put on the document's own time, the column the segments are cut and sorted
    // by. Segment 2 needs no upper bound here, as its limit already includes it.
    if (segment <= 2 && c.modified_from) j += " AND d.modified_at>=?7";
    if (segment <= 1 && c.modified_to) j += " AND d.modified_at<?8";
    std::string text = sql::concat(
        {"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ", modified_index(c.kind),
         " LEFT JOIN resources r ON r.id=d.entity_id WHERE ", scope, kContainsQuery, kPathPrefix,
         " AND ?12 IS NULL AND (", j, ") ORDER BY d.modified_at DESC,d.name,d.entity_id LIMIT ?6"});
    std::optional<std::string> name, id;
    // `after` is set whenever this keyset is chosen: segment 1 is listed only for a dated
    // position, and segment 3 checks it.
    if (keyset == kAfterNameAndId) name = after->name, id = after->id;
    HF_ASSIGN(auto statement,
              sql::prepare_bound(connection, text, nullptr, c.kind, c.workspace_id, c.query,
                                 nullptr, remaining(kPageLimit, hits.size()), c.modified_from,
                                 c.modified_to, c.path_prefix, name, id, nullptr, time));
    HF_TRY(collect(statement, hits));
    if (hits.size() > kPageLimit) break;
  }
  return hits;
}

}  // namespace

Result<std::vector<SearchHit>> select_ranked_ids(sql::Connection& connection,
                                                 std::string_view query,
                                                 const SearchRequest& request) {
  auto [table, expression] = match_query(query);
  HF_ASSIGN(std::uint32_t candidates, candidate_count(connection, table, expression));
  std::string scope = scope_condition(request.kind);
  std::vector<SearchHit> hits;
  // A count equal to the threshold still takes the full-text plan.
  if (candidates <= kCandidateThreshold) {
    std::string text = sql::concat(
        {"SELECT d.entity_id,d.kind FROM search_documents d JOIN ", table,
         " f ON f.rowid=d.rowid LEFT JOIN resources r ON r.id=d.entity_id WHERE ", table,
         " MATCH ?1 AND ", scope, " AND (instr(d.name,?4)>0 OR instr(d.location,?4)>0) ORDER BY ",
         kRank, ",d.name,d.entity_id LIMIT 31"});
    // Four values are enough, as this text has its limit written in and uses no filters on time or
    // path.
    HF_ASSIGN(auto statement, sql::prepare_bound(connection, text, expression, request.kind,
                                                 request.workspace_id, query));
    HF_TRY(collect(statement, hits));
    return hits;
  }
  // Thousands of candidates: walk the name index bucket by bucket, already in rank order.
  RankBuckets buckets = rank_buckets(query);
  // Names and ids are in order inside a bucket and the buckets go by rising rank, so appending
  // them gives the relevance order without a sort over the whole.
  for (const auto& bucket : buckets.conditions) {
    std::string text =
        sql::concat({"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ",
                     name_index(request.kind), " LEFT JOIN resources r ON r.id=d.entity_id WHERE ",
                     scope, " AND ", bucket, " ORDER BY d.name,d.entity_id LIMIT ?6"});
    HF_ASSIGN(auto statement,
              sql::prepare_bound(connection, text, nullptr, request.kind, request.workspace_id,
                                 query, buckets.successor, remaining(kQuickLimit, hits.size())));
    HF_TRY(collect(statement, hits));
    if (hits.size() > kQuickLimit) break;
  }
  return hits;
}

Result<std::vector<SearchHit>> select_ids(sql::Connection& connection, std::string_view query,
                                          const SearchRequest& request) {
  constexpr std::size_t kPerKind = 10;
  HF_ASSIGN(auto ranked, select_ranked_ids(connection, query, request));
  // With everything in view, or a single kind asked for, the ranked list is already the answer,
  // including its extra hit if there is one.
  if (request.kind != "all" || ranked.size() <= kQuickLimit) return ranked;

  // More matches than fit: give each kind with matches up to 10 places, whatever the ranks
  // of the others, then fill with the best of the rest.
  std::vector<SearchHit> grouped;
  std::set<std::string> taken;
  for (std::string_view kind : {"workspace", "file", "web"}) {
    std::vector<SearchHit> of_kind;
    // The ranked list is in relevance order, so the first 10 of a kind found in it are the best 10
    // of that kind.
    for (const auto& hit : ranked) {
      if (hit.kind == kind && of_kind.size() < kPerKind) of_kind.push_back(hit);
    }
    // Fewer than 10 may only mean that the rest fell below the cut, so the kind is searched alone.
    // With 25 files and 6 web pages ranked, files need no second search, but web pages and
    // workspaces do.
    if (of_kind.size() < kPerKind) {
      SearchRequest narrowed = request;
      narrowed.kind = std::string(kind);
      HF_ASSIGN(of_kind, select_ranked_ids(connection, query, narrowed));
      if (of_kind.size() > kPerKind) of_kind.resize(kPerKind);
    }
    for (auto& hit : of_kind) {
      // `taken` records the ids already given a place; the fill and the marker below rely on it to
      // pass over them.
      if (taken.insert(hit.entity_id).second) grouped.push_back(std::move(hit));
    }
  }
  for (const auto& hit : ranked) {
    if (grouped.size() >= kQuickLimit) break;
    if (taken.insert(hit.entity_id).second) grouped.push_back(hit);
  }

  struct Ordered {
    std::uint8_t rank;
    std::string name;
    SearchHit hit;
  };
  std::vector<Ordered> ordered;
  HF_ASSIGN(auto name_of,
            connection.prepare("SELECT name FROM search_documents WHERE entity_id=?"));
  // A hit carries neither name nor rank, so the name is read back and the rank computed from it.
  // The statement is reset first, because SQLite does not accept new values on one that is still
  // in the middle of its rows.
  for (auto& hit : grouped) {
    name_of.reset();
    HF_TRY(sql::bind_all(name_of, hit.entity_id));
    HF_TRY(sql::require_row(name_of));
    HF_ASSIGN(std::string name, name_of.text(0));
    std::uint8_t rank = relevance_rank(name, query);
    ordered.push_back({rank, std::move(name), std::move(hit)});
  }
  // Merges the kinds back into one relevance order. The marker is added after this, so it stays at
  // the end whatever its rank.
  std::sort(ordered.begin(), ordered.end(), [](const Ordered& a, const Ordered& b) {
    return std::tie(a.rank, a.name, a.hit.entity_id) < std::tie(b.rank, b.name, b.hit.entity_id);
  });
  std::vector<SearchHit> shown;
  for (auto& entry : ordered)
    shown.push_back(std::move(entry.hit));
  for (const auto& hit : ranked) {
    if (!taken.contains(hit.entity_id)) {
      shown.push_back(hit);  // the marker of further results
      break;
    }
  }
  return shown;
}

// The position must come from a search with the same sort. `bucket_plan` and `time_segment_plan`
// look only for their own kind of position and begin at the first page when they find another.
Result<std::vector<SearchHit>> select_page_ids(sql::Connection& connection,
                                               const SearchCriteria& criteria,
                                               const SearchPosition& position) {
  MatchQuery match = match_query(criteria.query);
  HF_ASSIGN(std::uint32_t candidates, candidate_count(connection, match.table, match.expression));
  bool few = candidates <= kCandidateThreshold;
  if (criteria.sort == SearchSort::name) {
    // For names the statement is the same either way; only the source of the rows changes, and so
    // whether the full-text match takes part.
    return general_plan(connection, criteria, match, few ? Source::full_text : Source::name_index,
                        position);
  }
  if (criteria.sort == SearchSort::relevance) {
    if (few) return general_plan(connection, criteria, match, Source::full_text, position);
    return bucket_plan(connection, criteria, position);
  }
  if (criteria.sort == SearchSort::modified) {
    if (few) return general_plan(connection, criteria, match, Source::full_text, position);
    return time_segment_plan(connection, criteria, position);
  }
  return sort_invalid();
}

}  // namespace hollyfern::search::reference
