// The failure log's file: made at its first line, appended to, rotated at its bound.
#include "failure_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "app_config.h"
#include "hollyfern/paths.h"

namespace hollyfern {
namespace {

// Writes all of `text`; false when the file took less.
bool write_all(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The log file in the folder, opened for appending only when it is a regular file of the
// user's: never through a link, and never waiting, as opening a FIFO for writing would until
// someone reads it.
Descriptor open_log_file(const Descriptor& folder, const std::string& name) {
  Descriptor file(openat(folder.get(), name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         0600));
  struct stat info {};
  if (!file || fstat(file.get(), &info) != 0) return {};
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) return {};
  return file;
}

}  // namespace

FailureLogFile::FailureLogFile(std::string folder, std::uint64_t bound)
    : folder_(std::move(folder)), path_(paths::join(folder_, kFailureLogName)), bound_(bound) {}

FailureLogFile::~FailureLogFile() = default;

void FailureLogFile::keep(std::string_view line) {
  const std::string text = timestamped(std::chrono::system_clock::now(), line) + "\n";
  MutexLock lock(mutex_);
  if (!file_) open();
  if (file_ && size_ > 0 && size_ + text.size() > bound_) rotate();
  if (file_ && write_all(file_.get(), text)) {
    size_ += text.size();
    return;
  }
  // What the file cannot keep is not lost: the app's standard error has it.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool FailureLogFile::open() {
  if (!folder_descriptor_) folder_descriptor_ = open_private_folder(folder_);
  if (!folder_descriptor_) return false;
  file_ = open_log_file(folder_descriptor_, std::string(kFailureLogName));
  if (!file_) {
    // Looked for from its path again at the next line: the folder may have been removed.
    folder_descriptor_.reset();
    return false;
  }
  struct stat info {};
  size_ = fstat(file_.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return true;
}

void FailureLogFile::rotate() {
  close();
  const std::string name(kFailureLogName);
  const std::string older = name + ".1";
  if (renameat(folder_descriptor_.get(), name.c_str(), folder_descriptor_.get(), older.c_str()) !=
      0) {
    file_ = open_log_file(folder_descriptor_, name);
    if (file_ && ftruncate(file_.get(), 0) != 0) file_.reset();
    size_ = 0;
    return;
  }
  open();
}

void FailureLogFile::close() {
  file_.reset();
  size_ = 0;
}

std::shared_ptr<FailureLog> app_failure_log(const UserEnvironment& environment) {
  auto folder = user_state_folder(environment);
  if (!folder) return standard_error_log();
  return std::make_shared<FailureLogFile>(paths::join(*folder, kAppIdentifier));
}

}  // namespace hollyfern
