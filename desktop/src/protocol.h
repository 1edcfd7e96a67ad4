// The names of the page protocol: the 19 commands the page may call and the 6 events the back
// end sends. Names are compared as exact bytes. Argument and result forms live with the
// dispatcher and the wire format, not here.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace hollyfern {

// In the dispatcher's order of recognition (by name length).
enum class Command {
  search,
  mutate,
  rescan,
  backup,
  restore,
  timeline,
  overview,
  resources,
  pick_root,
  pick_files,
  search_page,
  import_drop,
  cancel_drop,
  pick_relink,
  cancel_search,
  open_resource,
  reveal_resource,
  fetch_web_metadata,
  begin_search_session,
};

inline constexpr std::array<Command, 19> kCommands = {
    Command::search,
    Command::mutate,
    Command::rescan,
    Command::backup,
    Command::restore,
    Command::timeline,
    Command::overview,
    Command::resources,
    Command::pick_root,
    Command::pick_files,
    Command::search_page,
    Command::import_drop,
    Command::cancel_drop,
    Command::pick_relink,
    Command::cancel_search,
    Command::open_resource,
    Command::reveal_resource,
    Command::fetch_web_metadata,
    Command::begin_search_session,
};

std::string_view command_name(Command command);
// The command with exactly this name (case-sensitive, no trimming), if any.
std::optional<Command> find_command(std::string_view name);

enum class Event {
  catalog_changed,
  operation_error,
  files_dragging,
  files_drag_left,
  files_drop_started,
  files_dropped,
};

std::string_view event_name(Event event);

}  // namespace hollyfern
