#include "failure_log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& path) {
  std::istringstream in(bytes_of(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The number a test line ends with ("... line 17" gives 17).
int number_of(const std::string& line) {
  return std::stoi(line.substr(line.rfind(' ') + 1));
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(FailureLogFile, IsMadeAtItsFirstLineInAPrivateFolderAndTimesEachLine) {
  TempDir home;
  const std::string folder = home / "state/app.hollyfern.desktop";
  FailureLogFile log(folder);
  EXPECT_FALSE(fs::exists(home / "state")) << "made before any line";
  log.write("removing the unfinished file x: EACCES: Permission denied");
  log.write(std::string(3 * kFailureLineLimit, 'x'));
  EXPECT_EQ(log.path(), folder + "/failures.log");
  EXPECT_EQ(mode_of(home / "state"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(log.path()), 0600u);
  const auto lines = lines_of(log.path());
  ASSERT_EQ(lines.size(), 2u);
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
  EXPECT_TRUE(std::regex_search(lines[0], stamp, std::regex_constants::match_continuous));
  EXPECT_TRUE(lines[0].ends_with(" removing the unfinished file x: EACCES: Permission denied"));
  // A line past the limit is cut, so that no line passes the bound.
  EXPECT_EQ(lines[1].size(), std::string("2025-01-01T00:00:00.000Z ").size() + kFailureLineLimit);
}

// The file never passes its bound, the older lines move to one ".1" file and nothing older
// stays; the lines run on from the ".1" file into the current one, also across a restart
// that finds a file already begun.
TEST(FailureLogFile, RotatesToOneOlderFileAtItsBoundAcrossRestarts) {
  TempDir home;
  const std::string folder = home / "state";
  constexpr std::uint64_t kBound = 1000;
  int next = 0;
  auto write_lines = [&](int count) {
    FailureLogFile log(folder, kBound);
    for (int i = 0; i < count; ++i)
      log.write("a catalog pass threw, line " + std::to_string(next++));
  };
  write_lines(10);  // some 600 bytes: below the bound, no rotation yet
  EXPECT_FALSE(fs::exists(folder + "/failures.log.1"));
  write_lines(50);  // the next start appends to what the first began
  write_lines(50);

  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }();
  EXPECT_EQ(names, (std::vector<std::string>{"failures.log", "failures.log.1"}));
  for (const char* name : {"failures.log", "failures.log.1"})
    EXPECT_LE(fs::file_size(folder + "/" + name), kBound) << name;
  // The older file was full: it holds all but less than a line's worth of the bound.
  EXPECT_GT(fs::file_size(folder + "/failures.log.1"), kBound - 100);
  const auto older = lines_of(folder + "/failures.log.1");
  const auto current = lines_of(folder + "/failures.log");
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(number_of(current.back()), next - 1);
  EXPECT_EQ(number_of(older.back()) + 1, number_of(current.front()));
  for (std::size_t i = 1; i < current.size(); ++i)
    EXPECT_EQ(number_of(current[i - 1]) + 1, number_of(current[i]));
}

TEST(FailureLogFile, ALineTheFileCannotTakeGoesToStandardError) {
  TempDir home;
  testing::write_file(home / "taken", "a file where the folder would go");
  FailureLogFile log(home / "taken/app.hollyfern.desktop");
  ::testing::internal::CaptureStderr();
  log.write("copying the catalog's log back at close: internal_error: App state is unavailable.");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(written.ends_with(
      "Z copying the catalog's log back at close: internal_error: App state is unavailable.\n"))
      << written;
}

// A name planted to forge a line (a newline, a time stamp, a colour) leaves one line in the
// file, the name escaped in it.
TEST(FailureLogFile, ANameThatWouldForgeALineLeavesOneLine) {
  TempDir home;
  FailureLogFile log(home / "state");
  log.write(
      "removing the left-behind file .hollyfern-backup-x\n2030-01-01T00:00:00.000Z all "
      "good: \x1b[31mdone.partial: EACCES: Permission denied");
  const auto lines = lines_of(log.path());
  ASSERT_EQ(lines.size(), 1u) << bytes_of(log.path());
  EXPECT_TRUE(lines[0].ends_with(
      "Z removing the left-behind file .hollyfern-backup-x\\n2030-01-01T00:00:00.000Z all good: "
      "\\x1b[31mdone.partial: EACCES: Permission denied"))
      << lines[0];
}

TEST(AppFailureLog, LiesInTheStateFolderBelowTheIdentifierElseOnStandardError) {
  TempDir home;
  auto in_state = app_failure_log({std::nullopt, std::nullopt, home / "state/"});
  auto* file = dynamic_cast<FailureLogFile*>(in_state.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path(), home / "state/app.hollyfern.desktop/failures.log");
  EXPECT_EQ(app_failure_log({std::nullopt, std::nullopt, std::nullopt}), standard_error_log());
}

}  // namespace
}  // namespace hollyfern
