// Finding and creating the application-data folder and the web view's folders inside it.
#include "app_paths.h"

#include <fcntl.h>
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

ShellError not_own_folder(const std::string& path) {
  return {"应用数据文件夹 " + path +
          " 不是当前用户自己的文件夹，无法使用 / The application-data folder " + path +
          " does not belong to the current user and cannot be used."};
}

ShellError not_private(const std::string& path, int error) {
  return {"无法将应用数据文件夹 " + path + " 设为仅当前用户可访问 / The application-data folder " +
          path + " cannot be made private to the current user: " + std::strerror(error)};
}

bool owned(const struct stat& info) {
  return info.st_uid == geteuid();
}

// The data folder opened, when it is the user's own: a real folder, or a symbolic link of the
// user's whose folder is the user's too.
Result<Descriptor, ShellError> open_data_folder(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return folder_error(path, errno);
  const bool link = S_ISLNK(entry.st_mode);
  if (link ? !owned(entry) : !S_ISDIR(entry.st_mode)) return not_own_folder(path);
  // A folder swapped for a link since is refused by the open rather than followed.
  Descriptor folder(
      open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW)));
  if (!folder) {
    return errno == ELOOP || errno == ENOTDIR ? not_own_folder(path) : folder_error(path, errno);
  }
  struct stat info {};
  if (fstat(folder.get(), &info) != 0) return folder_error(path, errno);
  if (!owned(info)) return not_own_folder(path);
  return folder;
}

// Takes the data folder for the catalog: refused unless it is the user's own, and brought to
// 0700 when others may enter it (a folder made by hand, or by an older version under a loose
// umask), since every managed path, name, saved link and the activity history lie in it.
Result<void, ShellError> claim_data_folder(const std::string& path) {
  HF_ASSIGN(Descriptor folder, open_data_folder(path));
  struct stat info {};
  if (fstat(folder.get(), &info) != 0) return folder_error(path, errno);
  if ((info.st_mode & 077) == 0) return {};
  // A file system that keeps no modes of its own (FAT, exFAT: the mount decides them) refuses
  // every change with EPERM; the folder is the user's own there as well.
  if (fchmod(folder.get(), 0700) != 0 && errno != EPERM) return not_private(path, errno);
  return {};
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

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Descriptor open_private_folder(const std::string& path) {
  if (!create_private_folders(path)) return {};
  Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder || fstat(folder.get(), &info) != 0) return {};
  if (!owned(info) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {};
  return folder;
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
  HF_TRY(claim_data_folder(folder));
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
