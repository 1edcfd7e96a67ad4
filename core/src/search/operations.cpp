// The bodies of the two search operations: the read frame, the records of the hits, the
// cursor rules and the next cursor.
#include "frames.h"
#include "hollyfern/text.h"
#include "search.h"
#include "search/pieces.h"
#include "search/thread_connection.h"
#include "store/resources.h"

namespace hollyfern::search {

namespace {

// Runs one search body on a kept connection, inside the shared side of the state lock and one
// deferred transaction that is rolled back at the end. The body's read frame holds the two
// counters the search answers with, read first in its transaction (the first read fixes the
// snapshot every later statement sees). A failed search closes the connection; a cancelled
// one keeps it (its statement was interrupted and its transaction rolled back, a state every
// search begins from), since typing cancels most searches and a new connection reads every
// page again.
template <class Body>
Result<SearchResponse> run_search(const StoreContext& store, const SearchCancellation& cancellation,
                                  Body&& body) {
  HF_TRY(cancellation.check());
  HF_ASSIGN(auto held, store.lock_state(Side::shared, errors::state_lock_poisoned()));
  // The wait for the lock can be long, so the cancellation is checked again before a connection is
  // borrowed for a search that nobody wants any more.
  HF_TRY(cancellation.check());
  HF_ASSIGN(auto lent, lend_connection(store));
  // The lambda is called on the spot to give the read frame a scope of its own: the frame is
  // destroyed when it returns, so the connection is no longer in use by a frame when it may be
  // discarded below. An error from the frame's start or from the body lands in the same result.
  auto result = [&]() -> Result<SearchResponse> {
    HF_ASSIGN(auto frame, ReadFrame::begin(store, std::move(held), &lent.connection()));
    return cancellation.with_connection(lent.connection(),
                                        [&](sql::Connection& on) { return body(on, frame); });
  }();
  if (!result.ok() && result.error().code != ErrorCode::search_cancelled) lent.discard();
  return result;
}

// The workspace entry of a search result: a record built without reading `resources`.
Result<Resource> workspace_entry(sql::Statement& name_of, std::string_view workspace_id) {
  // One statement serves all workspace hits, and SQLite refuses to bind a statement that has been
  // stepped and not reset.
  name_of.reset();
  HF_TRY(sql::bind_named(name_of, ":id", workspace_id));
  HF_TRY(sql::require_row(name_of));
  Resource entry;
  entry.id = std::string(workspace_id);
  entry.kind = ResourceKind::workspace;
  HF_ASSIGN(entry.name, name_of.text(0));
  entry.status = ResourceStatus::available;
  name_of.reset();
  return entry;
}

// The first `limit` hits as records, checking for cancellation before each one.
Result<std::vector<Resource>> records(const Locked& db, const std::vector<search::SearchHit>& hits,
                                      std::size_t limit, const SearchCancellation& cancellation) {
  sql::Connection& connection = db.connection();
  std::vector<Resource> items;
  ResourceReader resources(db);
  std::optional<sql::Statement> workspace_name;
  // A search returns up to one hit more than its limit; that extra hit only marks further matches,
  // so no record is read for it. With fewer hits than the limit, all of them are read.
  for (std::size_t i = 0; i < hits.size() && i < limit; ++i) {
    HF_TRY(cancellation.check());
    const auto& hit = hits[i];
    if (hit.kind == ResourceKind::workspace) {
      // Prepared at the first workspace hit and reused for the later ones, so a result without
      // workspaces never prepares it.
      if (!workspace_name) {
        HF_ASSIGN(workspace_name, connection.prepare("SELECT name FROM workspaces WHERE id=:id"));
      }
      HF_ASSIGN(auto entry, workspace_entry(*workspace_name, hit.entity_id));
      items.push_back(std::move(entry));
    } else {
      // An error here ends the whole search; the hit is not skipped, so a returned list has no
      // silent gaps.
      HF_ASSIGN(auto resource, resources.read(hit.entity_id, Hidden::refuse));
      items.push_back(std::move(resource));
    }
  }
  return items;
}

Result<SearchResponse> quick_body(sql::Connection& connection, const ReadFrame& frame,
                                  const std::string& session, const SearchRequest& request,
                                  const SearchCancellation& cancellation) {
  // The query goes through the same normalization as the indexed texts, so the two can be compared
  // as they stand. The checks below see the normalized text: its length in scalar values can
  // exceed what was typed, as a capital İ becomes two.
  std::string query = search::normalize(text::trim(request.query));
  if (query.find('\0') != std::string::npos) return query_has_nul();
  if (text::scalar_count(query) > kMaxQueryLength) return quick_query_too_long();
  SearchResponse response;
  response.request_id = request.request_id;
  response.page = {session, frame.permission_version(), frame.revision(), {}, false};
  // A query that is blank after trimming is answered with an empty page that still carries the
  // session and both counters. The full-text expression needs at least one character, so it must
  // not get further.
  if (query.empty()) return response;
  // May be null, in which case the plans walk the indexes. The local variable holds the positions
  // while the raw pointer is in use, so it must outlive the select call.
  auto positions = positions_for(frame.store(), frame.permission_version(), frame.revision());
  HF_ASSIGN(auto hits,
            search::select_ids(connection, query, request, {positions.get(), &cancellation}));
  HF_ASSIGN(response.page.items, records(frame, hits, search::kQuickLimit, cancellation));
  // With 31 hits, 30 records are returned and this is true; with exactly 30 it is false.
  response.page.has_more = hits.size() > search::kQuickLimit;
  return response;
}

// The position the cursor resumes after, when the cursor belongs to this walk; any mismatch
// is a stale cursor.
Result<search::SearchPosition> cursor_position(const SearchPageRequest& request,
                                               const SearchCriteria& criteria,
                                               const std::string& session, const ReadFrame& frame) {
  // Without a cursor only the first page can be asked for, as an offset alone does not say where
  // to resume.
  if (!request.cursor) {
    if (request.offset != 0) return stale_cursor();
    return search::SearchPosition{};
  }
  const SearchCursor& cursor = *request.cursor;
  // The cursor holds only for the same session, permission version, revision and criteria, so a
  // change to either counter between two pages ends the walk. The offset must repeat the cursor's
  // next offset and be a nonzero multiple of 100: after the first page 100 is accepted, 0 and 150
  // are refused.
  if (request.offset == 0 || cursor.version != search::kCursorVersion ||
      cursor.session != session || cursor.permission_version != frame.permission_version() ||
      cursor.revision != frame.revision() || request.offset % search::kPageLimit != 0 ||
      request.offset != cursor.next_offset || !(cursor.criteria == cursor_criteria(criteria))) {
    return stale_cursor();
  }
  auto well_formed = [](const auto& p) {
    return !p.id.empty() && p.name.size() <= kMaxPositionNameBytes;
  };
  // Each flag adds 0 or 1. Exactly one position may be set, and the branches below also require it
  // to be the one for the sort in use; a rank position under the name sort falls through to the
  // stale cursor.
  int positions = cursor.name_position.has_value() + cursor.rank_position.has_value() +
                  cursor.modified_position.has_value();
  if (positions != 1) return stale_cursor();
  if (criteria.sort == SearchSort::name && cursor.name_position &&
      well_formed(*cursor.name_position)) {
    return search::SearchPosition{*cursor.name_position};
  }
  if (criteria.sort == SearchSort::relevance && cursor.rank_position &&
      cursor.rank_position->rank <= 3 && well_formed(*cursor.rank_position)) {
    return search::SearchPosition{*cursor.rank_position};
  }
  if (criteria.sort == SearchSort::modified && cursor.modified_position &&
      well_formed(*cursor.modified_position) &&
      valid_bound(cursor.modified_position->modified_at)) {
    return search::SearchPosition{*cursor.modified_position};
  }
  return stale_cursor();
}

// The cursor fields of the last record shown, read from its search document.
Result<void> set_position(sql::Connection& connection, const SearchCriteria& criteria,
                          const std::string& last_id, SearchCursor& cursor) {
  // The name comes from the search document, so it is the normalized text that the index holds,
  // not the name shown to the user.
  if (criteria.sort == SearchSort::modified) {
    HF_ASSIGN(auto statement,
              sql::one_row(connection,
                           "SELECT name,modified_at FROM search_documents WHERE entity_id=:id",
                           sql::param(":id", last_id)));
    SearchModifiedPosition position;
    HF_ASSIGN(position.name, statement.text(0));
    // Can be empty: a rebuild, for example, indexes workspaces with a null time.
    HF_ASSIGN(position.modified_at, statement.opt_real(1));
    position.id = last_id;
    cursor.modified_position = std::move(position);
    return {};
  }
  // Computes the same ranks as relevance_rank. For the query "rep", the name "rep" gives 0,
  // "report" 1, "my report" 2, and "budget", found through its location, 3. The name sort shares
  // this statement and leaves the rank unused.
  HF_ASSIGN(auto statement,
            sql::one_row(connection,
                         "SELECT name,CASE WHEN name=:query THEN 0 WHEN "
                         "substr(name,1,length(:query))=:query THEN 1 WHEN "
                         "instr(name,:query)>0 THEN 2 ELSE 3 END FROM search_documents "
                         "WHERE entity_id=:id",
                         sql::param(":id", last_id), sql::param(":query", criteria.query)));
  HF_ASSIGN(std::string name, statement.text(0));
  HF_ASSIGN(std::int64_t rank, statement.int64(1));
  // Keeps the narrowing to eight bits below from ever wrapping a value.
  if (rank < 0 || rank > 3) return errors::database();
  if (criteria.sort == SearchSort::name) {
    cursor.name_position = SearchNamePosition{std::move(name), last_id};
  } else {
    cursor.rank_position =
        SearchRankPosition{static_cast<std::uint8_t>(rank), std::move(name), last_id};
  }
  return {};
}

Result<SearchResponse> page_body(sql::Connection& connection, const ReadFrame& frame,
                                 const std::string& session, const SearchPageRequest& request,
                                 const SearchCancellation& cancellation, GateLimits gates) {
  // The criteria come first because the cursor is checked against them, and both are settled
  // before any search statement runs.
  HF_ASSIGN(auto criteria, search::page_criteria(request));
  HF_ASSIGN(auto position, cursor_position(request, criteria, session, frame));
  auto positions = positions_for(frame.store(), frame.permission_version(), frame.revision());
  HF_ASSIGN(auto hits, search::select_page_ids(connection, criteria, position,
                                               {positions.get(), &cancellation, gates}));
  SearchResponse response;
  response.request_id = request.request.request_id;
  response.page = {session, frame.permission_version(), frame.revision(), {}, false};
  HF_ASSIGN(response.page.items, records(frame, hits, search::kPageLimit, cancellation));
  response.page.has_more = hits.size() > search::kPageLimit;
  if (!response.page.has_more) return response;

  SearchCursor next;
  // Index 99 is the last record shown, not the marker at index 100. It exists because has_more
  // means at least 101 hits. The next page starts strictly after it, so the marker's entry becomes
  // that page's first.
  HF_TRY(set_position(connection, criteria, hits[search::kPageLimit - 1].entity_id, next));
  // Reached only when more matches follow, so a final page at such an offset is still answered.
  if (request.offset > kLastPageOffset) return page_too_far();
  next.version = search::kCursorVersion;
  next.session = session;
  next.permission_version = frame.permission_version();
  next.revision = frame.revision();
  // Steps by whole pages, as cursor_position demands: a page at offset 200 hands out 300, which
  // the next request must send as its own offset.
  next.next_offset = request.offset + static_cast<std::uint32_t>(search::kPageLimit);
  next.criteria = cursor_criteria(criteria);
  response.next_cursor = std::move(next);
  return response;
}

}  // namespace
}  // namespace hollyfern::search

// ---- the two search operations of the store ----

namespace hollyfern {

Result<SearchResponse> search::search_with_cancellation(const StoreContext& store,
                                                        SearchRequest request,
                                                        SearchCancellation cancellation) {
  // The body captures the parameters by reference, which is sound because run_search calls it
  // before returning.
  return run_search(
      store, cancellation, [&](sql::Connection& connection, const ReadFrame& counters) {
        return search::quick_body(connection, counters, store.session(), request, cancellation);
      });
}

Result<SearchResponse> search::search_page_with_cancellation(const StoreContext& store,
                                                             SearchPageRequest request,
                                                             SearchCancellation cancellation,
                                                             GateLimits gates) {
  return run_search(store, cancellation,
                    [&](sql::Connection& connection, const ReadFrame& counters) {
                      return search::page_body(connection, counters, store.session(), request,
                                               cancellation, gates);
                    });
}

// Does not pass through run_search, so it takes no cancellation and opens no read frame here.
Result<void> search::warm_search(const StoreContext& store) {
  return search::warm_positions(store);
}

}  // namespace hollyfern
