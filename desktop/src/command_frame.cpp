// The frame's after-steps and the shell's texts for arguments that do not read.
#include "command_frame.h"

#include "scan_trigger.h"

namespace hollyfern {

namespace shell_text {

// The call's text goes out through reject_text as one plain string, Chinese first and English
// after the slash. Both views are copied into strings because operator+ does not join a string and
// a string_view.
std::string argument_missing(std::string_view command, std::string_view key) {
  const std::string name(command);
  const std::string argument(key);
  return "命令“" + name + "”缺少参数“" + argument + "” / The command \"" + name +
         "\" is missing the argument \"" + argument + "\".";
}

// The detail closes both halves exactly as the reader gave it, so it is not translated and no full
// stop is added.
std::string argument_invalid(std::string_view command, std::string_view key,
                             std::string_view detail) {
  const std::string name(command);
  const std::string argument(key);
  const std::string why(detail);
  return "命令“" + name + "”的参数“" + argument + "”无效：" + why + " / The argument \"" +
         argument + "\" of the command \"" + name + "\" is invalid: " + why;
}

}  // namespace shell_text

void after_work(const CommandCall& call, const Facts& facts) {
  for (const After& after : call.row.after) {
    // A condition that fails skips only its own step; later steps of the row are still tested.
    if (!holds(after.when, facts)) continue;
    switch (after.step) {
      case AfterStep::catalog_changed:
        call.app.shell().emit(Event::catalog_changed, "null");
        break;
      case AfterStep::refresh_requested:
        // The release store lets a thread that reads the set flag with acquire also see what this
        // thread wrote before it.
        call.runtime->refresh_requested.store(true, std::memory_order_release);
        break;
      case AfterStep::kick_scan:
        kick_scan(call.app);
        break;
    }
  }
}

// An aborted body leaves every fact false, so no condition holds. A body that returned an error
// passes every_attempt alone.
bool holds(When when, const Facts& facts) {
  switch (when) {
    case When::success:
      return facts.success;
    case When::every_attempt:
      return facts.completed;
    case When::result_true:
      return facts.result_true;
    case When::result_present:
      return facts.result_present;
    case When::location_change:
      return facts.success && facts.location_change;
  }
  return false;
}

}  // namespace hollyfern
