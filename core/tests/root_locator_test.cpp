/*
 * Checks the rules that decide whether a path belongs to a granted location. The first tests call
 * root_locator functions directly, with tables covering error codes, folder identity, and path
 * containment and exclusions. The later ones grant a real folder through LocationStore, change the
 * database or the disk, and then ask the store whether a path is allowed or the location is
 * current. The grant has to come first, because the changes act on the rows and the folder it
 * recorded.
 */
#include "root_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::db_exec;
using testing::LocationStore;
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
  // The temporary folder may itself lie below a symbolic link, so the expected path is resolved
  // first. Otherwise the accepted rows could fail for a reason they are not about.
  const auto canonical = testing::unwrap(system_file_system()->canonical(dir / "folder"));
  const auto folder_id = testing::identity_of(canonical);

  struct Case {
    const char* what;
    std::string path;
    std::string identity;
    bool expected;
  };
  // The dot, dot-dot and link rows lead to the right folder and carry its identity, so only the
  // form of the path can make them fail. The regular file carries its own identity, so only its
  // type can. A trailing slash is still accepted.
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
    // An empty string means the path is the base itself, while nullopt means it lies outside, so
    // the two must not be confused.
    std::optional<std::string> relative;
  };
  // /data/ab/x starts with the bytes of /data/a but is outside it, because a component has to
  // match as a whole. A base ending in a slash, including the bare root, must not leave a slash on
  // the result or cost it a letter: "/" with /etc/hosts gives etc/hosts.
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
  // Exclusions are relative to the base /data/a. Excluding x/y covers x/y/z but not the parent x,
  // and /data/b/x is not covered by x because it is outside the base. An empty exclusion matches
  // nothing; read as a prefix, it would shut out the whole location.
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

// Adds the quotes but escapes nothing, so the text must not contain a single quote.
std::string sql_text(const std::string& text) {
  return "'" + text + "'";
}

TEST(AllowedByRoot, AuthorizesPathsInsideACurrentLocationOutsideItsExclusions) {
  struct Case {
    const char* what;
    const char* change;  // SQL run on the location (ID stands for its id), or ""
    std::function<void(LocationStore&)> disk;  // changes the folder on disk, or empty
    const char* path;                          // below home/
    bool allowed;
  };
  // Pausing a location keeps its paths allowed, while revoking it or marking its locator invalid
  // refuses them. With no locator row there is no identity to compare, so the path decides alone,
  // even after the folder is deleted.
  const Case kCases[] = {
      {"the location's own path", "", {}, "a", true},
      {"a file inside", "", {}, "a/x/f.txt", true},
      {"under an excluded subfolder",
       "INSERT INTO scan_exclusions VALUES(ID,'x')",
       {},
       "a/x/f.txt",
       false},
      {"the excluded subfolder itself",
       "INSERT INTO scan_exclusions VALUES(ID,'x')",
       {},
       "a/x",
       false},
      {"sibling whose name begins with the excluded name",
       "INSERT INTO scan_exclusions VALUES(ID,'x')",
       {},
       "a/xy/f.txt",
       true},
      {"sibling folder whose name begins with the location's name", "", {}, "ab/f.txt", false},
      {"revoked location", "UPDATE scan_roots SET active=0 WHERE id=ID", {}, "a/f.txt", false},
      {"paused location", "UPDATE scan_roots SET paused=1 WHERE id=ID", {}, "a/f.txt", true},
      {"locator marked invalid",
       "UPDATE root_locators SET valid=0 WHERE root_id=ID",
       {},
       "a/f.txt",
       false},
      {"another folder now at the path, locator still valid", "",
       [](LocationStore& s) {
         // The old folder is moved aside, not deleted, so its inode stays in use and the new
         // folder cannot receive the same one. The identities are then sure to differ.
         fs::rename(s.home("a"), s.home("a-moved"));
         testing::make_dirs(s.home("a"));
       },
       "a/f.txt", false},
      {"location without locator, by path alone", "DELETE FROM root_locators WHERE root_id=ID",
       [](LocationStore& s) { fs::remove_all(s.home("a")); }, "a/f.txt", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh store for each case keeps one row's change from reaching the next.
    LocationStore s;
    std::string id = testing::unwrap(s.store->grant_root(s.folder("a")));
    std::string change = c.change;
    // The search is case-sensitive, so in "id=ID" only the capitals are replaced. It starts again
    // from the front each time, so the loop ends only if the id itself contains no capital "ID".
    for (auto at = change.find("ID"); at != std::string::npos; at = change.find("ID")) {
      change.replace(at, 2, sql_text(id));
    }
    if (!change.empty()) db_exec(*s.store, change);
    // An empty std::function tests false, and calling one would throw. The swap must follow the
    // grant, so that the locator describes the original folder.
    if (c.disk) c.disk(s);

    auto connection = testing::unwrap(s.store->connection());
    auto roots = testing::unwrap(s.store->roots_db(connection));
    // The revoked location must be returned here as well, so its refusal comes from
    // allowed_by_root and not from a missing row.
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(testing::unwrap(s.store->allowed_by_root(connection, roots[0], s.home(c.path))),
              c.allowed);
  }
}

TEST(RootCurrent, UnknownOrRevokedLocationsAreNotCurrent) {
  LocationStore s;
  std::string id = testing::unwrap(s.store->grant_root(s.folder("a")));
  auto connection = testing::unwrap(s.store->connection());
  EXPECT_TRUE(testing::unwrap(s.store->root_current(connection, id)));
  EXPECT_FALSE(testing::unwrap(s.store->root_current(connection, "unknown")));
  db_exec(*s.store, "UPDATE scan_roots SET active=0");
  // The connection was opened before the update, so root_current has to look at the row again and
  // not repeat its earlier answer.
  EXPECT_FALSE(testing::unwrap(s.store->root_current(connection, id)));
}

}  // namespace
}  // namespace hollyfern
