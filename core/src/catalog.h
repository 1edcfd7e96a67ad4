// Root scan: walks one managed location outside every store lock, writes the regular files it
// finds in batches of 100 (each file through file_record::Writer) and, after a walk without
// failures, marks the files the location no longer holds as missing. The walk itself never
// touches the database; `Store::scan_root` and `Store::scan_all` forward here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "platform.h"
#include "sqlite.h"
#include "store/context.h"

namespace hollyfern {

// One regular file found by the walk.
struct Discovered {
  std::string path;      // canonical
  std::string name;      // the last component as the walk reports it; UTF-8
  std::string identity;  // from the file's own metadata, links not followed
  std::uint64_t size = 0;
  double modified_at = 0;  // the rule of catalog::mtime

  bool operator==(const Discovered&) const = default;
};

}  // namespace hollyfern

namespace hollyfern::catalog {

// Files per batch transaction.
inline constexpr std::size_t kBatchSize = 100;

// The modification time in whole milliseconds since 1970; 0 before 1970.
double mtime(const Metadata& metadata);

// Whether the scan (generation, restore epoch) of the location is still current: no restore
// since it began, the location active, unpaused and at that generation, and its folder still
// the one its locator records. Works on the caller's connection or transaction.
Result<bool> valid(const StoreContext& store, sql::Connection& connection, std::string_view root_id,
                   std::int64_t generation, std::uint64_t restore_epoch);

// The scan walk filter: which entries below the location's folder are catalogued or entered.
// Symbolic links, the data directory and everything in it, folders named ".git",
// "node_modules" or ".cache", and the location's exclusions are left out.
class WalkFilter {
 public:
  WalkFilter(const Root& root, std::optional<std::string> data_directory);
  bool passes(const WalkEntry& entry) const;
  // Whether a walk of the location reaches the canonical path of a file below its folder:
  // every folder on the way and the file itself pass. What the walk never visits, the
  // location does not cover.
  bool reaches(std::string_view path) const;

 private:
  std::string root_path_;
  std::vector<std::string> exclusions_;
  std::optional<std::string> data_directory_;
};

// The Discovered record of a regular file the walk reached below the location's folder
// `root_path`, or nothing when the file cannot be recorded: it cannot be read, it is a
// symbolic link, it lies outside the location once canonical, or its path is not UTF-8 (lossy
// text would name no file, so open and reveal of it would always fail).
std::optional<Discovered> discover(const FileSystem& fs, std::string_view root_path,
                                   const WalkEntry& entry);

// The scan of one location (see `Store::scan_root`) and its steps: whether the scan
// (generation, restore epoch) is still current; the write of one batch (emptied by the call)
// in one immediate transaction, false when the scan is no longer valid and nothing was
// written, files failing the re-checks adding to `failures`; and the end of a scan no longer
// valid (still "running" at its generation, it becomes a partial failure).
Result<void> scan_root(const StoreContext& store, std::string_view root_id);
Result<bool> scan_valid(const StoreContext& store, std::string_view root_id,
                        std::int64_t generation, std::uint64_t restore_epoch);
Result<bool> commit_batch(const StoreContext& store, std::string_view root_id,
                          std::int64_t generation, std::uint64_t restore_epoch,
                          std::vector<Discovered>& batch, std::uint32_t scanned,
                          std::uint32_t& failures);
Result<void> finish_invalid_scan(const StoreContext& store, std::string_view root_id,
                                 std::int64_t generation, std::uint64_t restore_epoch);
// The catalog pass (see `Store::scan_all`).
Result<void> scan_all(const StoreContext& store);

}  // namespace hollyfern::catalog
