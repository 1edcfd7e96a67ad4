#include "dispatcher.h"

namespace hollyfern {

namespace shell_text {

std::string runtime_unavailable(std::string_view command) {
  std::string name(command);
  return "应用状态尚不可用，无法执行“" + name +
         "” / The app state is not available for the command \"" + name + "\".";
}

std::string not_available_yet(std::string_view command) {
  std::string name(command);
  return "命令“" + name + "”尚未提供 / The command \"" + name + "\" is not available yet.";
}

}  // namespace shell_text

namespace {

// {"session": …}: enough for the placeholder page to show a round trip.
std::string interim_overview(const Store& store) {
  return R"({"session":)" + json_string(store.session()) + "}";
}

// The rejection of a body that aborted; the wire-format writers take this over.
std::string interim_error(const AppError& error) {
  return R"({"code":)" + json_string(code_name(error.code)) + R"(,"message":)" +
         json_string(error.message) + R"(,"message_en":)" + json_string(error.message_en) + "}";
}

}  // namespace

bool Dispatcher::dispatch(Call& call) {
  auto command = find_command(call.command);
  if (!command) return false;
  auto runtime = runtime_.get();
  if (!runtime) {
    std::move(call.reply).reject_text(shell_text::runtime_unavailable(call.command));
    return true;
  }
  if (*command != Command::overview) {
    std::move(call.reply).reject_text(shell_text::not_available_yet(call.command));
    return true;
  }
  run_blocking(
      executors_, [store = runtime->store] { return interim_overview(*store); },
      [reply = std::move(call.reply)](std::optional<std::string> value) mutable {
        if (value) return std::move(reply).resolve(std::move(*value));
        std::move(reply).reject(interim_error(errors::background_task_failed()));
      });
  return true;
}

}  // namespace hollyfern
