// Managed locations and single-file grants as the other modules read them: the lists of
// locations and grants and the location checks (is a location current, does it or any
// location authorize a path). Everything here works inside the caller's frame and reads
// folders through the file-system seam; nothing takes a lock. The
// operations that add a location or list them under their own lock are in store/roots.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "hollyfern/model.h"
#include "store/context.h"
#include "walk_filter.h"

namespace hollyfern::records {

// Every managed location with its exclusions, ordered by path.
Result<std::vector<Root>> roots_db(const Locked& db);
// The statements `roots_db` reads, for a caller that lists the locations again and again on
// one connection and keeps them prepared there; `roots_db` on them.
using RootsLookUp = sql::StatementCache<2>;
RootsLookUp roots_look_up(sql::Connection& connection);
Result<std::vector<Root>> roots_db(const Locked& db, RootsLookUp& kept);
// The resource of every active single-file grant, in resource id order.
Result<std::vector<Resource>> file_grants_db(const Locked& db);
// Whether the resource holds an active single-file grant.
Result<bool> has_active_grant(const Locked& db, std::string_view resource_id);
// Whether the location is active and its folder is where its locator says (a location
// without locator counts as current).
Result<bool> root_current(const Locked& db, std::string_view root_id);
// The look-up `root_current` reads, for a caller that asks again and again on one connection
// and keeps it prepared there; `root_current` on it.
using RootCurrentLookUp = sql::StatementCache<1>;
RootCurrentLookUp root_current_look_up(sql::Connection& connection);
Result<bool> root_current(const Locked& db, std::string_view root_id, RootCurrentLookUp& kept);
// Whether the location covers the path by the path rules alone, without a look at its folder:
// active, the path at or under its folder, under none of its exclusions and reached by its
// scan walk (`filter`, made for this location). A location covers only what its scan visits:
// a file the scan never sees would keep an old generation and be swept as missing while it is
// still there.
bool covers_path(const Root& root, const catalog::WalkFilter& filter, std::string_view path);
// Whether this location authorizes the path: active, the path at or under its folder, under
// none of its exclusions and reached by its scan walk (no link, nothing in the data directory
// or below a ".git", "node_modules" or ".cache" folder), and the location current. Paused
// locations authorize too.
Result<bool> allowed_by_root(const Locked& db, const Root& root, std::string_view path);
// Whether some managed location authorizes the path.
Result<bool> path_allowed(const Locked& db, std::string_view path);
// The canonical data directory, which no scan enters; none when it cannot be resolved.
std::optional<std::string> scan_data_directory(const StoreContext& store);

}  // namespace hollyfern::records
