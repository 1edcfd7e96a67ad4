// The handlers of the commands that take files from the user: import_drop and cancel_drop (the
// drop inbox around the import), pick_files and pick_root. Each prepares its dialogs in the
// call's language and runs its body from dialog_commands on the blocking pool through the
// command frame; the rows of the command table name them.
#pragma once

#include "commands.h"

namespace hollyfern {

void import_drop_command(CommandCall call, arguments::ImportDrop arguments);
void cancel_drop_command(CommandCall call, arguments::Token arguments);
void pick_files_command(CommandCall call, arguments::PickFiles arguments);
void pick_root_command(CommandCall call, arguments::PickRoot arguments);

}  // namespace hollyfern
