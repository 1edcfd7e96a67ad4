// The command dispatcher: recognises the 19 command names and starts each call's work. For
// now it answers `overview` with the store session only and rejects the other commands with
// a plain string; the command bodies and the wire format replace that behind this interface.
#pragma once

#include "bridge.h"
#include "executors.h"
#include "startup.h"

namespace hollyfern {

class Dispatcher final : public CommandDispatcher {
 public:
  Dispatcher(const RuntimeSlot& runtime, Executors& executors)
      : runtime_(runtime), executors_(executors) {}

  bool dispatch(Call& call) override;

 private:
  const RuntimeSlot& runtime_;
  Executors& executors_;
};

namespace shell_text {
std::string runtime_unavailable(std::string_view command);
std::string not_available_yet(std::string_view command);
}  // namespace shell_text

}  // namespace hollyfern
