// The reply's one answer, the envelope, the shell's own rejection texts and the checks of
// every posted call; the page script with its names filled in.
#include "bridge.h"

#include <algorithm>
#include <span>

#include "call.h"
#include "call_message.h"

namespace hollyfern {

// A pending call that this reply still holds is rejected before the other's sink takes its place,
// so overwriting a reply cannot leave the page waiting. The self check keeps a reply assigned to
// itself from rejecting its own call.
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) std::move(*this).reject_text(shell_text::not_answered());
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() {
  // Covers a call that was accepted and then dropped on some path without an answer. An answered
  // or moved-from reply has no sink left and stays silent.
  if (sink_) std::move(*this).reject_text(shell_text::not_answered());
}

void Reply::resolve(std::string value_json) && {
  // The sink leaves the reply before it delivers, so a second answer, or the destructor, finds
  // none and does nothing.
  if (auto sink = std::move(sink_)) sink->deliver(true, std::move(value_json));
}

void Reply::reject(std::string error_json) && {
  if (auto sink = std::move(sink_)) sink->deliver(false, std::move(error_json));
}

void Reply::reject_text(std::string_view text) && {
  std::move(*this).reject(json_string(text));
}

std::string envelope(bool ok, std::string_view json) {
  // The caller must pass one complete JSON text: "\"x\"" with ok false gives
  // {"ok":false,"error":"x"}, while an empty text would give an envelope that does not parse.
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += json;
  out += '}';
  return out;
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace shell_text {

std::string malformed_call() {
  return "命令调用格式无效 / The command call is malformed.";
}

std::string not_allowed(std::string_view command) {
  std::string name(command);
  return "不允许调用命令“" + name + "” / The command \"" + name + "\" is not allowed.";
}

std::string unknown_command(std::string_view command) {
  std::string name(command);
  return "未知命令“" + name + "” / Unknown command \"" + name + "\".";
}

std::string arguments_not_object(std::string_view command) {
  std::string name(command);
  return "命令“" + name + "”的参数必须是对象 / The arguments of the command \"" + name +
         "\" must be an object.";
}

std::string not_answered() {
  return "命令没有应答 / The command was not answered.";
}

}  // namespace shell_text

void receive_call(const AppConfig& config, std::string_view window_label,
                  std::string_view bridge_token, std::string_view message,
                  CommandDispatcher& dispatcher, Reply reply) {
  // Never throws: a message that does not parse is discarded as a whole.
  auto parsed = parse_message(message);
  // Tested first, because the next check also catches a failed parse and would answer with the
  // malformed text.
  if (!parsed && parsed.error() == MessageFault::too_deep) {
    return std::move(reply).reject_text(shell_text::call_too_deep());
  }
  if (!parsed || !parsed->is_object()) {
    return std::move(reply).reject_text(shell_text::malformed_call());
  }
  nlohmann::json& call = *parsed;
  auto token = call.find("token");
  auto command = call.find("command");
  // The order matters: find may return end, and get_ref throws on a value that is not a string. A
  // wrong token gets the same text as a missing command.
  if (token == call.end() || !token->is_string() ||
      token->get_ref<const std::string&>() != bridge_token || command == call.end() ||
      !command->is_string()) {
    return std::move(reply).reject_text(shell_text::malformed_call());
  }
  const std::string& name = command->get_ref<const std::string&>();
  // permits also refuses names that find_command does not know, so these end here and not at
  // unknown_command.
  if (!config.permits(window_label, name)) {
    return std::move(reply).reject_text(shell_text::not_allowed(name));
  }
  nlohmann::json args = nlohmann::json::object();
  // A missing "args" becomes an empty object, but an explicit null is rejected.
  if (auto given = call.find("args"); given != call.end()) {
    if (!given->is_object())
      return std::move(reply).reject_text(shell_text::arguments_not_object(name));
    args = std::move(*given);
  }
  Call accepted{name, std::move(args), std::move(reply)};
  // On false the call still holds its reply, which is answered here.
  if (!dispatcher.dispatch(accepted)) {
    std::move(accepted.reply).reject_text(shell_text::unknown_command(accepted.command));
  }
}

// The script's source with its four placeholders, embedded from bridge_script.js at build time
// (defined in the generated bridge_script_data.cpp).
std::string_view bridge_script_template();

namespace {

struct Placeholder {
  std::string_view name;
  std::string value;
};

// `source` with each placeholder replaced by its value, in one pass over `source`, so a value
// is never searched for placeholders itself.
std::string filled(std::string_view source, std::span<const Placeholder> placeholders) {
  std::string out;
  out.reserve(source.size());
  while (!source.empty()) {
    // The first match in array order wins, so a name that begins another must come after it. An
    // empty name would match forever without shortening the source.
    auto match = std::find_if(placeholders.begin(), placeholders.end(),
                              [&](const Placeholder& p) { return source.starts_with(p.name); });
    if (match == placeholders.end()) {
      out += source.front();
      source.remove_prefix(1);
    } else {
      out += match->value;
      source.remove_prefix(match->name.size());
    }
  }
  return out;
}

}  // namespace

std::string bridge_script(std::string_view bridge_token) {
  // json_string adds the quotes and escapes, so each placeholder stands for a whole string
  // literal: the handler name goes in as "hollyfern", quotes included.
  const Placeholder placeholders[] = {
      {"HOLLYFERN_MESSAGE_HANDLER", json_string(kMessageHandler)},
      {"HOLLYFERN_BRIDGE_TOKEN", json_string(bridge_token)},
      {"HOLLYFERN_BRIDGE_GLOBAL", json_string(kBridgeGlobal)},
      {"HOLLYFERN_EVENT_DELIVERY", json_string(kEventDelivery)},
  };
  return filled(bridge_script_template(), placeholders);
}

}  // namespace hollyfern
