// Managed-location locators: the anchors of the active locations, the verification and the
// refresh of every locator (following a moved folder through its bookmark), the recovery of a
// file whose location moved, and whether a failure concerns one location only. The checks of
// a folder against its locator are `matches_directory` (platform.h) and the location checks of
// store/locations.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_locator.h"
#include "hollyfern/model.h"
#include "hollyfern/platform.h"
#include "sqlite.h"
#include "store/context.h"

namespace hollyfern {

// A snapshot of one active managed location that has a locator, with both counters as they
// were when it was read. Work done outside the locks from a snapshot is written only while
// the snapshot is still current.
struct Anchor {
  std::string root_id;
  std::string path;
  std::string identity;
  std::optional<std::vector<std::uint8_t>> bookmark;
  bool valid = false;
  std::int64_t generation = 0;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;

  // Whether the location and its locator are unchanged and nothing that raises a counter was
  // committed since the snapshot was read.
  Result<bool> current(const Locked& db) const;
};

// A file recorded in a managed location whose folder moved, expected at `path` now. The
// import it guards is refused when the location, the record or any counter changed since
// the anchor was read, or when the location no longer authorizes the path.
class RootRecovery final : public RecoveryGuard {
 public:
  Anchor anchor;
  std::string resource_id;
  std::string file_identity;  // resources.identity of the record
  std::string location;       // resources.location of the record
  std::string path;           // the candidate; its canonical form before the import

  const std::string& identity() const override { return file_identity; }
  Result<void> validate(const Locked& db) const override;
};

}  // namespace hollyfern

namespace hollyfern::root_locator {

// permission_changed: the location or its authorization changed meanwhile (also a poisoned
// state lock in the locator code).
AppError location_changed();
// root_unavailable: the location's folder cannot be reached.
AppError root_unavailable();

// root_unavailable, bookmark_create_failed and bookmark_resolve_failed: one location cannot be
// reached; the work goes on with the others.
bool is_root_error(const AppError& error);

// See `Store::verify_root_locations` and `Store::refresh_root_locations`.
Result<void> verify_root_locations(const StoreContext& store);
Result<void> refresh_root_locations(const StoreContext& store);
// Every active location that has a locator, in root id order, with both counters.
Result<std::vector<Anchor>> anchors_db(const Locked& db);
// Finds a file of a managed location whose folder moved by mapping its recorded location
// from the location's current and former paths onto the current path, and re-imports it
// there under a RootRecovery guard. True when the record now holds the new location. With
// a location id only that location is searched.
Result<bool> recover_root_file_current(const StoreContext& store, std::string_view resource_id,
                                       std::optional<std::string_view> root_id);
// The same on a connection the caller keeps across many files (the catalog pass over a
// paused location); the lock and the read transaction are still taken per file.
Result<bool> recover_root_file_current(const StoreContext& store, sql::Connection& connection,
                                       std::string_view resource_id,
                                       std::optional<std::string_view> root_id);

}  // namespace hollyfern::root_locator
