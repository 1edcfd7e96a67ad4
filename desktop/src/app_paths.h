// The application-data folder: the per-user data folder ($XDG_DATA_HOME, else
// ~/.local/share) joined with the bundle identifier, created with mode 0700 and canonicalised
// once; the web view's own data and cache folders inside it; and the per-user state folder
// ($XDG_STATE_HOME, else ~/.local/state) that the failure log's folder lies in. Touches only
// these folders.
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
  std::optional<std::string> xdg_state_home = std::nullopt;
  // $XDG_DATA_HOME, $HOME or else the home folder of the password database, $XDG_STATE_HOME.
  static UserEnvironment current();
};

// $XDG_DATA_HOME when it is an absolute path, else the home folder + "/.local/share"; the
// home folder must be absolute too. Relative values are ignored, as the XDG rules say.
Result<std::string, ShellError> user_data_folder(const UserEnvironment& environment);
// The same rule for $XDG_STATE_HOME and "/.local/state".
Result<std::string, ShellError> user_state_folder(const UserEnvironment& environment);

// mkdir -p with mode 0700 for every folder it creates; existing folders are left as they are.
Result<void, ShellError> create_private_folders(const std::string& path);

struct AppFolders {
  std::string data;       // canonical application-data folder
  std::string web_data;   // the web view's persistent data
  std::string web_cache;  // the web view's caches
};

// Creates the missing folders (mode 0700) and returns them with the data folder canonical.
Result<AppFolders, ShellError> prepare_app_folders(const std::string& identifier,
                                                   const UserEnvironment& environment);

}  // namespace hollyfern
