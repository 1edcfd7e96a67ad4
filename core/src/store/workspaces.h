// Workspace reads shared by the operations that write memberships (the mutations and the
// import into a workspace). Works on the caller's connection, inside the caller's lock and
// transaction; takes no lock itself.
#pragma once

#include <string_view>

#include "error.h"
#include "sqlite.h"

namespace hollyfern::store {

// Fails with conflict "工作区已不存在" when the workspace no longer exists.
Result<void> workspace_exists(sql::Connection& connection, std::string_view workspace_id);

}  // namespace hollyfern::store
