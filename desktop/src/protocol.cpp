// The name of every command and event, and the look-up of a command by its name.
#include "protocol.h"

namespace hollyfern {
namespace {

// Translates between enumerators and their protocol names. Enumerator to name is a direct index
// into the header's tables, so compile-time checks require row i to hold the enumerator numbered
// i; a misplaced row stops the build.
constexpr bool commands_in_order() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (static_cast<std::size_t>(kCommandNames[i].command) != i) return false;
  }
  return true;
}
static_assert(commands_in_order(), "command_name indexes the names by the command's number");

constexpr bool events_in_order() {
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (static_cast<std::size_t>(kEvents[i].event) != i) return false;
  }
  return true;
}
static_assert(events_in_order(), "event_name indexes the events by the event's number");

}  // namespace

std::string_view command_name(Command command) {
  return kCommandNames[static_cast<std::size_t>(command)].name;
}

// Goes by the row's own command, not its position. An unknown name, or "Search" for "search",
// gives nullopt.
std::optional<Command> find_command(std::string_view name) {
  for (const CommandName& row : kCommandNames) {
    if (row.name == name) return row.command;
  }
  return std::nullopt;
}

std::string_view event_name(Event event) {
  return kEvents[static_cast<std::size_t>(event)].name;
}

}  // namespace hollyfern
