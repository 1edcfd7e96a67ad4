// The depth-bounded parse of a message from outside and the shell's too-deep rejection.
#include "call_message.h"

namespace hollyfern {

Result<nlohmann::json, MessageFault> parse_message(std::string_view text) {
  using nlohmann::json;
  // The parser itself keeps its nesting on the heap; the callback only refuses to build a
  // value below the bound, so nothing deep is ever made, and the parse goes on to the end to
  // tell a deep message from one that is no JSON at all.
  bool too_deep = false;
  auto bound = [&too_deep](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kMaxMessageDepth) too_deep = true;
    return !too_deep;
  };
  json value = json::parse(text, bound, /*allow_exceptions=*/false);
  if (value.is_discarded() && !too_deep) return MessageFault::not_json;
  if (too_deep) return MessageFault::too_deep;
  return value;
}

namespace shell_text {

std::string call_too_deep() {
  return "命令调用的嵌套层级过深 / The command call is nested too deeply.";
}

}  // namespace shell_text

}  // namespace hollyfern
