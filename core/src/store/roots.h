// The operations on managed locations and single-file grants that take the state lock
// themselves: adding a location, and the lists of locations and grants.
#pragma once

#include <string>
#include <vector>

#include "hollyfern/model.h"
#include "store/context.h"

namespace hollyfern::records {

// Adds the picked folder as a managed location, or grants the location that already holds
// it (by folder identity, also when it was moved or renamed) or that is recorded at its
// path. Returns the location's id.
Result<std::string> grant_root(const StoreContext& store, const std::string& path);
// Every managed location with its exclusions, ordered by path (see `roots_db`).
Result<std::vector<Root>> roots(const StoreContext& store);
// The resource of every active single-file grant, in resource id order.
Result<std::vector<Resource>> file_grants(const StoreContext& store);

}  // namespace hollyfern::records
