// Activity origins: what an activity about a file observed (the resource, its identity, the
// managed locations that held it), and the SQL condition that keeps an activity hidden once
// the user's authorization no longer covers what it saw. Works inside the caller's
// transaction; never takes a store lock.
#pragma once

#include <string_view>

#include "model.h"
#include "sqlite.h"

namespace hollyfern {
class Store;
}

namespace hollyfern::activity_origin {

// Records the origin of a new activity about the resource (nothing for web links).
Result<void> capture(const Store& store, sql::Connection& connection, std::string_view activity_id,
                     std::string_view resource_id);

// The back-fill of the upgrade to schema 7: origins and root scopes for older activities.
Result<void> bind_legacy(sql::Connection& connection);

}  // namespace hollyfern::activity_origin
