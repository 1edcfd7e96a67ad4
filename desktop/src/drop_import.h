// Files dropped on the window: the window-event handler that turns drag events into
// "files-dragging", "files-drag-left", "files-drop-started" and "files-dropped" and reserves
// the drop in the inbox (drop_inbox.h), and the capture task that reads the dropped files on
// the blocking pool. The handler runs on the main thread and never touches the file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell.h"

namespace hollyfern {

class App;

// The window-event handler (main thread): the four drag events, with positions passed on
// unchanged. A drop starts the capture task on the blocking pool.
void handle_drag(App& app, const DragEvent& event);

namespace wire {
std::string dragging_json(std::size_t count, double x, double y);
std::string drop_json(std::size_t count, std::string_view token, double x, double y);
}  // namespace wire

}  // namespace hollyfern
