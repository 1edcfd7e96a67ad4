// The window's drag events and the capture of a drop, with the payloads of the drop events.
#include "drop_import.h"

#include "app.h"
#include "hollyfern/store.h"
#include "hollyfern/text.h"
#include "wire_writers.h"

namespace hollyfern {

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
  // The literals on both sides leave out the quotes, so append_text has to supply them for the
  // token.
  append_text(out, token);
  out += R"(,"x":)";
  append_number(out, x);
  out += R"(,"y":)";
  append_number(out, y);
  out += '}';
  return out;
}

}  // namespace wire

namespace {

// Runs before the reservation, so duplicates are judged on these texts and not on the raw path
// bytes.
std::vector<std::string> path_texts(const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const std::string& path : paths)
    texts.push_back(text::lossy_utf8(path));
  return texts;
}

// A drop has no call to answer, so its failures reach the page as an event.
void emit_error(Shell& shell, const AppError& error) {
  shell.emit(Event::operation_error, wire::error_json(error));
}

// Blocking pool: the file-system work outside the lock, then the token checked again.
void capture(App& app, std::shared_ptr<Runtime> runtime, ReservedDrop drop, double x, double y) {
  // Taken from the distinct paths, so files_dropped reports the same count as files_drop_started,
  // however many selections the store returns.
  const std::size_t count = drop.paths.size();
  auto selections = runtime->store->capture_import_selections(drop.paths);
  bool stored = false;
  {
    // Locked only after the files were read: handle_drag needs this mutex on the main thread and
    // would stall behind a slow disk.
    auto inbox = runtime->drop_inbox.lock();
    if (!inbox) return emit_error(app.shell(), errors::background_task_failed());
    stored = (*inbox)->captured(drop.token, std::move(selections));
  }
  // False when the drop was cancelled, expired or replaced during the capture; the page then hears
  // nothing more of that token.
  if (stored) app.shell().emit(Event::files_dropped, wire::drop_json(count, drop.token, x, y));
}

void dropped(App& app, const std::shared_ptr<Runtime>& runtime, const DragEvent& event) {
  Shell& shell = app.shell();
  // Sent before any check, so the page ends its hover state even when the drop is refused.
  shell.emit(Event::files_drag_left, "null");
  auto paths = path_texts(event.paths);
  const MonotonicTime now = std::chrono::steady_clock::now();
  // The lambda bounds the lock, so the events below are emitted with the inbox released.
  Result<ReservedDrop> reserved = [&]() -> Result<ReservedDrop> {
    auto inbox = runtime->drop_inbox.lock();
    if (!inbox) return errors::background_task_failed();
    return (*inbox)->reserve(paths, now);
  }();
  if (!reserved) return emit_error(shell, reserved.error());
  // Emitted before the task is posted, so the token is announced before its files_dropped can be.
  // Dropping a, b, a gives a count of 2.
  shell.emit(Event::files_drop_started,
             wire::drop_json(reserved->paths.size(), reserved->token, event.x, event.y));
  // The position is copied because `event` is only borrowed for this call; `runtime` is shared to
  // keep the store alive, while `app` is held by reference and must outlive the task.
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
      // Remembered for the `over` events, which take their count from here. Duplicates are still
      // included at this stage.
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
      // The hover count needs no reset here, as reserve clears it.
      return dropped(app, runtime, event);
  }
}

}  // namespace hollyfern
