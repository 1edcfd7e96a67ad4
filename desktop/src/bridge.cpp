#include "bridge.h"

#include "call.h"
#include "call_message.h"

namespace hollyfern {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) std::move(*this).reject_text(shell_text::not_answered());
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) std::move(*this).reject_text(shell_text::not_answered());
}

void Reply::resolve(std::string value_json) && {
  if (auto sink = std::move(sink_)) sink->deliver(true, std::move(value_json));
}

void Reply::reject(std::string error_json) && {
  if (auto sink = std::move(sink_)) sink->deliver(false, std::move(error_json));
}

void Reply::reject_text(std::string_view text) && {
  std::move(*this).reject(json_string(text));
}

std::string envelope(bool ok, std::string_view json) {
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
  if (!parsed && parsed.error() == MessageFault::too_deep) {
    return std::move(reply).reject_text(shell_text::call_too_deep());
  }
  if (!parsed || !parsed->is_object()) {
    return std::move(reply).reject_text(shell_text::malformed_call());
  }
  nlohmann::json& call = *parsed;
  auto token = call.find("token");
  auto command = call.find("command");
  if (token == call.end() || !token->is_string() ||
      token->get_ref<const std::string&>() != bridge_token || command == call.end() ||
      !command->is_string()) {
    return std::move(reply).reject_text(shell_text::malformed_call());
  }
  const std::string& name = command->get_ref<const std::string&>();
  if (!config.permits(window_label, name)) {
    return std::move(reply).reject_text(shell_text::not_allowed(name));
  }
  nlohmann::json args = nlohmann::json::object();
  if (auto given = call.find("args"); given != call.end()) {
    if (!given->is_object())
      return std::move(reply).reject_text(shell_text::arguments_not_object(name));
    args = std::move(*given);
  }
  Call accepted{name, std::move(args), std::move(reply)};
  if (!dispatcher.dispatch(accepted)) {
    std::move(accepted.reply).reject_text(shell_text::unknown_command(accepted.command));
  }
}

std::string bridge_script(std::string_view bridge_token) {
  // The page sees only the sealed global; the message handler and the token stay inside the
  // closure. Rejections carry the back end's value unchanged (an AppError object or the
  // shell's string). Events reach each listener as {event, payload}.
  return R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS" +
         json_string(kMessageHandler) + R"JS(];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = )JS" +
         json_string(bridge_token) + R"JS(;
  const listeners = new Map();
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ token, command, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(error);
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  };
  const listen = (event, handler) => {
    if (typeof handler !== "function") throw new TypeError("listen needs a function");
    let entries = listeners.get(event);
    if (!entries) {
      entries = new Set();
      listeners.set(event, entries);
    }
    const entry = { handler };
    entries.add(entry);
    return () => { entries.delete(entry); };
  };
  const deliver = (event, payloadText) => {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry.handler({ event, payload: JSON.parse(payloadText) });
      } catch (error) {
        console.error(error);
      }
    }
  };
  const seal = (name, value) => Object.defineProperty(window, name, {
    value, writable: false, enumerable: false, configurable: false,
  });
  seal()JS" +
         json_string(kBridgeGlobal) + R"JS(, Object.freeze({ invoke, listen }));
  seal()JS" +
         json_string(kEventDelivery) + R"JS(, deliver);
})();
)JS";
}

}  // namespace hollyfern
