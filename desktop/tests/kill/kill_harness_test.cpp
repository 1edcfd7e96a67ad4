// Kill at any moment: the test host runs a script over a tree of 20,000 files in stages (the
// first scan, a batch of changes on disk, a storm of mutations, a backup, more mutations, a
// restore) and is ended with SIGKILL at a random moment of one stage. After each kill the
// catalog must open and pass its integrity check, every answer written before the kill must
// still hold (a mutation sent again with its operation id answers the same), a restore must
// have happened whole or not at all, and running the stage again must leave exactly the
// catalog the uninterrupted run left (compared without ids and times).
//
// The moments are drawn from a seed, printed, and taken from HOLLYFERN_KILL_SEED when set.
// HOLLYFERN_KILL_ROUNDS sets the kills per moment (1 by default, which keeps the whole run
// near a minute).
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hollyfern/store.h"
#include "kill/catalog_dump.h"
#include "support/file_tree.h"
#include "support/host_session.h"
#include "support/temp_dir.h"

namespace hollyfern::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The tree's size: 20,000 files unless HOLLYFERN_KILL_FILES says otherwise (make test asks
// for fewer, to stay near a minute under the sanitizers).
int tree_files() {
  const char* value = std::getenv("HOLLYFERN_KILL_FILES");
  return value ? std::max(kChurned + 100, std::atoi(value)) : 20'000;
}

std::string call(int id, const std::string& command, const json& args = json::object()) {
  return json{{"id", id}, {"cmd", command}, {"args", args}}.dump();
}
std::string host_line(int id, const std::string& name, const json& args) {
  return json{{"id", id}, {"host", name}, {"args", args}}.dump();
}

// Operation ids the script owns: the same for a stage however often it runs.
std::string operation_id(int stage, int index) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", stage, index);
  return text;
}

std::string mutate(int id, int stage, int index, const json& mutation) {
  return call(
      id, "mutate",
      {{"request", {{"operation_id", operation_id(stage, index)}, {"mutation", mutation}}}});
}

enum class Moment { first_scan, batch, storm, backup, restore_copy };

const char* moment_name(Moment moment) {
  switch (moment) {
    case Moment::first_scan:
      return "during the first scan";
    case Moment::batch:
      return "during a batch of changes";
    case Moment::storm:
      return "during a mutation storm";
    case Moment::backup:
      return "during a backup";
    case Moment::restore_copy:
      return "during the final copy of a restore";
  }
  return "";
}

// Where the kill window of a stage opens.
enum class WindowStart {
  at_start,       // the host's start: its first scan is the work
  at_trigger,     // when the trigger line is sent
  at_final_copy,  // when the restore's safety copy of the live catalog is complete
};

struct Folders {
  TempDir dir;
  std::string tree() const { return dir / "tree"; }
  std::string backups() const { return dir / "backups"; }
  std::string home(const std::string& name) const { return dir / ("homes/" + name); }
};

std::string data_folder(const std::string& home) {
  return home + "/app.hollyfern.desktop";
}
std::string database(const std::string& home) {
  return data_folder(home) + "/hollyfern.sqlite3";
}

// One stage of the script. Its lines are numbered from 1; the last is an overview, whose
// answer says the stage is done. Lines before `trigger` are answered before the rest is sent.
struct Stage {
  const char* name;
  std::optional<Moment> moment;
  bool scans_at_start = false;  // the host's first scan is the stage's work
  WindowStart window = WindowStart::at_start;
  int trigger = 1;
  // The lines for this catalog; `attempt` 0 is the first run of the stage, 1 its run after a
  // kill. `round` tells the kill rounds apart.
  std::function<std::vector<std::string>(const std::string& home, int attempt, int round)> lines;
  std::vector<int> mutation_ids = {};  // lines whose answers must replay unchanged
};

std::vector<std::string> with_sentinel(std::vector<std::string> lines) {
  lines.push_back(call(static_cast<int>(lines.size()) + 1, "overview"));
  return lines;
}

constexpr int kStormStage = 2, kStormSize = 90;
constexpr int kAfterBackupStage = 4, kAfterBackupSize = 20;

// The storm: workspaces holding files, saved links and favourites, sent all at once.
std::vector<std::string> storm_lines(const std::string& home) {
  std::vector<std::string> files;
  for (const auto& [location, id] : file_ids(database(home)))
    files.push_back(id);
  std::vector<std::string> lines = {call(1, "overview")};
  for (int i = 0; i < kStormSize && !files.empty(); ++i) {
    const std::string& file = files[(static_cast<std::size_t>(i) * 83) % files.size()];
    json mutation;
    switch (i % 3) {
      case 0:
        mutation = {
            {"type", "create_workspace"},
            {"name", "Storm " + std::to_string(i)},
            {"resource_ids", {file, files[(static_cast<std::size_t>(i) * 7) % files.size()]}}};
        break;
      case 1:
        mutation = {{"type", "save_web"},
                    {"name", "Link " + std::to_string(i)},
                    {"url", "https://example.org/storm/" + std::to_string(i)}};
        break;
      default:
        mutation = {{"type", "favorite"}, {"id", file}, {"value", true}};
        break;
    }
    lines.push_back(mutate(i + 2, kStormStage, i, mutation));
  }
  return with_sentinel(std::move(lines));
}

std::vector<int> id_range(int first, int count) {
  std::vector<int> ids;
  for (int i = 0; i < count; ++i)
    ids.push_back(first + i);
  return ids;
}

std::vector<Stage> script(const Folders& folders) {
  const std::string reference_backup = folders.backups() + "/reference.sqlite3";
  return {
      {"first scan", Moment::first_scan, true, WindowStart::at_start, 1,
       [](const std::string&, int, int) { return with_sentinel({}); }},
      // The tree has been changed on disk before this stage; the rescan writes the changes.
      {"batch of changes", Moment::batch, false, WindowStart::at_trigger, 1,
       [](const std::string&, int, int) { return with_sentinel({call(1, "rescan")}); }},
      {"mutation storm", Moment::storm, false, WindowStart::at_trigger, 2,
       [](const std::string& home, int, int) { return storm_lines(home); },
       id_range(2, kStormSize)},
      {"backup", Moment::backup, false, WindowStart::at_trigger, 2,
       [&folders, reference_backup](const std::string&, int attempt, int round) {
         // A destination taken stays taken: a run after a kill saves under a new name.
         const std::string destination = round < 0 ? reference_backup
                                                   : folders.backups() + "/round-" +
                                                         std::to_string(round) + "-" +
                                                         std::to_string(attempt) + ".sqlite3";
         return with_sentinel({host_line(1, "dialogs", {{"answers", {{{"paths", {destination}}}}}}),
                               call(2, "backup", {{"language", "en"}})});
       }},
      {"mutations after the backup", std::nullopt, false, WindowStart::at_start, 1,
       [](const std::string&, int, int) {
         std::vector<std::string> lines;
         for (int i = 0; i < kAfterBackupSize; ++i) {
           lines.push_back(mutate(
               i + 1, kAfterBackupStage, i,
               {{"type", "create_workspace"}, {"name", "After the backup " + std::to_string(i)}}));
         }
         return with_sentinel(std::move(lines));
       },
       id_range(1, kAfterBackupSize)},
      {"restore", Moment::restore_copy, false, WindowStart::at_final_copy, 2,
       [reference_backup](const std::string&, int, int) {
         return with_sentinel(
             {host_line(1, "dialogs",
                        {{"answers", {{{"confirm", true}}, {{"paths", {reference_backup}}}}}}),
              call(2, "restore", {{"language", "en"}})});
       }},
  };
}

// What a killed restore may leave behind in the data folder, once the app started again.
std::vector<std::string> staging_left(const std::string& home) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data_folder(home))) {
    if (entry.path().filename().string().starts_with("restore-staging-"))
      left.push_back(entry.path().filename().string());
  }
  return left;
}

// What killed backups left in the folder of their chosen names: their copies in progress.
std::vector<std::string> partial_backups(const std::string& folder) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".hollyfern-backup-"))
      left.push_back(entry.path().filename().string());
  }
  return left;
}

// The restore's safety copy of the live catalog is written in full: the final copy is next.
bool safety_copy_complete(const std::string& home) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_folder(home), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("pre-restore-") || !name.ends_with(".sqlite3")) continue;
    const std::string path = entry.path().string();
    if (fs::file_size(path, error) > 0 && !fs::exists(path + "-journal", error) &&
        !fs::exists(path + "-wal", error)) {
      return true;
    }
  }
  return false;
}

struct StageRun {
  HostRun run;
  std::vector<std::string> lines;
  std::size_t first_line = 0;  // where the stage's output starts in the session's
  double window_ms = 0;        // from the window's start to the stage's end (or the kill)
  bool killed_inside = false;  // the kill came before the stage's last answer
  // The raw answer of the stage's call with this id, or empty.
  std::string raw_answer(int id) const {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (std::size_t i = first_line; i < run.lines.size(); ++i) {
      if (run.lines[i].starts_with(prefix)) return run.lines[i];
    }
    return {};
  }
};

constexpr auto kStageLimit = std::chrono::minutes(10);

// Runs the stage's lines in a running host; with `kill_after_ms`, kills the host that long
// after the stage's window opened. The session's output is in the result either way.
StageRun run_stage(HostSession& host, const std::string& home, const Stage& stage, int attempt,
                   int round, std::optional<double> kill_after_ms,
                   Clock::time_point started = Clock::now()) {
  StageRun out;
  out.lines = stage.lines(home, attempt, round);
  out.first_line = host.line_count();
  const int last = static_cast<int>(out.lines.size());
  auto answered = [from = out.first_line, &host](int id, auto limit) {
    return !host.wait_for(
                    [id](const json& line) { return line.contains("id") && line["id"] == id; },
                    from, std::chrono::duration_cast<std::chrono::milliseconds>(limit))
                .is_null();
  };
  Clock::time_point opened = started;
  for (int id = 1; id < stage.trigger; ++id) {
    host.send(out.lines[static_cast<std::size_t>(id - 1)]);
    EXPECT_TRUE(answered(id, kStageLimit)) << stage.name << ": no answer to " << id;
  }
  if (stage.window == WindowStart::at_trigger) opened = Clock::now();
  for (int id = stage.trigger; id <= last; ++id)
    host.send(out.lines[static_cast<std::size_t>(id - 1)]);
  if (stage.window == WindowStart::at_final_copy) {
    while (!safety_copy_complete(home) && !answered(last, std::chrono::milliseconds(1))) {
    }
    opened = Clock::now();
  }
  if (kill_after_ms) {
    const auto at =
        opened + std::chrono::duration_cast<Clock::duration>(Milliseconds(*kill_after_ms));
    out.killed_inside = !answered(last, std::max(Clock::duration::zero(), at - Clock::now()));
    out.run = host.kill();
  } else {
    EXPECT_TRUE(answered(last, kStageLimit)) << stage.name << ": the stage did not end";
    out.run = host.so_far();
  }
  out.window_ms = Milliseconds(Clock::now() - opened).count();
  return out;
}

std::vector<std::string> host_options(const Stage& stage) {
  if (stage.scans_at_start) return {};
  return {"--no-first-scan"};
}

int rounds_per_moment() {
  const char* value = std::getenv("HOLLYFERN_KILL_ROUNDS");
  return value ? std::max(0, std::atoi(value)) : 1;
}

unsigned kill_seed() {
  if (const char* value = std::getenv("HOLLYFERN_KILL_SEED")) {
    return static_cast<unsigned>(std::strtoul(value, nullptr, 10));
  }
  return std::random_device{}();
}

// A new home whose catalog is the one saved in `snapshot`.
void start_home(const std::string& snapshot, const std::string& home) {
  fs::create_directories(data_folder(home));
  fs::permissions(data_folder(home), fs::perms::owner_all);
  fs::copy_file(snapshot, database(home));
}

// Whether every answer to a mutation written before the kill is given again, unchanged.
std::string replay_difference(const Stage& stage, const StageRun& killed, const StageRun& again) {
  for (int id : stage.mutation_ids) {
    const std::string before = killed.raw_answer(id);
    if (before.empty()) continue;
    const std::string now = again.raw_answer(id);
    if (now != before) return "call " + std::to_string(id) + ": " + before + " became " + now;
  }
  return {};
}

struct Tally {
  int tried = 0, inside = 0, survived = 0;
};

class KillHarness : public ::testing::Test {
 protected:
  Folders folders;
  std::vector<Stage> stages = script(folders);
  std::vector<CatalogCheck> reference;  // [i]: the catalog after stage i
  std::vector<double> windows_ms;
  std::map<Moment, Tally> tallies;
  std::mt19937 random{0};

  // The catalog before the stage, saved by the uninterrupted run.
  std::string snapshot(int stage) const {
    return stage < 0 ? folders.dir / "granted.sqlite3"
                     : folders.dir / ("after-" + std::to_string(stage) + ".sqlite3");
  }

  void keep_reference(std::size_t stage, const std::string& home, const StageRun& run) {
    ASSERT_TRUE(snapshot_catalog(database(home), snapshot(static_cast<int>(stage))));
    auto check = check_catalog(snapshot(static_cast<int>(stage)));
    ASSERT_TRUE(check.has_value());
    ASSERT_EQ(check->integrity, "ok");
    reference.push_back(std::move(*check));
    windows_ms.push_back(run.window_ms);
    std::printf("[kill] uninterrupted %-28s %8.0f ms\n", stages[stage].name, run.window_ms);
    std::fflush(stdout);
  }

  // The uninterrupted run of stages [first, last) in one host; `before` runs before a stage.
  void run_reference(std::size_t first, std::size_t last,
                     const std::function<void(std::size_t)>& before = {}) {
    const std::string home = folders.home("reference-" + std::to_string(first));
    start_home(snapshot(static_cast<int>(first) - 1), home);
    const auto started = Clock::now();
    HostSession host(home, host_options(stages[first]));
    for (std::size_t stage = first; stage < last; ++stage) {
      if (before) before(stage);
      const StageRun run = run_stage(host, home, stages[stage], 0, -1, std::nullopt,
                                     stage == first ? started : Clock::now());
      ASSERT_NO_FATAL_FAILURE(keep_reference(stage, home, run));
    }
    const HostRun ended = host.finish();
    ASSERT_EQ(ended.status, 0) << ended.error_output;
  }

  void kill_rounds(std::size_t stage) {
    const Moment moment = *stages[stage].moment;
    for (int round = 0; round < rounds_per_moment(); ++round) {
      SCOPED_TRACE(std::string(moment_name(moment)) + ", round " + std::to_string(round));
      Tally& tally = tallies[moment];
      const std::string home =
          folders.home("kill-" + std::to_string(stage) + "-" + std::to_string(round));
      start_home(snapshot(static_cast<int>(stage) - 1), home);
      const double delay = std::uniform_real_distribution<double>(0.0, windows_ms[stage])(random);
      StageRun killed;
      {
        const auto started = Clock::now();
        HostSession host(home, host_options(stages[stage]));
        killed = run_stage(host, home, stages[stage], 0, round, delay, started);
      }
      ++tally.tried;
      if (killed.killed_inside) ++tally.inside;
      if (!check_after_kill(stage, home, killed)) continue;
      StageRun again;
      {
        HostSession host(home, host_options(stages[stage]));
        again = run_stage(host, home, stages[stage], 1, round, std::nullopt);
        EXPECT_EQ(host.finish().status, 0);
      }
      EXPECT_EQ(staging_left(home), std::vector<std::string>{}) << "left in the data folder";
      // The backup run again went to the same folder and removed what the killed one left.
      EXPECT_EQ(partial_backups(folders.backups()), std::vector<std::string>{})
          << "left beside the backups";
      const std::string replay = replay_difference(stages[stage], killed, again);
      EXPECT_EQ(replay, "") << "an answer written before the kill changed";
      auto converged = check_catalog(database(home));
      ASSERT_TRUE(converged.has_value());
      const std::string difference = first_difference(reference[stage], *converged);
      EXPECT_EQ(difference, "") << "killed " << delay << " ms into the window";
      if (replay.empty() && difference.empty()) ++tally.survived;
    }
  }

  // The catalog as the kill left it: it opens, it is sound, and what was answered holds.
  bool check_after_kill(std::size_t stage, const std::string& home, const StageRun& killed) {
    EXPECT_EQ(killed.run.signal, SIGKILL);
    auto check = check_catalog(database(home));
    EXPECT_TRUE(check.has_value()) << "the catalog does not open after the kill";
    if (!check) return false;
    EXPECT_EQ(check->integrity, "ok");
    if (check->integrity != "ok") return false;
    switch (*stages[stage].moment) {
      case Moment::first_scan:
      case Moment::batch:
      case Moment::storm:
        return true;
      case Moment::backup:
        return check_backup_answer(stage, killed);
      case Moment::restore_copy:
        return check_restore_whole(stage, *check, killed);
    }
    return true;
  }

  // The chosen name holds a whole copy of the catalog the backup was taken from, or nothing;
  // a whole copy when the backup was answered true.
  bool check_backup_answer(std::size_t stage, const StageRun& killed) {
    const std::string answer = killed.raw_answer(2);
    const std::string destination =
        json::parse(killed.lines[0])["args"]["answers"][0]["paths"][0].get<std::string>();
    const bool answered = !answer.empty() && json::parse(answer).value("value", json()) == true;
    std::error_code error;
    if (!answered && !fs::exists(destination, error)) return true;
    EXPECT_FALSE(fs::exists(destination + "-journal", error)) << "a copy still being written";
    auto saved = check_catalog(destination);
    EXPECT_TRUE(saved.has_value()) << "the file at the chosen name does not open";
    if (!saved) return false;
    const std::string difference = first_difference(reference[stage - 1], *saved);
    EXPECT_EQ(difference, "") << "the file at the chosen name is not the whole catalog";
    return difference.empty();
  }

  // A restore is in the catalog whole or not at all, and whole when it was answered true.
  bool check_restore_whole(std::size_t stage, const CatalogCheck& check, const StageRun& killed) {
    const bool restored = first_difference(reference[stage], check).empty();
    const bool untouched = first_difference(reference[stage - 1], check).empty();
    EXPECT_TRUE(restored || untouched)
        << "half a restore: " << first_difference(reference[stage], check);
    const std::string answer = killed.raw_answer(2);
    if (!answer.empty() && json::parse(answer).value("value", json()) == true) {
      EXPECT_TRUE(restored) << "the restore was answered but is not in the catalog";
      return restored;
    }
    return restored || untouched;
  }
};

TEST_F(KillHarness, EveryKillLeavesASoundCatalogThatConvergesToTheUninterruptedRun) {
  const unsigned seed = kill_seed();
  random.seed(seed);
  std::printf(
      "[kill] seed %u (HOLLYFERN_KILL_SEED=%u repeats it), %d kill(s) per moment, %d files\n", seed,
      seed, rounds_per_moment(), tree_files());
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(seed));

  const auto started = Clock::now();
  write_tree(folders.tree(), tree_files());
  fs::create_directories(folders.backups());
  {
    auto store = Store::open(snapshot(-1));
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->grant_root(fs::canonical(folders.tree()).string()).ok());
  }
  ASSERT_NO_FATAL_FAILURE(run_reference(0, 1));
  kill_rounds(0);
  // The later stages see the tree after a user's changes, made before the rescan stage.
  ASSERT_NO_FATAL_FAILURE(run_reference(1, stages.size(), [&](std::size_t stage) {
    if (stage == 1) churn_tree(folders.tree());
  }));
  for (std::size_t stage = 1; stage < stages.size(); ++stage) {
    if (stages[stage].moment) kill_rounds(stage);
  }

  std::printf("[kill] %-36s %5s %7s %8s\n", "moment", "tried", "inside", "survived");
  for (const auto& [moment, tally] : tallies) {
    std::printf("[kill] %-36s %5d %7d %8d\n", moment_name(moment), tally.tried, tally.inside,
                tally.survived);
  }
  std::printf("[kill] whole run %.1f s\n", Milliseconds(Clock::now() - started).count() / 1000);
}

}  // namespace
}  // namespace hollyfern::testing
