// Start-up of the real app binary, run under a virtual X server: a first start creates the
// private application-data folder with the catalog and keeps running; a catalog from a newer
// version ends the process with the setup-failure message and the store's Chinese text; no
// display at all is a fatal start-up failure (status 101).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace hollyfern {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

struct AppRun {
  bool exited = false;  // false: still running after the wait, then stopped by the test
  int status = -1;
  std::string error_output;
};

// Starts the app with the inherited environment changed by `changes` (NAME=VALUE replaces,
// NAME= removes), waits up to `wait` for it to end or for `enough` to hold, and stops it if
// it still runs then.
AppRun run_app(
    const std::vector<std::string>& changes, std::chrono::milliseconds wait,
    const std::function<bool()>& enough = [] { return false; }) {
  std::vector<std::string> entries;
  for (char** at = environ; *at; ++at) {
    std::string entry = *at;
    bool replaced = false;
    for (const std::string& change : changes) {
      replaced = replaced ||
                 entry.substr(0, entry.find('=') + 1) == change.substr(0, change.find('=') + 1);
    }
    if (!replaced) entries.push_back(entry);
  }
  for (const std::string& change : changes) {
    if (change.back() != '=') entries.push_back(change);
  }
  std::vector<char*> envp;
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  char* argv[] = {const_cast<char*>(HOLLYFERN_APP), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, HOLLYFERN_APP, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);

  AppRun run;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline && !enough()) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.exited = true;
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (!run.exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    run.error_output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  return run;
}

std::vector<std::string> home_in(const TempDir& home) {
  return {"XDG_DATA_HOME=" + home / "data", "XDG_CACHE_HOME=" + home / "cache",
          "XDG_CONFIG_HOME=" + home / "config", "XDG_STATE_HOME=" + home / "state",
          "GSETTINGS_BACKEND=memory"};
}

TEST(AppStart, AFirstStartCreatesThePrivateFolderWithTheCatalogAndKeepsRunning) {
  TempDir home;
  const std::string folder = home / "data/app.hollyfern.desktop";
  const std::string catalog = folder + "/hollyfern.sqlite3";
  AppRun run = run_app(home_in(home), 60s, [&] { return access(catalog.c_str(), F_OK) == 0; });
  EXPECT_FALSE(run.exited) << "status " << run.status << ": " << run.error_output;
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(access(catalog.c_str(), F_OK), 0);
  EXPECT_EQ(access((folder + "/webview/data").c_str(), F_OK), 0);
}

TEST(AppStart, ACatalogFromANewerVersionEndsWithTheStoresChineseText) {
  TempDir home;
  testing::make_dirs(home / "data/app.hollyfern.desktop");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home / "data/app.hollyfern.desktop/hollyfern.sqlite3").c_str(), &db),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=8;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  AppRun run = run_app(home_in(home), 30s);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(
      run.error_output.find("Hollyfern: setup failed: 数据由较新版本创建，请使用匹配的程序\n"),
      std::string::npos)
      << run.error_output;
}

TEST(AppStart, WithoutADisplayTheStartUpFailsWithStatus101) {
  TempDir home;
  auto changes = home_in(home);
  changes.push_back("DISPLAY=");
  changes.push_back("WAYLAND_DISPLAY=");
  AppRun run = run_app(changes, 30s);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 101);
  EXPECT_NE(run.error_output.find("Hollyfern startup failed: "), std::string::npos)
      << run.error_output;
}

}  // namespace
}  // namespace hollyfern
