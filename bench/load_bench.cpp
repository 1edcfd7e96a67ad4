// Concurrent load benchmark: a managed location of N files (100,000 by default), scanned once,
// then eight threads on the store for a given time (60 s by default): three of quick
// searches, two of paged searches (five pages sorted by name), two of mutations (workspaces
// created and renamed, favorites, every fourth request replayed) and one that rescans the
// location over and over. Before it, the same searchers alone for a short while give the
// baseline. Prints search p50/p95 alone and during the scans, the mutations' latencies, and
// the answers lost and database_busy answers, which must both be 0.
//
//   load_bench [--files=N] [--seconds=S] [--baseline-seconds=S] [--mutators=N] [--dir=DIR]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hollyfern/store.h"
#include "support/store_load.h"

namespace {

namespace hf = hollyfern;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "load_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Options {
  int files = 100000;
  int seconds = 60;
  int baseline_seconds = 10;
  int mutators = 2;  // 0: searches and rescans alone, to tell the two writers' shares apart
  std::string dir;   // empty: a temporary folder below /var/tmp, removed at the end
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      const std::string prefix = std::string(name) + "=";
      return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (const char* v = value("--files")) {
      options.files = std::atoi(v);
    } else if (const char* v = value("--seconds")) {
      options.seconds = std::atoi(v);
    } else if (const char* v = value("--baseline-seconds")) {
      options.baseline_seconds = std::atoi(v);
    } else if (const char* v = value("--mutators")) {
      options.mutators = std::atoi(v);
    } else if (const char* v = value("--dir")) {
      options.dir = v;
    } else {
      fail(
          "usage: load_bench [--files=N] [--seconds=S] [--baseline-seconds=S] [--mutators=N] "
          "[--dir=DIR]");
    }
  }
  return options;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void row(const char* what, const hf::testing::Latencies& latencies) {
  std::printf("| %-36s | %9zu | %8.2f | %8.2f | %8.2f |\n", what, latencies.count, latencies.p50_ms,
              latencies.p95_ms, latencies.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the steps show as they end
  const bool temporary = options.dir.empty();
  std::string dir = options.dir;
  if (temporary) {
    dir = "/var/tmp/hollyfern-load-bench-XXXXXX";
    if (!mkdtemp(dir.data())) fail("cannot make a temporary folder");
  }
  const std::string tree = dir + "/tree";
  auto start = Clock::now();
  if (!std::filesystem::exists(tree)) hf::testing::make_load_tree(tree, options.files);
  std::printf("load_bench: %d files written in %.1f s\n", options.files, seconds_since(start));

  auto store = hf::Store::open(dir + "/data/hollyfern.sqlite3");
  if (!store) fail("cannot open the catalog");
  auto root_id = (*store)->grant_root(tree);
  if (!root_id) fail("cannot grant the tree");
  start = Clock::now();
  if (!(*store)->scan_root(*root_id)) fail("the first scan failed");
  std::printf("load_bench: first scan in %.1f s\n", seconds_since(start));

  const hf::testing::LoadReport alone = hf::testing::run_load(
      **store, *root_id,
      {.duration = std::chrono::seconds(options.baseline_seconds), .mutators = 0, .rescan = false});
  const hf::testing::LoadReport load = hf::testing::run_load(
      **store, *root_id,
      {.duration = std::chrono::seconds(options.seconds), .mutators = options.mutators});

  std::printf("\n%d files; baseline %d s (5 search threads alone), load %d s (%d threads)\n\n",
              options.files, options.baseline_seconds, options.seconds, 6 + options.mutators);
  std::printf("| %-36s | %9s | %8s | %8s | %8s |\n", "ms", "count", "p50", "p95", "max");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(38, '-').c_str(), std::string(11, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str());
  row("quick search, alone (baseline)", alone.quick_without_scan);
  row("paged search, alone (baseline)", alone.paged_without_scan);
  row("quick search, during a rescan", load.quick_during_scan);
  row("paged search, during a rescan", load.paged_during_scan);
  row("quick search, load between rescans", load.quick_without_scan);
  row("mutation, during the load", load.mutation);
  std::printf(
      "\nrescans %d, quick searches %lld, pages %lld, mutations %lld (%lld replayed), "
      "stale cursors %lld\n",
      load.scans, static_cast<long long>(load.quick_searches), static_cast<long long>(load.pages),
      static_cast<long long>(load.mutations), static_cast<long long>(load.replays),
      static_cast<long long>(load.stale_cursors));
  const long long lost = load.lost + alone.lost;
  const long long busy = load.busy + alone.busy;
  const std::size_t failures = load.failures.size() + alone.failures.size();
  std::printf("answers lost %lld (must be 0), database_busy %lld (must be 0), other errors %zu\n",
              lost, busy, failures);
  for (const auto& failure : load.failures)
    std::printf("  %s\n", failure.c_str());
  for (const auto& failure : alone.failures)
    std::printf("  %s\n", failure.c_str());

  store->reset();
  if (temporary) std::filesystem::remove_all(dir);
  return lost == 0 && busy == 0 && failures == 0 ? 0 : 1;
}
