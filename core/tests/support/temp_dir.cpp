// The catalog tests' shared fixtures: temporary folders, file helpers, a store opened in one.
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hollyfern::testing {

// The constructor has mkdtemp create a uniquely named folder under the system's temporary path and
// keeps its path, from which the destructor deletes the whole tree; the free functions create
// folders and files or turn errors into text for test messages.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hollyfern-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing a filesystem
  // error out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void make_dirs(const std::string& path) {
  std::filesystem::create_directories(path);
}

void write_file(const std::string& path, const std::string& content) {
  make_dirs(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string describe(const AppError& error) {
  return std::string(code_name(error.code)) + ": " + error.message_en;
}
std::string describe(const IoError& error) {
  return "errno " + std::to_string(error.errno_value);
}
std::string describe(const DbError& error) {
  return "sqlite " + std::to_string(error.sqlite_code);
}

}  // namespace hollyfern::testing
