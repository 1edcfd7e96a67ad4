// Root scan: walks one managed location outside every store lock, writes the regular files it
// finds in batches of 100 (each file through file_record::Writer) and, after a walk without
// failures, marks the files the location no longer holds as missing. The walk itself never
// touches the database and runs ahead of the batches on a thread of its own, for the length
// of the scan; `Store::scan_root` and `Store::scan_all` forward here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "hollyfern/model.h"
#include "hollyfern/platform.h"
#include "sqlite.h"
#include "store/context.h"
#include "walk_filter.h"

namespace hollyfern {

// One regular file found by the walk.
struct Discovered {
  std::string path;      // canonical
  std::string name;      // the last component as the walk reports it; UTF-8
  std::string identity;  // from the file's own metadata, links not followed
  std::uint64_t size = 0;
  double modified_at = 0;  // the rule of catalog::mtime (walk_filter.h)

  bool operator==(const Discovered&) const = default;
};

}  // namespace hollyfern

namespace hollyfern::catalog {

// Files per batch transaction.
inline constexpr std::size_t kBatchSize = 100;

// Whether the scan (generation, restore epoch) of the location is still current: no restore
// since it began, the location active, unpaused and at that generation, and its folder still
// the one its locator records. Works inside the caller's frame.
Result<bool> valid(const Locked& db, std::string_view root_id, std::int64_t generation,
                   std::uint64_t restore_epoch);

// The Discovered record of a regular file the walk reached below the location's folder
// `root_path`, or nothing when the file cannot be recorded: it cannot be read, it is a
// symbolic link, it lies outside the location once canonical, or its path is not UTF-8 (lossy
// text would name no file, so open and reveal of it would always fail).
std::optional<Discovered> discover(const FileSystem& fs, std::string_view root_path,
                                   const WalkEntry& entry);

// Which texts the walker makes ahead of a scan's batches, so that no batch makes under its
// locks a text the walker could have made, and no text is made that no batch reads.
enum class TextsAhead {
  // The memory describes the catalog and holds the location's files: the batches read from the
  // catalog only the few files that changed, and make their texts themselves.
  none,
  // The location's files have records and search documents, which the memory does not hold
  // (the first scan of a session, or the first after a writer that ended the memory): the
  // batches read every file and compare its texts, and rewrite only the few documents that
  // differ.
  compared,
  // The location was never scanned: every file's document is written, short tokens included.
  written,
};
// Decided once at the scan's start, under the exclusive side of the state lock, where no other
// writer commits between the question and the answer; the memory is asked whether it still
// describes the catalog first. A writer that commits while the scan walks makes the batches
// make what the walker did not: a rare race, which costs time only.
Result<TextsAhead> texts_ahead(const Locked& db, std::string_view root_id,
                               std::uint64_t restore_epoch);

// The scan of one location (see `Store::scan_root`) and its steps: whether the scan
// (generation, restore epoch) is still current; and the end of a scan no longer valid (still
// "running" at its generation, it becomes a partial failure).
Result<void> scan_root(const StoreContext& store, std::string_view root_id);
Result<bool> scan_valid(const StoreContext& store, std::string_view root_id,
                        std::int64_t generation, std::uint64_t restore_epoch);
Result<void> finish_invalid_scan(const StoreContext& store, std::string_view root_id,
                                 std::int64_t generation, std::uint64_t restore_epoch);
// How the missing sweep at the end of a complete scan finds the location's memberships of an
// older generation: through the location's range of the membership key, a row look-up for
// each of its memberships, or by reading every membership row in storage order. Both mark the
// same records; `sweep_plan` picks the second once the files the scan saw (`seen`, each with a
// membership) make up a good part of all membership rows.
enum class SweepPlan { by_location, every_membership };
SweepPlan sweep_plan(std::int64_t seen, std::int64_t membership_rows);
// A record the sweep marked missing (one already missing it leaves as it is).
struct Marked {
  std::optional<std::string> identity;
  std::string location;
};
Result<std::vector<Marked>> sweep_missing(const Writing& db, std::string_view root_id,
                                          std::int64_t generation, SweepPlan plan);
// The catalog pass (see `Store::scan_all`).
Result<void> scan_all(const StoreContext& store);

}  // namespace hollyfern::catalog
