// The dispatch of one call by its command's name, and the rejection before the Runtime exists.
#include "dispatcher.h"

#include "call.h"
#include "commands.h"

namespace hollyfern {

namespace shell_text {

std::string runtime_unavailable(std::string_view command) {
  std::string name(command);
  return "应用状态尚不可用，无法执行“" + name +
         "” / The app state is not available for the command \"" + name + "\".";
}

}  // namespace shell_text

bool Dispatcher::dispatch(Call& call) {
  auto command = find_command(call.command);
  if (!command) return false;  // the shell answers with its not-found text
  auto runtime = app_.runtime();
  if (!runtime) {
    std::move(call.reply).reject_text(shell_text::runtime_unavailable(call.command));
    return true;
  }
  start_command(app_, std::move(runtime), *command, std::move(call));
  return true;
}

}  // namespace hollyfern
