// The blocking bodies of the commands that show native dialogs: import_drop's authorization
// question, pick_files, pick_root, pick_relink, backup and restore. Each shows its dialogs one
// after the other on a blocking worker (the shell shows them on the main thread), checks what
// was picked and calls the store. Written over what they use of the store, so that their flows
// are also tested on a scripted one. Cancelling is never an error; no lock is held here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialog_copy.h"
#include "hollyfern/model.h"
#include "hollyfern/result.h"
#include "picked_files.h"
#include "shell.h"

namespace hollyfern {

// The dialogs of a pick_relink call, prepared by its handler in the call's language.
struct RelinkDialogs {
  UiLanguage language = UiLanguage::zh;
  FileDialog picker;
  DialogCopy relink;
  DialogCopy merge;
};

// The file dialog of a command, titled in the call's language.
FileDialog file_dialog(FilePurpose purpose, UiLanguage language,
                       std::optional<std::string> start_folder = std::nullopt);

namespace errors {
// The capture gave no selection for the picked original.
AppError relink_not_captured();
// pick_root's suggested start folder does not exist.
AppError start_folder_unavailable();
}  // namespace errors

// With `authorize`, asks first; the answer is the import's only authorization (a declined
// question still imports what needs none).
template <class Catalog>
Result<ImportResult> import_drop_body(Shell& dialogs, const Catalog& store,
                                      const std::vector<ImportSelection>& selections,
                                      const std::optional<std::string>& workspace_id,
                                      bool authorize, const DialogCopy& copy) {
  const bool authorized = authorize && dialogs.confirm(copy.message());
  return store.import_files_checked(
      selections, workspace_id,
      authorized ? ImportAuthorization::grant : ImportAuthorization::refuse);
}

// None when cancelled. Picking a file in the dialog authorizes it.
template <class Catalog>
Result<std::optional<ImportResult>> pick_files_body(
    Shell& dialogs, const Catalog& store, const FileDialog& dialog,
    const std::optional<std::string>& workspace_id) {
  auto items = dialogs.pick_files(dialog);
  if (!items) return std::optional<ImportResult>();
  HF_ASSIGN(PickedFiles picked, picked_files(*items));
  // Captured at once, while the dialog's access to the files lasts.
  const auto selections = std::move(picked).capture(store);
  HF_ASSIGN(ImportResult result,
            store.import_files_checked(selections, workspace_id, ImportAuthorization::grant));
  return std::optional<ImportResult>(std::move(result));
}

// The managed location's id, or none when cancelled.
template <class Catalog>
Result<std::optional<std::string>> pick_root_body(Shell& dialogs, const Catalog& store,
                                                  const FileDialog& dialog) {
  auto item = dialogs.pick_folder(dialog);
  if (!item) return std::optional<std::string>();
  HF_ASSIGN(std::string path, local_path(*item, FilePurpose::pick_root));
  HF_ASSIGN(std::string root_id, store.grant_root(path));
  return std::optional<std::string>(std::move(root_id));
}

// False when cancelled. The store refuses a destination that exists.
template <class Catalog>
Result<bool> backup_body(Shell& dialogs, const Catalog& store, const FileDialog& dialog) {
  auto item = dialogs.save_file(dialog);
  if (!item) return false;
  HF_ASSIGN(std::string path, local_path(*item, FilePurpose::backup));
  HF_TRY(store.backup_to(path));
  return true;
}

// False when the confirmation was declined (no picker then) or the picker cancelled.
template <class Catalog>
Result<bool> restore_body(Shell& dialogs, const Catalog& store, const MessageDialog& confirmation,
                          const FileDialog& dialog) {
  if (!dialogs.confirm(confirmation)) return false;
  auto item = dialogs.pick_file(dialog);
  if (!item) return false;
  HF_ASSIGN(std::string path, local_path(*item, FilePurpose::restore));
  HF_TRY(store.restore_from(path));
  return true;
}

// The review is taken before any dialog, so its refusal shows none. What the dialogs show of a
// review comes from `relink_lines(review)` and `merge_lines(review)`, found beside the review
// type; `has_merge_target(review)` says whether the picked file has its own record.
template <class Catalog>
Result<bool> pick_relink_body(Shell& dialogs, const Catalog& store, const std::string& id,
                              const RelinkDialogs& texts) {
  HF_ASSIGN(auto review, store.review_relink(id));
  const std::string information = dialog_copy::relink_body(relink_lines(review), texts.language);
  if (!dialogs.confirm(texts.relink.message(information))) return false;
  auto item = dialogs.pick_file(texts.picker);
  if (!item) return false;
  HF_ASSIGN(std::string path, local_path(*item, FilePurpose::pick_relink));
  auto selections = store.capture_import_selections({path});
  if (selections.empty()) return errors::relink_not_captured();
  HF_ASSIGN(auto chosen, store.review_relink_selection(review, selections.front()));
  bool merge = false;
  if (has_merge_target(chosen)) {
    const std::string body = dialog_copy::merge_body(merge_lines(chosen), texts.language);
    if (!dialogs.confirm(texts.merge.message(body))) return false;
    merge = true;
  }
  HF_TRY(store.relink_reviewed(chosen, merge));
  return true;
}

}  // namespace hollyfern
