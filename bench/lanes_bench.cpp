// Search lane benchmark: the commands `search` and `search_page` through the whole back end
// (bridge checks, dispatcher, lane registration, blocking pool, the check after the search,
// JSON answer) beside the store's own searches on the same catalog, and the time an older
// quick search takes to end with search_cancelled once a newer one in its lane was sent.
//
//   lanes_bench [--documents=N] [--runs=N]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app.h"
#include "app_paths.h"
#include "dispatcher.h"
#include "generated_catalog.h"
#include "headless_shell.h"
#include "page_files.h"
#include "scan_trigger.h"
#include "search_commands.h"
#include "startup.h"
#include "store/context.h"

using namespace hollyfern::bench;
using nlohmann::json;

namespace {

// Builds a catalog through a store of its own, closes that, then starts the app on the same
// database and sends it commands, each answer coming back through a future with its arrival time.
// Three measurements run on that one app: store search and command in pairs, a search replaced
// halfway by a newer one, and registration in a plain loop. They share one session and a request
// number that keeps rising. The locators must be valid again and the shell's thread started before
// the first command is sent.
struct Options {
  CatalogOptions catalog;
  int runs = 40;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--documents=")) {
      options.catalog.documents = std::strtoull(argv[i] + 12, nullptr, 10);
    } else if (arg.starts_with("--runs=")) {
      options.runs = std::atoi(argv[i] + 7);
    } else {
      std::fprintf(stderr, "usage: lanes_bench [--documents=N] [--runs=N]\n");
      std::exit(2);
    }
  }
  return options;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Works on a copy, so sorting leaves the caller's run order alone. The index is q times the count,
// rounded down and capped at the last: of 40 values, 0.95 picks index 38, the second largest, and
// 0.5 picks index 20. An empty list gives 0.
double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

struct Answer {
  bool ok = false;
  json value;
  Clock::time_point at;
};

// Sends one call through the shell; the future holds its answer and when it came.
std::future<Answer> send(hf::HeadlessShell& shell, std::string_view command, const json& args) {
  // Shared because send returns before the answer exists; the callback's copy keeps the promise
  // alive until then.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell.call(command, args, [promise](bool ok, std::string text) {
    // Taken before the JSON is parsed, so parsing is not charged to the command.
    const auto at = Clock::now();
    promise->set_value({ok, json::parse(text), at});
  });
  return future;
}

json quick(std::uint32_t id, const std::string& query, const std::string& session) {
  return {{"request",
           {{"request_id", id}, {"query", query}, {"workspace_id", nullptr}, {"kind", "all"}}},
          {"session", session}};
}

json paged(std::uint32_t id, const std::string& query, const std::string& session) {
  // The same request as in quick sits one level deeper here, inside the paging fields; offset 0
  // with a null cursor asks for the first page.
  json request = {{"request_id", id}, {"query", query}, {"workspace_id", nullptr}, {"kind", "all"}};
  return {{"request",
           {{"request", request},
            {"offset", 0},
            {"sort", "relevance"},
            {"cursor", nullptr},
            {"modified_from", nullptr},
            {"modified_to", nullptr},
            {"path_prefix", nullptr}}},
          {"session", session}};
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options options = parse(argc, argv);
  std::string home = (std::filesystem::temp_directory_path() / "hollyfern-lanes-XXXXXX").string();
  check(mkdtemp(home.data()) != nullptr, "temporary folder");
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{home};

  const hf::AppConfig config = hf::build_app_config(hf::embedded_pages());
  auto folders = hf::prepare_app_folders(config.identifier, {home + "/data", std::nullopt});
  check(folders.ok(), "the application-data folder");
  {
    // This store lives only in this block, so it is closed before open_runtime opens the catalog.
    auto store =
        must(hf::Store::open(folders->data + "/" + std::string(hf::kDatabaseFile)), "open");
    auto db = must(hf::context_of(*store).connection(), "connection");
    const Catalog catalog = build(db, options.catalog);
    std::printf("Search lane benchmark: %zu documents, catalog built in %.1f s, %d runs\n\n",
                catalog.documents.size(), catalog.seconds_to_build, options.runs);
  }

  hf::Executors executors;
  hf::App app(executors, [](const hf::Store&) -> hf::Result<void> { return {}; });
  hf::Dispatcher dispatcher(app);
  hf::HeadlessShell shell(config, dispatcher, *folders, [](hf::Event, const std::string&) {});
  app.attach(shell);
  auto runtime = hf::open_runtime(shell);
  check(runtime.ok(), "opening the catalog");
  app.set_runtime(*runtime);
  const hf::Store& store = *(*runtime)->store;
  {
    auto db = must(hf::context_of(store).connection(), "connection");
    // This has to follow open_runtime: opening the store marks the generated locations invalid,
    // and the searches would then be timed with their files hidden.
    std::printf("%zu documents visible\n\n", known_state(db));
  }
  // The shell's loop gets its own thread, which leaves this one free to send calls and block on
  // their futures.
  std::thread main_thread([&] { shell.run(); });

  const std::string session =
      send(shell, "begin_search_session", json::object()).get().value.get<std::string>();
  // Command searches in both lanes draw from this counter, so a later one has the higher number.
  // The direct store searches pass 1 throughout.
  std::uint32_t next_id = 1;

  // Per query: the store's own search, then the command, alternating, to share the noise.
  struct Query {
    const char* what;
    std::string text;
  };
  // The texts differ in how much they match: epo lies inside report, while rare_word(0) is zqjxxz,
  // planted last of all. Its two documents exist only after 100 plantings, which at one chance in
  // a hundred take about 10,000 documents. qjqjxzv fits no rare word, since j is always followed
  // by x there.
  const std::vector<Query> queries = {{"empty (no matching)", ""},
                                      {"common 3 letters", "epo"},
                                      {"one CJK character", hf::search::normalize("报")},
                                      {"rare word", rare_word(0)},
                                      {"no match", "qjqjxzv"}};
  std::printf("%-20s %-6s | %9s %9s | %9s %9s | %9s %9s\n", "query", "lane", "store p50", "p95",
              "cmd p50", "p95", "added p50", "p95");
  for (const Query& q : queries) {
    for (const bool page : {false, true}) {
      if (page && q.text.empty()) continue;  // a paged search needs a query
      std::vector<double> direct, command, added;
      for (int run = 0; run < options.runs; ++run) {
        auto started = Clock::now();
        if (page) {
          hf::SearchPageRequest request{{1, q.text, std::nullopt, "all"},
                                        0,
                                        "relevance",
                                        std::nullopt,
                                        std::nullopt,
                                        std::nullopt,
                                        std::nullopt};
          must(store.search_page_with_cancellation(request, {}), "store search");
        } else {
          must(store.search_with_cancellation({1, q.text, std::nullopt, "all"}, {}),
               "store search");
        }
        direct.push_back(ms_between(started, Clock::now()));
        const std::uint32_t id = next_id++;
        // The clock restarts before the arguments are built, so making the JSON counts towards the
        // command.
        started = Clock::now();
        Answer answer = send(shell, page ? "search_page" : "search",
                             page ? paged(id, q.text, session) : quick(id, q.text, session))
                            .get();
        check(answer.ok, "search command");
        command.push_back(ms_between(started, answer.at));
        // Both times come from the same run, so load that slows both largely cancels out: 2.6 ms
        // against 2.0 ms adds 0.6 ms. Noise can make the difference negative. The percentiles are
        // taken over these differences, not between two percentiles.
        added.push_back(command.back() - direct.back());
      }
      std::printf("%-20s %-6s | %9.3f %9.3f | %9.3f %9.3f | %9.3f %9.3f\n", q.what,
                  page ? "page" : "quick", percentile(direct, 0.5), percentile(direct, 0.95),
                  percentile(command, 0.5), percentile(command, 0.95), percentile(added, 0.5),
                  percentile(added, 0.95));
    }
  }
  std::printf(
      "(added: command minus the store's search of the same run; goal: under 1 ms at "
      "p95)\n\n");

  // Supersede: a slow quick search, then a newer one halfway through it.
  const std::string slow = "epo";
  // Starts above any real time, so the first run replaces it. The shortest of three is kept
  // because half of it is the likeliest to fall inside a later search and not after its end.
  double usual_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    auto started = Clock::now();
    send(shell, "search", quick(next_id++, slow, session)).get();
    usual_ms = std::min(usual_ms, ms_between(started, Clock::now()));
  }
  // Baseline: the store's own search cancelled halfway, no command around it.
  std::vector<double> store_delays;
  for (int run = 0; run < options.runs; ++run) {
    hf::SearchCancellation handle;
    std::promise<Clock::time_point> answered;
    std::thread searcher([&] {
      auto found = store.search_with_cancellation({1, slow, std::nullopt, "all"}, handle);
      // A search that finished in spite of the cancel is marked with the zero time and dropped
      // below, as it has no delay to report.
      answered.set_value(found.ok() ? Clock::time_point{} : Clock::now());
    });
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(usual_ms / 2));
    const auto cancelled_at = Clock::now();
    handle.cancel();
    const auto at = answered.get_future().get();
    // The thread uses handle and answered by reference, so it must end before this round destroys
    // them.
    searcher.join();
    if (at != Clock::time_point{}) store_delays.push_back(ms_between(cancelled_at, at));
  }
  std::vector<double> delays;
  int finished_first = 0;
  for (int run = 0; run < options.runs; ++run) {
    auto older = send(shell, "search", quick(next_id++, slow, session));
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(usual_ms / 2));
    const auto newer_sent = Clock::now();
    // Sent in the same session and lane with a higher number, which is what makes it replace the
    // older search.
    auto newer = send(shell, "search", quick(next_id++, "qjqjxzv", session));
    Answer answer = older.get();
    // Waiting here keeps this search from running on into the next round and slowing it.
    newer.get();
    // Only a search stopped by the newer one gives a delay; any other outcome is counted in
    // finished_first and stays out of the percentiles.
    if (!answer.ok && answer.value["code"] == "search_cancelled") {
      delays.push_back(std::max(0.0, ms_between(newer_sent, answer.at)));
    } else {
      ++finished_first;
    }
  }
  std::printf("supersede: \"%s\" (%.2f ms uncancelled) replaced halfway by a newer quick search\n",
              slow.c_str(), usual_ms);
  std::printf(
      "  newer sent to older's search_cancelled: p50 %.3f ms, p95 %.3f ms over %zu "
      "superseded searches (%d had answered first); goal: within 5 ms\n",
      percentile(delays, 0.5), percentile(delays, 0.95), delays.size(), finished_first);
  std::printf(
      "  baseline, the store's own search: cancel() to search_cancelled p50 %.3f ms, "
      "p95 %.3f ms over %zu searches\n",
      percentile(store_delays, 0.5), percentile(store_delays, 0.95), store_delays.size());

  // The lane machinery alone: registration under the mutex and the check after the search.
  {
    constexpr int kRounds = 100000;
    hf::Runtime& shared = **runtime;
    hf::SearchResponse found;
    auto started = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      // Each round registers a higher number in the same lane and nothing else registers
      // meanwhile, so the handle is still the newest when it is checked.
      auto handle = hf::register_search(shared, session, hf::SearchLane::page, next_id++);
      check(handle.ok(), "registration");
      check(hf::checked_search(hf::Result<hf::SearchResponse>(found), *handle).has_value(),
            "check");
    }
    // Milliseconds times 1,000 over the rounds gives microseconds a search: 50 ms in total print
    // as 0.500.
    std::printf("\nlane registration + check alone: %.3f us per search\n",
                ms_between(started, Clock::now()) * 1e3 / kRounds);
  }

  // The loop is told to stop, its thread is joined, and only then is the pool waited for, so work
  // already handed over can finish before the process ends.
  shell.quit();
  main_thread.join();
  executors.wait_idle();
  // _exit does not write out stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  _exit(0);  // detached pool threads, as in the app
}
