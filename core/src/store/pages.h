// The overview and the resource pages: each read in one read frame, from one snapshot.
#pragma once

#include "hollyfern/model.h"
#include "store/context.h"

namespace hollyfern::records {

// The counters, session, SQLite version, managed locations, single-file grants, workspaces
// with their member counts and the latest 100 visible activities, from one snapshot.
Result<Overview> overview(const StoreContext& store);
// One page of at most 100 resources by kind and mode. Outside a workspace only visible
// resources are listed; in a workspace every member keeps its place, hidden ones redacted.
Result<ResourcePage> resources(const StoreContext& store, ResourceQuery query);

}  // namespace hollyfern::records
