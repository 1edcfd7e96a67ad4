// What the search plans share: errors, scope pieces, candidate counts, the held-position plans.
#include "search/pieces.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "hollyfern/text.h"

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
    HF_ASSIGN(std::string kind, statement.text(1));
    // The index writes only the kinds there are.
    auto parsed = parse_resource_kind(kind);
    if (!parsed) return errors::database();
    hit.kind = *parsed;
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

// A query that holds a slash names folders: nearly every document's location holds the
// texts around its slashes (every file below a location holds the location's path), so the
// phrase match merges full-text lists of most of the catalog, for tens of milliseconds at a
// million documents; the names and locations held in memory are scanned in about the same
// time whatever the query, and give exactly the documents that hold it.
bool finds_in_held_texts(std::string_view query) {
  return query.find('/') != std::string_view::npos;
}

// Every document whose name or location holds the query, from the texts held, in name
// order, counted up to the gate limit + 1 (stopping there).
Result<void> collect_held(const SortPositions& positions, std::string_view query,
                          const PlanAids& aids, Candidates& candidates);

// Past the gate limit, candidates that cost little to read (a short-token list, or a single
// trigram: no positions to match) are all collected when they are few for the catalog's size,
// so that a query whose matches are rare but sort late (CJK names come after every ASCII one)
// is still answered from its candidates.
bool cheap_to_collect(const Candidates& candidates, std::string_view query) {
  return candidates.table == "search_short" || text::scalar_count(query) == 3;
}

// The rest of the candidates, when the first gate limit + 1 (read in rowid order) promise no
// more than the cheap gate limit in all: the matches are spread over the rowids, so their
// count scales with the rowid reached.
Result<void> collect_the_rest(sql::Connection& connection, std::uint32_t cheap_limit,
                              Candidates& candidates) {
  HF_ASSIGN(auto last, sql::one_row(connection, "SELECT max(rowid) FROM search_documents"));
  HF_ASSIGN(auto highest, last.opt_int64(0));
  std::int64_t largest = highest.value_or(0);
  std::size_t cap = cheap_limit;
  if (cap <= candidates.limit) return {};
  std::int64_t reached = std::max<std::int64_t>(candidates.rowids.back(), 1);
  double expected = static_cast<double>(candidates.rowids.size()) * static_cast<double>(largest) /
                    static_cast<double>(reached);
  if (expected > static_cast<double>(cap)) return {};
  HF_ASSIGN(
      auto rest,
      sql::prepare_named(
          connection,
          sql::concat({"SELECT rowid FROM ", candidates.table, " WHERE ", candidates.table,
                       " MATCH :expression AND rowid>:after_rowid LIMIT :limit"}),
          sql::param(":expression", candidates.expression),
          sql::param(":after_rowid", candidates.rowids.back()),
          sql::param(":limit", static_cast<std::int64_t>(cap + 1 - candidates.rowids.size()))));
  while (true) {
    HF_ASSIGN(bool row, rest.step());
    if (!row) break;
    HF_ASSIGN(std::int64_t rowid, rest.int64(0));
    candidates.rowids.push_back(rowid);
  }
  if (candidates.rowids.size() <= cap) candidates.limit = static_cast<std::uint32_t>(cap);
  return {};
}

}  // namespace

Result<Candidates> count_candidates(sql::Connection& connection, std::string_view query,
                                    const PlanAids& aids) {
  MatchQuery match = match_query(query);
  Candidates candidates{match.table, std::move(match.expression), 0, aids.gates.gate, {}, false,
                        {}};
  if (aids.positions && finds_in_held_texts(query)) {
    HF_TRY(collect_held(*aids.positions, query, aids, candidates));
    return candidates;
  }
  // The same bounded pass that counts the candidates keeps their row numbers, for the plans
  // that put them in order from the sort positions.
  HF_ASSIGN(auto statement,
            sql::prepare_named(connection,
                               sql::concat({"SELECT rowid FROM ", candidates.table, " WHERE ",
                                            candidates.table, " MATCH :expression LIMIT :limit"}),
                               sql::param(":expression", candidates.expression),
                               sql::param(":limit", std::int64_t{candidates.limit} + 1)));
  while (true) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    HF_ASSIGN(std::int64_t rowid, statement.int64(0));
    candidates.rowids.push_back(rowid);
  }
  if (aids.positions && candidates.rowids.size() > candidates.limit &&
      cheap_to_collect(candidates, query)) {
    HF_TRY(collect_the_rest(connection, aids.gates.cheap, candidates));
  }
  candidates.count = static_cast<std::uint32_t>(
      std::min<std::size_t>(candidates.rowids.size(), std::numeric_limits<std::uint32_t>::max()));
  if (!candidates.gated()) candidates.rowids = {};
  return candidates;
}

std::string candidates_first(std::string_view table) {
  return sql::concat({table, " f CROSS JOIN search_documents d ON d.rowid=f.rowid"});
}

std::string candidate_gate(std::string_view table) {
  return sql::concat(
      {" AND d.rowid IN (SELECT rowid FROM ", table, " WHERE ", table, " MATCH :expression)"});
}

Result<void> collect_in_scope(sql::Connection& connection, sql::Statement& ordered,
                              std::string_view kind, const std::optional<std::string>& workspace_id,
                              std::size_t limit, std::vector<SearchHit>& hits) {
  if (hits.size() > limit) return {};
  HF_ASSIGN(auto in_scope,
            RowFilter::prepare(connection, scope_condition(kind), sql::param(":kind", kind),
                               sql::param(":workspace", workspace_id)));
  while (hits.size() <= limit) {
    HF_ASSIGN(bool row, ordered.step());
    if (!row) return {};
    HF_ASSIGN(std::int64_t rowid, ordered.int64(0));
    HF_TRY(in_scope.take(rowid, hits));
  }
  return {};
}

Result<void> RowFilter::take(std::int64_t rowid, std::vector<SearchHit>& hits) {
  statement_.reset();
  HF_TRY(statement_.bind_int(rowid_, rowid));
  return collect(statement_, hits);
}

Result<void> keep_going(const PlanAids& aids) {
  if (aids.cancellation) return aids.cancellation->check();
  return {};
}

namespace {

// Between two checks for cancellation: a few row tests (each a statement too short to reach
// the progress handler, some 10 to 20 microseconds), or a slice of the texts held
// (search/README.md, rule 16).
constexpr std::size_t kTestsPerCheck = 8;
constexpr std::size_t kBytesPerCheck = 1 << 18;

// The first place in name order whose name is not below `text` (or, `after`, is above it).
std::size_t name_bound(const SortPositions& positions, std::string_view text, bool after) {
  std::size_t low = 0, high = positions.size();
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    std::string_view name = positions.name_at(middle);
    if (after ? name <= text : name < text)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// Tests one document, unless the sort positions know that the visibility rule leaves it out:
// the filter's conditions hold the scope, so it could not be a hit.
Result<void> test(const SortPositions& positions, RowFilter& filter, std::int64_t rowid,
                  std::vector<SearchHit>& hits) {
  if (positions.hidden_at(rowid)) return {};
  return filter.take(rowid, hits);
}

// Tests the documents of name order at places [begin, end) in turn.
Result<void> take_range(const SortPositions& positions, std::size_t begin, std::size_t end,
                        RowFilter& filter, std::size_t limit, std::vector<SearchHit>& hits,
                        const PlanAids& aids) {
  for (std::size_t place = begin; place < end && hits.size() <= limit; ++place) {
    if ((place - begin) % kTestsPerCheck == 0) HF_TRY(keep_going(aids));
    HF_TRY(test(positions, filter, positions.by_name[place], hits));
  }
  return {};
}

// The last of the ascending starts in [from, end) that is not above `at`, given that `from`'s
// is not: galloping forward from `from`, since each hit of a scan lies after the one before
// and mostly near it (a binary search over all starts would miss the cache on every step).
std::vector<std::uint32_t>::const_iterator last_start_at_or_before(
    std::vector<std::uint32_t>::const_iterator from, std::vector<std::uint32_t>::const_iterator end,
    std::size_t at) {
  std::size_t step = 1;
  while (static_cast<std::size_t>(end - from) > step && from[step] <= at) {
    from += static_cast<std::ptrdiff_t>(step);
    step *= 2;
  }
  auto stop =
      static_cast<std::size_t>(end - from) > step ? from + static_cast<std::ptrdiff_t>(step) : end;
  return std::upper_bound(from, stop, at) - 1;
}

// Calls `found` with the index of each text that holds the query, in order: one scan of the
// texts laid one after another (`starts` has one entry more than there are texts), a slice at
// a time. `found` answers the index to go on from, or none to stop.
template <class Found>
Result<void> scan_texts(const std::string& texts, const std::vector<std::uint32_t>& starts,
                        std::string_view query, const PlanAids& aids, Found found) {
  std::size_t from = 0;
  auto first_text = starts.begin();  // the texts before the last one found hold no later match
  while (from < texts.size()) {
    HF_TRY(keep_going(aids));
    std::size_t slice_end = std::min(texts.size(), from + kBytesPerCheck);
    // An occurrence that begins inside the slice may end after it.
    std::size_t window = std::min(texts.size(), slice_end + query.size() - 1) - from;
    const void* hit = memmem(texts.data() + from, window, query.data(), query.size());
    if (!hit) {
      from = slice_end;
      continue;
    }
    auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - texts.data());
    first_text = last_start_at_or_before(first_text, starts.end() - 1, at);
    auto index = static_cast<std::size_t>(first_text - starts.begin());
    if (at + query.size() > starts[index + 1]) {
      from = at + 1;  // runs on into the next text
      continue;
    }
    HF_ASSIGN(std::optional<std::size_t> next, found(index));
    if (!next) return {};
    from = starts[*next];
  }
  return {};
}

// Tests, in name order, the documents outside [skip_begin, skip_end) whose names hold the
// query.
Result<void> take_names_holding(const SortPositions& positions, std::string_view query,
                                std::size_t skip_begin, std::size_t skip_end, RowFilter& filter,
                                std::size_t limit, std::vector<SearchHit>& hits,
                                const PlanAids& aids) {
  return scan_texts(positions.names, positions.name_starts, query, aids,
                    [&](std::size_t place) -> Result<std::optional<std::size_t>> {
                      if (place >= skip_begin && place < skip_end) {
                        return std::optional<std::size_t>(skip_end);
                      }
                      HF_TRY(test(positions, filter, positions.by_name[place], hits));
                      if (hits.size() > limit) return std::optional<std::size_t>();
                      return std::optional<std::size_t>(place + 1);
                    });
}

// Tests, in name order, the documents of one kind whose locations hold the query and whose
// names do not.
Result<void> take_locations_holding(const SortPositions& positions,
                                    const SortPositions::Locations& locations,
                                    std::string_view query, RowFilter& filter, std::size_t limit,
                                    std::vector<SearchHit>& hits, const PlanAids& aids) {
  return scan_texts(locations.texts, locations.starts, query, aids,
                    [&](std::size_t i) -> Result<std::optional<std::size_t>> {
                      std::uint32_t place = locations.places[i];
                      if (positions.name_at(place).find(query) == std::string_view::npos) {
                        HF_TRY(test(positions, filter, positions.by_name[place], hits));
                        if (hits.size() > limit) return std::optional<std::size_t>();
                      }
                      return std::optional<std::size_t>(i + 1);
                    });
}

// Tests the documents at the places given (in any order) in the order of `sequence`, until
// `limit` + 1 hits are held. The places are marked in a bitmap and read back in order rather
// than sorted: linear, and interruptible between words, where a sort of a hundred thousand
// places would run for milliseconds without a check.
Result<void> take_in_order(const SortPositions& positions, const std::vector<std::uint32_t>& places,
                           const std::vector<std::uint32_t>& sequence, RowFilter& filter,
                           std::size_t limit, std::vector<SearchHit>& hits, const PlanAids& aids) {
  constexpr std::size_t kWordsPerCheck = 4096;
  std::vector<std::uint64_t> marked((sequence.size() + 63) / 64, 0);
  for (std::uint32_t place : places)
    marked[place / 64] |= std::uint64_t{1} << (place % 64);
  std::size_t tested = 0;
  for (std::size_t word = 0; word < marked.size() && hits.size() <= limit; ++word) {
    if (word % kWordsPerCheck == 0) HF_TRY(keep_going(aids));
    for (std::uint64_t bits = marked[word]; bits != 0 && hits.size() <= limit; bits &= bits - 1) {
      if (++tested % kTestsPerCheck == 0) HF_TRY(keep_going(aids));
      std::size_t place = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      HF_TRY(test(positions, filter, sequence[place], hits));
    }
  }
  return {};
}

}  // namespace

Result<bool> kind_holds_query(const SortPositions& positions,
                              const SortPositions::Locations& of_kind, std::string_view query,
                              const Candidates& candidates, const PlanAids& aids) {
  for (std::size_t i = 0; i < candidates.rowids.size(); ++i) {
    if (i % (kTestsPerCheck * 512) == 0) HF_TRY(keep_going(aids));
    std::uint32_t place = positions.name_place_of(candidates.rowids[i]);
    auto found = std::lower_bound(of_kind.places.begin(), of_kind.places.end(), place);
    if (place == SortPositions::kAbsent || found == of_kind.places.end() || *found != place) {
      continue;  // not a document of the kind
    }
    auto index = static_cast<std::size_t>(found - of_kind.places.begin());
    if (positions.name_at(place).find(query) != std::string_view::npos ||
        of_kind.at(index).find(query) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool positions_serve_bucket(const SortPositions& positions, std::size_t bucket,
                            std::string_view kind, const Candidates& candidates) {
  return bucket < 3 || candidates.gated() || positions.locations_asked(kind);
}

Result<void> take_bucket(const SortPositions& positions, std::size_t bucket, std::string_view query,
                         std::string_view kind, const RankBuckets& buckets,
                         const Candidates& candidates, RowFilter& filter, std::size_t limit,
                         std::vector<SearchHit>& hits, const PlanAids& aids) {
  std::size_t begin = name_bound(positions, query, false);
  std::size_t equal_end = name_bound(positions, query, true);
  std::size_t end =
      buckets.successor ? name_bound(positions, *buckets.successor, false) : positions.size();
  switch (bucket) {
    case 0:
      return take_range(positions, begin, equal_end, filter, limit, hits, aids);
    case 1:
      return take_range(positions, equal_end, end, filter, limit, hits, aids);
    case 2: {
      // Contains elsewhere: the names that hold the query outside the prefix range, as the
      // candidates found in the names held list them, else from a scan of the names (which
      // stops at the last hit needed).
      if (!candidates.held || !candidates.gated()) {
        return take_names_holding(positions, query, begin, end, filter, limit, hits, aids);
      }
      std::vector<std::uint32_t> places;
      for (std::uint32_t place : candidates.name_places) {
        if (place < begin || place >= end) places.push_back(place);
      }
      return take_in_order(positions, places, positions.by_name, filter, limit, hits, aids);
    }
    default: {
      // Location only: the candidates whose names do not hold the query, or without them the
      // documents of the kind whose locations hold it.
      if (!candidates.gated()) {
        return take_locations_holding(positions, *positions.locations_asked(kind), query, filter,
                                      limit, hits, aids);
      }
      std::vector<std::uint32_t> places;
      for (std::int64_t rowid : candidates.rowids) {
        std::uint32_t place = positions.name_place_of(rowid);
        if (place != SortPositions::kAbsent &&
            positions.name_at(place).find(query) == std::string_view::npos) {
          places.push_back(place);
        }
      }
      return take_in_order(positions, places, positions.by_name, filter, limit, hits, aids);
    }
  }
}

Result<void> take_candidates(const SortPositions& positions, Order order,
                             const Candidates& candidates, RowFilter& filter, std::size_t limit,
                             std::vector<SearchHit>& hits, const PlanAids& aids) {
  const auto& sequence = order == Order::name ? positions.by_name : positions.by_time;
  std::vector<std::uint32_t> places;
  places.reserve(candidates.rowids.size());
  for (std::int64_t rowid : candidates.rowids) {
    std::uint32_t place =
        order == Order::name ? positions.name_place_of(rowid) : positions.time_place_of(rowid);
    if (place != SortPositions::kAbsent) places.push_back(place);
  }
  return take_in_order(positions, places, sequence, filter, limit, hits, aids);
}

namespace {

Result<void> collect_held(const SortPositions& positions, std::string_view query,
                          const PlanAids& aids, Candidates& candidates) {
  candidates.held = true;
  std::vector<std::uint64_t> marked((positions.size() + 63) / 64, 0);
  std::size_t count = 0;
  // Marks a place; true once more than the limit are marked.
  auto mark = [&](std::size_t place) {
    std::uint64_t bit = std::uint64_t{1} << (place % 64);
    if (!(marked[place / 64] & bit)) {
      marked[place / 64] |= bit;
      ++count;
    }
    return count > candidates.limit;
  };
  if (query.find('/') != std::string_view::npos) {
    // Only the names that hold a slash can hold the query.
    constexpr std::size_t kNamesPerCheck = 4096;
    for (std::size_t i = 0; i < positions.slashed_names.size() && count <= candidates.limit; ++i) {
      if (i % kNamesPerCheck == 0) HF_TRY(keep_going(aids));
      std::uint32_t place = positions.slashed_names[i];
      if (positions.name_at(place).find(query) == std::string_view::npos) continue;
      candidates.name_places.push_back(place);
      mark(place);
    }
  } else {
    HF_TRY(scan_texts(positions.names, positions.name_starts, query, aids,
                      [&](std::size_t place) -> Result<std::optional<std::size_t>> {
                        candidates.name_places.push_back(static_cast<std::uint32_t>(place));
                        if (mark(place)) return std::optional<std::size_t>();
                        return std::optional<std::size_t>(place + 1);
                      }));
  }
  for (const auto* of_kind :
       {&positions.file_locations, &positions.web_locations, &positions.workspace_locations}) {
    if (count > candidates.limit) break;
    HF_TRY(scan_texts(of_kind->texts, of_kind->starts, query, aids,
                      [&](std::size_t i) -> Result<std::optional<std::size_t>> {
                        if (mark(of_kind->places[i])) return std::optional<std::size_t>();
                        return std::optional<std::size_t>(i + 1);
                      }));
  }
  candidates.count = static_cast<std::uint32_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
  if (!candidates.gated()) {
    candidates.name_places = {};
    return {};
  }
  candidates.rowids.reserve(count);
  for (std::size_t word = 0; word < marked.size(); ++word) {
    for (std::uint64_t bits = marked[word]; bits != 0; bits &= bits - 1) {
      std::size_t place = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      candidates.rowids.push_back(positions.by_name[place]);
    }
  }
  return {};
}

}  // namespace

}  // namespace hollyfern::search
