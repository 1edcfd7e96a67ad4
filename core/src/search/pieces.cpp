#include "search/pieces.h"

#include <atomic>
#include <cmath>

#include "text.h"

namespace hollyfern::search {

AppError query_has_nul() {
  return {ErrorCode::invalid_input, "搜索内容不能包含空字符",
          "Search text cannot contain null characters."};
}
AppError quick_query_too_long() {
  return {ErrorCode::invalid_input, "搜索内容过长", "The search text is too long."};
}
AppError page_query_length() {
  return {ErrorCode::invalid_input, "请输入 1–256 字搜索内容",
          "Enter between 1 and 256 characters to search."};
}
AppError kind_invalid() {
  return {ErrorCode::invalid_input, "资料类型无效", "The resource type is invalid."};
}
AppError sort_invalid() {
  return {ErrorCode::invalid_input, "排序条件无效", "The sort order is invalid."};
}
AppError time_range_invalid() {
  return {ErrorCode::invalid_input, "请选择有效的修改时间范围",
          "Select a valid modification date range."};
}
AppError path_filter_invalid() {
  return {ErrorCode::invalid_input, "路径筛选内容无效", "The path filter is invalid."};
}
AppError page_too_far() {
  return {ErrorCode::invalid_input, "搜索分页范围过大",
          "The requested search page is too far ahead."};
}
AppError stale_cursor() {
  return {ErrorCode::stale_cursor, "搜索结果或条件已变化，请从第一页重新加载",
          "The search results or criteria have changed. Reload from the first page."};
}

std::string scope_condition(std::string_view kind) {
  return sql::concat({kScopeOpen, kind == "all" ? kKindAny : kKindOne, kScopeVisible,
                      visibility_rule(), kScopeWorkspace});
}

std::string_view name_index(std::string_view kind) {
  return kind == "all" ? "search_documents_name" : "search_documents_kind_name";
}
std::string_view modified_index(std::string_view kind) {
  return kind == "all" ? "search_documents_modified" : "search_documents_kind_modified";
}

Result<void> collect(sql::Statement& statement, std::vector<SearchHit>& hits) {
  while (true) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) return {};
    SearchHit hit;
    HF_ASSIGN(hit.entity_id, statement.text(0));
    HF_ASSIGN(hit.kind, statement.text(1));
    hits.push_back(std::move(hit));
  }
}

std::optional<std::string> successor(std::string_view query) {
  std::u32string chars = text::decode(query).value_or(U"");
  while (!chars.empty()) {
    char32_t last = chars.back();
    chars.pop_back();
    if (last == 0x10FFFF) continue;
    chars.push_back(last == 0xD7FF ? char32_t{0xE000} : last + 1);
    return text::encode(chars);
  }
  return std::nullopt;
}

std::int64_t remaining(std::size_t limit, std::size_t collected) {
  return static_cast<std::int64_t>(limit + 1 - collected);
}

bool valid_bound(const std::optional<double>& time) {
  return !time || (std::isfinite(*time) && std::fabs(*time) <= kMaxTime);
}
namespace {
std::atomic<std::uint32_t> gate_limit_in_force{kGateLimit};
}  // namespace

std::uint32_t gate_limit() {
  return gate_limit_in_force.load(std::memory_order_relaxed);
}
void set_gate_limit(std::uint32_t limit) {
  gate_limit_in_force.store(limit, std::memory_order_relaxed);
}

Result<Candidates> count_candidates(sql::Connection& connection, std::string_view query) {
  MatchQuery match = match_query(query);
  Candidates candidates{match.table, std::move(match.expression), 0, gate_limit()};
  HF_ASSIGN(auto statement,
            sql::one_row(connection,
                         sql::concat({"SELECT count(*) FROM (SELECT rowid FROM ", candidates.table,
                                      " WHERE ", candidates.table, " MATCH ?1 LIMIT ?2)"}),
                         candidates.expression, std::int64_t{candidates.limit} + 1));
  HF_ASSIGN(candidates.count, statement.u32(0));
  return candidates;
}

std::string candidates_first(std::string_view table) {
  return sql::concat({table, " f CROSS JOIN search_documents d ON d.rowid=f.rowid"});
}

std::string candidate_gate(std::string_view table) {
  return sql::concat(
      {" AND d.rowid IN (SELECT rowid FROM ", table, " WHERE ", table, " MATCH ?1)"});
}

Result<void> collect_in_scope(sql::Connection& connection, sql::Statement& ordered,
                              std::string_view kind, const std::optional<std::string>& workspace_id,
                              std::size_t limit, std::vector<SearchHit>& hits) {
  if (hits.size() > limit) return {};
  HF_ASSIGN(auto in_scope,
            sql::prepare_counted(
                connection,
                sql::concat({"SELECT d.entity_id,d.kind FROM search_documents d LEFT JOIN "
                             "resources r ON r.id=d.entity_id WHERE d.rowid=?1 AND ",
                             scope_condition(kind)}),
                3));
  while (hits.size() <= limit) {
    HF_ASSIGN(bool row, ordered.step());
    if (!row) return {};
    HF_ASSIGN(std::int64_t rowid, ordered.int64(0));
    in_scope.reset();
    HF_TRY(sql::bind_all(in_scope, rowid, kind, workspace_id));
    HF_TRY(collect(in_scope, hits));
  }
  return {};
}

}  // namespace hollyfern::search
