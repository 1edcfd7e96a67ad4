// The handlers of the commands that take files from the user: import_drop and cancel_drop (the
// drop inbox around the import), pick_files, pick_root, pick_relink, backup and restore. Each
// prepares its dialogs in the call's language and runs its body from dialog_commands on the
// blocking pool through the command frame; the rows of the command table name them.
#pragma once

#include "command_frame.h"
#include "dialog_copy.h"
#include "hollyfern/relink_review.h"

namespace hollyfern {

void import_drop_command(CommandCall call, arguments::ImportDrop arguments);
void cancel_drop_command(CommandCall call, arguments::Token arguments);
void pick_files_command(CommandCall call, arguments::PickFiles arguments);
void pick_root_command(CommandCall call, arguments::PickRoot arguments);
void pick_relink_command(CommandCall call, arguments::PickRelink arguments);
void backup_command(CommandCall call, arguments::Language arguments);
void restore_command(CommandCall call, arguments::Language arguments);

// What the relink dialogs show of a review: the record being relinked, and after the pick the
// picked path with the other record that holds the picked file, if any.
dialog_copy::ImpactLines relink_lines(const RelinkReview& review);
dialog_copy::MergeLines merge_lines(const RelinkReview& review);
bool has_merge_target(const RelinkReview& review);

}  // namespace hollyfern
