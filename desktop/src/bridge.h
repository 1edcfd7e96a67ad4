// The command bridge between the page and the back end, without GTK: the script injected into
// the page, the checks every posted call passes before any back-end code runs (bridge token,
// window permission, argument object), the reply envelope, and the shell's own plain-string
// rejections. The dispatcher sees only calls that passed.
#pragma once

#include <string>
#include <string_view>

#include "app_config.h"
#include "shell.h"

namespace hollyfern {

// One command call that passed the shell's checks (call.h).
struct Call;

// The back end's command handler. Called on the main thread once per call.
class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  // Returns false when it does not know the command: the call is untouched and the shell
  // rejects it. Returns true when it took the call: it answers `call.reply` exactly once,
  // possibly later and from another thread.
  virtual bool dispatch(Call& call) = 0;
};

// A JSON text as the page's invoke() receives it: {"ok":true,"value":…} or
// {"ok":false,"error":…}; `json` is embedded unchanged.
std::string envelope(bool ok, std::string_view json);

// `text` as a JSON string; invalid UTF-8 is replaced by U+FFFD, so the text always parses.
std::string json_string(std::string_view text);

// The shell's own rejections (plain strings, Chinese / English).
namespace shell_text {
std::string malformed_call();
std::string not_allowed(std::string_view command);
std::string unknown_command(std::string_view command);
std::string arguments_not_object(std::string_view command);
std::string not_answered();
}  // namespace shell_text

// Handles one message posted by the bridge script of the window labelled `window_label`:
// {"token": <bridge token>, "command": <name>, "args": <object, may be left out>}. Every
// failed check rejects with a plain string and leaves the dispatcher untouched.
void receive_call(const AppConfig& config, std::string_view window_label,
                  std::string_view bridge_token, std::string_view message,
                  CommandDispatcher& dispatcher, Reply reply);

// The global the bridge script defines; its presence tells the page it runs in the shell.
inline constexpr std::string_view kBridgeGlobal = "__HOLLYFERN__";
// The name of the script message handler the bridge script posts to.
inline constexpr std::string_view kMessageHandler = "hollyfern";
// The function the shell calls (with the event name and its JSON text) to deliver an event.
inline constexpr std::string_view kEventDelivery = "__hollyfernDeliver";

// The script injected at document start into the top frame: bridge_script.js with the names
// above and `bridge_token` filled in. `bridge_token` is a random text of this process that the
// shell checks on every call.
std::string bridge_script(std::string_view bridge_token);

}  // namespace hollyfern
