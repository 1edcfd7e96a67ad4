// The file commands' handlers, with the drop's settling after its import and the lines the
// relink dialogs show of a review.
#include "file_commands.h"

#include <chrono>

#include "dialog_commands.h"
#include "drop_inbox.h"
#include "hollyfern/store.h"

namespace hollyfern {
namespace {

// After the import, under the inbox lock again: the drop keeps only what still waits for
// authorization, or is idle again after a failure. False when the lock is poisoned.
bool settle_drop(Runtime& runtime, const std::string& token,
                 const std::optional<Result<ImportResult>>& outcome) {
  // The guard lives until the function returns, so the check and the update happen under one lock.
  // An empty guard means the lock is poisoned, and the drop is then left as it was.
  auto inbox = runtime.drop_inbox.lock();
  if (!inbox) return false;
  // An import that gave no outcome at all and one that ended in an error are settled alike,
  // through failed(); finish() needs a value to work from.
  if (outcome && outcome->ok()) {
    (*inbox)->finish(token, outcome->value());
  } else {
    (*inbox)->failed(token);
  }
  return true;
}

dialog_copy::ImpactLines impact_lines(const RelinkImpact& impact) {
  // The list of names starts empty and takes one entry per workspace, in the review's order: a
  // record in two workspaces gives two names, one in none leaves the list empty.
  dialog_copy::ImpactLines lines{impact.shown_name, impact.authorized, impact.favorite, {}};
  for (const RelinkWorkspace& workspace : impact.workspaces) {
    lines.workspace_names.push_back(workspace.name);
  }
  return lines;
}

}  // namespace

dialog_copy::ImpactLines relink_lines(const RelinkReview& review) {
  return impact_lines(review.impact);
}

dialog_copy::MergeLines merge_lines(const RelinkReview& review) {
  // The picked path and the other record start out absent and are filled in only when the review
  // has them, so a review made before the pick yields just the record being relinked.
  dialog_copy::MergeLines lines{std::nullopt, impact_lines(review.impact), std::nullopt};
  if (review.selection) lines.chosen_path = review.selection->path;
  if (review.merge_target) lines.existing = impact_lines(*review.merge_target);
  return lines;
}

bool has_merge_target(const RelinkReview& review) {
  return review.merge_target.has_value();
}

void import_drop_command(CommandCall call, arguments::ImportDrop arguments) {
  // Moved into a local because the token is needed twice: to begin the drop here and to settle it
  // once the import is over.
  std::string token = std::move(arguments.token);
  std::optional<std::string> workspace_id = std::move(arguments.workspace_id);
  const bool authorize = arguments.authorize;
  const UiLanguage language = arguments.language;
  // Called on the spot so that the inbox guard ends with the lambda: the lock is not held while
  // the import runs, and settle_drop can take it again afterwards. Capturing by reference is fine
  // for the same reason.
  auto begun = [&]() -> Result<std::vector<ImportSelection>> {
    auto inbox = call.runtime->drop_inbox.lock();
    if (!inbox) return errors::background_task_failed();
    return (*inbox)->begin(token, workspace_id, std::chrono::steady_clock::now());
  }();
  // Nothing has been queued yet, so a drop that could not begin is answered here and is not
  // settled.
  if (!begun) return std::move(call.reply).reject(wire::error_json(begun.error()));

  // The body owns copies of what it needs, since this handler returns before the import is done.
  // The shell alone is held by reference and must outlive the body.
  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               selections = std::move(begun).value(), workspace_id, authorize,
               copy = dialog_copy_for(MessageKind::authorize, language)] {
    return import_drop_body(shell, *store, selections, workspace_id, authorize, copy);
  };
  // Fetched before the call below, because that one moves `call` into its completion and the order
  // in which arguments are evaluated is not fixed.
  Executors& executors = call.app.executors();
  // Uses run_blocking directly, where the other handlers use run_body, because the drop has to be
  // settled between the import's end and the answer.
  run_blocking(executors, std::move(body),
               [call = std::move(call),
                token = std::move(token)](std::optional<Result<ImportResult>> outcome) mutable {
                 // A poisoned inbox discards the import's outcome: internal_error, no event.
                 if (!settle_drop(*call.runtime, token, outcome)) outcome.reset();
                 answer<ImportResult>(std::move(call), std::move(outcome), false);
               });
}

void cancel_drop_command(CommandCall call, arguments::Token arguments) {
  auto inbox = call.runtime->drop_inbox.lock();
  if (!inbox) {
    return std::move(call.reply).reject(wire::error_json(errors::background_task_failed()));
  }
  const bool discarded = (*inbox)->cancel(arguments.token);
  // Gives the lock back before replying, so that the reply is not sent while the inbox is held.
  inbox.reset();
  // Finding nothing to discard is no error: the call still resolves, with false.
  std::move(call.reply).resolve(discarded ? "true" : "false");
}

void pick_files_command(CommandCall call, arguments::PickFiles arguments) {
  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               dialog = file_dialog(FilePurpose::pick_files, arguments.language),
               workspace_id = std::move(arguments.workspace_id)] {
    return pick_files_body(shell, *store, dialog, workspace_id);
  };
  run_body(std::move(call), std::move(body));
}

void pick_root_command(CommandCall call, arguments::PickRoot arguments) {
  std::optional<std::string> start_folder;
  // Without a suggestion the dialog gets no start folder. One that cannot be turned into a folder
  // rejects the call before any dialog opens.
  if (arguments.suggestion) {
    start_folder = call.app.shell().user_folder(*arguments.suggestion);
    if (!start_folder) {
      return std::move(call.reply).reject(wire::error_json(errors::start_folder_unavailable()));
    }
  }
  auto body =
      [&shell = call.app.shell(), store = call.runtime->store,
       dialog = file_dialog(FilePurpose::pick_root, arguments.language, std::move(start_folder))] {
        return pick_root_body(shell, *store, dialog);
      };
  run_body(std::move(call), std::move(body));
}

void pick_relink_command(CommandCall call, arguments::PickRelink arguments) {
  const UiLanguage language = arguments.language;
  // Every text the relink may show is built here in the call's language, so the body carries them
  // all and needs nothing more from the arguments.
  auto body = [&shell = call.app.shell(), store = call.runtime->store, id = std::move(arguments.id),
               texts = RelinkDialogs{language, file_dialog(FilePurpose::pick_relink, language),
                                     dialog_copy_for(MessageKind::relink, language),
                                     dialog_copy_for(MessageKind::merge, language)}] {
    return pick_relink_body(shell, *store, id, texts);
  };
  run_body(std::move(call), std::move(body));
}

void backup_command(CommandCall call, arguments::Language arguments) {
  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               dialog = file_dialog(FilePurpose::backup, arguments.language)] {
    return backup_body(shell, *store, dialog);
  };
  run_body(std::move(call), std::move(body));
}

void restore_command(CommandCall call, arguments::Language arguments) {
  // The captures are evaluated now, on the calling thread; only the body itself is left to run
  // later.
  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               confirmation = dialog_copy_for(MessageKind::restore, arguments.language).message(),
               dialog = file_dialog(FilePurpose::restore, arguments.language)] {
    return restore_body(shell, *store, confirmation, dialog);
  };
  run_body(std::move(call), std::move(body));
}

}  // namespace hollyfern
