// The search commands' own steps: the two synchronous commands on the registry of search
// lanes, the registration of a search in its lane, and the check that drops a page whose
// search was superseded or cancelled after the store found it. Each takes the Runtime's
// search_requests mutex for one registry call only, never across a store call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model.h"
#include "protocol.h"
#include "runtime.h"

namespace hollyfern {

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
