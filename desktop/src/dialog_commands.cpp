// The dialog commands' refusals and the file dialogs each purpose opens.
#include "dialog_commands.h"

namespace hollyfern {

namespace errors {

AppError relink_not_captured() {
  return background_task_failed();
}

AppError start_folder_unavailable() {
  return {ErrorCode::resource_unavailable, "此位置不可访问，请选择其他文件夹",
          "This location is unavailable. Choose another folder."};
}

}  // namespace errors

FileDialog file_dialog(FilePurpose purpose, UiLanguage language,
                       std::optional<std::string> start_folder) {
  FileDialog dialog;
  dialog.title = file_dialog_title(purpose, language);
  dialog.start_folder = std::move(start_folder);
  if (purpose == FilePurpose::backup) dialog.proposed_name = std::string(kBackupName);
  return dialog;
}

}  // namespace hollyfern
