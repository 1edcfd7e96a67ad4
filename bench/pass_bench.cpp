// Catalog pass benchmark: generates a folder tree of small files, makes it a managed location,
// runs a first catalog pass that discovers every file, then times passes over the unchanged
// tree. Also times the two per-record steps of the pass: the same tree as a paused location
// (every recorded file looked up where it is recorded) and, with the location revoked, a set
// of single-file grants (each resolved and re-imported).
//
//   pass_bench [--files=N] [--passes=N] [--grants=N] [--tree=PATH]
//
// With --tree the tree is generated in PATH and kept, or reused when PATH already holds it; a
// PATH that holds files of its own (a tree kept by another benchmark) is measured as it is.
// The catalog is always a new one in a temporary folder, on the real file system and the
// real bookmark layer.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "ingest.h"
#include "store/context.h"

namespace hf = hollyfern;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::size_t files = 100000;
  int passes = 3;
  std::size_t grants = 1000;
  std::string tree;  // empty: a temporary tree
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: pass_bench [--files=N] [--passes=N] [--grants=N] [--tree=PATH]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view key) -> const char* {
      return arg.starts_with(key) ? argv[i] + key.size() : nullptr;
    };
    if (auto v = value("--files=")) {
      options.files = std::strtoull(v, nullptr, 10);
    } else if (auto v = value("--passes=")) {
      options.passes = std::max(1, std::atoi(v));
    } else if (auto v = value("--grants=")) {
      options.grants = std::strtoull(v, nullptr, 10);
    } else if (auto v = value("--tree=")) {
      options.tree = v;
    } else {
      usage();
    }
  }
  return options;
}

std::string describe(const hf::AppError& error) {
  return std::string(hf::code_name(error.code)) + " (" + error.message_en + ")";
}
std::string describe(const hf::DbError& error) {
  return "sqlite " + std::to_string(error.sqlite_code);
}

template <class R>
auto must(R&& result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "pass_bench: %s failed: %s\n", what, describe(result.error()).c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) {
    return std::move(result).value();
  }
}

// A temporary folder removed with its contents at the end of the run.
struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "hollyfern-pass-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("pass_bench: mkdtemp");
      std::exit(1);
    }
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The tree's layout: folders of 100 files, ten to a parent folder, like a document archive
// ("d003/s07/file-0042.txt"). A marker beside the tree (so that it is not catalogued) records
// how many files it holds.
constexpr std::size_t kFilesPerFolder = 100;
constexpr std::size_t kFoldersPerParent = 10;

fs::path marker_of(const fs::path& tree) {
  return tree.parent_path() / (tree.filename().string() + ".pass-bench");
}

std::size_t files_in(const fs::path& tree) {
  std::ifstream marker(marker_of(tree));
  std::size_t count = 0;
  if (!(marker >> count)) return 0;
  return count;
}

void generate(const fs::path& tree, std::size_t files) {
  char name[64];
  for (std::size_t i = 0; i < files; ++i) {
    const std::size_t folder = i / kFilesPerFolder;
    std::snprintf(name, sizeof name, "d%03zu/s%02zu", folder / kFoldersPerParent,
                  folder % kFoldersPerParent);
    const fs::path dir = tree / name;
    if (i % kFilesPerFolder == 0) fs::create_directories(dir);
    std::snprintf(name, sizeof name, "file-%04zu.txt", i % kFilesPerFolder);
    std::ofstream(dir / name) << "document " << i << '\n';
  }
  std::ofstream(marker_of(tree)) << files << '\n';
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double timed(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void row(const char* what, std::size_t records, double seconds) {
  std::printf("%-44s %9zu %10.3f s %10.1f us/record\n", what, records, seconds,
              records ? seconds * 1e6 / static_cast<double>(records) : 0.0);
}

std::int64_t count(const hf::Store& store, const char* query) {
  auto connection = must(hf::context_of(store).connection(), "connection");
  auto statement = must(connection.prepare(query), "prepare");
  must(statement.step(), "step");
  return must(statement.int64(0), "read");
}

void set_paused(const hf::Store& store, const std::string& root_id, bool paused) {
  must(store.mutate(hf::MutationRequest{hf::new_id(), hf::mutation::SetPaused{root_id, paused}}),
       "pause");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows appear as they are measured
  Scratch scratch;
  fs::path tree =
      options.tree.empty() ? scratch.path / "tree" : fs::absolute(options.tree).lexically_normal();
  if (tree.filename().empty()) tree = tree.parent_path();  // given with a trailing slash

  const bool foreign = fs::exists(tree) && !fs::is_empty(tree) && !fs::exists(marker_of(tree));
  if (foreign) {
    // Another benchmark's tree (the scan benchmark's, say): measured as it is, never changed.
    std::printf("measuring the files in %s as they are\n", tree.c_str());
  } else if (files_in(tree) != options.files) {
    fs::remove_all(tree);
    const double made = timed([&] { generate(tree, options.files); });
    std::printf("generated %zu files in %s (%.1f s)\n", options.files, tree.c_str(), made);
  } else {
    std::printf("reusing %zu files in %s\n", options.files, tree.c_str());
  }

  auto store = must(hf::Store::open((scratch.path / "data/hollyfern.sqlite3").string()), "open");
  const std::string root_id = must(store->grant_root(fs::canonical(tree).string()), "grant");

  std::printf("\n%-44s %9s %12s %18s\n", "step", "records", "time", "per record");
  const double first = timed([&] { must(store->scan_all(), "first pass"); });
  const auto recorded = static_cast<std::size_t>(count(*store, "SELECT count(*) FROM resources"));
  row("first pass (every file discovered)", recorded, first);

  std::vector<double> unchanged;
  for (int i = 0; i < options.passes; ++i) {
    unchanged.push_back(timed([&] { must(store->scan_all(), "pass"); }));
  }
  row("pass over the unchanged location (median)", recorded, median(unchanged));
  if (count(*store, "SELECT count(*) FROM activities") != static_cast<std::int64_t>(recorded)) {
    std::fprintf(stderr, "pass_bench: an unchanged pass recorded activities\n");
    return 1;
  }

  // The same location paused: the pass looks every recorded file up where it is recorded.
  set_paused(*store, root_id, true);
  const double paused = timed([&] { must(store->scan_all(), "paused pass"); });
  row("pass over the same location paused", recorded, paused);
  set_paused(*store, root_id, false);

  if (options.grants > 0) {
    const fs::path loose = scratch.path / "loose";
    fs::create_directories(loose);
    std::vector<hf::ImportSelection> selections;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < options.grants; ++i) {
      const fs::path file = loose / ("granted-" + std::to_string(i) + ".txt");
      std::ofstream(file) << "granted " << i << '\n';
      paths.push_back(file.string());
    }
    // At most 1000 selections per import.
    for (std::size_t start = 0; start < paths.size(); start += 1000) {
      std::vector<std::string> part(
          paths.begin() + static_cast<std::ptrdiff_t>(start),
          paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), start + 1000)));
      must(store->import_files_checked(hf::capture_import_selections(part), std::nullopt,
                                       hf::ImportAuthorization::grant),
           "import");
    }
    // Leave only the grants to the pass.
    must(store->mutate(hf::MutationRequest{hf::new_id(), hf::mutation::RevokeRoot{root_id}}),
         "revoke");
    const double granted = timed([&] { must(store->scan_all(), "grant pass"); });
    row("pass over granted files only", options.grants, granted);
  }
  return 0;
}
