// The application-data folder: the per-user data folder ($XDG_DATA_HOME, else
// ~/.local/share) joined with the bundle identifier, created with mode 0700 and canonicalised
// once; and the web view's own data and cache folders inside it. Touches only these folders.
#pragma once

#include <optional>
#include <string>

#include "hollyfern/result.h"
#include "shell.h"

namespace hollyfern {

// What the per-user data folder is derived from.
struct UserEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  // $XDG_DATA_HOME, and $HOME or else the home folder of the password database.
  static UserEnvironment current();
};

// $XDG_DATA_HOME when it is an absolute path, else the home folder + "/.local/share"; the
// home folder must be absolute too. Relative values are ignored, as the XDG rules say.
Result<std::string, ShellError> user_data_folder(const UserEnvironment& environment);

struct AppFolders {
  std::string data;       // canonical application-data folder
  std::string web_data;   // the web view's persistent data
  std::string web_cache;  // the web view's caches
};

// Creates the missing folders (mode 0700) and returns them with the data folder canonical.
Result<AppFolders, ShellError> prepare_app_folders(const std::string& identifier,
                                                   const UserEnvironment& environment);

}  // namespace hollyfern
