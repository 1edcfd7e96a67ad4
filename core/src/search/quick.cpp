// The quick search's plans: the candidate count, the relevance buckets, the ranked list and
// the display list grouped by kind.
#include <algorithm>
#include <set>
#include <tuple>

#include "search.h"
#include "search/pieces.h"

namespace hollyfern::search {

Result<std::uint32_t> candidate_count(sql::Connection& connection, std::string_view table,
                                      std::string_view expression) {
  HF_ASSIGN(auto statement,
            sql::one_row(connection,
                         sql::concat({"SELECT count(*) FROM (SELECT rowid FROM ", table, " WHERE ",
                                      table, " MATCH ?1 LIMIT 2049)"}),
                         expression));
  HF_ASSIGN(std::uint32_t count, statement.u32(0));
  return count;
}

std::uint8_t relevance_rank(std::string_view name, std::string_view query) {
  if (name == query) return 0;
  if (name.starts_with(query)) return 1;
  if (name.find(query) != std::string_view::npos) return 2;
  return 3;
}

RankBuckets rank_buckets(std::string_view query) {
  RankBuckets buckets;
  buckets.successor = successor(query);
  std::string_view range = buckets.successor ? "d.name>=?4 AND d.name<?5" : "d.name>=?4";
  buckets.conditions = {
      "d.name=?4",
      sql::concat({"(", range, ") AND d.name<>?4"}),
      sql::concat({"NOT (", range, ") AND instr(d.name,?4)>0"}),
      "instr(d.name,?4)=0 AND instr(d.location,?4)>0",
  };
  return buckets;
}

Result<std::vector<SearchHit>> select_ranked_ids(sql::Connection& connection,
                                                 std::string_view query,
                                                 const SearchRequest& request) {
  auto [table, expression] = match_query(query);
  HF_ASSIGN(std::uint32_t candidates, candidate_count(connection, table, expression));
  std::string scope = scope_condition(request.kind);
  std::vector<SearchHit> hits;
  if (candidates <= kCandidateThreshold) {
    std::string text = sql::concat(
        {"SELECT d.entity_id,d.kind FROM search_documents d JOIN ", table,
         " f ON f.rowid=d.rowid LEFT JOIN resources r ON r.id=d.entity_id WHERE ", table,
         " MATCH ?1 AND ", scope, " AND (instr(d.name,?4)>0 OR instr(d.location,?4)>0) ORDER BY ",
         kRank, ",d.name,d.entity_id LIMIT 31"});
    HF_ASSIGN(auto statement, sql::prepare_bound(connection, text, expression, request.kind,
                                                 request.workspace_id, query));
    HF_TRY(collect(statement, hits));
    return hits;
  }
  // Thousands of candidates: walk the name index bucket by bucket, already in rank order.
  RankBuckets buckets = rank_buckets(query);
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
  if (request.kind != "all" || ranked.size() <= kQuickLimit) return ranked;

  // More matches than fit: give each kind with matches up to 10 places, whatever the ranks
  // of the others, then fill with the best of the rest.
  std::vector<SearchHit> grouped;
  std::set<std::string> taken;
  for (std::string_view kind : {"workspace", "file", "web"}) {
    std::vector<SearchHit> of_kind;
    for (const auto& hit : ranked) {
      if (hit.kind == kind && of_kind.size() < kPerKind) of_kind.push_back(hit);
    }
    if (of_kind.size() < kPerKind) {
      SearchRequest narrowed = request;
      narrowed.kind = std::string(kind);
      HF_ASSIGN(of_kind, select_ranked_ids(connection, query, narrowed));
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
            connection.prepare("SELECT name FROM search_documents WHERE entity_id=?"));
  for (auto& hit : grouped) {
    name_of.reset();
    HF_TRY(sql::bind_all(name_of, hit.entity_id));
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
