#include "root_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(IsRootError, AcceptsOnlyTheThreeLocationCodes) {
  const std::pair<ErrorCode, bool> kCases[] = {
      {ErrorCode::root_unavailable, true},        {ErrorCode::bookmark_create_failed, true},
      {ErrorCode::bookmark_resolve_failed, true}, {ErrorCode::permission_changed, false},
      {ErrorCode::resource_unavailable, false},   {ErrorCode::database_error, false},
      {ErrorCode::invalid_input, false},
  };
  for (auto [code, expected] : kCases) {
    SCOPED_TRACE(std::string(code_name(code)));
    EXPECT_EQ(root_locator::is_root_error(AppError(code, "x", "x")), expected);
  }
}

TEST(MatchesDirectory, OnlyTheCanonicalFolderWithItsOwnIdentity) {
  TempDir dir;
  testing::make_dirs(dir / "folder/sub");
  testing::make_dirs(dir / "other");
  testing::write_file(dir / "file.txt");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  const auto canonical = testing::unwrap(system_file_system()->canonical(dir / "folder"));
  const auto folder_id = testing::identity_of(canonical);

  struct Case {
    const char* what;
    std::string path;
    std::string identity;
    bool expected;
  };
  const Case kCases[] = {
      {"canonical path, own identity", canonical, folder_id, true},
      {"trailing slash", canonical + "/", folder_id, true},
      {"identity of another folder", canonical, testing::identity_of(dir / "other"), false},
      {"regular file with its own identity", dir / "file.txt",
       testing::identity_of(dir / "file.txt"), false},
      {"parent-directory component", canonical + "/sub/..", folder_id, false},
      {"current-directory component", canonical + "/.", folder_id, false},
      {"symbolic link to the folder", dir / "link", folder_id, false},
      {"path that does not exist", dir / "absent", folder_id, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(root_locator::matches_directory(*system_file_system(), c.path, c.identity),
              c.expected);
  }
}

TEST(PathComponents, ContainmentAndExclusionsCompareWholeComponents) {
  struct Case {
    const char* base;
    const char* path;
    std::optional<std::string> relative;
  };
  const Case kCases[] = {
      {"/data/a", "/data/a", ""},
      {"/data/a", "/data/a/x/y.txt", "x/y.txt"},
      {"/data/a/", "/data/a/x", "x"},
      {"/data/a", "/data/ab/x", std::nullopt},
      {"/data/a", "/data", std::nullopt},
      {"/", "/etc/hosts", "etc/hosts"},
      {"/data/資料", "/data/資料/報告.txt", "報告.txt"},
      {"/data/a", "data/a/x", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " | " + c.path);
    EXPECT_EQ(root_locator::relative_path(c.base, c.path), c.relative);
  }

  struct Exclusion {
    const char* exclusion;
    const char* path;
    bool excluded;
  };
  const Exclusion kExclusions[] = {
      {"x", "/data/a/x", true},       {"x", "/data/a/x/y", true},  {"x", "/data/a/xy", false},
      {"x/y", "/data/a/x/y/z", true}, {"x/y", "/data/a/x", false}, {"x", "/data/b/x", false},
      {"", "/data/a/x", false},
  };
  for (const auto& c : kExclusions) {
    SCOPED_TRACE(std::string(c.exclusion) + " | " + c.path);
    EXPECT_EQ(root_locator::excluded("/data/a", c.exclusion, c.path), c.excluded);
  }
}

}  // namespace
}  // namespace hollyfern
