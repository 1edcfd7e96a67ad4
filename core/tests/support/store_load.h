// A mixed load on one store, as the app's lanes put it there at once: threads of quick and
// paged searches, threads of mutations and one thread that rescans a managed location over
// and over, for a given time. Tallies every answer and, at the end, checks that every change
// the store acknowledged is in the catalog. Used by the load test (bounded) and the load
// benchmark (full size); asserts nothing itself and knows no test framework.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hollyfern/store.h"

namespace hollyfern::testing {

struct LoadOptions {
  std::chrono::milliseconds duration{3000};
  int quick_searchers = 3;
  int paged_searchers = 2;
  int mutators = 2;
  bool rescan = true;  // one more thread rescans the location until the time is up
};

struct Latencies {
  std::size_t count = 0;
  double p50_ms = 0;
  double p95_ms = 0;
  double max_ms = 0;
};

struct LoadReport {
  // Searches that ran wholly inside one scan, and those that met no scan at all.
  Latencies quick_during_scan, paged_during_scan, quick_without_scan, paged_without_scan;
  Latencies mutation;
  int scans = 0;
  std::int64_t quick_searches = 0;
  std::int64_t pages = 0;
  std::int64_t mutations = 0;
  std::int64_t replays = 0;        // requests sent again with their operation id
  std::int64_t stale_cursors = 0;  // a change between two pages: the walk starts again
  std::int64_t busy = 0;           // database_busy answers
  // Acknowledged changes missing from the catalog at the end, and replays answered otherwise
  // than the first time.
  std::int64_t lost = 0;
  std::vector<std::string> failures;  // any other error answer, described
};

// Writes `files` small files below the folder, 500 a subfolder, named from a few words so that
// searches for those words find many of them.
void make_load_tree(const std::string& root, int files);

// Runs the load on the store, whose managed location `root_id` holds the tree (scanned once
// before, so that searches and mutations have records to work on).
LoadReport run_load(const Store& store, const std::string& root_id, const LoadOptions& options);

}  // namespace hollyfern::testing
