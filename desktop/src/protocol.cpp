#include "protocol.h"

namespace hollyfern {

std::string_view command_name(Command command) {
  switch (command) {
    case Command::search:
      return "search";
    case Command::mutate:
      return "mutate";
    case Command::rescan:
      return "rescan";
    case Command::backup:
      return "backup";
    case Command::restore:
      return "restore";
    case Command::timeline:
      return "timeline";
    case Command::overview:
      return "overview";
    case Command::resources:
      return "resources";
    case Command::pick_root:
      return "pick_root";
    case Command::pick_files:
      return "pick_files";
    case Command::search_page:
      return "search_page";
    case Command::import_drop:
      return "import_drop";
    case Command::cancel_drop:
      return "cancel_drop";
    case Command::pick_relink:
      return "pick_relink";
    case Command::cancel_search:
      return "cancel_search";
    case Command::open_resource:
      return "open_resource";
    case Command::reveal_resource:
      return "reveal_resource";
    case Command::fetch_web_metadata:
      return "fetch_web_metadata";
    case Command::begin_search_session:
      return "begin_search_session";
  }
  return {};
}

std::optional<Command> find_command(std::string_view name) {
  for (Command command : kCommands) {
    if (command_name(command) == name) return command;
  }
  return std::nullopt;
}

std::string_view event_name(Event event) {
  switch (event) {
    case Event::catalog_changed:
      return "catalog-changed";
    case Event::operation_error:
      return "operation-error";
    case Event::files_dragging:
      return "files-dragging";
    case Event::files_drag_left:
      return "files-drag-left";
    case Event::files_drop_started:
      return "files-drop-started";
    case Event::files_dropped:
      return "files-dropped";
  }
  return {};
}

}  // namespace hollyfern
