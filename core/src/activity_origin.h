// Activity origins: what an activity about a file observed (the resource, its identity, the
// managed locations that held it), and the SQL condition that keeps an activity hidden once
// the user's authorization no longer covers what it saw. Works inside the caller's
// transaction; never takes a store lock.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "hollyfern/model.h"
#include "sqlite.h"
#include "store/locations.h"
#include "walk_filter.h"

namespace hollyfern::activity_origin {

// Records the origin of a new activity about the resource (nothing for web links): the
// resource, its identity, and a scope for every managed location that now authorizes the
// file, with the file's path below the location. Reads the locations' folders on disk.
Result<void> capture(const Writing& db, std::string_view activity_id, std::string_view resource_id);

// `capture` for many activities on one connection: each statement prepared once, and the
// managed locations read once, each one's folder checked at most once (the scan records up
// to 100 discoveries per batch transaction, under a lock that keeps the locations as they
// are). Borrows the frame, which must outlive it.
class OriginRecorder {
  enum Slot { resource, origin, scope, root_identity, slot_count };

 public:
  // The statements a recorder reads and writes with, prepared on first use: a caller that
  // records batch after batch on one connection keeps them across its recorders, so that no
  // batch prepares them again.
  struct Statements {
    explicit Statements(sql::Connection& connection);
    sql::StatementCache<slot_count> own;
    records::RootsLookUp roots;
    records::RootCurrentLookUp current;
  };

  explicit OriginRecorder(const Writing& db);
  // On statements of the frame's connection that the caller keeps, and which must outlive it.
  OriginRecorder(const Writing& db, Statements& kept);
  OriginRecorder(const OriginRecorder&) = delete;
  OriginRecorder& operator=(const OriginRecorder&) = delete;

  Result<void> capture(std::string_view activity_id, std::string_view resource_id);
  // `capture` for a file record whose identity and location the caller wrote in this same
  // transaction and passes on, so that the record is not read back.
  Result<void> capture_file(std::string_view activity_id, std::string_view resource_id,
                            std::optional<std::string_view> identity, std::string_view location);

 private:
  struct Location {
    Root root;
    catalog::WalkFilter filter;
    std::optional<bool> current;                         // its folder matches its locator
    std::optional<std::optional<std::string>> identity;  // its locator's folder identity
  };

  Result<std::vector<Location>*> locations();
  Result<bool> authorizes(Location& location, std::string_view path);
  Result<void> record_scope(std::string_view activity_id, Location& location,
                            std::string_view path);

  const Writing& db_;
  std::optional<Statements> own_;
  Statements& statements_;
  std::optional<std::vector<Location>> locations_;
};

// Before a relink changes the record: marks each location scope of the activities observed at
// the record's current identity valid while the record's current location lies in that scope's
// location and under none of its exclusions, retired otherwise.
Result<void> retire(const Writing& db, std::string_view resource_id);

// The condition deciding whether an activity may be shown, for queries over
// "activities a LEFT JOIN resources r ON r.id=a.resource_id". Built from the resource
// visibility rule and the location scope condition.
const std::string& activity_visible();

// The back-fill of the upgrade to schema 7: origins and root scopes for older activities.
Result<void> bind_legacy(sql::Connection& connection);

}  // namespace hollyfern::activity_origin
