// The store under the load of the app's lanes at once: quick and paged searches, mutations
// and rescans of a location on eight threads. The store's own locks serialise every writer,
// so no answer may be busy, and every change it acknowledged must be in the catalog after.
// Only the counts are checked here; the latencies are the load benchmark's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "support/location_fixtures.h"
#include "support/store_load.h"

namespace hollyfern {
namespace {

using testing::unwrap;

TEST(StoreLoad, SearchesMutationsAndRescansTogetherLoseNoAnswerAndMeetNoBusyDatabase) {
  testing::LocationStore env;
  const std::string tree = env.folder("tree");
  testing::make_load_tree(tree, 400);
  const std::string root_id = unwrap(env.store->grant_root(tree));
  HF_ASSERT_OK(env.store->scan_root(root_id));

  const testing::LoadReport report =
      testing::run_load(*env.store, root_id, {.duration = std::chrono::seconds(3)});
  for (const std::string& failure : report.failures)
    ADD_FAILURE() << failure;
  EXPECT_EQ(report.lost, 0);
  EXPECT_EQ(report.busy, 0);
  // Every kind of work ran in the same window. Whether a search falls wholly inside a scan
  // depends on the scheduler; the benchmark sorts the latencies by that.
  EXPECT_GT(report.scans, 0);
  EXPECT_GT(report.quick_searches, 0);
  EXPECT_GT(report.pages, 0);
  EXPECT_GT(report.mutations, 0);
  std::printf(
      "%d rescans, %lld quick searches, %lld pages, %lld mutations (%lld replayed), "
      "%lld stale cursors\n",
      report.scans, static_cast<long long>(report.quick_searches),
      static_cast<long long>(report.pages), static_cast<long long>(report.mutations),
      static_cast<long long>(report.replays), static_cast<long long>(report.stale_cursors));
}

}  // namespace
}  // namespace hollyfern
