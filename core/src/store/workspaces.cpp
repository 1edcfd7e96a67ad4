// Workspace reads: whether a workspace exists, inside the caller's frame.
#include "store/workspaces.h"

namespace hollyfern::records {
namespace {

constexpr const char* kWorkspaceExists = "SELECT EXISTS(SELECT 1 FROM workspaces WHERE id=?)";

AppError workspace_gone() {
  return {ErrorCode::conflict, "工作区已不存在", "The workspace no longer exists."};
}

}  // namespace

Result<void> workspace_exists(const Locked& db, std::string_view workspace_id) {
  HF_ASSIGN(bool found, sql::exists(db.connection(), kWorkspaceExists, workspace_id));
  if (!found) return workspace_gone();
  return {};
}

}  // namespace hollyfern::records
