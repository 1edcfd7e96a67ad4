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

}  // namespace

FailureLogFile::FailureLogFile(std::string folder, std::uint64_t bound)
    : folder_(std::move(folder)), path_(paths::join(folder_, kFailureLogName)), bound_(bound) {}

FailureLogFile::~FailureLogFile() {
  MutexLock lock(mutex_);
  close();
}

void FailureLogFile::keep(std::string_view line) {
  const std::string text = timestamped(std::chrono::system_clock::now(), line) + "\n";
  MutexLock lock(mutex_);
  if (descriptor_ < 0) open();
  if (descriptor_ >= 0 && size_ > 0 && size_ + text.size() > bound_) rotate();
  if (descriptor_ >= 0 && write_all(descriptor_, text)) {
    size_ += text.size();
    return;
  }
  // What the file cannot keep is not lost: the app's standard error has it.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool FailureLogFile::open() {
  if (!create_private_folders(folder_)) return false;
  descriptor_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor_ < 0) return false;
  struct stat info {};
  size_ = fstat(descriptor_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return true;
}

void FailureLogFile::rotate() {
  close();
  const std::string older = path_ + ".1";
  if (std::rename(path_.c_str(), older.c_str()) != 0) {
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_TRUNC | O_CLOEXEC);
    size_ = 0;
    return;
  }
  open();
}

void FailureLogFile::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  size_ = 0;
}

std::shared_ptr<FailureLog> app_failure_log(const UserEnvironment& environment) {
  auto folder = user_state_folder(environment);
  if (!folder) return standard_error_log();
  return std::make_shared<FailureLogFile>(paths::join(*folder, kAppIdentifier));
}

}  // namespace hollyfern
