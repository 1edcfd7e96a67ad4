// The drop inbox: the one pending drop of files dropped on the window (its token, the captured
// selections, the import target, the in-flight and captured marks) with the checks of every
// step from the drop to the import. Does no input or output and takes no lock: its caller
// holds the Runtime's mutex around it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hollyfern/model.h"
#include "hollyfern/result.h"

namespace hollyfern {

using MonotonicTime = std::chrono::steady_clock::time_point;

// A drop older than this is discarded by the next import request.
inline constexpr std::chrono::seconds kDropLifetime{300};
inline constexpr std::size_t kMaxDropPaths = 1000;

// Where the files of a drop go: not yet chosen, no workspace, or one workspace.
struct TargetUnbound {
  bool operator==(const TargetUnbound&) const = default;
};
struct TargetNoWorkspace {
  bool operator==(const TargetNoWorkspace&) const = default;
};
struct TargetWorkspace {
  std::string id;
  bool operator==(const TargetWorkspace&) const = default;
};
using ImportTarget = std::variant<TargetUnbound, TargetNoWorkspace, TargetWorkspace>;

struct PendingDrop {
  std::string token;
  std::vector<ImportSelection> selections;  // empty until captured; then those still waiting
  ImportTarget import_target;
  MonotonicTime created;
  bool in_flight = false;
  bool capture_complete = false;
};

struct ReservedDrop {
  std::string token;
  std::vector<std::string> paths;  // distinct, in order of first occurrence
};

struct DropInbox {
  std::optional<PendingDrop> pending;
  std::size_t hover_count = 0;

  // A new pending drop for 1 to 1000 paths, replacing any earlier one.
  Result<ReservedDrop> reserve(const std::vector<std::string>& paths, MonotonicTime now);
  // Stores the selections when the pending drop bears the token and was not captured yet.
  bool captured(std::string_view token, std::vector<ImportSelection> selections);
  // The checks of an import request; binds the target, marks the drop in flight and returns a
  // copy of its selections.
  Result<std::vector<ImportSelection>> begin(std::string_view token,
                                             const std::optional<std::string>& workspace_id,
                                             MonotonicTime now);
  // After a successful import: only the "not_authorized" selections stay.
  void finish(std::string_view token, const ImportResult& result);
  // After a failed import: the drop is idle again, unchanged otherwise.
  void failed(std::string_view token);
  // Discards the pending drop that bears the token, whatever its state.
  bool cancel(std::string_view token);
};

namespace errors {
AppError drop_count();
AppError expired_drop();
AppError drop_preparing();
AppError drop_in_progress();
AppError drop_target_changed();
}  // namespace errors

}  // namespace hollyfern
