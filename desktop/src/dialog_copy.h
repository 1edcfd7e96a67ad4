// Every text of the native dialogs: the four two-button messages, the titles of the file
// dialogs and the proposed backup name, each a Chinese and English pair in one table, and the
// builders of the relink messages. Plain text only, never markup: the texts carry file and
// workspace names as they are. No GTK and no store access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"
#include "shell.h"

namespace hollyfern {

// The two-button messages.
enum class MessageKind {
  authorize,  // import_drop with authorize: authorize the dropped files
  relink,     // pick_relink, before the file picker
  merge,      // pick_relink, when the chosen file has its own record
  restore,    // restore, before the file picker
};

// The texts of one two-button message in one language.
struct DialogCopy {
  std::string title;
  std::string body;
  std::string confirm_label;
  std::string cancel_label;

  // The two buttons: the confirming one (its choice answers true) and the cancelling one.
  DialogButtons buttons() const { return {confirm_label, cancel_label}; }
  // The message as shown: `shown_body` in place of the copy's own body when it is composed.
  MessageDialog message(std::optional<std::string> shown_body = std::nullopt) const;

  bool operator==(const DialogCopy&) const = default;
};

DialogCopy dialog_copy_for(MessageKind kind, UiLanguage language);

// The file dialogs, by the command that shows them.
enum class FilePurpose { pick_root, pick_files, pick_relink, backup, restore };

// The title of the file dialog; the backup's save dialog proposes kBackupName.
std::string file_dialog_title(FilePurpose purpose, UiLanguage language);
inline constexpr std::string_view kBackupName = "hollyfern-backup.sqlite3";

namespace dialog_copy {

// What the relink messages show of one record.
struct ImpactLines {
  std::string shown_name;   // the name as the visibility-aware read gives it
  bool authorized = false;  // false: the record is outside the visibility rule
  bool favorite = false;
  std::vector<std::string> workspace_names;  // in the order of the workspace ids
};

// What the merge confirmation shows.
struct MergeLines {
  std::optional<std::string> chosen_path;  // the picked file's path text
  ImpactLines repaired;                    // the record being relinked
  std::optional<ImpactLines> existing;     // the picked file's own record
};

// Runs of Unicode white space become one space; leading and trailing white space goes.
std::string single_line(std::string_view text);
// The impact lines of one record, joined by line breaks (none after the last).
std::string impact_text(const ImpactLines& impact, UiLanguage language);
// The relink information: the impact lines, an empty line, then the relink body.
std::string relink_body(const ImpactLines& impact, UiLanguage language);
// The merge confirmation's message.
std::string merge_body(const MergeLines& merge, UiLanguage language);

}  // namespace dialog_copy

}  // namespace hollyfern
