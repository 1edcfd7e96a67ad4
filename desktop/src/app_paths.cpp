// Finding and creating the application-data folder and the web view's folders inside it.
#include "app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace hollyfern {
namespace {

bool absolute(const std::optional<std::string>& path) {
  return path && !path->empty() && (*path)[0] == '/';
}

ShellError folder_error(const std::string& path, int error) {
  return {"无法创建应用数据文件夹 " + path + " / The application-data folder " + path +
          " cannot be created: " + std::strerror(error)};
}

std::optional<std::string> password_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The XDG folder: the variable's value when it is absolute, else `fallback` below the home
// folder.
Result<std::string, ShellError> xdg_folder(const std::optional<std::string>& value,
                                           const std::optional<std::string>& home,
                                           std::string_view fallback) {
  if (absolute(value)) return *value;
  if (absolute(home)) {
    std::string folder = *home;
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    if (folder == "/") folder.clear();
    return folder + std::string(fallback);
  }
  return ShellError{
      "无法确定用户数据文件夹（没有主文件夹） / The user data folder cannot be determined (no "
      "home folder)."};
}

}  // namespace

Result<void, ShellError> create_private_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return folder_error(prefix, errno);
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return folder_error(path, errno);
  if (!S_ISDIR(info.st_mode)) return folder_error(path, ENOTDIR);
  return {};
}

UserEnvironment UserEnvironment::current() {
  UserEnvironment environment;
  environment.xdg_data_home = variable("XDG_DATA_HOME");
  environment.home = variable("HOME");
  if (!absolute(environment.home)) environment.home = password_home();
  environment.xdg_state_home = variable("XDG_STATE_HOME");
  return environment;
}

Result<std::string, ShellError> user_data_folder(const UserEnvironment& environment) {
  return xdg_folder(environment.xdg_data_home, environment.home, "/.local/share");
}

Result<std::string, ShellError> user_state_folder(const UserEnvironment& environment) {
  return xdg_folder(environment.xdg_state_home, environment.home, "/.local/state");
}

Result<AppFolders, ShellError> prepare_app_folders(const std::string& identifier,
                                                   const UserEnvironment& environment) {
  HF_ASSIGN(std::string base, user_data_folder(environment));
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  const std::string folder = (base == "/" ? "" : base) + "/" + identifier;
  HF_TRY(create_private_folders(folder));
  std::unique_ptr<char, decltype(&std::free)> canonical(realpath(folder.c_str(), nullptr),
                                                        &std::free);
  if (!canonical) return folder_error(folder, errno);
  AppFolders folders;
  folders.data = canonical.get();
  folders.web_data = folders.data + "/webview/data";
  folders.web_cache = folders.data + "/webview/cache";
  HF_TRY(create_private_folders(folders.web_data));
  HF_TRY(create_private_folders(folders.web_cache));
  return folders;
}

}  // namespace hollyfern
