#include "drop_import.h"

#include <set>
#include <unordered_set>

#include "app.h"
#include "store.h"
#include "store/ids.h"
#include "text.h"
#include "wire_writers.h"

namespace hollyfern {

namespace errors {

AppError drop_count() {
  return {ErrorCode::invalid_input, "每次请拖入 1–1000 个文件",
          "Drop between 1 and 1,000 files at a time."};
}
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

namespace wire {

// Keys in alphabetical order, as the page reads them.
std::string dragging_json(std::size_t count, double x, double y) {
  std::string out = R"({"count":)" + std::to_string(count) + R"(,"x":)";
  append_number(out, x);
  out += R"(,"y":)";
  append_number(out, y);
  out += '}';
  return out;
}

std::string drop_json(std::size_t count, std::string_view token, double x, double y) {
  std::string out = R"({"count":)" + std::to_string(count) + R"(,"token":)";
  append_text(out, token);
  out += R"(,"x":)";
  append_number(out, x);
  out += R"(,"y":)";
  append_number(out, y);
  out += '}';
  return out;
}

}  // namespace wire

// ---- the inbox ----

Result<ReservedDrop> DropInbox::reserve(const std::vector<std::string>& paths, MonotonicTime now) {
  hover_count = 0;
  if (paths.empty() || paths.size() > kMaxDropPaths) return errors::drop_count();
  ReservedDrop reserved;
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : paths) {
    if (seen.insert(path).second) reserved.paths.push_back(path);
  }
  reserved.token = id();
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
  if (age >= kDropLifetime) {
    pending.reset();
    return errors::expired_drop();
  }
  if (pending->token != token) return errors::expired_drop();
  if (!pending->capture_complete) return errors::drop_preparing();
  if (pending->in_flight) return errors::drop_in_progress();
  ImportTarget wanted = workspace_id ? ImportTarget(TargetWorkspace{*workspace_id})
                                     : ImportTarget(TargetNoWorkspace{});
  if (std::holds_alternative<TargetUnbound>(pending->import_target)) {
    pending->import_target = std::move(wanted);
  } else if (pending->import_target != wanted) {
    return errors::drop_target_changed();
  }
  pending->in_flight = true;
  return pending->selections;
}

void DropInbox::finish(std::string_view token, const ImportResult& result) {
  if (!pending || pending->token != token || !pending->in_flight) return;
  std::set<std::string_view> waiting;
  for (const ImportItem& item : result.items) {
    if (item.status == ImportStatus::not_authorized) waiting.insert(item.path);
  }
  std::vector<ImportSelection> kept;
  for (ImportSelection& selection : pending->selections) {
    if (waiting.contains(selection.path)) kept.push_back(std::move(selection));
  }
  pending->selections = std::move(kept);
  pending->in_flight = false;
  if (pending->selections.empty()) pending.reset();
}

void DropInbox::failed(std::string_view token) {
  if (pending && pending->token == token) pending->in_flight = false;
}

bool DropInbox::cancel(std::string_view token) {
  if (!pending || pending->token != token) return false;
  pending.reset();
  return true;
}

// ---- the window's drag events ----

namespace {

std::vector<std::string> path_texts(const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const std::string& path : paths)
    texts.push_back(text::lossy_utf8(path));
  return texts;
}

void emit_error(Shell& shell, const AppError& error) {
  shell.emit(Event::operation_error, wire::error_json(error));
}

// Blocking pool: the file-system work outside the lock, then the token checked again.
void capture(App& app, std::shared_ptr<Runtime> runtime, ReservedDrop drop, double x, double y) {
  const std::size_t count = drop.paths.size();
  auto selections = runtime->store->capture_import_selections(drop.paths);
  bool stored = false;
  {
    auto inbox = runtime->drop_inbox.lock();
    if (!inbox) return emit_error(app.shell(), errors::background_task_failed());
    stored = (*inbox)->captured(drop.token, std::move(selections));
  }
  if (stored) app.shell().emit(Event::files_dropped, wire::drop_json(count, drop.token, x, y));
}

void dropped(App& app, const std::shared_ptr<Runtime>& runtime, const DragEvent& event) {
  Shell& shell = app.shell();
  shell.emit(Event::files_drag_left, "null");
  auto paths = path_texts(event.paths);
  const MonotonicTime now = std::chrono::steady_clock::now();
  Result<ReservedDrop> reserved = [&]() -> Result<ReservedDrop> {
    auto inbox = runtime->drop_inbox.lock();
    if (!inbox) return errors::background_task_failed();
    return (*inbox)->reserve(paths, now);
  }();
  if (!reserved) return emit_error(shell, reserved.error());
  shell.emit(Event::files_drop_started,
             wire::drop_json(reserved->paths.size(), reserved->token, event.x, event.y));
  app.executors().blocking.post(
      [&app, runtime, drop = std::move(reserved).value(), x = event.x, y = event.y]() mutable {
        capture(app, std::move(runtime), std::move(drop), x, y);
      });
}

}  // namespace

void handle_drag(App& app, const DragEvent& event) {
  auto runtime = app.runtime();
  if (!runtime) return;  // no window event comes before the setup hook
  Shell& shell = app.shell();
  switch (event.kind) {
    case DragEvent::Kind::enter: {
      if (auto inbox = runtime->drop_inbox.lock()) (*inbox)->hover_count = event.paths.size();
      return shell.emit(Event::files_dragging,
                        wire::dragging_json(event.paths.size(), event.x, event.y));
    }
    case DragEvent::Kind::over: {
      std::size_t count = 0;
      if (auto inbox = runtime->drop_inbox.lock()) count = (*inbox)->hover_count;
      return shell.emit(Event::files_dragging, wire::dragging_json(count, event.x, event.y));
    }
    case DragEvent::Kind::leave: {
      if (auto inbox = runtime->drop_inbox.lock()) (*inbox)->hover_count = 0;
      return shell.emit(Event::files_drag_left, "null");
    }
    case DragEvent::Kind::drop:
      return dropped(app, runtime, event);
  }
}

}  // namespace hollyfern
