#include "search_commands.h"

namespace hollyfern {
namespace {

// Runs one registry call under the mutex; a poisoned mutex is a failed background task.
template <class Call>
auto with_registry(Runtime& runtime, Call call) -> decltype(call(std::declval<SearchRequests&>())) {
  auto registry = runtime.search_requests.lock();
  if (!registry) return errors::background_task_failed();
  return call(**registry);
}

}  // namespace

Result<std::string> begin_search_session(Runtime& runtime) {
  return with_registry(runtime, [](SearchRequests& registry) -> Result<std::string> {
    return registry.begin_session();
  });
}

Result<bool> cancel_search(Runtime& runtime, const std::string& session, SearchLane lane,
                           std::uint32_t request_id) {
  return with_registry(runtime, [&](SearchRequests& registry) {
    return registry.cancel(session, lane, request_id);
  });
}

Result<SearchCancellation> register_search(Runtime& runtime, const std::string& session,
                                           SearchLane lane, std::uint32_t request_id) {
  return with_registry(
      runtime, [&](SearchRequests& registry) { return registry.begin(session, lane, request_id); });
}

std::optional<Result<SearchResponse>> checked_search(std::optional<Result<SearchResponse>> outcome,
                                                     const SearchCancellation& cancellation) {
  if (outcome && outcome->ok() && cancellation.cancelled()) return search_cancelled();
  return outcome;
}

}  // namespace hollyfern
