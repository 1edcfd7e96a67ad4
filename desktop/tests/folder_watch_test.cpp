#include "folder_watch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/temp_dir.h"
#include "support/watch_pressure.h"

namespace hollyfern {
namespace {

using testing::burst;
using testing::make_dirs;
using testing::record;
using testing::TempDir;
using testing::WatchLimit;
using testing::write_file;
using namespace std::chrono_literals;

// What the watcher reported, as "create /path", "modify /path", "remove /path",
// "other /path" or "failure".
class Notices {
 public:
  void add(const WatchNotice& notice) {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<WatchFailure>(notice)) {
      seen_.push_back("failure");
    } else {
      const auto& event = std::get<WatchEvent>(notice);
      for (const std::string& path : event.paths)
        seen_.push_back(std::string(kind(event.kind)) + " " + path);
    }
    changed_.notify_all();
  }
  // Waits until an entry equals `entry`; returns every entry seen up to then.
  std::vector<std::string> until(const std::string& entry) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(
        lock, 5s, [&] { return std::find(seen_.begin(), seen_.end(), entry) != seen_.end(); });
    EXPECT_TRUE(seen) << "never reported: " << entry;
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static std::string_view kind(WatchKind kind) {
    switch (kind) {
      case WatchKind::access:
        return "access";
      case WatchKind::create:
        return "create";
      case WatchKind::modify:
        return "modify";
      case WatchKind::remove:
        return "remove";
      case WatchKind::other:
        return "other";
    }
    return "?";
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

bool mentions(const std::vector<std::string>& seen, const std::string& path) {
  return std::any_of(seen.begin(), seen.end(),
                     [&](const std::string& s) { return s.ends_with(" " + path); });
}

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = InotifyWatcher::create(
        *fs, dir / "data", [this](const WatchNotice& notice) { notices.add(notice); },
        limit.add_watch());
    ASSERT_TRUE(made.ok());
    watcher = std::move(made).value();
  }
  std::string path(const std::string& relative) const { return dir / relative; }
  // inotify keeps the order of events: once the marker is reported, everything before it is.
  std::vector<std::string> settle(const std::string& marker_folder) {
    const std::string marker = marker_folder + "/marker-" + std::to_string(markers_++);
    write_file(marker);
    return notices.until("create " + marker);
  }
  void wait_watched(const std::string& folder) {
    for (int i = 0; i < 500; ++i) {
      auto folders = watcher->watched_folders();
      if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "never watched: " << folder;
  }

  TempDir dir;
  std::shared_ptr<FileSystem> fs = system_file_system();
  Notices notices;
  WatchLimit limit;  // none unless a test sets one
  std::unique_ptr<InotifyWatcher> watcher;
  int markers_ = 0;
};

TEST_F(FolderWatchTest, WatchesEveryFolderOfATreeButNeverTheDataFolderOrALink) {
  make_dirs(path("root/a/b"));
  make_dirs(path("root/c"));
  make_dirs(path("outside/x"));
  make_dirs(path("data/journal"));
  write_file(path("root/a/file.txt"));
  std::filesystem::create_directory_symlink(path("outside"), path("root/link"));
  std::filesystem::create_directory_symlink(path("data"), path("root/a/data-link"));

  ASSERT_TRUE(watcher->watch(path("root")).ok());
  EXPECT_EQ(
      watcher->watched_folders(),
      (std::vector<std::string>{path("root"), path("root/a"), path("root/a/b"), path("root/c")}));

  // A tree that holds the data folder watches around it.
  ASSERT_TRUE(watcher->watch(dir.path()).ok());
  auto folders = watcher->watched_folders();
  EXPECT_TRUE(std::find(folders.begin(), folders.end(), path("outside/x")) != folders.end());
  EXPECT_TRUE(std::none_of(folders.begin(), folders.end(),
                           [&](const std::string& f) { return f.starts_with(path("data")); }));
  EXPECT_EQ(watcher->kernel_watches(), folders.size());
}

TEST_F(FolderWatchTest, ReportsChangesBelowTheTreeAndNothingForReadsOrTheDataFolder) {
  make_dirs(path("root/sub"));
  make_dirs(path("data"));
  write_file(path("root/sub/read-me.txt"), "content");
  write_file(path("root/sub/edit-me.txt"), "v1");
  ASSERT_TRUE(watcher->watch(dir.path()).ok());

  write_file(path("root/sub/new.txt"));
  notices.until("create " + path("root/sub/new.txt"));
  write_file(path("root/sub/edit-me.txt"), "v2");
  notices.until("modify " + path("root/sub/edit-me.txt"));
  std::filesystem::remove(path("root/sub/new.txt"));
  notices.until("remove " + path("root/sub/new.txt"));

  notices.clear();
  {
    std::ifstream in(path("root/sub/read-me.txt"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "content");
  }
  write_file(path("data/hollyfern.sqlite3"), "page");
  write_file(path("data/hollyfern.sqlite3-wal"), "frame");
  auto seen = settle(path("root"));
  EXPECT_FALSE(mentions(seen, path("root/sub/read-me.txt")));
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [&](const std::string& s) {
    return s.find(path("data") + "/") != std::string::npos;
  }));
}

TEST_F(FolderWatchTest, FollowsFoldersAsTheyAppearMoveAndGo) {
  make_dirs(path("root/old"));
  ASSERT_TRUE(watcher->watch(path("root")).ok());
  const std::size_t before = watcher->kernel_watches();

  // A new folder, and one below it, get watches of their own.
  make_dirs(path("root/new/deeper"));
  wait_watched(path("root/new"));
  wait_watched(path("root/new/deeper"));
  write_file(path("root/new/deeper/inside.txt"));
  notices.until("create " + path("root/new/deeper/inside.txt"));

  // A renamed folder is watched under its new name only.
  std::filesystem::rename(path("root/new"), path("root/renamed"));
  wait_watched(path("root/renamed/deeper"));
  auto folders = watcher->watched_folders();
  EXPECT_TRUE(std::none_of(folders.begin(), folders.end(),
                           [&](const std::string& f) { return f.starts_with(path("root/new")); }));
  write_file(path("root/renamed/deeper/after.txt"));
  notices.until("create " + path("root/renamed/deeper/after.txt"));

  // Removed folders give their watches back.
  std::filesystem::remove_all(path("root/renamed"));
  settle(path("root"));
  EXPECT_EQ(watcher->kernel_watches(), before);

  // A folder moved out of the tree is no longer watched.
  make_dirs(path("elsewhere"));
  std::filesystem::rename(path("root/old"), path("elsewhere/old"));
  settle(path("root"));
  EXPECT_EQ(watcher->watched_folders(), std::vector<std::string>{path("root")});
}

TEST_F(FolderWatchTest, AGrantedFileIsWatchedThroughItsFolderAndOnlyItsOwnEventsCount) {
  make_dirs(path("docs"));
  write_file(path("docs/granted.txt"), "v1");
  write_file(path("docs/other.txt"));
  ASSERT_TRUE(watcher->watch(path("docs/granted.txt")).ok());
  EXPECT_EQ(watcher->watched_folders(), std::vector<std::string>{path("docs")});

  // An atomic save: a new file renamed over the granted one.
  write_file(path("docs/.granted.txt.tmp"), "v2");
  std::filesystem::rename(path("docs/.granted.txt.tmp"), path("docs/granted.txt"));
  auto seen = notices.until("create " + path("docs/granted.txt"));
  write_file(path("docs/other.txt"), "changed");
  write_file(path("docs/granted.txt"), "v3");
  seen = notices.until("modify " + path("docs/granted.txt"));
  EXPECT_FALSE(mentions(seen, path("docs/other.txt")));
  EXPECT_FALSE(mentions(seen, path("docs/.granted.txt.tmp")));

  // The same folder as part of a tree: unwatching the file keeps the tree's watch.
  ASSERT_TRUE(watcher->watch(path("docs")).ok());
  watcher->unwatch(path("docs/granted.txt"));
  EXPECT_EQ(watcher->kernel_watches(), 1u);
  watcher->unwatch(path("docs"));
  EXPECT_EQ(watcher->kernel_watches(), 0u);
}

TEST_F(FolderWatchTest, NestedTreesKeepTheirOwnWatchesWhenTheOtherGoes) {
  make_dirs(path("outer/inner/leaf"));
  make_dirs(path("outer/side"));
  ASSERT_TRUE(watcher->watch(path("outer")).ok());
  ASSERT_TRUE(watcher->watch(path("outer/inner")).ok());
  EXPECT_EQ(watcher->kernel_watches(), 4u);
  watcher->unwatch(path("outer"));
  EXPECT_EQ(watcher->watched_folders(),
            (std::vector<std::string>{path("outer/inner"), path("outer/inner/leaf")}));
  watcher->unwatch(path("outer/inner"));
  watcher->unwatch(path("never/watched"));
  EXPECT_EQ(watcher->kernel_watches(), 0u);
}

TEST_F(FolderWatchTest, APathThatCannotBeWatchedLeavesNothingBehind) {
  make_dirs(path("data"));
  make_dirs(path("data-less"));
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a missing folder", path("missing/folder")},
      {"a granted file that is gone", path("data-less/file.txt")},
      {"a link to a folder", path("link")},
  };
  make_dirs(path("target"));
  std::filesystem::create_directory_symlink(path("target"), path("link"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto watched = watcher->watch(c.path);
    if (std::string(c.what) == "a link to a folder") {
      // Watched as the single entry it is, through its folder; the target is not entered.
      ASSERT_TRUE(watched.ok());
      EXPECT_EQ(watcher->watched_folders(), std::vector<std::string>{dir.path()});
      watcher->unwatch(c.path);
      continue;
    }
    ASSERT_FALSE(watched.ok());
    EXPECT_EQ(watched.error().refusal, WatchRefusal::unavailable);
    EXPECT_EQ(watcher->kernel_watches(), 0u);
  }
}

TEST_F(FolderWatchTest, AnOverflowOrALostWatchIsTheWatcherError) {
  make_dirs(path("root/sub"));
  ASSERT_TRUE(watcher->watch(path("root")).ok());
  // As if the folder's removal had been seen: its watch is given back though it is still
  // there. A lost event could hide a new folder the same way.
  watcher->handle_records(record(1, IN_DELETE | IN_ISDIR, "sub"));
  ASSERT_EQ(watcher->watched_folders(), std::vector<std::string>{path("root")});
  notices.clear();

  // The overflow is the watcher error, and every tree is walked again for what it missed.
  watcher->handle_records(record(-1, IN_Q_OVERFLOW));
  EXPECT_EQ(notices.seen(), std::vector<std::string>{"failure"});
  EXPECT_EQ(watcher->watched_folders(), (std::vector<std::string>{path("root"), path("root/sub")}));
  watcher->unwatch(path("root"));
  ASSERT_TRUE(watcher->watch(path("root")).ok());

  // The kernel dropping a watch we did not give back (an unmounted disk). The watch
  // descriptors of a fresh instance count up from 1: root, sub, sub again, root, sub.
  notices.clear();
  watcher->handle_records(record(5, IN_IGNORED));
  EXPECT_EQ(notices.seen(), std::vector<std::string>{"failure"});
  EXPECT_EQ(watcher->watched_folders(), std::vector<std::string>{path("root")});
  EXPECT_EQ(watcher->take_lost(), std::vector<std::string>{});
  // The top folder's: the location itself is lost, nothing of it stays watched.
  notices.clear();
  watcher->handle_records(record(4, IN_IGNORED));
  EXPECT_EQ(notices.seen(), std::vector<std::string>{"failure"});
  EXPECT_EQ(watcher->watched_folders(), std::vector<std::string>{});
  EXPECT_EQ(watcher->take_lost(), std::vector<std::string>{path("root")});

  // A record for a watch already given back is passed over (the handler runs on this thread).
  notices.clear();
  watcher->handle_records(record(4, IN_CREATE, "late.txt"));
  EXPECT_EQ(notices.seen(), std::vector<std::string>{});
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST_F(FolderWatchTest, AnUnmountedDiskIsOneErrorAndLosesTheLocationsOnIt) {
  make_dirs(path("disk/photos/2024"));
  make_dirs(path("disk/docs"));
  write_file(path("disk/docs/granted.txt"));
  ASSERT_TRUE(watcher->watch(path("disk/photos")).ok());
  ASSERT_TRUE(watcher->watch(path("disk/docs/granted.txt")).ok());
  ASSERT_EQ(watcher->kernel_watches(), 3u);

  // The kernel ends every watch on the disk at once: each one's IN_UNMOUNT, then its
  // IN_IGNORED (descriptors count up from 1 in a fresh instance).
  watcher->handle_records(
      burst({record(1, IN_UNMOUNT), record(2, IN_UNMOUNT), record(3, IN_UNMOUNT),
             record(1, IN_IGNORED), record(2, IN_IGNORED), record(3, IN_IGNORED)}));
  EXPECT_EQ(notices.seen(), std::vector<std::string>{"failure"});
  EXPECT_EQ(watcher->kernel_watches(), 0u);
  EXPECT_EQ(sorted(watcher->take_lost()),
            (std::vector<std::string>{path("disk/docs/granted.txt"), path("disk/photos")}));
  EXPECT_EQ(watcher->take_lost(), std::vector<std::string>{});

  // Lost paths are not watched any more: they may be watched again.
  ASSERT_TRUE(watcher->watch(path("disk/photos")).ok());
  EXPECT_EQ(watcher->kernel_watches(), 2u);
}

TEST_F(FolderWatchTest, AnOverflowLosesATreeWhoseTopFolderLeftItsPath) {
  make_dirs(path("root/sub"));
  make_dirs(path("other"));
  ASSERT_TRUE(watcher->watch(path("root")).ok());
  ASSERT_TRUE(watcher->watch(path("other")).ok());
  // The folder's own move is seen; whatever followed it was lost with the overflow.
  std::filesystem::rename(path("root"), path("moved"));
  notices.until("other " + path("root"));
  notices.clear();
  watcher->handle_records(record(-1, IN_Q_OVERFLOW));
  EXPECT_EQ(notices.seen(), std::vector<std::string>{"failure"});
  EXPECT_EQ(watcher->take_lost(), std::vector<std::string>{path("root")});
  EXPECT_EQ(watcher->watched_folders(), std::vector<std::string>{path("other")});
}

TEST_F(FolderWatchTest, ADeletedFolderIsLostAndAFolderMadeAgainThereIsNotSeenUntilWatched) {
  make_dirs(path("photos/2024"));
  make_dirs(path("docs"));
  write_file(path("docs/granted.txt"));
  ASSERT_TRUE(watcher->watch(path("photos")).ok());
  ASSERT_TRUE(watcher->watch(path("docs/granted.txt")).ok());

  std::filesystem::remove_all(path("photos"));
  std::filesystem::remove_all(path("docs"));
  notices.until("remove " + path("photos"));
  notices.until("remove " + path("docs"));
  EXPECT_EQ(sorted(watcher->take_lost()),
            (std::vector<std::string>{path("docs/granted.txt"), path("photos")}));
  EXPECT_EQ(watcher->kernel_watches(), 0u);
  const auto seen = notices.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "failure"), 0);  // a deletion is a change

  make_dirs(path("photos"));
  ASSERT_TRUE(watcher->watch(path("photos")).ok());
  write_file(path("photos/again.jpg"));
  notices.until("create " + path("photos/again.jpg"));
}

TEST_F(FolderWatchTest, TheWatchLimitFailsAWholeTreeAndIsToldOnceWhileItHolds) {
  make_dirs(path("big/a/b"));
  make_dirs(path("small"));
  limit.allow(2);
  auto refused = watcher->watch(path("big"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().refusal, WatchRefusal::watch_limit);
  EXPECT_EQ(refused.error().errno_value, ENOSPC);
  EXPECT_EQ(watcher->kernel_watches(), 0u);  // nothing of the tree is left half watched
  limit.allow(-1);
  ASSERT_TRUE(watcher->watch(path("small")).ok());

  // New folders at the limit: their events come, the refused watches are told once.
  limit.allow(0);
  for (const char* name : {"n1", "n2", "n3"})
    make_dirs(path("small/") + name);
  auto seen = settle(path("small"));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "failure"), 1);
  for (const char* name : {"n1", "n2", "n3"})
    EXPECT_TRUE(mentions(seen, path("small/") + name)) << name;

  // Once a watch is added again the limit no longer holds: reaching it anew is told again.
  limit.allow(1);
  make_dirs(path("small/n4"));
  wait_watched(path("small/n4"));
  make_dirs(path("small/n5"));
  seen = settle(path("small"));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "failure"), 2);
  EXPECT_EQ(watcher->watched_folders(),
            (std::vector<std::string>{path("small"), path("small/n4")}));
}

}  // namespace
}  // namespace hollyfern
