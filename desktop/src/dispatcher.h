// The command dispatcher: the shell's command handler, called on the event-loop thread for
// every call that passed the bridge checks. It recognises the 19 command names (exact bytes),
// rejects a call that arrives before the Runtime exists, and hands the rest to the command
// table's row without waiting (start_command). It keeps no state of its own.
#pragma once

#include "app.h"
#include "bridge.h"

namespace hollyfern {

class Dispatcher final : public CommandDispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}

  bool dispatch(Call& call) override;

 private:
  App& app_;
};

namespace shell_text {
std::string runtime_unavailable(std::string_view command);
}  // namespace shell_text

}  // namespace hollyfern
