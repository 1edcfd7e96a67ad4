// The one JSON parse of a message that comes from outside the back end (a call posted by the
// page, a line given to the test host), with a bound on how deeply arrays and objects nest.
// The JSON library copies, compares and writes values recursively, so a message nested
// deeper than the bound is refused before any such value exists. Parses only: no checks of
// what the message says.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "hollyfern/result.h"

namespace hollyfern {

// A page's deepest call (a criteria list inside a cursor inside a request inside the
// arguments) nests six levels; the bound leaves ample room for that and stays far below what
// a recursive walk over the value can take on a thread's stack.
inline constexpr int kMaxMessageDepth = 512;

enum class MessageFault {
  not_json,  // not one JSON text
  too_deep,  // arrays and objects nested more than kMaxMessageDepth levels
};

// The message's JSON value. Depth 1 is a top-level array or object; scalars add no level.
Result<nlohmann::json, MessageFault> parse_message(std::string_view text);

namespace shell_text {
// The shell's rejection of a call that nests too deeply (a plain string, Chinese / English).
std::string call_too_deep();
}  // namespace shell_text

}  // namespace hollyfern
