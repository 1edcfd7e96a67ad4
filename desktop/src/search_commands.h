// The handlers of the four search commands (search, search_page, cancel_search,
// begin_search_session) and their steps on the search-request registry: the two synchronous
// commands, the registration of a search in its lane before the store's search, and the check
// that drops a page whose search was superseded or cancelled after the store found it. Each
// step takes the Runtime's search_requests mutex for one registry call only, never across a
// store call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_frame.h"
#include "hollyfern/model.h"
#include "protocol.h"
#include "runtime.h"

namespace hollyfern {

// ---- the handlers ----

// search and search_page: the lane's registration, the store's search on the blocking pool,
// the check after it.
void search_command(CommandCall call, arguments::Search arguments);
void search_page_command(CommandCall call, arguments::SearchPage arguments);
// The two synchronous commands, answered on the dispatcher's (main) thread.
void cancel_search_command(CommandCall call, arguments::CancelSearch arguments);
void begin_search_session_command(CommandCall call, arguments::None arguments);

// ---- the steps on the registry ----

// begin_search_session: cancels both lanes and answers the new session id.
Result<std::string> begin_search_session(Runtime& runtime);
// cancel_search: withdraws the request (also ahead of its arrival); false when the lane holds
// a newer one.
Result<bool> cancel_search(Runtime& runtime, const std::string& session, SearchLane lane,
                           std::uint32_t request_id);
// Registers a search in its lane, cancelling the older one there; search_cancelled when it
// is not the newest of its lane and session.
Result<SearchCancellation> register_search(Runtime& runtime, const std::string& session,
                                           SearchLane lane, std::uint32_t request_id);

// The answer after the blocking step: nothing (the worker aborted) stays nothing, a store
// failure is kept unchanged, and a found page whose handle was cancelled meanwhile becomes
// search_cancelled.
std::optional<Result<SearchResponse>> checked_search(std::optional<Result<SearchResponse>> outcome,
                                                     const SearchCancellation& cancellation);

}  // namespace hollyfern
