// The search commands' handlers and the registry steps they take under the Runtime's mutex.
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

// The lane's registration first (a refused request makes no store call), then the store's
// search on the blocking pool, then the check that drops a page superseded meanwhile. Each
// search also asks for the search warm-up, which reads the catalog's sort order again after
// it changed (a no-op while it is current), on a pool thread of its own.
template <class Request, class Search>
void lane_search(CommandCall call, Request request, const std::string& session, SearchLane lane,
                 std::uint32_t request_id, Search search) {
  auto handle = register_search(*call.runtime, session, lane, request_id);
  if (!handle) return std::move(call.reply).reject(wire::error_json(handle.error()));
  auto body = [&app = call.app, store = call.runtime->store, request = std::move(request),
               handle = *handle, search]() mutable {
    auto found = search(*store, std::move(request), handle);
    app.executors().blocking.post([&app, store] {
      log_if_failed(app.failure_log(), "warming the search up after a search",
                    store->warm_search());
    });
    return found;
  };
  run_blocking(call.app.executors(), std::move(body),
               [call = std::move(call),
                handle = *handle](std::optional<Result<SearchResponse>> outcome) mutable {
                 answer<SearchResponse>(std::move(call), checked_search(std::move(outcome), handle),
                                        false);
               });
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

void search_command(CommandCall call, arguments::Search arguments) {
  const std::uint32_t id = arguments.request.request_id;
  lane_search(std::move(call), std::move(arguments.request), arguments.session, SearchLane::quick,
              id, [](const Store& store, SearchRequest request, SearchCancellation handle) {
                return store.search_with_cancellation(std::move(request), std::move(handle));
              });
}

void search_page_command(CommandCall call, arguments::SearchPage arguments) {
  const std::uint32_t id = arguments.request.request.request_id;
  lane_search(std::move(call), std::move(arguments.request), arguments.session, SearchLane::page,
              id, [](const Store& store, SearchPageRequest request, SearchCancellation handle) {
                return store.search_page_with_cancellation(std::move(request), std::move(handle));
              });
}

void begin_search_session_command(CommandCall call, arguments::None) {
  auto session = begin_search_session(*call.runtime);
  if (!session) return std::move(call.reply).reject(wire::error_json(session.error()));
  std::move(call.reply).resolve(nlohmann::json(*session).dump());
}

void cancel_search_command(CommandCall call, arguments::CancelSearch arguments) {
  auto cancelled =
      cancel_search(*call.runtime, arguments.session, arguments.lane, arguments.request_id);
  if (!cancelled) return std::move(call.reply).reject(wire::error_json(cancelled.error()));
  std::move(call.reply).resolve(*cancelled ? "true" : "false");
}

}  // namespace hollyfern
