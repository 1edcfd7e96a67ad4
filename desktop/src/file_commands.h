// The command tasks that take files from the user: import_drop and cancel_drop (the drop
// inbox around the import), pick_files and pick_root. Each reads its arguments from the call,
// prepares its dialogs in the call's language and runs its body from dialog_commands on the
// blocking pool through the command frame.
#pragma once

#include "commands.h"

namespace hollyfern {

void import_drop_command(CommandCall call);
void cancel_drop_command(CommandCall call);
void pick_files_command(CommandCall call);
void pick_root_command(CommandCall call);

}  // namespace hollyfern
