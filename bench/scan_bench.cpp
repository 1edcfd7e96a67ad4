// Scan benchmark: builds a tree of realistic file names, then measures on it, warm, the bare
// walk with one statx per file, the first scan of the tree as a managed location, an unchanged
// rescan (once, then the middle of three more) and a rescan after touching 1% and renaming 1%
// of the files, the peak resident memory of the first scan, and what the first scan and the
// two rescans send to storage (a changed file's record, activity and search rows dirty pages
// of a dozen tables and indexes in its batch's commit, so a few changes in every batch cost
// what their pages cost). Then the cost of one save: one byte appended to one file and one
// catalog pass (`Store::scan_all`), its processor time beside that of a `find` walk printing
// each file's inode, size and time, and what it writes. Then, by the process's processor
// time (the middle of five) beside the bare walk's: a save's pass, the same after a workspace
// was made (an edit of the catalog that touches no file), and the first pass of a session (the
// store opened again on the scanned catalog, as every start of the app does). Each catalog
// location given runs the scans on its own store. Last, a second tree of the same number of
// files in the shape of a system's installed package files (8 files a folder on average, 19
// levels deep): its bare walk, first scan and unchanged rescan, with the first catalog
// location.
//
//   scan_bench [--files=N] [--tree=DIR] [--catalog=DIR]...
//
// Without --catalog the catalog is placed beside the tree and, when /dev/shm exists and the tree
// holds at most 200,000 files, also on tmpfs: the difference between the two columns is the
// cost of the disk's flushes (synchronous FULL, one commit per batch of 100 files). A larger
// catalog (some 4 KB a file) would take its size out of the machine's memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hollyfern/platform.h"
#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "store/context.h"

namespace {

using hollyfern::FileType;
using hollyfern::WalkEntry;
using hollyfern::WalkStep;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scan_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(hollyfern::Result<T> result, const char* what) {
  if (!result) fail(std::string(what) + ": " + result.error().message_en);
  return std::move(result).value();
}

void must(hollyfern::Result<void> result, const char* what) {
  if (!result) fail(std::string(what) + ": " + result.error().message_en);
}

// ---- the tree ----

const char* const kEnglish[] = {
    "report", "budget",  "meeting",  "notes",   "draft",    "final",    "invoice", "photo",
    "scan",   "summary", "plan",     "design",  "review",   "contract", "slides",  "data",
    "backup", "thesis",  "chapter",  "recipe",  "travel",   "project",  "client",  "archive",
    "resume", "lecture", "homework", "minutes", "proposal", "sketch",   "export",  "quarterly"};
const char* const kChinese[] = {"报告", "预算",   "会议纪要", "笔记", "草稿",   "终稿", "发票",
                                "照片", "扫描件", "总结",     "计划", "设计稿", "合同", "幻灯片",
                                "数据", "备份",   "论文",     "章节", "旅行",   "项目", "客户资料",
                                "归档", "简历",   "课程",     "作业", "合影",   "方案", "周报"};
const char* const kExtensions[] = {"pdf",  "docx", "xlsx", "pptx", "txt", "md",  "jpg",   "png",
                                   "heic", "mp4",  "zip",  "csv",  "key", "mov", "pages", "psd"};
const char* const kFolders[] = {"Projects", "Documents", "Photos", "Archive", "Clients", "2021",
                                "2022",     "2023",      "2024",   "Drafts",  "Shared",  "Old",
                                "工作",     "家庭",      "学习",   "照片",    "合同",    "客户"};

template <class T, std::size_t N>
const T& pick(std::mt19937& rng, const T (&list)[N]) {
  return list[rng() % N];
}

std::string file_name(std::mt19937& rng, std::size_t index) {
  std::string name;
  if (rng() % 4 == 0) {
    name = std::string(pick(rng, kChinese)) + pick(rng, kChinese) + "_" + std::to_string(index);
  } else if (rng() % 5 == 0) {
    name = "IMG_" + std::to_string(1000 + index);
  } else {
    name = std::string(pick(rng, kEnglish)) + " " + pick(rng, kEnglish) + " " +
           std::to_string(2015 + rng() % 10) + "-" + std::to_string(index);
  }
  return name + "." + pick(rng, kExtensions);
}

// Folders first (a few in deep chains), then the files spread over them. Keeps no per-file
// state, so the process starts the scans with the same memory whatever N is.
void build_tree(const std::string& root, std::size_t files) {
  std::mt19937 rng(20240611);
  std::vector<std::string> folders{root};
  const std::size_t folder_count = std::max<std::size_t>(20, files / 33);
  while (folders.size() < folder_count) {
    // Mostly below a recent folder, so the tree grows deep in places; sometimes a chain.
    const std::string& parent =
        rng() % 20 == 0 ? folders.back() : folders[folders.size() - 1 - rng() % folders.size()];
    std::string name =
        rng() % 4 == 0 ? std::string(pick(rng, kChinese)) : std::string(pick(rng, kFolders));
    std::string path = parent + "/" + name + " " + std::to_string(folders.size());
    if (mkdir(path.c_str(), 0755) != 0) fail("mkdir " + path + ": " + std::strerror(errno));
    folders.push_back(std::move(path));
  }
  static const char kContent[] = "Hollyfern benchmark content, a few bytes per file.";
  for (std::size_t i = 0; i < files; ++i) {
    std::string path = folders[rng() % folders.size()] + "/" + file_name(rng, i);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("create " + path + ": " + std::strerror(errno));
    if (write(fd, kContent, i % sizeof kContent) < 0) fail("write " + path);
    close(fd);
  }
}

// The shape of a system's installed package files: folders of 8 files on average, in chains
// up to 19 levels deep (a package's share/doc/name/examples/... below a few top folders), with
// the names such trees hold.
const char* const kPackageFolders[] = {
    "usr",           "share",   "lib",         "include",
    "doc",           "locale",  "man",         "python3",
    "dist-packages", "site",    "icons",       "hicolor",
    "scalable",      "apps",    "LC_MESSAGES", "x86_64-linux-gnu",
    "perl5",         "examples"};
const char* const kPackageStems[] = {"__init__",  "README",  "copyright", "changelog", "index",
                                     "libgtk",    "libglib", "messages",  "config",    "utils",
                                     "test_core", "module",  "Makefile",  "LICENSE",   "icon"};
const char* const kPackageExtensions[] = {"py",  "pyc", "so",   "h",    "mo",  "gz",   "svg", "png",
                                          "txt", "pm",  "html", "json", "xml", "conf", "1"};

void build_package_tree(const std::string& root, std::size_t files) {
  std::mt19937 rng(20240712);
  struct Folder {
    std::string path;
    std::size_t depth;
  };
  std::vector<Folder> folders{{root, 0}};
  const std::size_t folder_count = std::max<std::size_t>(20, files / 8);
  while (folders.size() < folder_count) {
    // Below a recent folder more often than not, so that chains grow deep; never below 19.
    const Folder& parent =
        rng() % 3 == 0
            ? folders[rng() % folders.size()]
            : folders[folders.size() - 1 - rng() % std::min<std::size_t>(folders.size(), 16)];
    if (parent.depth >= 18) continue;
    std::string path =
        parent.path + "/" + pick(rng, kPackageFolders) + "-" + std::to_string(folders.size());
    if (mkdir(path.c_str(), 0755) != 0) fail("mkdir " + path + ": " + std::strerror(errno));
    folders.push_back({std::move(path), parent.depth + 1});
  }
  static const char kContent[] = "Hollyfern benchmark content, a few bytes per file.";
  for (std::size_t i = 0; i < files; ++i) {
    std::string path = folders[rng() % folders.size()].path + "/" + pick(rng, kPackageStems) + "-" +
                       std::to_string(i) + "." + pick(rng, kPackageExtensions);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("create " + path + ": " + std::strerror(errno));
    if (write(fd, kContent, i % sizeof kContent) < 0) fail("write " + path);
    close(fd);
  }
}

// The regular files of the tree, in walk order.
std::vector<std::string> every_hundredth(const std::string& root, std::size_t offset) {
  std::vector<std::string> picked;
  std::size_t seen = 0;
  hollyfern::system_file_system()->walk(root, [&](const WalkEntry& entry) {
    if (entry.type == FileType::regular && seen++ % 100 == offset) picked.push_back(entry.path);
    return WalkStep::proceed;
  });
  return picked;
}

// One byte appended to one file of the tree, as an editor's save would.
void append_one_byte(const std::string& root) {
  const auto files = every_hundredth(root, 17);
  if (files.empty()) fail("no file to save");
  std::ofstream(files.front(), std::ios::app) << "+";
}

// 1% of the files get a new modification time, another 1% a new name in their folder.
void touch_and_rename(const std::string& root, int round) {
  const timespec later[2] = {{0, UTIME_OMIT}, {1'800'000'000 + round, 0}};
  for (const auto& path : every_hundredth(root, 3)) {
    if (utimensat(AT_FDCWD, path.c_str(), later, 0) != 0) fail("touch " + path);
  }
  for (const auto& path : every_hundredth(root, 61)) {
    std::string renamed = path + ".r" + std::to_string(round);
    if (rename(path.c_str(), renamed.c_str()) != 0) fail("rename " + path);
  }
}

// ---- measurements ----

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the process so far (user and system), in seconds.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What the process has sent to storage so far (/proc/self/io "write_bytes": the catalog, its
// log and nothing else while a scan runs, since the scan writes no other file); -1 when the
// kernel does not tell.
long long written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return -1;
}

// One timed scan: wall and processor seconds, and the bytes it wrote to storage.
struct Timing {
  double wall = 0;
  double cpu = 0;
  long long written = -1;
};

template <class F>
Timing timed(F&& work) {
  double cpu = cpu_seconds();
  const long long written = written_bytes();
  auto start = Clock::now();
  work();
  const double wall = seconds_since(start);
  const long long after = written_bytes();
  return {wall, cpu_seconds() - cpu, written < 0 || after < 0 ? -1 : after - written};
}

// The baseline: the same walk, one statx per regular file, nothing else.
std::size_t bare_walk(const std::string& root) {
  const auto& fs = *hollyfern::system_file_system();
  std::size_t files = 0;
  fs.walk(root, [&](const WalkEntry& entry) {
    if (entry.type == FileType::regular && fs.metadata(entry.path, hollyfern::Follow::no_links)) {
      ++files;
    }
    return WalkStep::proceed;
  });
  return files;
}

// The processor time, in seconds, of a `find` walk of the tree printing every entry's inode,
// size and modification time, the middle one of three.
double find_walk_cpu(const std::string& root) {
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDOUT_FILENO);
      execlp("find", "find", root.c_str(), "-printf", "%i %s %T@\n", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      fail("find did not run");
    }
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    runs.push_back(seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }
  std::sort(runs.begin(), runs.end());
  return runs[1];
}

// The same walk reading each file's metadata in the folder the walk holds open, as the scan
// does: what the path look-ups of the baseline cost. Not a baseline of its own.
std::size_t folder_walk(const std::string& root) {
  const auto& fs = *hollyfern::system_file_system();
  std::size_t files = 0;
  fs.walk(root, [&](const WalkEntry& entry) {
    if (entry.type == FileType::regular && entry.folder &&
        fs.metadata_in(*entry.folder, entry.name())) {
      ++files;
    }
    return WalkStep::proceed;
  });
  return files;
}

// The shape of the tree, so that a reader can judge the names and depths the figures hold.
void describe_tree(const std::string& root) {
  std::size_t files = 0, folders = 0, name_bytes = 0, path_bytes = 0, deepest = 0, chinese = 0;
  hollyfern::system_file_system()->walk(root, [&](const WalkEntry& entry) {
    if (entry.type == FileType::directory) ++folders;
    if (entry.type != FileType::regular) return WalkStep::proceed;
    ++files;
    name_bytes += entry.name().size();
    path_bytes += entry.path.size() - root.size();
    deepest = std::max(deepest, entry.depth);
    // Any byte of a multi-byte sequence marks a name with Chinese in it (the only non-ASCII).
    if (std::any_of(entry.name().begin(), entry.name().end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      ++chinese;
    }
    return WalkStep::proceed;
  });
  if (files == 0) return;
  std::printf(
      "%zu files in %zu folders; %.0f%% of the names Chinese; mean name %zu bytes, "
      "mean path below the tree %zu bytes; deepest file %zu levels down\n",
      files, folders, 100.0 * chinese / files, name_bytes / files, path_bytes / files, deepest);
}

// Resets the kernel's record of the peak resident set, so that the next reading covers only
// what follows.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

struct Figures {
  std::string catalog;
  Timing first, unchanged, unchanged_again, changed, save;
  // By processor time, the middle of five: a save's pass, the same after a workspace was made,
  // and the first pass of a session.
  Timing save_by_cpu, save_after_edit, session_first;
  long rss_before_kib = 0, peak_kib = 0;
  std::size_t memory_bytes = 0, memory_files = 0;
  std::string state;
};

// What the scan memory holds once the scans are done.
void read_memory(const hollyfern::Store& store, Figures& figures) {
  auto memory = hollyfern::context_of(store).scan_memory().lock();
  if (!memory) return;
  figures.memory_bytes = (*memory)->bytes();
  figures.memory_files = (*memory)->files();
}

double files_per_second(std::size_t files, double seconds) {
  return seconds > 0 ? static_cast<double>(files) / seconds : 0;
}

// Of `count` runs of `scan`, the one whose `by` is the middle one.
template <class F>
Timing middle_run(int count, double Timing::*by, F&& scan) {
  std::vector<Timing> runs;
  for (int i = 0; i < count; ++i)
    runs.push_back(scan());
  std::sort(runs.begin(), runs.end(),
            [by](const Timing& a, const Timing& b) { return a.*by < b.*by; });
  return runs[static_cast<std::size_t>(count / 2)];
}

// The run of `scan` whose processor time is the middle one of five.
template <class F>
Timing median_cpu_of_five(F&& scan) {
  return middle_run(5, &Timing::cpu, scan);
}

// An edit of the catalog that touches no file: a workspace made.
void make_workspace(const hollyfern::Store& store) {
  hollyfern::MutationRequest request{hollyfern::new_id(),
                                     hollyfern::mutation::CreateWorkspace{"Bench", std::nullopt}};
  must(store.mutate(std::move(request)), "make a workspace");
}

// The run of `scan` whose wall time is the middle one of three: the first rescan also pays for
// the log the first scan left to copy into the catalog, and a single run swings with the load.
template <class F>
Timing median_of_three(F&& scan) {
  return middle_run(3, &Timing::wall, scan);
}

Figures run_scans(const std::string& tree, const std::string& catalog, int round) {
  Figures figures;
  figures.catalog = catalog;
  std::filesystem::remove_all(catalog);
  auto store = must(hollyfern::Store::open(catalog + "/hollyfern.sqlite3"), "open the store");
  const std::string root_id = must(store->grant_root(tree), "grant the tree");

  figures.rss_before_kib = status_kib("VmRSS:");
  const bool peak_reset = reset_peak_memory();
  figures.first = timed([&] { must(store->scan_root(root_id), "first scan"); });
  figures.peak_kib = peak_reset ? status_kib("VmHWM:") : -1;
  auto rescan = [&] { must(store->scan_root(root_id), "unchanged rescan"); };
  figures.unchanged = timed(rescan);
  figures.unchanged_again = median_of_three([&] { return timed(rescan); });
  touch_and_rename(tree, round);
  figures.changed = timed([&] { must(store->scan_root(root_id), "rescan after changes"); });
  auto save = [&] {
    append_one_byte(tree);
    return timed([&] { must(store->scan_all(), "pass after a save"); });
  };
  figures.save = median_of_three(save);
  read_memory(*store, figures);
  figures.save_by_cpu = median_cpu_of_five(save);
  figures.save_after_edit = median_cpu_of_five([&] {
    make_workspace(*store);
    return save();
  });
  // Each run a new session on the same catalog, its first pass with nothing carried over.
  store.reset();
  figures.session_first = median_cpu_of_five([&] {
    auto session = must(hollyfern::Store::open(catalog + "/hollyfern.sqlite3"), "open again");
    return timed([&] { must(session->scan_all(), "first pass of a session"); });
  });
  store = must(hollyfern::Store::open(catalog + "/hollyfern.sqlite3"), "open again");

  auto roots = must(store->roots(), "read the location");
  figures.state = std::string(hollyfern::scan_state_name(roots.at(0).scan_state)) + ", " +
                  std::to_string(roots.at(0).scanned) + " scanned, " +
                  std::to_string(roots.at(0).failures) + " failures";
  return figures;
}

std::string rate(double files_per_second, double baseline);
std::string scan_rate(std::size_t files, const Timing& timing, double baseline);
void row(const char* label, const std::vector<std::string>& cells);

// The tree in the shape of installed package files: its walk, its first scan and an unchanged
// rescan, on a catalog of its own.
void run_package_tree(const std::string& tree, const std::string& catalog, std::size_t files) {
  if (mkdir(tree.c_str(), 0755) != 0) fail("mkdir " + tree);
  std::printf("\nBuilding %zu files in the shape of installed package files in %s ...\n", files,
              tree.c_str());
  build_package_tree(tree, files);
  describe_tree(tree);
  auto start = Clock::now();
  const std::size_t walked = bare_walk(tree);
  const double baseline = files_per_second(walked, seconds_since(start));
  if (walked != files) fail("the walk found " + std::to_string(walked) + " files");

  std::filesystem::remove_all(catalog);
  auto store = must(hollyfern::Store::open(catalog + "/hollyfern.sqlite3"), "open the store");
  const std::string root_id = must(store->grant_root(tree), "grant the tree");
  const Timing first = timed([&] { must(store->scan_root(root_id), "first scan"); });
  const Timing unchanged = timed([&] { must(store->scan_root(root_id), "unchanged rescan"); });
  char written[64];
  std::snprintf(
      written, sizeof written, "%.0f bytes per file",
      first.written < 0 ? 0.0 : static_cast<double>(first.written) / static_cast<double>(files));
  std::printf("\n");
  row("", {"catalog in " + catalog});
  row("1. walk + statx per file (baseline)", {rate(baseline, baseline)});
  row("2. first scan", {scan_rate(files, first, baseline)});
  row("3. unchanged rescan", {scan_rate(files, unchanged, baseline)});
  row("   written to disk, first scan", {written});
}

std::string rate(double files_per_second, double baseline) {
  char text[64];
  std::snprintf(text, sizeof text, "%8.0f files/s (%.3fx)", files_per_second,
                baseline > 0 ? files_per_second / baseline : 0);
  return text;
}

// A scan's rate, its ratio to the baseline and how much of its time the processor worked.
std::string scan_rate(std::size_t files, const Timing& timing, double baseline) {
  char text[96];
  std::snprintf(text, sizeof text, "%s, cpu %2.0f%%",
                rate(files_per_second(files, timing.wall), baseline).c_str(),
                timing.wall > 0 ? 100 * timing.cpu / timing.wall : 0);
  return text;
}

void row(const char* label, const std::vector<std::string>& cells) {
  std::printf("%-38s", label);
  for (const auto& cell : cells)
    std::printf(" | %-44s", cell.c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 100'000;
  std::string tree_parent;
  std::vector<std::string> catalogs;
  for (int i = 1; i < argc; ++i) {
    // Options as "--name=value" or "--name value".
    std::string arg = argv[i];
    std::string value;
    if (auto equals = arg.find('='); equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      fail("missing value after " + arg);
    }
    if (arg == "--files") {
      files = std::stoul(value);
    } else if (arg == "--tree") {
      tree_parent = value;
    } else if (arg == "--catalog") {
      catalogs.push_back(value);
    } else {
      fail("unknown option " + arg + " (use --files=N, --tree=DIR, --catalog=DIR)");
    }
  }
  if (tree_parent.empty()) tree_parent = std::filesystem::temp_directory_path().string();
  std::string work = tree_parent + "/hollyfern-scan-bench-XXXXXX";
  if (!mkdtemp(work.data())) fail("cannot make a folder in " + tree_parent);
  const std::string tree = work + "/tree";
  if (mkdir(tree.c_str(), 0755) != 0) fail("mkdir " + tree);
  if (catalogs.empty()) {
    catalogs.push_back(work + "/catalog");
    if (files <= 200'000 && std::filesystem::is_directory("/dev/shm")) {
      catalogs.push_back("/dev/shm/hollyfern-scan-bench-" + std::to_string(getpid()));
    }
  }

  std::printf("Building %zu files in %s ...\n", files, tree.c_str());
  auto built = Clock::now();
  build_tree(tree, files);
  std::printf("built in %.1f s\n", seconds_since(built));

  describe_tree(tree);  // also warms the caches
  auto start = Clock::now();
  std::size_t walked = 0;
  const Timing walk_timing = timed([&] { walked = bare_walk(tree); });
  double baseline = files_per_second(walked, seconds_since(start));
  if (walked != files) fail("the walk found " + std::to_string(walked) + " files");
  start = Clock::now();
  const std::size_t in_folder_files = folder_walk(tree);
  const double in_folders = files_per_second(in_folder_files, seconds_since(start));
  const double find_cpu = find_walk_cpu(tree);

  std::vector<Figures> results;
  int round = 0;
  for (const auto& catalog : catalogs)
    results.push_back(run_scans(tree, catalog, ++round));

  std::printf("\nScan benchmark: %zu files, %u cores\n\n", files,
              std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
  std::vector<std::string> header, walk, folder, first, unchanged, again, changed, memory, state,
      first_bytes, unchanged_bytes, changed_bytes, save, save_bytes, held, passes_walk, passes_save,
      passes_edit, passes_session;
  // Bytes per file sent to storage by a scan, with the whole in MiB.
  auto bytes = [&](const Timing& timing) {
    char text[64];
    if (timing.written < 0) return std::string("not reported by the kernel");
    std::snprintf(text, sizeof text, "%.0f bytes per file (%.1f MiB)",
                  static_cast<double>(timing.written) / static_cast<double>(files),
                  static_cast<double>(timing.written) / (1024.0 * 1024.0));
    return std::string(text);
  };
  for (const auto& r : results) {
    header.push_back("catalog in " + r.catalog);
    walk.push_back(rate(baseline, baseline));
    folder.push_back(rate(in_folders, baseline));
    first.push_back(scan_rate(files, r.first, baseline));
    unchanged.push_back(scan_rate(files, r.unchanged, baseline));
    again.push_back(scan_rate(files, r.unchanged_again, baseline));
    changed.push_back(scan_rate(files, r.changed, baseline));
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MiB (%.1f MiB before the scan)", r.peak_kib / 1024.0,
                  r.rss_before_kib / 1024.0);
    memory.push_back(text);
    state.push_back(r.state);
    first_bytes.push_back(bytes(r.first));
    unchanged_bytes.push_back(bytes(r.unchanged));
    changed_bytes.push_back(bytes(r.changed));
    std::snprintf(text, sizeof text, "cpu %.2f s (%.1fx find's %.2f s), wall %.2f s", r.save.cpu,
                  find_cpu > 0 ? r.save.cpu / find_cpu : 0, find_cpu, r.save.wall);
    save.push_back(text);
    save_bytes.push_back(bytes(r.save));
    std::snprintf(text, sizeof text, "%.0f bytes per file (%.1f MiB, %zu files)",
                  r.memory_files ? static_cast<double>(r.memory_bytes) / r.memory_files : 0.0,
                  static_cast<double>(r.memory_bytes) / (1024.0 * 1024.0), r.memory_files);
    held.push_back(text);
    // Processor seconds, and their ratio to the walk's.
    auto cpu = [&](const Timing& timing) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "cpu %.2f s (%.1fx the walk's), wall %.2f s", timing.cpu,
                    walk_timing.cpu > 0 ? timing.cpu / walk_timing.cpu : 0, timing.wall);
      return std::string(cell);
    };
    passes_walk.push_back(cpu(walk_timing));
    passes_save.push_back(cpu(r.save_by_cpu));
    std::snprintf(text, sizeof text, "; %.2fx the save",
                  r.save_by_cpu.cpu > 0 ? r.save_after_edit.cpu / r.save_by_cpu.cpu : 0);
    passes_edit.push_back(cpu(r.save_after_edit) + text);
    passes_session.push_back(cpu(r.session_first));
  }
  row("", header);
  row("1. walk + statx per file (baseline)", walk);
  row("   walk + statx in the open folder", folder);
  row("2. first scan", first);
  row("3. unchanged rescan", unchanged);
  row("   again, the middle of three more", again);
  row("4. rescan, 1% touched and 1% renamed", changed);
  row("5. peak resident memory, first scan", memory);
  row("6. written to disk, first scan", first_bytes);
  row("7. written to disk, unchanged rescan", unchanged_bytes);
  row("   written to disk, touched rescan", changed_bytes);
  row("8. a save: 1 byte appended, one pass", save);
  row("   written to disk by the pass", save_bytes);
  row("   scan memory held after it", held);
  row("   the last scan ended", state);
  row("9. passes, the middle of five by cpu:", {});
  row("   walk + statx per file (baseline)", passes_walk);
  row("   a save's pass", passes_save);
  row("   the same after a workspace made", passes_edit);
  row("   the first pass of a session", passes_session);

  run_package_tree(work + "/packages", catalogs.front() + "-packages", files);

  std::filesystem::remove_all(work);
  for (const auto& catalog : catalogs)
    std::filesystem::remove_all(catalog);
  std::filesystem::remove_all(catalogs.front() + "-packages");
  return 0;
}
