#include "app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::TempDir;

struct FolderCase {
  const char* what;
  UserEnvironment environment;
  std::optional<std::string> folder;  // nothing: the folder cannot be determined
};

TEST(UserDataFolder, FollowsXdgDataHomeElseTheHomeFolder) {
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

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrepareAppFolders, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
  TempDir home;
  testing::make_dirs(home / "existing");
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
  char* canonical_home = realpath(home.path().c_str(), nullptr);
  EXPECT_EQ(folders->data, std::string(canonical_home) + "/real/app.hollyfern.desktop");
  free(canonical_home);
}

TEST(PrepareAppFolders, FailsWhenAFileStandsInTheWay) {
  TempDir home;
  testing::write_file(home / "share/app.hollyfern.desktop", "not a folder");
  auto folders = prepare_app_folders("app.hollyfern.desktop", {home / "share", std::nullopt});
  ASSERT_FALSE(folders.ok());
  EXPECT_NE(folders.error().message.find("app.hollyfern.desktop"), std::string::npos);
}

}  // namespace
}  // namespace hollyfern
