// Backup and restore benchmark: builds a catalog of N files (one managed location, an activity
// with its origin per file, workspaces, the search index), then measures, warm, a plain `cp`
// of the database file next to Store::backup_to, the steps of a restore one by one (the private
// copy of the picked file, checks of the backup, staging copy, checks and upgrade of the staged
// copy, neutralization, search rebuild, and under the exclusive lock the counters, safety copy
// and final copy) and the whole Store::restore_from, each with its peak resident memory.
//
//   backup_bench [--files=N] [--dir=DIR]
//
// Goals: the copy itself costs no more than its own pauses (5 ms after every 100-page step),
// no step needs more than 64 MiB of resident memory at any catalog size, and a whole restore
// takes at most 15 s at 100,000 files (0.15 ms a file).
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backup.h"
#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "search.h"
#include "sqlite.h"
#include "store/activities.h"
#include "store/context.h"

namespace {

namespace hf = hollyfern;
using Clock = std::chrono::steady_clock;

// Each stage adds a timed row to one shared list, and the goals are judged from that list at the
// end, so positions matter: cp comes first, the whole restore last. main builds the database,
// closes it, opens it again and reads it through before timing anything. The restore steps pass
// one staging connection along, each working on what the step before left in it. A failed call
// ends the process with status 1.
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kPauseMs = 5;
constexpr double kPagesPerStep = 100;
constexpr double kMemoryGoalMiB = 64;
constexpr double kRestoreGoalMsPerFile = 0.15;

// std::exit does not destroy main's locals or reach its last lines, so the work folder stays on
// disk after a failure.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "backup_bench: %s\n", what.c_str());
  std::exit(1);
}

// The value is moved out, so a type that cannot be copied can be handed on too.
template <class T, class E>
T must(hf::Result<T, E> result, const char* what) {
  if (!result) fail(what);
  return std::move(result).value();
}

template <class E>
void must(hf::Result<void, E> result, const char* what) {
  if (!result) fail(what);
}

struct Options {
  std::size_t files = 100000;
  std::string dir;  // empty: a temporary folder below /var/tmp, removed at the end
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--files=", 0) == 0) {
      options.files = std::strtoull(arg.c_str() + 8, nullptr, 10);
    } else if (arg.rfind("--dir=", 0) == 0) {
      options.dir = arg.substr(6);
    } else {
      fail("usage: backup_bench [--files=N] [--dir=DIR]");
    }
  }
  return options;
}

// ---- memory ----

bool reset_peak_memory() {
  // On Linux, writing 5 here sets the peak (VmHWM) back to the current resident size, so a later
  // reading belongs to one step and not to the whole life of the process.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The flush pushes the buffered write out now; otherwise a refusal would surface only in the
  // destructor, unseen.
  return static_cast<bool>(clear.flush());
}

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtol skips the blanks after the key and stops at the unit: for VmHWM: a line with 5120 kB
    // gives 5120, which measure turns into 5.0 MiB.
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

struct Row {
  std::string what;
  double ms = 0;
  double peak_mib = -1;  // the process's peak resident set during the step
  double bytes = 0;      // copied, for the MB/s column
};

// The peak is reset before the clock starts and read after it stops, so neither access to /proc is
// timed. It counts all resident memory of the process, including what earlier steps left
// allocated, not just what this step adds.
Row measure(const std::string& what, double bytes, const std::function<void()>& step) {
  const bool reset = reset_peak_memory();
  auto start = Clock::now();
  step();
  Row row{what, std::chrono::duration<double, std::milli>(Clock::now() - start).count(), -1, bytes};
  if (reset) row.peak_mib = status_kib("VmHWM:") / 1024.0;
  return row;
}

// ---- the catalog ----

const char* const kWords[] = {"report",  "budget", "meeting",  "notes", "draft",  "final",
                              "invoice", "photo",  "summary",  "plan",  "design", "review",
                              "报告",    "预算",   "会议纪要", "笔记",  "草稿",   "合同"};

// Store, connection and statements are locals, destroyed in reverse order on return: statements go
// before their connection, and the store is closed before main measures the file.
void build_catalog(const std::string& path, std::size_t files) {
  auto store = must(hf::Store::open(path), "open the catalog");
  auto db = must(hf::context_of(*store).connection(), "connect");
  // One transaction holds the whole catalog; otherwise each insert would commit on its own and the
  // build would take far longer.
  must(db.exec("BEGIN"), "begin");
  must(hf::sql::run(db, "INSERT INTO scan_roots(id,path,active) VALUES('root','/bench/home',1)"),
       "location");
  must(hf::sql::run(db, "INSERT INTO root_locators VALUES('root','unix:1:1:0:0',x'00',1)"),
       "locator");
  auto resource =
      must(db.prepare("INSERT INTO resources(id,kind,name,location,identity,"
                      "modified_at,size,created_at) VALUES(?1,'file',?2,?3,?4,?5,?6,1)"),
           "prepare");
  auto held = must(db.prepare("INSERT INTO file_roots VALUES('root',?1,1)"), "prepare");
  auto activity = must(db.prepare("INSERT INTO activities(id,kind,name,resource_id,at,source,"
                                  "file_modified_at) VALUES(?1,'file_discovered',?2,?3,?4,"
                                  "'filesystem',?4)"),
                       "prepare");
  auto origin = must(db.prepare("INSERT INTO activity_origins VALUES(?1,?2,?3)"), "prepare");
  auto scope = must(db.prepare("INSERT INTO activity_root_scopes VALUES(?1,'root','unix:1:1:0:0',"
                               "?2,1)"),
                    "prepare");
  auto member =
      must(db.prepare("INSERT OR IGNORE INTO workspace_resources VALUES(?1,?2,1)"), "prepare");
  const std::size_t workspaces = 40;
  for (std::size_t w = 0; w < workspaces; ++w) {
    must(hf::sql::run(db, "INSERT INTO workspaces(id,name,created_at) VALUES(?1,?2,1)",
                      "workspace-" + std::to_string(w), "Workspace " + std::to_string(w)),
         "workspace");
  }
  // The fixed seed repeats the same draws on each run, so runs with the same N get comparable
  // names and folders.
  std::mt19937 rng(20261216);
  for (std::size_t i = 0; i < files; ++i) {
    const std::string id = hf::new_id();
    // 18 is the number of entries in kWords and has to change with it. The file's index at the end
    // keeps names distinct when the words repeat.
    const std::string name = std::string(kWords[rng() % 18]) + " " + kWords[rng() % 18] + " " +
                             std::to_string(i) + ".pdf";
    const std::string relative = "folder " + std::to_string(rng() % 3000) + "/" + name;
    const std::string identity = "unix:2:" + std::to_string(1000 + i) + ":1700000000:0";
    const double at = 1.7e12 + static_cast<double>(i) * 1000;
    const std::string activity_id = hf::new_id();
    auto run = [](hf::sql::Statement& s, const auto&... values) {
      // SQLite refuses new bindings on a statement that was stepped and not reset, and these
      // statements are reused for each file.
      s.reset();
      must(hf::sql::bind_all(s, values...), "bind");
      must(s.run(), "insert");
    };
    run(resource, id, name, "/bench/home/" + relative, identity, at, static_cast<double>(i % 9000));
    run(held, id);
    run(activity, activity_id, name, id, at);
    run(origin, activity_id, id, identity);
    run(scope, activity_id, relative);
    if (i % 20 == 0) run(member, "workspace-" + std::to_string(i % workspaces), id);
  }
  // None of the inserts above names the search index, so it is built here, inside the transaction,
  // and committed together with the rows it covers.
  must(hf::search::rebuild(db), "search index");
  must(db.exec("COMMIT"), "commit");
}

double file_bytes(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) fail("stat " + path);
  return static_cast<double>(st.st_size);
}

// Reads 1 MiB at a time and drops the data, which leaves the file in the page cache as far as
// memory allows. Without this, cp, which runs first, would pay for disk reads that later steps are
// spared. The last, short read ends the loop after fetching its bytes.
void read_through(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
}

// A plain `cp` of the file, with the child's peak resident set.
Row plain_copy(const std::string& from, const std::string& to) {
  auto start = Clock::now();
  const std::string command = "cp '" + from + "' '" + to + "'";
  if (std::system(command.c_str()) != 0) fail(command);
  Row row{"cp of the database file",
          std::chrono::duration<double, std::milli>(Clock::now() - start).count(), -1,
          file_bytes(from)};
  rusage usage{};
  // RUSAGE_CHILDREN gives the largest child waited for so far, in KiB on Linux. The benchmark
  // starts no other command, so the figure belongs to this one.
  if (getrusage(RUSAGE_CHILDREN, &usage) == 0) row.peak_mib = usage.ru_maxrss / 1024.0;
  return row;
}

void print(const Row& row) {
  std::printf("  %-44s %10.1f", row.what.c_str(), row.ms);
  // Without bytes there is no rate to show, and a zero time would divide by zero. 104,857,600
  // bytes in 500 ms print as 200.0.
  if (row.bytes > 0 && row.ms > 0) {
    std::printf(" %9.1f", row.bytes / kMiB / (row.ms / 1000));
  } else {
    std::printf(" %9s", "");
  }
  if (row.peak_mib >= 0) {
    std::printf(" %9.1f\n", row.peak_mib);
  } else {
    std::printf(" %9s\n", "n/a");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  namespace fs = std::filesystem;
  const bool temporary = options.dir.empty();
  if (temporary) options.dir = "/var/tmp/hollyfern-backup-bench-" + hf::new_id();
  // A folder given with --dir loses all it holds here, but is kept after the run; only the
  // temporary one is removed at the end.
  fs::remove_all(options.dir);
  fs::create_directories(options.dir + "/data");
  fs::create_directories(options.dir + "/out");
  const std::string live = options.dir + "/data/hollyfern.sqlite3";

  auto started = Clock::now();
  build_catalog(live, options.files);
  const double bytes = file_bytes(live);
  const double pages = bytes / 4096;
  const double steps = std::ceil(pages / kPagesPerStep);
  // There is one pause fewer than steps, as none follows the last. A file of 100 MiB has 25,600
  // pages, so 256 steps and 255 pauses, 1,275 ms.
  const double pauses_ms = (steps - 1) * kPauseMs;
  std::printf("catalog: %zu files, %.1f MiB (%.0f pages of 4 KiB), built in %.1f s\n",
              options.files, bytes / kMiB, pages,
              std::chrono::duration<double>(Clock::now() - started).count());

  auto store = must(hf::Store::open(live), "open the store");
  read_through(live);
  std::vector<Row> rows;
  rows.push_back(plain_copy(live, options.dir + "/out/plain-copy.sqlite3"));
  const std::string backup = options.dir + "/out/hollyfern-backup.sqlite3";
  rows.push_back(
      measure("Store::backup_to", bytes, [&] { must(store->backup_to(backup), "backup"); }));
  const double backup_ms = rows.back().ms;

  // The restore, step by step, with the pieces Store::restore_from runs: all but the last
  // three before it takes the exclusive side of the state lock.
  const std::string staged_path = options.dir + "/data/restore-staging-bench.sqlite3";
  const auto& files = store->file_system();
  std::uint32_t page_size = 0;
  // Rows 0 and 1 are cp and backup_to, so the sum of the restore steps starts at row 2.
  const std::size_t first_step = rows.size();
  rows.push_back(measure("restore: page size of the live catalog", 0, [&] {
    page_size = must(hf::backup::live_page_size(hf::context_of(*store)), "page size");
  }));
  rows.push_back(measure("restore: staged copy of the picked file", bytes, [&] {
    must(hf::backup::copy_picked(files, backup, staged_path), "copy the picked file");
  }));
  auto staging = must(hf::backup::open_staging(staged_path), "staging");
  {
    // The read transaction gives the checks one unchanging view of the staged file. The block ends
    // it before the next step upgrades the copy through the same connection.
    auto reading = must(hf::sql::Transaction::begin(staging, hf::sql::Transaction::Mode::deferred),
                        "read the backup");
    rows.push_back(measure("restore: checks of the backup", 0,
                           [&] { must(hf::backup::check_backup(staging), "check the backup"); }));
  }
  rows.push_back(measure("restore: checks and upgrade of the staged copy", 0, [&] {
    must(hf::backup::check_staged(staging), "check the staged copy");
  }));
  rows.push_back(measure("restore: neutralization and value checks", 0,
                         [&] { must(hf::backup::neutralize(staging), "neutralize"); }));
  rows.push_back(measure("restore: search rebuild", 0,
                         [&] { must(hf::backup::make_search_index(staging), "search rebuild"); }));
  rows.push_back(measure("restore: page size of the staged copy", 0, [&] {
    must(hf::backup::match_page_size(staging, page_size), "page size");
  }));
  const std::size_t first_locked = rows.size();
  {
    auto current = must(hf::context_of(*store).connection(), "connect");
    // The counters and the safety copy are read inside one transaction, so both describe the same
    // state of the catalog.
    auto reading = must(hf::sql::Transaction::begin(current, hf::sql::Transaction::Mode::deferred),
                        "read the catalog");
    const auto permission = must(hf::version(current, "permission_version"), "counter");
    const auto revision = must(hf::version(current, "revision"), "counter");
    rows.push_back(measure("restore, locked: counters", 0, [&] {
      must(hf::backup::continue_counters(staging, permission, revision), "counters");
    }));
    rows.push_back(measure("restore, locked: safety copy", bytes, [&] {
      must(hf::backup::copy_to_new_file(hf::context_of(*store), current,
                                        options.dir + "/data/pre-restore-bench.sqlite3"),
           "safety copy");
    }));
  }
  // The read transaction above is over by now; an open reader can keep a checkpoint from
  // completing. Opening the connection is part of the measured time.
  rows.push_back(measure("restore, locked: final copy (and checkpoint)", bytes, [&] {
    auto target = must(hf::context_of(*store).connection(), "connect");
    must(hf::copy_snapshot(staging, target), "final copy");
  }));
  double steps_ms = 0, locked_ms = 0;
  for (std::size_t i = first_step; i < rows.size(); ++i) {
    steps_ms += rows[i].ms;
    if (i >= first_locked) locked_ms += rows[i].ms;
  }
  // Assigning another connection lets go of the one on the staging file, so that file is closed
  // before it is removed.
  staging = must(hf::sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE), "close staging");
  fs::remove(staged_path);
  // This has to stay the last row added, because the restore goal below reads rows.back().
  rows.push_back(measure("Store::restore_from, whole", 0,
                         [&] { must(store->restore_from(backup), "restore"); }));

  std::printf("  %-44s %10s %9s %9s\n", "step", "ms", "MiB/s", "peak MiB");
  for (const auto& row : rows)
    print(row);
  std::printf("  (restore steps above sum to %.1f ms, %.1f ms of them under the exclusive lock)\n",
              steps_ms, locked_ms);

  // Copying is not timed by itself but is what remains after the computed pauses. With the 1,275
  // ms of pauses from a 100 MiB file, a backup of 2,000 ms leaves 725 ms of copying, which meets
  // the goal.
  const double copy_ms = backup_ms - pauses_ms;
  std::printf("backup: %.0f steps of 100 pages, %.1f ms of pauses, %.1f ms of copying: %s\n", steps,
              pauses_ms, copy_ms,
              copy_ms <= pauses_ms ? "goal met (copy <= pauses)" : "goal MISSED (copy > pauses)");
  const double restore_ms = rows.back().ms;
  const double restore_goal_ms = kRestoreGoalMsPerFile * static_cast<double>(options.files);
  std::printf("restore: %.1f s for %zu files: %s\n", restore_ms / 1000, options.files,
              restore_ms <= restore_goal_ms ? "goal met (<= 0.15 ms a file)"
                                            : "goal MISSED (> 0.15 ms a file)");
  double peak = 0;
  // Row 0 is left out because its peak belongs to the cp process. An unknown peak of -1 never
  // raises the maximum.
  for (std::size_t i = 1; i < rows.size(); ++i)
    peak = std::max(peak, rows[i].peak_mib);
  std::printf("peak resident memory of any step: %.1f MiB: %s\n", peak,
              peak < kMemoryGoalMiB ? "goal met (< 64 MiB)" : "goal MISSED (>= 64 MiB)");
  store.reset();
  if (temporary) fs::remove_all(options.dir);
  return 0;
}
