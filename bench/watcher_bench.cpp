// Folder watcher benchmark: builds a tree of folders and files, then times setting up the
// watches over it beside a plain walk of the same tree (the baseline), counts the kernel
// watches and the memory the watch tables take, and runs the watcher thread through a burst
// of file changes (as a checkout makes): how many scan requests it turns them into, per tick,
// and how much of one core the watcher's threads use meanwhile.
//
//   watcher_bench [--folders=N] [--files=N] [--burst=N] [--tree=PATH]
//
// With --tree the tree is built in PATH and kept, or reused when PATH already holds one.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app.h"
#include "folder_watch.h"
#include "shell.h"
#include "startup.h"
#include "watcher.h"

namespace hf = hollyfern;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::size_t folders = 30000;
  std::size_t files = 300000;
  std::size_t burst = 10000;
  std::string tree;  // empty: a temporary tree
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: watcher_bench [--folders=N] [--files=N] [--burst=N] [--tree=PATH]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view key) -> const char* {
      return arg.starts_with(key) ? argv[i] + key.size() : nullptr;
    };
    if (auto v = value("--folders=")) {
      options.folders = std::strtoull(v, nullptr, 10);
    } else if (auto v = value("--files=")) {
      options.files = std::strtoull(v, nullptr, 10);
    } else if (auto v = value("--burst=")) {
      options.burst = std::strtoull(v, nullptr, 10);
    } else if (auto v = value("--tree=")) {
      options.tree = v;
    } else {
      usage();
    }
  }
  if (options.folders < 100) usage();
  return options;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "watcher_bench: %s failed\n", what);
    std::exit(1);
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds (user + system) of the process or of the calling thread.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Resident memory in bytes.
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) * 1024;
  }
  return 0;
}

// ---- the tree: top folders of 100 subfolders each, the files spread evenly ----

std::string folder_path(const std::string& root, std::size_t i) {
  return root + "/t" + std::to_string(i / 100) + "/f" + std::to_string(i);
}

void write_small(const std::string& path, std::string_view content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "creating a file");
  check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
        "writing a file");
  close(fd);
}

std::string file_path(const std::string& root, const Options& options, std::size_t k) {
  return folder_path(root, k % options.folders) + "/file-" + std::to_string(k) + ".txt";
}

void build_tree(const std::string& root, const Options& options) {
  for (std::size_t i = 0; i < options.folders; ++i)
    std::filesystem::create_directories(folder_path(root, i));
  for (std::size_t k = 0; k < options.files; ++k)
    write_small(file_path(root, options, k), "x");
  write_small(root + "/.complete", "");
}

// ---- the back end around the watcher thread ----

class QuietShell final : public hf::Shell {
 public:
  void emit(hf::Event, std::string) override {}
  void run_on_main(hf::Task task) override { task(); }
  std::optional<hf::PickedItem> pick_folder(const hf::FileDialog&) override { return {}; }
  std::optional<hf::PickedItem> pick_file(const hf::FileDialog&) override { return {}; }
  std::optional<std::vector<hf::PickedItem>> pick_files(const hf::FileDialog&) override {
    return {};
  }
  std::optional<hf::PickedItem> save_file(const hf::FileDialog&) override { return {}; }
  bool confirm(const hf::MessageDialog&) override { return false; }
  hf::Result<void, hf::ShellError> open_url(const std::string&) override { return {}; }
  hf::Result<void, hf::ShellError> open_path(const std::string&) override { return {}; }
  hf::Result<void, hf::ShellError> reveal_path(const std::string&) override { return {}; }
  std::optional<std::string> user_folder(hf::SuggestedLocation) override { return {}; }
  hf::Result<std::string, hf::ShellError> app_data_folder() override { return data; }
  std::string data;
};

// Real time, counting the ticks; ends the thread when told.
class TickingClock final : public hf::WatcherClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  bool sleep(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, duration, [&] { return stop_; });
    ++ticks_;
    return !stop_;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    woken_.notify_all();
  }
  long ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool stop_ = false;
  long ticks_ = 0;
};

// Counts the scan passes the watcher asked for; a pass does no work.
struct PassCounter {
  std::mutex mutex;
  std::condition_variable passed;
  long passes = 0;
  bool wait_beyond(long count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return passed.wait_for(lock, limit, [&] { return passes > count; });
  }
  long now() {
    std::lock_guard lock(mutex);
    return passes;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options options = parse(argc, argv);
  std::string scratch =
      (std::filesystem::temp_directory_path() / "hollyfern-watch-XXXXXX").string();
  check(mkdtemp(scratch.data()) != nullptr, "temporary folder");
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{scratch};
  const std::string root = options.tree.empty() ? scratch + "/tree" : options.tree;

  std::printf("Folder watcher benchmark: %zu folders, %zu files, a burst of %zu changes\n",
              options.folders, options.files, options.burst);
  if (!std::filesystem::exists(root + "/.complete")) {
    auto started = Clock::now();
    build_tree(root, options);
    std::printf("tree built in %.1f s\n", seconds_since(started));
  } else {
    std::printf("tree reused from %s\n", root.c_str());
  }
  {
    std::ifstream load("/proc/loadavg");
    std::string one_minute;
    load >> one_minute;
    std::printf("load average when started: %s on %u cores\n", one_minute.c_str(),
                std::thread::hardware_concurrency());
  }
  std::printf("kernel limit max_user_watches: ");
  {
    std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
    std::string text;
    limit >> text;
    std::printf("%s\n\n", text.c_str());
  }

  auto fs = hf::system_file_system();
  const std::string data = scratch + "/data";
  std::filesystem::create_directories(data);

  // Baseline: the walk alone, as the watch setup makes it (warm cache, second run kept), and
  // the kernel calls alone on the folders it found.
  double walk_seconds = 0;
  std::vector<std::string> walked;
  for (int run = 0; run < 2; ++run) {
    walked.clear();
    auto started = Clock::now();
    fs->walk(root, [&](const hf::WalkEntry& entry) {
      if (entry.type == hf::FileType::directory) walked.push_back(entry.path);
      return hf::WalkStep::proceed;
    });
    walk_seconds = seconds_since(started);
  }
  const std::size_t walked_folders = walked.size();
  double calls_seconds = 0;
  {
    int fd = inotify_init1(IN_CLOEXEC);
    check(fd >= 0, "inotify_init1");
    auto started = Clock::now();
    for (const std::string& folder : walked)
      check(inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_ONLYDIR) >= 0, "add_watch");
    calls_seconds = seconds_since(started);
    close(fd);
  }

  {
    const double rss_before = resident_bytes();
    auto watcher = hf::InotifyWatcher::create(*fs, data, [](const hf::WatchNotice&) {});
    check(watcher.ok(), "creating the inotify watcher");
    auto started = Clock::now();
    const double cpu_before = cpu_seconds(RUSAGE_THREAD);
    check((*watcher)->watch(root).ok(), "watching the tree");
    const double setup_seconds = seconds_since(started);
    const double setup_cpu = cpu_seconds(RUSAGE_THREAD) - cpu_before;
    const double rss_after = resident_bytes();
    const std::size_t watches = (*watcher)->kernel_watches();
    started = Clock::now();
    (*watcher)->unwatch(root);
    const double release_seconds = seconds_since(started);
    std::printf("%-34s %10s %10s\n", "watch setup", "seconds", "per folder");
    std::printf("%-34s %10.3f %8.2f us\n", "baseline: walk of the tree", walk_seconds,
                walk_seconds * 1e6 / static_cast<double>(walked_folders));
    std::printf("%-34s %10.3f %8.2f us\n", "baseline: inotify_add_watch alone", calls_seconds,
                calls_seconds * 1e6 / static_cast<double>(walked_folders));
    std::printf("%-34s %10.3f %8.2f us   (goal: under 1 s)\n", "walk + one watch per folder",
                setup_seconds, setup_seconds * 1e6 / static_cast<double>(watches));
    std::printf("%-34s %10.3f\n", "  of which CPU time of the caller", setup_cpu);
    std::printf("%-34s %10.3f\n", "releasing every watch", release_seconds);
    std::printf("kernel watches: %zu for %zu folders\n", watches, walked_folders);
    std::printf("watch tables (resident memory added): %.1f MB, %.0f bytes per folder\n",
                (rss_after - rss_before) / 1e6,
                (rss_after - rss_before) / static_cast<double>(watches));
    std::printf("wanted and watched sets of the thread: one path per location (here 1)\n\n");
  }

  // The watcher thread over a catalog holding the tree as its one managed location.
  QuietShell shell;
  shell.data = data;
  hf::Executors executors;
  PassCounter counter;
  hf::App app(executors, [&](const hf::Store&) -> hf::Result<void> {
    std::lock_guard lock(counter.mutex);
    ++counter.passes;
    counter.passed.notify_all();
    return {};
  });
  app.attach(shell);
  auto runtime = hf::open_runtime(shell);
  check(runtime.ok(), "opening the catalog");
  app.set_runtime(*runtime);
  check((*runtime)->store->grant_root(root).ok(), "adding the managed location");

  TickingClock clock;
  std::thread thread([&] { hf::run_watcher(app, clock, hf::inotify_folder_watcher()); });
  // The first tick sets up the watches; wait until a change is seen by one.
  long passes = counter.now();
  while (!counter.wait_beyond(passes, 1s)) {
    write_small(file_path(root, options, 0), "warm-up");
    passes = counter.now();
  }
  executors.wait_idle();
  std::this_thread::sleep_for(2500ms);  // one quiet tick
  passes = counter.now();
  const long ticks_before = clock.ticks();

  const double process_before = cpu_seconds(RUSAGE_SELF);
  const double writer_before = cpu_seconds(RUSAGE_THREAD);
  auto burst_started = Clock::now();
  for (std::size_t k = 0; k < options.burst; ++k)
    write_small(file_path(root, options, (k * 7919) % options.files), "changed");
  const double burst_seconds = seconds_since(burst_started);
  const double writer_cpu = cpu_seconds(RUSAGE_THREAD) - writer_before;
  check(counter.wait_beyond(passes, 10s), "a scan request after the burst");
  const double window_seconds = seconds_since(burst_started);
  executors.wait_idle();
  std::this_thread::sleep_for(4500ms);  // two more ticks: nothing further may come
  const long requests = counter.now() - passes;
  const long ticks = clock.ticks() - ticks_before;
  const double process_cpu = cpu_seconds(RUSAGE_SELF) - process_before;
  clock.stop();
  thread.join();
  executors.wait_idle();

  // Everything but the writing thread: the inotify reader, the watcher thread, the pools.
  const double watcher_cpu = process_cpu - writer_cpu;
  const double measured = seconds_since(burst_started);
  std::printf("burst of %zu file changes written in %.3f s\n", options.burst, burst_seconds);
  std::printf(
      "scan requests: %ld over %ld ticks (goal: at most one per tick), the first %.2f s "
      "after the burst began\n",
      requests, ticks, window_seconds);
  std::printf(
      "watcher CPU: %.1f ms over %.2f s = %.2f%% of one core (goal: under 5%%); "
      "%.2f us per change\n",
      watcher_cpu * 1e3, measured, watcher_cpu * 100 / measured,
      watcher_cpu * 1e6 / static_cast<double>(options.burst));
  std::printf("baseline: the writer itself used %.1f ms of CPU\n", writer_cpu * 1e3);
  std::fflush(nullptr);
  _exit(0);  // the pools' threads are detached, as in the app
}
