// Workspace reads shared by the operations that write memberships (the mutations and the
// import into a workspace). Works inside the caller's frame; takes no lock itself.
#pragma once

#include <string_view>

#include "frames.h"
#include "hollyfern/error.h"

namespace hollyfern::records {

// Fails with conflict "工作区已不存在" when the workspace no longer exists.
Result<void> workspace_exists(const Locked& db, std::string_view workspace_id);

}  // namespace hollyfern::records
