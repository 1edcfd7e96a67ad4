// The mixed load: searches, mutations and rescans on one store at once, tallied and checked.
#include "support/store_load.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "hollyfern/store/ids.h"
#include "store/context.h"

namespace hollyfern::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by make_load_tree, which puts one of these words in each file name, and by both kinds of
// search, which draw their query from the same list, so every query has matching files in a tree
// of eight or more.
constexpr const char* kWords[] = {"report", "invoice", "budget", "notes",
                                  "photo",  "draft",   "plan",   "letter"};
constexpr int kFilesPerFolder = 500;
constexpr std::uint32_t kPagesPerWalk = 5;
constexpr int kResourcesPerWorkspace = 2;

// Odd while a scan runs; raised at its start and at its end.
class ScanClock {
 public:
  // Searches read the serial before and after their call, while the rescanning thread raises it,
  // hence the atomic. It starts at 0, which is even: no scan is running.
  std::uint64_t now() const { return serial_.load(); }
  void tick() { serial_.fetch_add(1); }

 private:
  std::atomic<std::uint64_t> serial_{0};
};

// Both flags are false for a search that saw a scan start or end; its time then enters neither
// summary.
struct Sample {
  double ms;
  bool during_scan;
  bool without_scan;
};

// What one thread saw; merged once all threads are done.
struct Tally {
  // Each worker writes only to its own tally, so nothing here needs a lock or an atomic.
  std::vector<Sample> quick, paged;
  std::vector<double> mutation;
  std::int64_t quick_searches = 0, pages = 0, mutations = 0, replays = 0, stale_cursors = 0;
  std::int64_t busy = 0, lost = 0;
  int scans = 0;
  std::vector<std::string> failures;

  // An error answer: counted as busy, or kept as a failure.
  void refused(const char* what, const AppError& error) {
    if (error.code == ErrorCode::database_busy) {
      ++busy;
      return;
    }
    failures.push_back(std::string(what) + ": " + std::string(code_name(error.code)) + " " +
                       error.message_en);
  }
};

// What the mutators' acknowledged changes must have left at the end.
struct Expected {
  std::map<std::string, std::string> workspace_names;  // id: last acknowledged name
  std::map<std::string, bool> favorites;               // resource id: last acknowledged value
};

// Uses the steady clock, so a change of the system time cannot distort the result; the double
// keeps fractions of a millisecond.
template <class Call>
double timed(Call&& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The serial must be unchanged, not merely of the same parity. Reading 3 and then 3 means wholly
// inside a scan, 4 and 4 means no scan; 4 and then 6 means a whole scan ran during the search,
// which counts as neither.
Sample sample(const ScanClock& scans, std::uint64_t before, double ms) {
  const std::uint64_t after = scans.now();
  return {ms, before % 2 == 1 && after == before, before % 2 == 0 && after == before};
}

// Takes a copy because it sorts. An empty list returns all zeros before values.back() is reached,
// which would be undefined on an empty vector.
Latencies summarize(std::vector<double> values) {
  Latencies latencies;
  latencies.count = values.size();
  if (values.empty()) return latencies;
  std::sort(values.begin(), values.end());
  auto at = [&](double share) {
    // The share of the count is cut down to an index: with 10 values, 0.5 gives index 5 and 0.95
    // gives 9.5, so index 9. The min keeps the index within the list.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
  };
  latencies.p50_ms = at(0.5);
  latencies.p95_ms = at(0.95);
  latencies.max_ms = values.back();
  return latencies;
}

// The member pointer picks which flag a sample must carry, so one function serves both the
// during-scan and the without-scan summaries.
Latencies summarize(const std::vector<Sample>& samples, bool Sample::*kind) {
  std::vector<double> values;
  for (const Sample& s : samples)
    if (s.*kind) values.push_back(s.ms);
  return summarize(std::move(values));
}

// One run of the load. The constructor fixes the deadline, run() reads the file ids, starts the
// workers and joins them, then merges their tallies, verifies the catalog and builds the report.
// Workers share the scan clock, the read-only id list and, under a mutex, the expected state. The
// store is held by reference and must outlive the object.
class Load {
 public:
  Load(const Store& store, std::string root_id, const LoadOptions& options)
      : store_(store),
        root_id_(std::move(root_id)),
        options_(options),
        deadline_(Clock::now() + options.duration) {}

  LoadReport run() {
    if (!read_resources()) {
      LoadReport report;
      report.failures.push_back("the location holds too few records to load");
      return report;
    }
    // The extra one is the rescanning thread's tally; with rescan off it stays empty and adds
    // nothing to the merged totals.
    const int threads = options_.quick_searchers + options_.paged_searchers + options_.mutators + 1;
    // Sized in full before any thread starts, because the workers hold references to its elements
    // and a later reallocation would leave them dangling.
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    int next = 0;
    for (int i = 0; i < options_.quick_searchers; ++i, ++next)
      workers.emplace_back([this, &tally = tallies[next], i] { quick_searches(tally, i); });
    for (int i = 0; i < options_.paged_searchers; ++i, ++next)
      workers.emplace_back([this, &tally = tallies[next], i] { paged_searches(tally, i); });
    for (int i = 0; i < options_.mutators; ++i, ++next)
      workers.emplace_back([this, &tally = tallies[next], i] { mutations(tally, i); });
    if (options_.rescan) workers.emplace_back([this, &tally = tallies[next]] { rescans(tally); });
    // All workers must be done before merge and verify, which read the tallies and expected_
    // without a lock.
    for (std::thread& worker : workers)
      worker.join();
    Tally all = merge(tallies);
    verify(all);
    return report(all);
  }

 private:
  // Asked only between calls to the store, so a search, mutation or scan already under way
  // finishes after the deadline and the run can last somewhat longer than the requested duration.
  bool running() const { return Clock::now() < deadline_; }

  bool read_resources() {
    auto connection = context_of(store_).connection();
    if (!connection) return false;
    // Ordering by id makes the choice of files the same for the same catalog.
    auto ids =
        connection->prepare("SELECT id FROM resources WHERE kind='file' ORDER BY id LIMIT 64");
    if (!ids) return false;
    auto texts = ids->texts();
    if (!texts) return false;
    resources_ = std::move(*texts);
    // One file for each mutator's favorite flag, plus enough others to fill a workspace: with two
    // mutators, at least 4. This also keeps the modulus in mutations() from being zero and the
    // members of one workspace distinct.
    return static_cast<int>(resources_.size()) >= options_.mutators + kResourcesPerWorkspace;
  }

  void quick_searches(Tally& tally, int thread) {
    // A fixed seed for each thread repeats its sequence of words from run to run; how far it gets
    // depends on timing.
    std::mt19937 random(100 + thread);
    for (std::uint32_t request_id = 1; running(); ++request_id) {
      SearchRequest request{request_id, kWords[random() % std::size(kWords)], std::nullopt, "all"};
      std::optional<Result<SearchResponse>> answer;
      const std::uint64_t before = scans_.now();
      const double ms = timed(
          [&] { answer.emplace(store_.search_with_cancellation(request, SearchCancellation{})); });
      ++tally.quick_searches;
      // Recorded before the answer is looked at, so the latencies include refused searches too.
      tally.quick.push_back(sample(scans_, before, ms));
      if (!*answer) {
        tally.refused("quick search", answer->error());
      } else if ((*answer)->request_id != request_id) {
        ++tally.lost;  // an answer to another request
      }
    }
  }

  // Walks up to five pages of a search sorted by name; a change in between makes the cursor
  // stale, and the walk starts again from the first page.
  void paged_searches(Tally& tally, int thread) {
    std::mt19937 random(200 + thread);
    std::uint32_t request_id = 1;
    while (running()) {
      // A fresh request for each walk, so that no cursor or offset from the previous walk is
      // carried over.
      SearchPageRequest page;
      page.request = {request_id, kWords[random() % std::size(kWords)], std::nullopt, "all"};
      page.sort = "name";
      for (std::uint32_t n = 0; n < kPagesPerWalk && running(); ++n) {
        // Each page gets a request id of its own, and the numbering goes on across walks.
        page.request.request_id = request_id++;
        std::optional<Result<SearchResponse>> answer;
        const std::uint64_t before = scans_.now();
        const double ms = timed([&] {
          answer.emplace(store_.search_page_with_cancellation(page, SearchCancellation{}));
        });
        ++tally.pages;
        tally.paged.push_back(sample(scans_, before, ms));
        if (!*answer) {
          // Expected while mutations and rescans run beside the walk, so it is tallied apart from
          // busy answers and failures.
          if (answer->error().code == ErrorCode::stale_cursor) {
            ++tally.stale_cursors;
          } else {
            tally.refused("paged search", answer->error());
          }
          break;
        }
        if (!(*answer)->next_cursor) break;
        // Cursor and offset move together: the offset of the next page is taken from the cursor
        // that was just returned.
        page.cursor = (*answer)->next_cursor;
        page.offset = page.cursor->next_offset;
      }
    }
  }

  // Sends the request, and now and then the same request again: a replay must answer as the
  // first answer did, from the receipt.
  std::optional<MutationResponse> mutate(Tally& tally, const MutationRequest& request,
                                         bool replay) {
    std::optional<Result<MutationResponse>> answer;
    // Only the first sending is timed and counted as a mutation; the replay below is tallied apart
    // and leaves the latencies alone.
    tally.mutation.push_back(timed([&] { answer.emplace(store_.mutate(request)); }));
    ++tally.mutations;
    if (!*answer) {
      tally.refused("mutation", answer->error());
      // Tells the caller that nothing was acknowledged, so it must leave its expected state as it
      // was.
      return std::nullopt;
    }
    if (replay) {
      auto again = store_.mutate(request);
      ++tally.replays;
      if (!again) {
        tally.refused("replayed mutation", again.error());
      } else if (*again != **answer) {
        ++tally.lost;
      }
    }
    // The first answer is returned even when the replay was refused or differed, since the change
    // itself was acknowledged.
    return **answer;
  }

  // Each mutator works on workspaces of its own and one file of its own, so that the last
  // change it saw acknowledged is what the catalog must hold at the end.
  void mutations(Tally& tally, int thread) {
    Expected expected;
    const std::string& own_file = resources_[thread];
    for (int i = 0; running(); ++i) {
      const bool replay = i % 4 == 0;
      std::vector<std::string> members;
      // Members come from the files after the mutators' own, wrapping round at the end. With 64
      // ids and two mutators, i = 61 picks index 63 and then index 2.
      for (int k = 0; k < kResourcesPerWorkspace; ++k)
        members.push_back(
            resources_[options_.mutators + (i + k) % (resources_.size() - options_.mutators)]);
      const std::string name = "load " + std::to_string(thread) + "-" + std::to_string(i);
      auto created =
          mutate(tally, {new_id(), mutation::CreateWorkspace{name, std::move(members)}}, replay);
      if (created && created->id) {
        // Recorded before the rename is tried: if that is refused, the name given at creation is
        // still the one to expect.
        expected.workspace_names[*created->id] = name;
        if (mutate(tally, {new_id(), mutation::RenameWorkspace{*created->id, name + " renamed"}},
                   replay)) {
          expected.workspace_names[*created->id] = name + " renamed";
        }
      }
      // Alternates with each round, so successive requests ask for opposite values, and only an
      // acknowledged one replaces the expected value.
      const bool favorite = i % 2 == 0;
      if (mutate(tally, {new_id(), mutation::Favorite{own_file, favorite}}, replay)) {
        expected.favorites[own_file] = favorite;
      }
    }
    std::lock_guard lock(expected_mutex_);
    // map::merge keeps the entry already there on an equal key. The favorites cannot clash,
    // because each thread flags only its own file.
    expected_.workspace_names.merge(expected.workspace_names);
    expected_.favorites.merge(expected.favorites);
  }

  void rescans(Tally& tally) {
    while (running()) {
      // Only this thread ticks, once on each side of the scan and also when the scan fails;
      // otherwise odd would no longer mean that a scan is running.
      scans_.tick();
      auto scanned = store_.scan_root(root_id_);
      scans_.tick();
      if (!scanned) {
        tally.refused("rescan", scanned.error());
      } else {
        ++tally.scans;
      }
    }
  }

  // A field added to Tally has to be added here as well, or the workers' values for it never reach
  // the report.
  static Tally merge(std::vector<Tally>& tallies) {
    Tally all;
    for (Tally& t : tallies) {
      all.quick.insert(all.quick.end(), t.quick.begin(), t.quick.end());
      all.paged.insert(all.paged.end(), t.paged.begin(), t.paged.end());
      all.mutation.insert(all.mutation.end(), t.mutation.begin(), t.mutation.end());
      all.quick_searches += t.quick_searches;
      all.pages += t.pages;
      all.mutations += t.mutations;
      all.replays += t.replays;
      all.stale_cursors += t.stale_cursors;
      all.busy += t.busy;
      all.lost += t.lost;
      all.scans += t.scans;
      all.failures.insert(all.failures.end(), t.failures.begin(), t.failures.end());
    }
    return all;
  }

  // Every acknowledged change is in the catalog: each workspace under its last name with its
  // members, each file with its last favorite flag.
  void verify(Tally& all) const {
    auto connection = context_of(store_).connection();
    if (!connection) {
      all.failures.push_back("no connection to verify the catalog");
      return;
    }
    // True only if the row exists and passes the given check. A statement that fails to prepare,
    // bind or step gives false as well, so the caller counts that entry as lost.
    auto holds = [&](std::string_view sql, const std::string& id, auto&& expected) {
      auto statement = connection->prepare(sql);
      if (!statement || !statement->bind_text(1, id)) return false;
      auto row = statement->step();
      return row && *row && expected(*statement);
    };
    for (const auto& [workspace, name] : expected_.workspace_names) {
      // The single bound id serves both uses of ?1: the workspace row and the count of its
      // members.
      if (!holds("SELECT name,(SELECT count(*) FROM workspace_resources WHERE workspace_id=?1) "
                 "FROM workspaces WHERE id=?1",
                 workspace, [&](sql::Statement& row) {
                   auto stored = row.text(0);
                   auto count = row.int64(1);
                   return stored && *stored == name && count && *count == kResourcesPerWorkspace;
                 })) {
        ++all.lost;
      }
    }
    for (const auto& [resource, favorite] : expected_.favorites) {
      if (!holds("SELECT favorite FROM resources WHERE id=?1", resource, [&](sql::Statement& row) {
            auto stored = row.boolean(0);
            return stored && *stored == favorite;
          })) {
        ++all.lost;
      }
    }
  }

  static LoadReport report(const Tally& all) {
    LoadReport report;
    report.quick_during_scan = summarize(all.quick, &Sample::during_scan);
    report.paged_during_scan = summarize(all.paged, &Sample::during_scan);
    report.quick_without_scan = summarize(all.quick, &Sample::without_scan);
    report.paged_without_scan = summarize(all.paged, &Sample::without_scan);
    report.mutation = summarize(all.mutation);
    report.scans = all.scans;
    report.quick_searches = all.quick_searches;
    report.pages = all.pages;
    report.mutations = all.mutations;
    report.replays = all.replays;
    report.stale_cursors = all.stale_cursors;
    report.busy = all.busy;
    report.lost = all.lost;
    report.failures = all.failures;
    return report;
  }

  const Store& store_;
  std::string root_id_;
  LoadOptions options_;
  Clock::time_point deadline_;
  ScanClock scans_;
  std::vector<std::string> resources_;
  std::mutex expected_mutex_;
  Expected expected_;
};

}  // namespace

void make_load_tree(const std::string& root, int files) {
  for (int i = 0; i < files; ++i) {
    const std::string folder = root + "/d" + std::to_string(i / kFilesPerFolder);
    // The first file of each group creates its folder: files 0 to 499 go to d0, and file 500
    // creates d1. The root is created too if it is missing.
    if (i % kFilesPerFolder == 0) std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + kWords[i % std::size(kWords)] + "-" + std::to_string(i) + ".txt")
        << i;
  }
}

LoadReport run_load(const Store& store, const std::string& root_id, const LoadOptions& options) {
  return Load(store, root_id, options).run();
}

}  // namespace hollyfern::testing
