#include "failure_log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/blocked_thread.h"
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

// What the tree below a folder holds, links not followed: each entry's kind and owner, with a
// regular file's bytes and a link's target (a FIFO is never opened).
std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    const std::string path = entry.path().string();
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    std::string what = std::to_string(info.st_uid) + " ";
    if (S_ISREG(info.st_mode)) what += "file " + bytes_of(path);
    if (S_ISLNK(info.st_mode)) what += "link " + fs::read_symlink(entry.path()).string();
    if (S_ISDIR(info.st_mode)) what += "folder";
    if (S_ISFIFO(info.st_mode)) what += "fifo";
    tree[path.substr(root.size())] = what;
  }
  return tree;
}

constexpr uid_t kAnotherUser = 4242;

// Another local user may plant anything in a state folder that others can write to (or made
// it themselves): the log follows no link to a file of the user's, such as ~/.bashrc, and
// writes in no folder but one of the user's alone, into no file but one of the user's. A line it
// cannot keep there is on standard error, and nothing on disk changed.
TEST(FailureLogFile, KeepsItsLinesOnlyInAFileAndFolderOfTheUsersAlone) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const TempDir& home)> plant;
    bool kept;  // in the file; otherwise on standard error only
  };
  const auto private_folder = [](const std::string& folder, mode_t mode) {
    testing::make_dirs(folder);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
  };
  const Case kCases[] = {
      {"a link at failures.log to the user's ~/.bashrc",
       [&](const std::string& folder, const TempDir& home) {
         private_folder(folder, 0700);
         ASSERT_EQ(symlink((home / "bashrc").c_str(), (folder + "/failures.log").c_str()), 0);
       },
       false},
      {"a link at the folder to a folder of the user's",
       [](const std::string& folder, const TempDir& home) {
         testing::make_dirs(home / "elsewhere");
         ASSERT_EQ(chmod((home / "elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink((home / "elsewhere").c_str(), folder.c_str()), 0);
       },
       false},
      {"a folder of another user",
       [&](const std::string& folder, const TempDir&) {
         private_folder(folder, 0700);
         ASSERT_EQ(chown(folder.c_str(), kAnotherUser, kAnotherUser), 0);
       },
       false},
      {"a folder of the user's that anyone may write to",
       [&](const std::string& folder, const TempDir&) { private_folder(folder, 0777); }, false},
      {"a folder of the user's that its group may write to",
       [&](const std::string& folder, const TempDir&) { private_folder(folder, 0770); }, false},
      {"a file of another user at failures.log",
       [&](const std::string& folder, const TempDir&) {
         private_folder(folder, 0700);
         testing::write_file(folder + "/failures.log", "theirs\n");
         ASSERT_EQ(chown((folder + "/failures.log").c_str(), kAnotherUser, kAnotherUser), 0);
       },
       false},
      {"a folder of the user's that others may read",
       [&](const std::string& folder, const TempDir&) { private_folder(folder, 0755); }, true},
  };
  const std::string line = "removing the unfinished file x: EACCES: Permission denied";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    testing::write_file(home / "bashrc", "export PATH=/usr/bin\n");
    testing::make_dirs(home / "state");
    const std::string folder = home / "state/app.hollyfern.desktop";
    c.plant(folder, home);
    const auto before = tree_of(home.path());

    ::testing::internal::CaptureStderr();
    {
      FailureLogFile log(folder);
      log.write(line);
    }
    const std::string written = ::testing::internal::GetCapturedStderr();

    auto after = tree_of(home.path());
    if (c.kept) {
      EXPECT_EQ(written, "");
      const auto kept = after.extract("/state/app.hollyfern.desktop/failures.log");
      ASSERT_FALSE(kept.empty());
      EXPECT_TRUE(kept.mapped().ends_with(line + "\n")) << kept.mapped();
    } else {
      EXPECT_TRUE(written.ends_with(line + "\n")) << written;
    }
    EXPECT_EQ(after, before);
  }
}

// A FIFO at failures.log is never written to, and its open never waits for a reader (which
// would hold the app's start until someone read it). The test holds the FIFO's other end: from
// the start, or, when the writing thread sleeps in the kernel, to set it free.
TEST(FailureLogFile, AFifoAtItsNameIsNeitherWaitedOnNorWrittenTo) {
  for (const bool reader_first : {true, false}) {
    SCOPED_TRACE(reader_first ? "someone reads the FIFO" : "no one reads the FIFO");
    TempDir home;
    const std::string folder = home / "state";
    testing::make_dirs(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    const std::string fifo = folder + "/failures.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Descriptor reader;
    if (reader_first) reader = Descriptor(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

    FailureLogFile log(folder);
    std::atomic<bool> done{false};
    testing::BlockedThread writer;
    ::testing::internal::CaptureStderr();
    std::thread writing([&] {
      writer.arrive();
      log.write("a catalog pass threw, reported as background_task_failed");
      done.store(true, std::memory_order_release);
    });
    const bool blocked = writer.blocked_before(done);
    if (!reader) reader = Descriptor(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    writing.join();
    const std::string written = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(reader);
    char received[256];
    const ssize_t got = read(reader.get(), received, sizeof received);
    EXPECT_LE(got, 0) << "written into the FIFO: "
                      << std::string(received, static_cast<std::size_t>(std::max<ssize_t>(got, 0)))
                      << (blocked ? " (after waiting for a reader)" : "");
    EXPECT_TRUE(written.ends_with(" a catalog pass threw, reported as background_task_failed\n"))
        << written;
  }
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
