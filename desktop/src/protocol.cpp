#include "protocol.h"

namespace hollyfern {
namespace {

using enum ArgumentType;

constexpr Argument kSearch[] = {{"request", search_request}, {"session", text}};
constexpr Argument kMutate[] = {{"request", mutation_request}};
constexpr Argument kLanguage[] = {{"language", ui_language}};
constexpr Argument kTimeline[] = {{"request", timeline_request}};
constexpr Argument kResources[] = {{"query", resource_query}};
constexpr Argument kPickRoot[] = {{"language", ui_language},
                                  {"suggestion", optional_suggested_location}};
constexpr Argument kPickFiles[] = {{"workspaceId", optional_text}, {"language", ui_language}};
constexpr Argument kSearchPage[] = {{"request", search_page_request}, {"session", text}};
constexpr Argument kImportDrop[] = {{"token", text},
                                    {"workspaceId", optional_text},
                                    {"authorize", boolean},
                                    {"language", ui_language}};
constexpr Argument kToken[] = {{"token", text}};
constexpr Argument kPickRelink[] = {{"id", text}, {"language", ui_language}};
constexpr Argument kCancelSearch[] = {
    {"session", text}, {"lane", search_lane}, {"requestId", count}};
constexpr Argument kId[] = {{"id", text}};
constexpr Argument kUrl[] = {{"url", text}};

constexpr std::span<const Argument> none{};

using enum When;
using enum AfterStep;

constexpr After kChangedOnSuccess[] = {{success, catalog_changed}};
constexpr After kChangedWhenTrue[] = {{result_true, catalog_changed}};
constexpr After kChangedWhenPresent[] = {{result_present, catalog_changed}};
constexpr After kChangedAfterEveryAttempt[] = {{every_attempt, catalog_changed}};
constexpr After kMutateAfter[] = {
    {success, catalog_changed}, {location_change, refresh_requested}, {location_change, kick_scan}};
constexpr After kRescanAfter[] = {{every_attempt, refresh_requested}, {every_attempt, kick_scan}};
constexpr After kPickRootAfter[] = {{result_present, refresh_requested},
                                    {result_present, catalog_changed},
                                    {result_present, kick_scan}};

constexpr std::span<const After> nothing{};

// In the order of `Command` (the dispatcher's order of recognition).
constexpr CommandSpec kTable[] = {
    {Command::search, kSearch, "SearchResponse", Runs::blocking_body, nothing},
    {Command::mutate, kMutate, "MutationResponse", Runs::blocking_body, kMutateAfter},
    {Command::rescan, none, "null", Runs::task, kRescanAfter},
    {Command::backup, kLanguage, "boolean (false: cancelled)", Runs::blocking_body, nothing},
    {Command::restore, kLanguage, "boolean (false: cancelled)", Runs::blocking_body,
     kChangedWhenTrue},
    {Command::timeline, kTimeline, "TimelinePage", Runs::blocking_body, nothing},
    {Command::overview, none, "Overview", Runs::blocking_body, nothing},
    {Command::resources, kResources, "ResourcePage", Runs::blocking_body, nothing},
    {Command::pick_root, kPickRoot, "string (the location id) or null (cancelled)",
     Runs::blocking_body, kPickRootAfter},
    {Command::pick_files, kPickFiles, "ImportResult or null (cancelled)", Runs::blocking_body,
     kChangedWhenPresent},
    {Command::search_page, kSearchPage, "SearchResponse", Runs::blocking_body, nothing},
    {Command::import_drop, kImportDrop, "ImportResult", Runs::blocking_body, kChangedOnSuccess},
    {Command::cancel_drop, kToken, "boolean (true: the pending drop was discarded)", Runs::task,
     nothing},
    {Command::pick_relink, kPickRelink, "boolean (false: cancelled)", Runs::blocking_body,
     kChangedWhenTrue},
    {Command::cancel_search, kCancelSearch, "boolean", Runs::dispatcher, nothing},
    {Command::open_resource, kId, "null", Runs::blocking_body, kChangedAfterEveryAttempt},
    {Command::reveal_resource, kId, "null", Runs::blocking_body, kChangedAfterEveryAttempt},
    {Command::fetch_web_metadata, kUrl, "WebMetadata", Runs::task, nothing},
    {Command::begin_search_session, none, "string (the new session id)", Runs::dispatcher, nothing},
};

constexpr bool in_command_order() {
  if (std::size(kTable) != kCommands.size()) return false;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kTable[i].command != kCommands[i] || static_cast<std::size_t>(kCommands[i]) != i) {
      return false;
    }
  }
  return true;
}
static_assert(in_command_order(), "command_spec indexes the table by the command's number");

}  // namespace

const CommandSpec& command_spec(Command command) {
  return kTable[static_cast<std::size_t>(command)];
}

std::optional<Event> find_event(std::string_view name) {
  for (const EventSpec& shape : kEvents) {
    if (event_name(shape.event) == name) return shape.event;
  }
  return std::nullopt;
}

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
