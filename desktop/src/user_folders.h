// The user's desktop, downloads and documents folders, from the XDG user directories
// (user-dirs.dirs, through GLib). Both shells answer Shell::user_folder with it.
#pragma once

#include <optional>
#include <string>

#include "hollyfern/model.h"

namespace hollyfern {

// The folder when the user has one of that kind and it is a folder now.
std::optional<std::string> xdg_user_folder(SuggestedLocation location);

}  // namespace hollyfern
