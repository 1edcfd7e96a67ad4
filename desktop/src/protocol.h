// The names of the page protocol: the 19 commands the page may call and the 6 events the back
// end sends with their payloads, each in one table. Names are compared as exact bytes. What a
// command reads, runs and sends after its work is the command table's (commands.h).
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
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

struct CommandName {
  Command command;
  std::string_view name;  // what the page calls it
};

// In the order of `Command`. What the command takes, runs and sends is the command table's
// (commands.h); this table is only what the page and the permissions see.
inline constexpr CommandName kCommandNames[] = {
    {Command::search, "search"},
    {Command::mutate, "mutate"},
    {Command::rescan, "rescan"},
    {Command::backup, "backup"},
    {Command::restore, "restore"},
    {Command::timeline, "timeline"},
    {Command::overview, "overview"},
    {Command::resources, "resources"},
    {Command::pick_root, "pick_root"},
    {Command::pick_files, "pick_files"},
    {Command::search_page, "search_page"},
    {Command::import_drop, "import_drop"},
    {Command::cancel_drop, "cancel_drop"},
    {Command::pick_relink, "pick_relink"},
    {Command::cancel_search, "cancel_search"},
    {Command::open_resource, "open_resource"},
    {Command::reveal_resource, "reveal_resource"},
    {Command::fetch_web_metadata, "fetch_web_metadata"},
    {Command::begin_search_session, "begin_search_session"},
};

inline constexpr std::size_t kCommandCount = std::size(kCommandNames);

// Every command, in the order of `Command`.
inline constexpr std::array<Command, kCommandCount> kCommands = [] {
  std::array<Command, kCommandCount> commands{};
  for (std::size_t i = 0; i < kCommandCount; ++i)
    commands[i] = kCommandNames[i].command;
  return commands;
}();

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

struct EventRow {
  Event event;
  std::string_view name;
  std::string_view payload;  // the JSON form of the payload
};

// In the order of `Event`.
inline constexpr EventRow kEvents[] = {
    {Event::catalog_changed, "catalog-changed", "null"},
    {Event::operation_error, "operation-error", "AppError"},
    {Event::files_dragging, "files-dragging", "{count, x, y}"},
    {Event::files_drag_left, "files-drag-left", "null"},
    {Event::files_drop_started, "files-drop-started", "{count, token, x, y}"},
    {Event::files_dropped, "files-dropped", "{count, token, x, y}"},
};

std::string_view event_name(Event event);

// ---- enumerations that travel as arguments ----

// The language of the native dialogs a command opens.
enum class UiLanguage { zh, en };
// The lane of a search request.
enum class SearchLane { quick, page };

}  // namespace hollyfern
