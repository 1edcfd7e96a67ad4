#include "file_commands.h"

#include <chrono>

#include "dialog_commands.h"
#include "drop_import.h"
#include "store.h"

namespace hollyfern {
namespace {

template <class T>
T take(CommandCall& call, std::size_t index) {
  return std::get<T>(std::move(call.arguments[index]));
}

// After the import, under the inbox lock again: the drop keeps only what still waits for
// authorization, or is idle again after a failure. False when the lock is poisoned.
bool settle_drop(Runtime& runtime, const std::string& token,
                 const std::optional<Result<ImportResult>>& outcome) {
  auto inbox = runtime.drop_inbox.lock();
  if (!inbox) return false;
  if (outcome && outcome->ok()) {
    (*inbox)->finish(token, outcome->value());
  } else {
    (*inbox)->failed(token);
  }
  return true;
}

}  // namespace

void import_drop_command(CommandCall call) {
  auto token = take<std::string>(call, 0);
  auto workspace_id = take<std::optional<std::string>>(call, 1);
  const bool authorize = take<bool>(call, 2);
  const auto language = take<UiLanguage>(call, 3);
  auto begun = [&]() -> Result<std::vector<ImportSelection>> {
    auto inbox = call.runtime->drop_inbox.lock();
    if (!inbox) return errors::background_task_failed();
    return (*inbox)->begin(token, workspace_id, std::chrono::steady_clock::now());
  }();
  if (!begun) return std::move(call.reply).reject(wire::error_json(begun.error()));

  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               selections = std::move(begun).value(), workspace_id, authorize,
               copy = dialog_copy_for(MessageKind::authorize, language)] {
    return import_drop_body(shell, *store, selections, workspace_id, authorize, copy);
  };
  Executors& executors = call.app.executors();
  run_blocking(executors, std::move(body),
               [call = std::move(call),
                token = std::move(token)](std::optional<Result<ImportResult>> outcome) mutable {
                 // A poisoned inbox discards the import's outcome: internal_error, no event.
                 if (!settle_drop(*call.runtime, token, outcome)) outcome.reset();
                 answer<ImportResult>(std::move(call), std::move(outcome), false);
               });
}

void cancel_drop_command(CommandCall call) {
  const auto token = take<std::string>(call, 0);
  auto inbox = call.runtime->drop_inbox.lock();
  if (!inbox) {
    return std::move(call.reply).reject(wire::error_json(errors::background_task_failed()));
  }
  const bool discarded = (*inbox)->cancel(token);
  inbox.reset();
  std::move(call.reply).resolve(discarded ? "true" : "false");
}

void pick_files_command(CommandCall call) {
  auto workspace_id = take<std::optional<std::string>>(call, 0);
  const auto language = take<UiLanguage>(call, 1);
  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               dialog = file_dialog(FilePurpose::pick_files, language),
               workspace_id] { return pick_files_body(shell, *store, dialog, workspace_id); };
  run_body(std::move(call), std::move(body));
}

void pick_root_command(CommandCall call) {
  const auto language = take<UiLanguage>(call, 0);
  const auto suggestion = take<std::optional<SuggestedLocation>>(call, 1);
  std::optional<std::string> start_folder;
  if (suggestion) {
    start_folder = call.app.shell().user_folder(*suggestion);
    if (!start_folder) {
      return std::move(call.reply).reject(wire::error_json(errors::start_folder_unavailable()));
    }
  }
  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               dialog = file_dialog(FilePurpose::pick_root, language, std::move(start_folder))] {
    return pick_root_body(shell, *store, dialog);
  };
  run_body(std::move(call), std::move(body));
}

}  // namespace hollyfern
