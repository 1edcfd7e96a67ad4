/*
 * Exercises the search-command functions over the registry: the check of a finished search against
 * its cancellation handle, and the begin, register and cancel calls made through a Runtime. The
 * first test passes outcomes straight to checked_search, with no runtime. The other two build a
 * Runtime with a null argument and carry one session from begin_search_session into the later
 * calls, so the order of calls in them matters.
 */
#include "search_commands.h"

#include <gtest/gtest.h>

namespace hollyfern {
namespace {

SearchResponse page_of(std::uint32_t request_id) {
  SearchResponse response;
  response.request_id = request_id;
  return response;
}

TEST(SearchCommands, TheCheckAfterTheSearchDropsOnlyAPageWhoseHandleWasCancelled) {
  const AppError stale{ErrorCode::stale_cursor, "搜索结果已变化，请重新搜索", "Search again."};
  struct Case {
    const char* what;
    std::optional<Result<SearchResponse>> outcome;
    bool cancelled;
    std::optional<ErrorCode> expected;  // none: the page is answered
  };
  const Case cases[] = {
      {"a page found by a live search is answered", page_of(5), false, std::nullopt},
      {"a page found after the handle was cancelled is dropped", page_of(5), true,
       ErrorCode::search_cancelled},
      {"a store failure stays as it was, cancelled or not", stale, true, ErrorCode::stale_cursor},
      {"a cancellation the store saw itself stays", search_cancelled(), false,
       ErrorCode::search_cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchCancellation handle;
    if (c.cancelled) handle.cancel();
    auto checked = checked_search(c.outcome, handle);
    ASSERT_TRUE(checked.has_value());
    if (!c.expected) {
      ASSERT_TRUE(checked->ok());
      EXPECT_EQ((*checked)->request_id, 5u);
      continue;
    }
    ASSERT_FALSE(checked->ok());
    EXPECT_EQ(checked->error().code, *c.expected);
    if (*c.expected == ErrorCode::stale_cursor) {
      // Compares the whole error, not just its code, so replaced message texts would fail here
      // too.
      EXPECT_EQ(checked->error(), stale);
    }
  }
  // A worker that ended without an outcome stays without one (the frame answers
  // internal_error).
  SearchCancellation cancelled;
  // The handle is cancelled on purpose: an absent outcome must not turn into search_cancelled.
  cancelled.cancel();
  EXPECT_FALSE(checked_search(std::nullopt, cancelled).has_value());
}

TEST(SearchCommands, TheRegistryCallsShareOneSessionAndLane) {
  Runtime runtime(nullptr);
  auto session = begin_search_session(runtime);
  ASSERT_TRUE(session.ok());
  auto older = register_search(runtime, *session, SearchLane::quick, 5);
  ASSERT_TRUE(older.ok());
  auto newer = register_search(runtime, *session, SearchLane::quick, 6);
  ASSERT_TRUE(newer.ok());
  EXPECT_TRUE(older->cancelled());
  EXPECT_EQ(cancel_search(runtime, *session, SearchLane::quick, 6).value(), true);
  EXPECT_TRUE(newer->cancelled());
  // Beginning again makes the held session stale. The page lane has had no request so far, so the
  // refusal of id 1 below can come only from the session.
  ASSERT_TRUE(begin_search_session(runtime).ok());
  EXPECT_EQ(register_search(runtime, *session, SearchLane::page, 1).error().code,
            ErrorCode::search_cancelled);
}

TEST(SearchCommands, APoisonedRegistryIsAFailedBackgroundTaskForEveryCall) {
  Runtime runtime(nullptr);
  // Taken before the registry is poisoned, because beginning a session fails afterwards.
  auto session = begin_search_session(runtime);
  ASSERT_TRUE(session.ok());
  try {
    // The throw must happen while this guard is alive: unwinding then releases it during an
    // exception, which is what poisons the registry.
    auto held = runtime.search_requests.lock();
    throw std::runtime_error("a thread died holding the registry");
  } catch (const std::runtime_error&) {
  }
  const AppError failed = errors::background_task_failed();
  EXPECT_EQ(begin_search_session(runtime).error(), failed);
  EXPECT_EQ(cancel_search(runtime, *session, SearchLane::page, 1).error(), failed);
  EXPECT_EQ(register_search(runtime, *session, SearchLane::quick, 1).error(), failed);
}

}  // namespace
}  // namespace hollyfern
