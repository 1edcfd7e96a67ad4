// The drop inbox's checks, from the reservation of a drop to the end of its import.
#include "drop_inbox.h"

#include <set>
#include <unordered_set>

#include "hollyfern/store/ids.h"

namespace hollyfern {

namespace errors {

AppError drop_count() {
  return {ErrorCode::invalid_input, "每次请拖入 1–1000 个文件",
          "Drop between 1 and 1,000 files at a time."};
}
// Answers a missing drop, one past its lifetime and a token that is not the pending one alike.
AppError expired_drop() {
  return {ErrorCode::expired_drop, "拖入记录已过期，请重新拖入",
          "The drop has expired. Drop the files again."};
}
AppError drop_preparing() {
  return {ErrorCode::drop_preparing, "正在确认拖入文件，请稍候",
          "The dropped files are being checked. Please wait."};
}
AppError drop_in_progress() {
  return {ErrorCode::drop_in_progress, "正在处理这次拖入，请稍候",
          "This drop is being processed. Please wait."};
}
AppError drop_target_changed() {
  return {ErrorCode::drop_target_changed, "拖入目标已变化，请重新拖入",
          "The drop destination has changed. Drop the files again."};
}

}  // namespace errors

Result<ReservedDrop> DropInbox::reserve(const std::vector<std::string>& paths, MonotonicTime now) {
  // Cleared ahead of the check, so a refused drop ends the hover as well.
  hover_count = 0;
  // The limit counts paths before duplicates go: 1001 copies of one path are refused. A refusal
  // leaves an earlier pending drop in place.
  if (paths.empty() || paths.size() > kMaxDropPaths) return errors::drop_count();
  ReservedDrop reserved;
  // The views point into the caller's `paths`, which stays unchanged during the loop; strings in
  // reserved.paths may move as that vector grows.
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : paths) {
    if (seen.insert(path).second) reserved.paths.push_back(path);
  }
  reserved.token = new_id();
  // Replaces an earlier drop even in mid-import; later calls with the old token then fail the
  // token comparison. The lifetime starts here, so capture time counts towards it.
  pending = PendingDrop{reserved.token, {}, TargetUnbound{}, now, false, false};
  return reserved;
}

bool DropInbox::captured(std::string_view token, std::vector<ImportSelection> selections) {
  if (!pending || pending->token != token || pending->capture_complete) return false;
  pending->selections = std::move(selections);
  pending->capture_complete = true;
  return true;
}

Result<std::vector<ImportSelection>> DropInbox::begin(
    std::string_view token, const std::optional<std::string>& workspace_id, MonotonicTime now) {
  if (!pending) return errors::expired_drop();
  // The age check comes before the token: any request discards an expired drop.
  const auto age = now > pending->created ? now - pending->created : MonotonicTime::duration{};
  // At 299 s the request goes on, at 300 s the drop is gone, even if in flight. A `now` before the
  // creation counts as age zero.
  if (age >= kDropLifetime) {
    pending.reset();
    return errors::expired_drop();
  }
  if (pending->token != token) return errors::expired_drop();
  if (!pending->capture_complete) return errors::drop_preparing();
  if (pending->in_flight) return errors::drop_in_progress();
  // No workspace is a choice of its own, distinct from a target not yet bound.
  ImportTarget wanted = workspace_id ? ImportTarget(TargetWorkspace{*workspace_id})
                                     : ImportTarget(TargetNoWorkspace{});
  // The first request that gets this far binds the target, and finish and failed keep it. After a
  // start with workspace A, a retry naming none gets drop_target_changed.
  if (std::holds_alternative<TargetUnbound>(pending->import_target)) {
    pending->import_target = std::move(wanted);
  } else if (pending->import_target != wanted) {
    return errors::drop_target_changed();
  }
  pending->in_flight = true;
  // Returned as a copy because finish filters the originals and a retry after failed needs them
  // whole.
  return pending->selections;
}

void DropInbox::finish(std::string_view token, const ImportResult& result) {
  if (!pending || pending->token != token || !pending->in_flight) return;
  // Views into `result`, which outlives this set.
  std::set<std::string_view> waiting;
  for (const ImportItem& item : result.items) {
    if (item.status == ImportStatus::not_authorized) waiting.insert(item.path);
  }
  std::vector<ImportSelection> kept;
  for (ImportSelection& selection : pending->selections) {
    // With a, b, c pending and only b not_authorized, b alone stays, ready for another begin under
    // the same token and original age.
    if (waiting.contains(selection.path)) kept.push_back(std::move(selection));
  }
  pending->selections = std::move(kept);
  pending->in_flight = false;
  // With nothing left to authorize, the token ends too, and a further begin answers expired_drop.
  if (pending->selections.empty()) pending.reset();
}

void DropInbox::failed(std::string_view token) {
  if (pending && pending->token == token) pending->in_flight = false;
}

bool DropInbox::cancel(std::string_view token) {
  if (!pending || pending->token != token) return false;
  // An import already running is not stopped; its finish or failed call then finds no drop and
  // changes nothing.
  pending.reset();
  return true;
}

}  // namespace hollyfern
