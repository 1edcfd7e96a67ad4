// Resource resolution: where a record is now. Checks the stored location against the
// managed locations and grants and, when the file is gone or replaced, searches for it
// through its grant's bookmark and then through its managed location, writing back what is
// found (through the import writer and the location recovery).
#pragma once

#include <string>
#include <string_view>

#include "hollyfern/model.h"

namespace hollyfern {

class Locked;
class StoreContext;

// Where a record is now: the URL of a web link as the parser re-serializes it (`web` set), or
// the canonical path of the file that stands for a file record, as text (invalid UTF-8
// replaced by U+FFFD).
struct ResolvedResource {
  std::string target;
  bool web = false;

  bool operator==(const ResolvedResource&) const = default;
};

}  // namespace hollyfern

namespace hollyfern::records {

// Checks the stored location of a record inside the caller's frame; writes nothing. A file
// must still be where it is recorded, with its identity, inside a managed location or under
// an active single-file grant.
Result<ResolvedResource> resolve_resource_db(const Locked& db, std::string_view resource_id);
// The same check on a snapshot of its own, under the shared side of the state lock.
Result<ResolvedResource> resolve_resource_current(const StoreContext& store,
                                                  std::string_view resource_id);
// The check, and when the file is gone or replaced, a search for it: through the record's
// single-file grant and its bookmark, then through the managed location that lists it. What
// is found is written back before the answer. The caller holds no store lock.
Result<ResolvedResource> resolve_resource(const StoreContext& store, std::string_view resource_id);

}  // namespace hollyfern::records
