// Search index: keeps search_documents, search_tri and search_short in step with the catalog,
// and turns a query into a full-text match expression.
// Runs inside the caller's transaction; never takes a store lock.
// Which plan answers which query, its thresholds, and when the held sort positions and kept
// connections are valid: the numbered rules of search/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hollyfern/cancellation.h"
#include "hollyfern/model.h"
#include "sqlite.h"
#include "store/context.h"

namespace hollyfern::search {

// ---- index ----

// NFC, then each scalar value replaced by its full lower-case mapping (no context rules, so a
// final capital sigma becomes σ). Invalid UTF-8 is first made valid with U+FFFD.
std::string normalize(std::string_view text);
// The normalized text of "folder/name" made of the normalized texts of its two parts: a text
// is normalized piece by piece between slashes, so the two only take a slash between them
// (a scan normalizes each folder once, not once for every file in it).
std::string normalize_joined(std::string_view normalized_folder, std::string_view normalized_name);

// The encoded one- and two-character tokens of two normalized texts (no pair spans from the
// first text into the second): de-duplicated, sorted by bytes, joined with single spaces.
std::string short_tokens(std::string_view name, std::string_view location);

// Makes the entity's search document and full-text rows match these values. An unchanged
// entity costs one read; a changed modification time alone one update.
Result<void> project(sql::Connection& connection, std::string_view entity_id, ResourceKind kind,
                     std::string_view name, std::string_view location,
                     std::optional<double> modified_at);

// `project` for many entities on one connection, each statement prepared on first use and
// reset for the next entity (the scan projects up to 100 files per batch transaction).
// Borrows the connection, which must outlive it.
class Projector {
  enum Slot {
    compare_batch,
    compare,
    update_modified,
    upsert_document,
    document_row,
    delete_tri,
    delete_short,
    insert_tri,
    insert_short,
    slot_count
  };

 public:
  // The projector's statements, prepared on first use: a caller that projects batch after
  // batch on one connection keeps them across its projectors, so that no batch prepares them
  // again.
  using Statements = sql::StatementCache<slot_count>;
  static Statements statements(sql::Connection& connection);

  explicit Projector(sql::Connection& connection);
  // On statements of one connection that the caller keeps, and which must outlive it.
  explicit Projector(Statements& kept);
  Projector(const Projector&) = delete;
  Projector& operator=(const Projector&) = delete;
  Result<void> project(std::string_view entity_id, ResourceKind kind, std::string_view name,
                       std::string_view location, std::optional<double> modified_at);

  // `project` for many entities at once, with their texts already normalized: one read of all
  // their documents, then writes only for those that differ, entity after entity.
  struct Normalized {
    std::string_view entity_id;
    ResourceKind kind = ResourceKind::file;
    std::string_view name;
    std::string_view location;
    std::optional<double> modified_at;
  };
  // `short_tokens`, when not empty, holds for each entity `short_tokens(name, location)` as the
  // caller made it already, or an empty text to make them here.
  Result<void> project_normalized(std::span<const Normalized> entities,
                                  std::span<const std::string_view> short_tokens = {});

 private:
  // Writes the document and both full-text rows anew; `tokens` are the short tokens of its
  // name and location, or an empty text to make them here.
  Result<void> rewrite(const Normalized& entity, std::string_view tokens = {});
  std::optional<Statements> own_;
  Statements& statements_;
};

// Deletes the entity's rows from the three tables; an unknown id changes nothing.
Result<void> remove(sql::Connection& connection, std::string_view entity_id);

// Empties the index and projects every resource, then every workspace.
Result<void> rebuild(sql::Connection& connection);

// The full-text table to search and the expression bound to its MATCH.
struct MatchQuery {
  std::string_view table;  // "search_tri" or "search_short"
  std::string expression;
};

// For a normalized query of at least one character: three or more characters search the
// trigram table as one quoted phrase; one or two characters search the short-token table.
MatchQuery match_query(std::string_view query);

// ---- what a search brings to its plans ----

struct SortPositions;  // search/thread_connection.h

// Up to this many full-text candidates the plans that walk a whole index in sort order test
// only the candidates' index entries (the gate), and the buckets that no index range serves
// are answered from the candidates themselves. Above it the walks read every entry, as the
// gate would first have to collect that many row numbers (search/README.md, rule 14).
inline constexpr std::uint32_t kGateLimit = 30000;
// Candidates that cost little to read (a short-token list or a single trigram) are all
// collected up to this many, when the first kGateLimit promise no more (search/README.md,
// rules 7 and 15).
inline constexpr std::uint32_t kCheapGateLimit = 4 * kGateLimit;
// The two gate limits a search works with. Only the plan tests choose others: lower ones
// reach the plans above the limits with a small catalog.
struct GateLimits {
  std::uint32_t gate = kGateLimit;
  std::uint32_t cheap = kCheapGateLimit;
};

// Besides the connection: the sort positions held in memory for the search's snapshot (none:
// the plans walk the indexes), the search's cancellation, checked between the documents a
// plan tests one by one (statements that short never reach the progress handler), and the
// gate limits.
struct PlanAids {
  const SortPositions* positions = nullptr;
  const SearchCancellation* cancellation = nullptr;
  GateLimits gates = {};
};

// ---- quick search ----

// One search document found: its entity and kind.
struct SearchHit {
  std::string entity_id;
  ResourceKind kind = ResourceKind::file;
  bool operator==(const SearchHit&) const = default;
};

// The quick search shows 30 entries; one more read marks that there are further matches
// (search/README.md, rules 2 and 12).
inline constexpr std::size_t kQuickLimit = 30;
// Above this many full-text candidates the searches walk the ordered name or time index
// instead of sorting every candidate (search/README.md, rules 10, 11 and 13).
inline constexpr std::uint32_t kCandidateThreshold = 2048;

// The relevance rank of a normalized document name for the normalized query: 0 equal,
// 1 begins with it, 2 contains it elsewhere, 3 does not contain it (a location match).
std::uint8_t relevance_rank(std::string_view name, std::string_view query);

// The successor S of the query (every text that begins with the query sorts at or after it
// and before S) and the name conditions of the four relevance ranks, in rank order. They
// hold the query as :query and the successor as :successor.
struct RankBuckets {
  std::optional<std::string> successor;
  std::array<std::string, 4> conditions;
};
RankBuckets rank_buckets(std::string_view query);

// Up to kQuickLimit + 1 hits in relevance order.
Result<std::vector<SearchHit>> select_ranked_ids(sql::Connection& connection,
                                                 std::string_view query,
                                                 const SearchRequest& request,
                                                 const PlanAids& aids = {});
// The display list: relevance order, except that for kind "all" with more matches than fit
// each kind with matches contributes up to 10 entries. A hit beyond kQuickLimit is a marker.
Result<std::vector<SearchHit>> select_ids(sql::Connection& connection, std::string_view query,
                                          const SearchRequest& request, const PlanAids& aids = {});

// ---- paged search ----

// A page's entries; one more read marks a next page (search/README.md, rules 2 and 12).
inline constexpr std::size_t kPageLimit = 100;
inline constexpr std::uint32_t kCursorVersion = 4;

// The validated criteria of a paged search, or invalid_input.
Result<SearchCriteria> page_criteria(const SearchPageRequest& request);

// The position a page starts after: none for the first page.
using SearchPosition =
    std::variant<std::monostate, SearchNamePosition, SearchRankPosition, SearchModifiedPosition>;

// Up to kPageLimit + 1 hits in the criteria's sort order, strictly after the position.
Result<std::vector<SearchHit>> select_page_ids(sql::Connection& connection,
                                               const SearchCriteria& criteria,
                                               const SearchPosition& position,
                                               const PlanAids& aids = {});

// The two searches (see `Store::search_with_cancellation` and
// `Store::search_page_with_cancellation`).
Result<SearchResponse> search_with_cancellation(const StoreContext& store, SearchRequest request,
                                                SearchCancellation cancellation);
Result<SearchResponse> search_page_with_cancellation(const StoreContext& store,
                                                     SearchPageRequest request,
                                                     SearchCancellation cancellation,
                                                     GateLimits gates = {});
// See `Store::warm_search`.
Result<void> warm_search(const StoreContext& store);

}  // namespace hollyfern::search
