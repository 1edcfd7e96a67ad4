// Mutations: the handlers of the mutation kinds (workspaces and memberships, favorites, web
// links, revocations, pauses, exclusions, the search rebuild), applied once per operation id
// with a stored receipt. `mutate` takes the exclusive side of the state lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "hollyfern/model.h"
#include "store/context.h"

namespace hollyfern::mutations {

// See `Store::mutate`.
Result<MutationResponse> mutate(const StoreContext& store, MutationRequest request);
// Adds each listed resource to the workspace (at most 1000, each must be visible) and returns
// the number of memberships created; existing memberships are kept and not counted.
// The caller checks that the workspace exists (`records::workspace_exists`).
Result<std::uint32_t> link_resources(const Writing& db, std::string_view workspace_id,
                                     const std::vector<std::string>& resource_ids);

}  // namespace hollyfern::mutations
