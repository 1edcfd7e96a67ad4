// The quick search's plans: the relevance buckets, the ranked list and the display list
// grouped by kind.
#include <algorithm>
#include <set>
#include <tuple>

#include "search.h"
#include "search/pieces.h"

namespace hollyfern::search {

std::uint8_t relevance_rank(std::string_view name, std::string_view query) {
  if (name == query) return 0;
  if (name.starts_with(query)) return 1;
  if (name.find(query) != std::string_view::npos) return 2;
  return 3;
}

RankBuckets rank_buckets(std::string_view query) {
  RankBuckets buckets;
  buckets.successor = successor(query);
  std::string_view range =
      buckets.successor ? "d.name>=:query AND d.name<:successor" : "d.name>=:query";
  buckets.conditions = {
      "d.name=:query",
      sql::concat({"(", range, ") AND d.name<>:query"}),
      sql::concat({"NOT (", range, ") AND instr(d.name,:query)>0"}),
      "instr(d.name,:query)=0 AND instr(d.location,:query)>0",
  };
  return buckets;
}

namespace {

// Rank buckets 2 and 3 (the name contains the query elsewhere, only the location holds it),
// which no range of the name index serves, read from the full-text candidates in name order:
// the same documents, in the same order, as the walk over the whole index.
Result<void> bucket_from_candidates(sql::Connection& connection, std::string_view query,
                                    const SearchRequest& request, const Candidates& candidates,
                                    const RankBuckets& buckets, std::size_t b,
                                    std::vector<SearchHit>& hits) {
  std::string text = sql::concat({"SELECT d.rowid FROM ", candidates_first(candidates.table),
                                  " WHERE ", candidates.table, " MATCH :expression AND (",
                                  request.kind == "all" ? kKindAny : kKindOne, ") AND ",
                                  buckets.conditions[b], " ORDER BY d.name,d.entity_id"});
  // Only the contains bucket's prefix range holds the successor.
  auto ordered =
      sql::prepare_named(connection, text, sql::param(":expression", candidates.expression),
                         sql::param(":kind", request.kind), sql::param(":query", query),
                         sql::param_if_held(":successor", buckets.successor));
  if (!ordered.ok()) return errors::database(ordered.error());
  return collect_in_scope(connection, *ordered, request.kind, request.workspace_id, kQuickLimit,
                          hits);
}

// A rank bucket from the sort positions: the documents in name order, each tested against the
// scope and the bucket's condition in turn.
Result<void> bucket_from_positions(sql::Connection& connection, std::string_view query,
                                   const SearchRequest& request, const Candidates& candidates,
                                   const RankBuckets& buckets, std::size_t b,
                                   std::vector<SearchHit>& hits, const PlanAids& aids) {
  auto filter = RowFilter::prepare(
      connection, sql::concat({scope_condition(request.kind), " AND ", buckets.conditions[b]}),
      sql::param(":kind", request.kind), sql::param(":workspace", request.workspace_id),
      sql::param(":query", query), sql::param_if_held(":successor", buckets.successor));
  if (!filter.ok()) return filter.error();
  return take_bucket(*aids.positions, b, query, request.kind, buckets, candidates, *filter,
                     kQuickLimit, hits, aids);
}

Result<std::vector<SearchHit>> ranked_ids(sql::Connection& connection, std::string_view query,
                                          const SearchRequest& request,
                                          const Candidates& candidates, const PlanAids& aids) {
  std::string scope = scope_condition(request.kind);
  std::vector<SearchHit> hits;
  if (!candidates.past_full_text(aids)) {
    std::string text =
        sql::concat({"SELECT d.entity_id,d.kind FROM search_documents d JOIN ", candidates.table,
                     " f ON f.rowid=d.rowid LEFT JOIN resources r ON r.id=d.entity_id WHERE ",
                     candidates.table, " MATCH :expression AND ", scope,
                     " AND (instr(d.name,:query)>0 OR instr(d.location,:query)>0) ORDER BY ", kRank,
                     ",d.name,d.entity_id LIMIT ", kQuickRows});
    HF_ASSIGN(auto statement,
              sql::prepare_named(connection, text, sql::param(":expression", candidates.expression),
                                 sql::param(":kind", request.kind),
                                 sql::param(":workspace", request.workspace_id),
                                 sql::param(":query", query)));
    HF_TRY(collect(statement, hits));
    return hits;
  }
  // Thousands of candidates: walk the name index bucket by bucket, already in rank order.
  // Below the gate limit the buckets outside the prefix range come from the candidates (the
  // exact and prefix buckets are index ranges whose names nearly all match: a gate there only
  // costs the collecting of the candidates).
  RankBuckets buckets = rank_buckets(query);
  for (std::size_t b = 0; b < buckets.conditions.size(); ++b) {
    if (aids.positions && positions_serve_bucket(*aids.positions, b, request.kind, candidates)) {
      HF_TRY(bucket_from_positions(connection, query, request, candidates, buckets, b, hits, aids));
    } else if (candidates.gated() && b >= 2) {
      HF_TRY(bucket_from_candidates(connection, query, request, candidates, buckets, b, hits));
    } else {
      std::string text = sql::concat(
          {"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ",
           name_index(request.kind), " LEFT JOIN resources r ON r.id=d.entity_id WHERE ",
           buckets.conditions[b], " AND ", scope, " ORDER BY d.name,d.entity_id LIMIT :limit"});
      HF_ASSIGN(auto statement,
                sql::prepare_named(connection, text, sql::param(":kind", request.kind),
                                   sql::param(":workspace", request.workspace_id),
                                   sql::param(":query", query),
                                   sql::param_if_held(":successor", buckets.successor),
                                   sql::param(":limit", remaining(kQuickLimit, hits.size()))));
      HF_TRY(collect(statement, hits));
    }
    if (hits.size() > kQuickLimit) break;
  }
  return hits;
}

// Whether any document of the kind holds the query among the candidates, visible or not: a
// kind without one gets nothing from a ranked search of its own.
Result<bool> kind_has_match(sql::Connection& connection, std::string_view query, ResourceKind kind,
                            const Candidates& candidates, const PlanAids& aids) {
  if (aids.positions) {
    return kind_holds_query(*aids.positions, aids.positions->locations_of(kind), query, candidates,
                            aids);
  }
  HF_ASSIGN(auto statement,
            sql::prepare_named(
                connection,
                sql::concat({"SELECT EXISTS(SELECT 1 FROM ", candidates_first(candidates.table),
                             " WHERE ", candidates.table,
                             " MATCH :expression AND d.kind=:kind AND (instr(d.name,:query)>0 OR "
                             "instr(d.location,:query)>0))"}),
                sql::param(":expression", candidates.expression),
                sql::param(":kind", resource_kind_name(kind)), sql::param(":query", query)));
  HF_ASSIGN(bool any, sql::exists(statement));
  return any;
}

}  // namespace

Result<std::vector<SearchHit>> select_ranked_ids(sql::Connection& connection,
                                                 std::string_view query,
                                                 const SearchRequest& request,
                                                 const PlanAids& aids) {
  HF_ASSIGN(auto candidates, count_candidates(connection, query, aids));
  return ranked_ids(connection, query, request, candidates, aids);
}

Result<std::vector<SearchHit>> select_ids(sql::Connection& connection, std::string_view query,
                                          const SearchRequest& request, const PlanAids& aids) {
  constexpr std::size_t kPerKind = 10;  // search/README.md, rules 3 and 12
  HF_ASSIGN(auto candidates, count_candidates(connection, query, aids));
  HF_ASSIGN(auto ranked, ranked_ids(connection, query, request, candidates, aids));
  if (request.kind != "all" || ranked.size() <= kQuickLimit) return ranked;

  // More matches than fit: give each kind with matches up to 10 places, whatever the ranks
  // of the others, then fill with the best of the rest.
  std::vector<SearchHit> grouped;
  std::set<std::string> taken;
  for (ResourceKind kind : {ResourceKind::workspace, ResourceKind::file, ResourceKind::web}) {
    std::vector<SearchHit> of_kind;
    for (const auto& hit : ranked) {
      if (hit.kind == kind && of_kind.size() < kPerKind) of_kind.push_back(hit);
    }
    if (of_kind.size() < kPerKind) {
      // Up to the gate limit, a kind none of whose candidates holds the query is not searched
      // again: its search could find nothing.
      if (candidates.gated()) {
        HF_ASSIGN(bool any, kind_has_match(connection, query, kind, candidates, aids));
        if (!any) continue;
      }
      SearchRequest narrowed = request;
      narrowed.kind = std::string(resource_kind_name(kind));
      HF_ASSIGN(of_kind, ranked_ids(connection, query, narrowed, candidates, aids));
      if (of_kind.size() > kPerKind) of_kind.resize(kPerKind);
    }
    for (auto& hit : of_kind) {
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
            connection.prepare("SELECT name FROM search_documents WHERE entity_id=:id"));
  for (auto& hit : grouped) {
    name_of.reset();
    HF_TRY(sql::bind_named(name_of, ":id", hit.entity_id));
    HF_TRY(sql::require_row(name_of));
    HF_ASSIGN(std::string name, name_of.text(0));
    std::uint8_t rank = relevance_rank(name, query);
    ordered.push_back({rank, std::move(name), std::move(hit)});
  }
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

}  // namespace hollyfern::search
