// Search benchmark: builds a catalog of generated documents (files in managed locations,
// granted files, web links and workspaces; a quarter of the names Chinese), then times quick
// search and the first page of paged search per query class beside a brute-force scan of the
// same names and locations held in memory, the first search after the store opens with and
// without the background warm-up, and per query class the time from cancel to the cancelled
// answer.
//
//   search_bench [--documents=N] [--queries=N] [--seed=N] [--database=PATH]
//
// With --database the catalog is built in PATH and kept, or read from PATH when it exists
// (built earlier with the same options), so that large runs can be repeated quickly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frames.h"
#include "generated_catalog.h"
#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "search.h"
#include "search/thread_connection.h"
#include "sqlite.h"
#include "store/context.h"

using namespace hollyfern::bench;

namespace {

struct Options : CatalogOptions {
  std::string database;  // empty: a temporary catalog
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view key) -> const char* {
      return arg.starts_with(key) ? argv[i] + key.size() : nullptr;
    };
    if (auto v = value("--documents=")) {
      options.documents = std::strtoull(v, nullptr, 10);
    } else if (auto v = value("--queries=")) {
      options.queries = std::atoi(v);
    } else if (auto v = value("--seed=")) {
      options.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (auto v = value("--database=")) {
      options.database = v;
    } else {
      std::fprintf(stderr,
                   "usage: search_bench [--documents=N] [--queries=N] [--seed=N] "
                   "[--database=PATH]\n");
      std::exit(2);
    }
  }
  return options;
}

// ---- query classes ----

struct QueryClass {
  const char* name;
  std::vector<std::string> queries;
};

std::vector<std::string> cycle(const std::vector<std::string>& pool, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(pool[static_cast<std::size_t>(i) % pool.size()]);
  return out;
}

std::vector<QueryClass> query_classes(const Catalog& catalog, int n) {
  std::vector<std::string> one_cjk, two_cjk;
  for (const auto& word : kChinese) {
    auto chars = hf::search::normalize(word);
    one_cjk.push_back(chars.substr(0, 3));  // every CJK letter here is three bytes
    if (chars.size() >= 6) two_cjk.push_back(chars.substr(0, 6));
  }
  // Single letters and letter pairs as the first keystrokes of an English word.
  std::vector<std::string> one_letter, two_letters;
  for (const auto& word : kEnglish) {
    one_letter.push_back(word.substr(0, 1));
    two_letters.push_back(word.substr(1, 2));
  }
  std::vector<std::string> three_letters;
  for (const auto& word : kEnglish)
    three_letters.push_back(word.substr(1, 3));
  std::vector<std::string> location_only;
  for (const auto& folder : kFolderOnly)
    location_only.push_back(hf::search::normalize(folder));
  // Folder paths as typed into the search box: a whole managed location, a folder inside one,
  // the granted files' folder, and the excluded build folder, whose matches are all hidden.
  std::vector<std::string> path_like;
  for (const auto& root : kRoots)
    path_like.push_back(hf::search::normalize(root) + "/");
  for (const char* path : {"documents/reports", "downloads/invoices/", "/media/usb/",
                           "projects/build/", "/home/mei/projects/build", "pictures/照片"})
    path_like.push_back(hf::search::normalize(path));
  std::vector<std::string> nothing;
  for (int k = 0; k < n; ++k)
    nothing.push_back("qjqj" + std::to_string(k) + "xzv");
  return {{"one ASCII letter", cycle(one_letter, n)},
          {"two ASCII letters", cycle(two_letters, n)},
          {"one CJK character", cycle(one_cjk, n)},
          {"two CJK characters", cycle(two_cjk, n)},
          {"common 3 letters", cycle(three_letters, n)},
          {"rare word", cycle(catalog.rare_words, n)},
          {"location only", cycle(location_only, n)},
          {"path-like", cycle(path_like, n)},
          {"no match", cycle(nothing, n)}};
}

// ---- timing ----

constexpr int kCancelTrials = 20;

struct Summary {
  double p50 = 0, p95 = 0;
  double slowest_ms = 0;  // the slowest query measured, for the cancellation test
  std::string slowest_query;
};

Summary summarize(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  Summary summary;
  summary.p50 = at(0.50);
  summary.p95 = at(0.95);
  return summary;
}

double time_ms(const std::function<void()>& run) {
  auto started = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

hf::SearchRequest quick_request(const std::string& q) {
  return {1, q, std::nullopt, "all"};
}
hf::SearchPageRequest page_request(const std::string& q, const char* sort) {
  return {quick_request(q), 0, sort, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

std::size_t brute_force(const Catalog& catalog, const std::string& q) {
  std::size_t found = 0;
  for (const auto& d : catalog.documents) {
    if (memmem(d.name.data(), d.name.size(), q.data(), q.size()) ||
        memmem(d.location.data(), d.location.size(), q.data(), q.size())) {
      ++found;
    }
  }
  return found;
}

struct Row {
  const char* name;
  std::size_t median_matches;
  Summary quick, relevance, by_name, by_time, brute;
};

using Operation =
    std::function<hf::Result<hf::SearchResponse>(const std::string&, hf::SearchCancellation)>;

Summary measure(const QueryClass& c, const Operation& op) {
  std::vector<double> ms;
  double slowest = 0;
  std::string slowest_query;
  for (const auto& q : c.queries) {
    ms.push_back(time_ms([&] { must(op(q, hf::SearchCancellation()), "search"); }));
    if (ms.back() > slowest) slowest = ms.back(), slowest_query = q;
  }
  Summary summary = summarize(ms);
  summary.slowest_ms = slowest;
  summary.slowest_query = slowest_query;
  return summary;
}

// Cancels a running search halfway through the shortest of three uncancelled runs (single
// runs vary too much); returns the delays from cancel() to the answer of the searches that
// were still running then.
std::vector<double> cancellation_delays(const Operation& op, const std::string& q, int trials) {
  double usual_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    usual_ms = std::min(usual_ms, time_ms([&] { must(op(q, {}), "search"); }));
  }
  std::vector<double> delays;
  for (int t = 0; t < trials; ++t) {
    hf::SearchCancellation cancellation;
    std::atomic<bool> cancelled_answer{false};
    Clock::time_point answered;
    std::atomic<bool> started{false};
    std::thread searcher([&] {
      started = true;
      auto result = op(q, cancellation);
      answered = Clock::now();
      cancelled_answer = !result.ok() && result.error().code == hf::ErrorCode::search_cancelled;
    });
    while (!started)
      std::this_thread::yield();  // the thread's start is not the search's
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(usual_ms / 2));
    auto cancelled_at = Clock::now();
    cancellation.cancel();
    searcher.join();
    // A page may still come back when the search passed its last check just before the
    // cancel (the command's own check then drops it); it counts as ended before the cancel.
    if (cancelled_answer) {
      delays.push_back(std::chrono::duration<double, std::milli>(answered - cancelled_at).count());
    }
  }
  return delays;
}

// A quick search on a thread that has searched nothing yet, as on a pool thread of the app.
double first_search_ms(const hf::Store& store, const std::string& q) {
  double ms = 0;
  std::thread first([&] {
    ms = time_ms([&] { must(store.search_with_cancellation(quick_request(q), {}), "search"); });
  });
  first.join();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows appear as they are measured
  Options options = parse(argc, argv);
  CatalogPath catalog_path(options.database, "hollyfern-bench");
  const std::string& path = catalog_path.path();
  bool reuse = catalog_path.reused();

  auto store = must(hf::Store::open(path), "open");
  std::size_t visible = 0;
  Catalog catalog = [&] {
    auto db = must(context_of(*store).connection(), "connection");
    if (reuse) visible = known_state(db);
    Catalog built = reuse ? load(db, options) : build(db, options);
    visible = known_state(db);
    return built;
  }();
  options.documents = catalog.documents.size();
  auto bytes = std::filesystem::file_size(path);
  std::printf(
      "Search benchmark: %zu documents (a quarter Chinese, %zu visible), %d queries per class\n",
      options.documents, visible, options.queries);
  if (reuse) {
    std::printf("catalog read from %s, database %.0f MB\n\n", path.c_str(),
                static_cast<double>(bytes) / 1e6);
  } else {
    std::printf("catalog built in %.1f s, database %.0f MB\n\n", catalog.seconds_to_build,
                static_cast<double>(bytes) / 1e6);
  }

  Operation quick = [&](const std::string& q, hf::SearchCancellation c) {
    return store->search_with_cancellation(quick_request(q), c);
  };
  auto paged = [&](const char* sort) -> Operation {
    return [&, sort](const std::string& q, hf::SearchCancellation c) {
      return store->search_page_with_cancellation(page_request(q, sort), c);
    };
  };

  // The first search after opening, without and with the warm-up that the app runs on its
  // blocking pool after the store opens (each on a store opened afresh; the page cache is
  // the system's and stays warm from the catalog's reading above), and the same search again.
  const std::string first_query = query_classes(catalog, 1)[4].queries[0];  // common 3 letters
  {
    double cold = first_search_ms(*store, first_query);
    auto reopened = must(hf::Store::open(path), "open");
    {
      auto db = must(context_of(*reopened).connection(), "connection");
      known_state(db);
    }
    double warm_up = time_ms([&] { must(reopened->warm_search(), "warm-up"); });
    double warmed = first_search_ms(*reopened, first_query);
    double again = first_search_ms(*reopened, first_query);
    std::printf(
        "first quick search \"%s\" after opening: %.2f ms without the warm-up, %.2f ms after "
        "it (%.0f ms in the background), %.2f ms the next time\n\n",
        first_query.c_str(), cold, warmed, warm_up, again);
  }
  must(store->warm_search(), "warm-up");
  {
    auto db = must(context_of(*store).connection(), "connection");
    auto positions = hf::search::positions_for(
        context_of(*store), must(hf::version(db, "permission_version"), "counters"),
        must(hf::version(db, "revision"), "counters"));
    check(positions != nullptr, "sort positions");
    std::printf(
        "sort positions in memory: %.1f MB, %.1f bytes per document (%zu of them hidden "
        "documents' bits)\n\n",
        static_cast<double>(positions->bytes()) / 1e6,
        static_cast<double>(positions->bytes()) / static_cast<double>(options.documents),
        positions->hidden.capacity() * sizeof(std::uint64_t));
  }

  // One untimed pass warms the page cache, as a catalog in daily use would be.
  for (const auto& c : query_classes(catalog, 3)) {
    for (const auto& q : c.queries)
      must(quick(q, {}), "warm-up");
  }

  std::printf("%-20s %9s | %17s | %17s | %17s | %17s | %17s\n", "", "", "quick search",
              "page: relevance", "page: name", "page: modified", "brute force");
  std::printf("%-20s %9s | %8s %8s | %8s %8s | %8s %8s | %8s %8s | %8s %8s\n", "query class",
              "matches", "p50 ms", "p95 ms", "p50 ms", "p95 ms", "p50 ms", "p95 ms", "p50 ms",
              "p95 ms", "p50 ms", "p95 ms");
  std::vector<Row> rows;
  for (const auto& c : query_classes(catalog, options.queries)) {
    Row row{c.name, 0, {}, {}, {}, {}, {}};
    std::vector<double> brute_ms;
    std::vector<std::size_t> matches;
    for (const auto& q : c.queries) {
      std::size_t found = 0;
      brute_ms.push_back(time_ms([&] { found = brute_force(catalog, q); }));
      matches.push_back(found);
    }
    std::sort(matches.begin(), matches.end());
    row.median_matches = matches[matches.size() / 2];
    row.brute = summarize(brute_ms);
    row.quick = measure(c, quick);
    row.relevance = measure(c, paged("relevance"));
    row.by_name = measure(c, paged("name"));
    row.by_time = measure(c, paged("modified"));
    std::printf(
        "%-20s %9zu | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f\n",
        row.name, row.median_matches, row.quick.p50, row.quick.p95, row.relevance.p50,
        row.relevance.p95, row.by_name.p50, row.by_name.p95, row.by_time.p50, row.by_time.p95,
        row.brute.p50, row.brute.p95);
    rows.push_back(row);
  }

  // Cancellation per class and operation: the slowest query of the class, cancelled halfway.
  struct Target {
    const char* what;
    Operation op;
    Summary Row::*summary;
  };
  const Target targets[] = {{"quick", quick, &Row::quick},
                            {"relevance", paged("relevance"), &Row::relevance},
                            {"name", paged("name"), &Row::by_name},
                            {"modified", paged("modified"), &Row::by_time}};
  std::printf(
      "\ncancel() to search_cancelled, the slowest query of each class cancelled halfway "
      "(p50 / p95 ms over the searches still running then, of %d):\n",
      kCancelTrials);
  std::printf("%-20s", "query class");
  for (const auto& target : targets)
    std::printf(" | %19s", target.what);
  std::printf("\n");
  double worst_p95 = 0;
  for (const auto& row : rows) {
    std::printf("%-20s", row.name);
    for (const auto& target : targets) {
      const Summary& slowest = row.*(target.summary);
      auto delays = cancellation_delays(target.op, slowest.slowest_query, kCancelTrials);
      if (delays.empty()) {
        std::printf(" | %19s", "ended before");
        continue;
      }
      Summary d = summarize(delays);
      worst_p95 = std::max(worst_p95, d.p95);
      std::printf(" | %6.3f %6.3f (%3zu)", d.p50, d.p95, delays.size());
    }
    std::printf("\n");
  }
  std::printf("slowest p95: %.3f ms\n", worst_p95);
  return 0;
}
