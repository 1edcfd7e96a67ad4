/*
 * Checks how the per-user folders are worked out from environment values and how the application's
 * own folders are then made on disk. The first two tests only compute paths from a UserEnvironment
 * passed in, so the real environment does not matter. The others run prepare_app_folders inside
 * temporary folders and look at the resulting paths, modes and refusals. The ownership cases give
 * files to another user, which on Linux takes the privilege to change owners, normally root's.
 */
#include "app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::TempDir;

// The environment is filled by position: XDG_DATA_HOME, the home folder, then XDG_STATE_HOME,
// which the data folder cases leave out. An empty string and std::nullopt are separate inputs, set
// but empty versus not set.
struct FolderCase {
  const char* what;
  UserEnvironment environment;
  std::optional<std::string> folder;  // nothing: the folder cannot be determined
};

TEST(UserDataFolder, FollowsXdgDataHomeElseTheHomeFolder) {
  // A relative or empty XDG_DATA_HOME falls back to the home folder, while a relative home is an
  // error because nothing is left to fall back to. Joining must not double the slash: /home/ada/
  // gives /home/ada/.local/share, and / gives /.local/share.
  const FolderCase cases[] = {
      {"XDG_DATA_HOME wins", {"/data/xdg", "/home/ada"}, "/data/xdg"},
      {"a relative XDG_DATA_HOME is ignored", {"rel/xdg", "/home/ada"}, "/home/ada/.local/share"},
      {"an empty XDG_DATA_HOME is ignored", {"", "/home/ada"}, "/home/ada/.local/share"},
      {"no XDG_DATA_HOME", {std::nullopt, "/home/ada"}, "/home/ada/.local/share"},
      {"a home with a trailing slash", {std::nullopt, "/home/ada/"}, "/home/ada/.local/share"},
      {"home is the root folder", {std::nullopt, "/"}, "/.local/share"},
      {"a relative home", {std::nullopt, "ada"}, std::nullopt},
      {"nothing at all", {std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto folder = user_data_folder(c.environment);
    if (c.folder) {
      ASSERT_TRUE(folder.ok()) << folder.error().message;
      EXPECT_EQ(*folder, *c.folder);
    } else {
      EXPECT_FALSE(folder.ok());
    }
  }
}

// The state folder (the failure log's) follows the same rule with its own variable.
TEST(UserStateFolder, FollowsXdgStateHomeElseTheHomeFolder) {
  // The second case sets only the data variable and still expects .local/state under the home
  // folder, so a mix-up of the two variables would show.
  const FolderCase cases[] = {
      {"XDG_STATE_HOME wins", {"/data/xdg", "/home/ada", "/state/xdg"}, "/state/xdg"},
      {"XDG_DATA_HOME is not it",
       {"/data/xdg", "/home/ada", std::nullopt},
       "/home/ada/.local/state"},
      {"a relative XDG_STATE_HOME is ignored",
       {std::nullopt, "/home/ada/", "rel"},
       "/home/ada/.local/state"},
      {"nothing at all", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto folder = user_state_folder(c.environment);
    if (c.folder) {
      ASSERT_TRUE(folder.ok()) << folder.error().message;
      EXPECT_EQ(*folder, *c.folder);
    } else {
      EXPECT_FALSE(folder.ok());
    }
  }
}

// Follows links, so for a link this is the mode of the folder behind it. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits: 040755 becomes 0755. If stat
// fails, the test is marked failed and the zeroed struct gives 0.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrepareAppFolders, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
  TempDir home;
  testing::make_dirs(home / "existing");
  // Set explicitly because the mode of a newly made folder depends on the umask, and the check
  // below expects exactly 0755.
  chmod((home / "existing").c_str(), 0755);
  auto folders =
      prepare_app_folders("app.hollyfern.desktop", {home / "existing/new/share", std::nullopt});
  ASSERT_TRUE(folders.ok()) << folders.error().message;
  EXPECT_EQ(folders->data, home / "existing/new/share/app.hollyfern.desktop");
  EXPECT_EQ(mode_of(home / "existing"), 0755u);
  for (const std::string& created : {home / "existing/new", home / "existing/new/share",
                                     folders->data, folders->web_data, folders->web_cache}) {
    EXPECT_EQ(mode_of(created), 0700u) << created;
  }
  EXPECT_EQ(folders->web_data, folders->data + "/webview/data");
  EXPECT_EQ(folders->web_cache, folders->data + "/webview/cache");
  // A second start finds everything in place.
  auto again = prepare_app_folders("app.hollyfern.desktop", {home / "existing/new/share", {}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->data, folders->data);
}

TEST(PrepareAppFolders, ReturnsTheFolderCanonical) {
  TempDir home;
  testing::make_dirs(home / "real");
  ASSERT_EQ(symlink((home / "real").c_str(), (home / "link").c_str()), 0);
  auto folders = prepare_app_folders("app.hollyfern.desktop", {home / "link/./", std::nullopt});
  ASSERT_TRUE(folders.ok()) << folders.error().message;
  // The temporary folder may itself be reached through a link, so the expected path starts from
  // its canonical form. With a null buffer realpath allocates the result, which the caller must
  // free.
  char* canonical_home = realpath(home.path().c_str(), nullptr);
  EXPECT_EQ(folders->data, std::string(canonical_home) + "/real/app.hollyfern.desktop");
  free(canonical_home);
}

// No account with this number is needed, since chown takes bare numbers. It only has to differ
// from the user running the tests.
constexpr uid_t kAnotherUser = 4242;

// The data folder holds every managed path, name, saved link and the activity history. One of
// the user's own is taken as it is found, brought to 0700 when others may enter it; a link of
// the user's to a folder of the user's is followed (data moved to another disk). Anything else
// is refused before anything is made in it, with a text in both languages that names it.
TEST(PrepareAppFolders, TakesOnlyADataFolderOfTheUsersOwn) {
  struct Case {
    const char* what;
    // Makes what stands at the data folder; returns the folder the app should find there
    // (canonical), or nothing when it must refuse it.
    std::function<std::optional<std::string>(const std::string& data, const TempDir& home)> plant;
  };
  // The mode is set with chmod so that the umask cannot narrow it. The owner's number serves as
  // the group's number as well.
  const auto folder_of = [](const std::string& path, mode_t mode, uid_t owner) {
    testing::make_dirs(path);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
  };
  const Case kCases[] = {
      {"a folder of the user's that others may enter",
       [&](const std::string& data, const TempDir&) {
         folder_of(data, 0755, getuid());
         return std::optional(data);
       }},
      {"a folder of the user's that anyone may write to",
       [&](const std::string& data, const TempDir&) {
         folder_of(data, 0777, getuid());
         return std::optional(data);
       }},
      {"a link of the user's to a folder of the user's on another disk",
       [&](const std::string& data, const TempDir& home) {
         folder_of(home / "disk/hollyfern", 0755, getuid());
         EXPECT_EQ(symlink((home / "disk/hollyfern").c_str(), data.c_str()), 0);
         return std::optional(home / "disk/hollyfern");
       }},
      {"a folder of another user",
       [&](const std::string& data, const TempDir&) {
         folder_of(data, 0777, kAnotherUser);
         return std::optional<std::string>();
       }},
      {"a link of another user to a folder of the user's",
       [&](const std::string& data, const TempDir& home) {
         folder_of(home / "disk/hollyfern", 0700, getuid());
         EXPECT_EQ(symlink((home / "disk/hollyfern").c_str(), data.c_str()), 0);
         // lchown changes the link itself. Plain chown would follow it and give away the folder
         // behind it, which would turn this into the next case.
         EXPECT_EQ(lchown(data.c_str(), kAnotherUser, kAnotherUser), 0);
         return std::optional<std::string>();
       }},
      {"a link of the user's to a folder of another user",
       [&](const std::string& data, const TempDir& home) {
         folder_of(home / "disk/hollyfern", 0777, kAnotherUser);
         EXPECT_EQ(symlink((home / "disk/hollyfern").c_str(), data.c_str()), 0);
         return std::optional<std::string>();
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    testing::make_dirs(home / "share");
    const std::string data = home / "share/app.hollyfern.desktop";
    const std::optional<std::string> expected = c.plant(data, home);
    // Taken after planting and before the call, so that a refusal can be shown to have left the
    // mode alone. For a link it is the target's mode.
    const mode_t before = mode_of(data);
    auto folders = prepare_app_folders("app.hollyfern.desktop", {home / "share", std::nullopt});
    if (!expected) {
      // ADD_FAILURE with continue lets the remaining cases run; a failed ASSERT would leave the
      // whole test.
      if (folders.ok()) {
        ADD_FAILURE() << "taken: " << folders->data;
        continue;
      }
      const std::string& message = folders.error().message;
      EXPECT_NE(message.find("应用数据文件夹 " + data + " 不是当前用户自己的文件夹"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("The application-data folder " + data +
                             " does not belong to the current user"),
                std::string::npos)
          << message;
      EXPECT_EQ(mode_of(data), before) << "changed all the same";
      // access returns nonzero when the path does not exist, so this shows that the refusal came
      // before the webview folder was made.
      EXPECT_NE(access((data + "/webview").c_str(), F_OK), 0) << "made inside all the same";
      continue;
    }
    ASSERT_TRUE(folders.ok()) << folders.error().message;
    char* canonical = realpath(expected->c_str(), nullptr);
    ASSERT_NE(canonical, nullptr);
    EXPECT_EQ(folders->data, canonical);
    free(canonical);
    // The accepted cases start at 0755 or 0777, so reaching 0700 proves that the mode was
    // tightened, through the link too.
    EXPECT_EQ(mode_of(folders->data), 0700u);
    EXPECT_EQ(mode_of(folders->web_data), 0700u);
  }
}

TEST(PrepareAppFolders, FailsWhenAFileStandsInTheWay) {
  TempDir home;
  testing::write_file(home / "share/app.hollyfern.desktop", "not a folder");
  auto folders = prepare_app_folders("app.hollyfern.desktop", {home / "share", std::nullopt});
  ASSERT_FALSE(folders.ok());
  // The message must name the folder that could not be used.
  EXPECT_NE(folders.error().message.find("app.hollyfern.desktop"), std::string::npos);
}

}  // namespace
}  // namespace hollyfern
