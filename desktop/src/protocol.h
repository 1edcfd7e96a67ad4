// The page protocol in one table: the 19 commands the page may call (name, arguments in read
// order with their JSON value types, result, where the work runs, the events and flags that
// follow it) and the 6 events the back end sends with their payloads. The dispatcher, the
// command frame and the test host follow this table; names are compared as exact bytes.
#pragma once

#include <array>
#include <optional>
#include <span>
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

// ---- enumerations that travel as arguments ----

// The language of the native dialogs a command opens.
enum class UiLanguage { zh, en };
// The lane of a search request.
enum class SearchLane { quick, page };

// ---- the table ----

// The JSON value of one argument. The optional ones may also be left out, which reads as null.
enum class ArgumentType {
  text,                         // a string
  optional_text,                // a string or null
  boolean,                      // true or false
  count,                        // an integer from 0 to 4294967295
  ui_language,                  // "zh" or "en"
  optional_suggested_location,  // "desktop", "downloads", "documents" or null
  search_lane,                  // "quick" or "page"
  mutation_request,             // MutationRequest
  resource_query,               // ResourceQuery
  timeline_request,             // TimelineRequest
  search_request,               // SearchRequest
  search_page_request,          // SearchPageRequest
};

struct Argument {
  std::string_view key;
  ArgumentType type;
};

enum class Runs {
  dispatcher,     // answered at once on the event-loop thread
  blocking_body,  // a task whose body runs on the blocking pool
  task,           // a task without a blocking body
};

// What follows the work, in table order, when its condition holds.
enum class AfterStep {
  catalog_changed,    // send "catalog-changed" (payload null)
  refresh_requested,  // set the Runtime's refresh_requested (release store)
  kick_scan,          // request a full scan
};

enum class When {
  success,          // the work succeeded
  every_attempt,    // the work ran to its end, succeeded or failed (not when it aborted)
  result_true,      // the boolean result is true
  result_present,   // an optional result came back (the user did not cancel)
  location_change,  // the work succeeded and the mutation was include, exclude or a resume
};

struct After {
  When when;
  AfterStep step;
};

struct CommandSpec {
  Command command;
  std::span<const Argument> arguments;  // in the order they are read
  std::string_view result;              // the JSON form of the answer
  Runs runs;
  std::span<const After> after;
};

// The row of the command.
const CommandSpec& command_spec(Command command);

struct EventSpec {
  Event event;
  std::string_view payload;  // the JSON form of the payload
};

inline constexpr std::array<EventSpec, 6> kEvents = {{
    {Event::catalog_changed, "null"},
    {Event::operation_error, "AppError"},
    {Event::files_dragging, "{count, x, y}"},
    {Event::files_drag_left, "null"},
    {Event::files_drop_started, "{count, token, x, y}"},
    {Event::files_dropped, "{count, token, x, y}"},
}};

// The event with exactly this name, if any.
std::optional<Event> find_event(std::string_view name);

}  // namespace hollyfern
