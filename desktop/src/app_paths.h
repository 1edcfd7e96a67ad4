// The application-data folder: the per-user data folder ($XDG_DATA_HOME, else
// ~/.local/share) joined with the bundle identifier, created with mode 0700, taken only when it
// is the user's own and canonicalised once; the web view's own data and cache folders inside
// it; and the per-user state folder ($XDG_STATE_HOME, else ~/.local/state) that the failure
// log's private folder lies in. Touches only these folders.
#pragma once

#include <optional>
#include <string>
#include <utility>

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

// A file descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The folder at `path` for files that no one else may change or plant (the failure log's),
// made as create_private_folders makes it when missing, and opened. Only a real folder (no
// symbolic link) of the process's user that neither its group nor others may write to is
// opened, so that what is found in it was put there by the user; none otherwise.
Descriptor open_private_folder(const std::string& path);

struct AppFolders {
  std::string data;       // canonical application-data folder
  std::string web_data;   // the web view's persistent data
  std::string web_cache;  // the web view's caches
};

// Creates the missing folders (mode 0700) and returns them with the data folder canonical.
// The data folder must be the user's own: a real folder of the user's, or a symbolic link of
// the user's to a folder of the user's (data moved to another disk); one whose mode lets others
// in is brought to 0700. Anything else (another user's, a link of another's, a file) is refused
// before anything is made in it.
Result<AppFolders, ShellError> prepare_app_folders(const std::string& identifier,
                                                   const UserEnvironment& environment);

}  // namespace hollyfern
