/*
 * Tests how a moved file is found again: what a guard reads from the store, when it lets an import
 * through, and which bookmark that import keeps. A fixture imports one loose file with
 * authorization, so the store starts with a record, an active grant and a locator; the tests then
 * change rows by SQL, rename the file or commit something else before they act. Bookmarks come
 * from a fake whose bytes follow from the path, which lets results be compared exactly and
 * creations be counted.
 */
#include "file_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "ingest.h"
#include "root_locator.h"
#include "store/context.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::counters;
using testing::db_exec;
using testing::db_text;
using testing::fake_bookmark;
using testing::identity_of;
using testing::LocationStore;
using testing::unwrap;
using testing::write_file;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// A file outside every managed location, authorized one by one through an import.
struct GrantFixture {
  // Must stay the first member: loose asks it for a folder, file builds on loose, and members are
  // initialized in the order they are declared.
  LocationStore env;
  std::string loose = env.folder("loose");
  std::string file = loose + "/granted.txt";
  std::string resource_id;

  GrantFixture() {
    write_file(file);
    resource_id =
        unwrap(ingest::import_one_checked(context_of(*env.store), file, {.authorize = true}))
            .resource_id;
  }
  // The frame ends on return, so the guard that comes back is a copy that later commits can make
  // stale.
  std::optional<FileRecovery> read_guard(const std::string& id) const {
    auto frame = unwrap(ReadFrame::begin(context_of(*env.store), errors::state_lock_poisoned()));
    return unwrap(FileRecovery::read(frame, id));
  }
};

TEST(FileRecovery, ReadsOnlyARecordWithAnActiveGrantAndALocatorForItsIdentity) {
  struct Case {
    const char* what;
    const char* change;  // SQL run first, or ""
    bool found;
  };
  // In each changed row one condition of the join fails while the record itself stays, so an empty
  // result comes from the grant or the locator.
  const Case kCases[] = {
      {"granted with its locator", "", true},
      {"grant revoked", "UPDATE file_grants SET active=0", false},
      {"locator of an earlier identity", "UPDATE file_locators SET identity='unix:9:9:9:9'", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    GrantFixture f;
    if (*c.change) db_exec(*f.env.store, c.change);
    auto guard = f.read_guard(f.resource_id);
    ASSERT_EQ(guard.has_value(), c.found);
    if (!guard) continue;
    EXPECT_EQ(guard->file_identity, identity_of(f.file));
    EXPECT_EQ(guard->location, f.file);
    EXPECT_EQ(guard->bookmark, fake_bookmark(f.file));
    EXPECT_EQ(guard->updated_bookmark(), fake_bookmark(f.file));
    EXPECT_EQ(guard->revision, counters(*f.env.store).revision);
  }
  // An id the store does not hold gives an empty guard rather than an error.
  GrantFixture f;
  EXPECT_FALSE(f.read_guard(new_id()).has_value());
}

TEST(FileRecovery, GuardsTheImportOfAFileFoundAgain) {
  GrantFixture f;
  const std::string moved = f.loose + "/moved.txt";
  // A rename keeps the file's identity, so the import can match the moved file to the record.
  fs::rename(f.file, moved);

  // Nothing changed since the read: the record follows the file, with the fresh bookmark.
  auto guard = f.read_guard(f.resource_id);
  ASSERT_TRUE(guard);
  // These bytes differ from the stored ones, so finding them in the table below shows that the
  // import took the guard's bookmark and that validate compared the old one.
  guard->fresh_bookmark = bytes("fresh");
  auto imported =
      ingest::import_one_checked(context_of(*f.env.store), moved,
                                 {.expected_identity = guard->file_identity, .guard = &*guard});
  ASSERT_TRUE(imported.ok()) << testing::describe(imported.error());
  EXPECT_EQ(imported->resource_id, f.resource_id);
  EXPECT_EQ(db_text(*f.env.store, "SELECT location FROM resources"), moved);
  EXPECT_EQ(db_text(*f.env.store, "SELECT CAST(bookmark AS TEXT) FROM file_locators"), "fresh");

  // Any commit between the read and the import refuses it, and nothing is written.
  auto stale = f.read_guard(f.resource_id);
  ASSERT_TRUE(stale);
  // A new workspace touches neither the file nor its grant, so of the guard's conditions only a
  // counter can have moved.
  ASSERT_TRUE(f.env.store->mutate(MutationRequest{new_id(), mutation::CreateWorkspace{"W", {}}}));
  auto before = counters(*f.env.store);
  auto refused =
      ingest::import_one_checked(context_of(*f.env.store), moved,
                                 {.expected_identity = stale->file_identity, .guard = &*stale});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            (AppError{ErrorCode::permission_changed, "文件或授权已变化，请重新尝试",
                      "The file or its authorization has changed. Try again."}));
  EXPECT_EQ(counters(*f.env.store), before);

  // A candidate that is another file is refused before anything else.
  const std::string other = f.loose + "/other.txt";
  write_file(other);
  auto current = f.read_guard(f.resource_id);
  // No expected_identity is given here, so the refusal has to come from the guard's own identity.
  // The code is identity_unconfirmed, not the permission_changed that validate gives.
  auto mismatch = ingest::import_one_checked(context_of(*f.env.store), other, {.guard = &*current});
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().code, ErrorCode::identity_unconfirmed);
  EXPECT_EQ(mismatch.error().message_en,
            "The located candidate does not match the original file identity.");
}

TEST(CaptureImportLocator, DecidesWhichBookmarkAnImportStores) {
  struct Case {
    const char* what;
    const char* change;  // SQL run on the granted record first, or ""
    bool authorize;
    enum { none, file_guard, root_guard } guard;
    std::optional<std::string> expected;  // "made" stands for a newly made bookmark
    int creates;
  };
  const Case kCases[] = {
      {"authorizing always makes one", "", true, Case::none, "made", 1},
      {"a granted record with its locator needs none", "", false, Case::none, std::nullopt, 0},
      {"a granted record without a locator gets one", "DELETE FROM file_locators", false,
       Case::none, "made", 1},
      {"a locator of an earlier identity counts as none",
       "UPDATE file_locators SET identity='unix:9:9:9:9'", false, Case::none, "made", 1},
      {"a revoked grant needs none", "DELETE FROM file_locators; UPDATE file_grants SET active=0",
       false, Case::none, std::nullopt, 0},
      {"a file guard gives its updated bookmark", "", true, Case::file_guard, "fresh", 0},
      {"a root guard is no guard for this", "DELETE FROM file_locators", false, Case::root_guard,
       "made", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    GrantFixture f;
    // Read before the SQL change: with the locator deleted or the grant revoked, read would give
    // nothing and the assertion would stop the case.
    std::optional<FileRecovery> file_guard = f.read_guard(f.resource_id);
    ASSERT_TRUE(file_guard);
    file_guard->fresh_bookmark = bytes("fresh");
    RootRecovery root_guard;
    root_guard.file_identity = identity_of(f.file);
    if (*c.change) db_exec(*f.env.store, c.change);
    const RecoveryGuard* guard = nullptr;
    if (c.guard == Case::file_guard) guard = &*file_guard;
    // This guard gives no bookmark of its own, so with authorize false the deleted locator is what
    // makes a bookmark wanted, and one is created.
    if (c.guard == Case::root_guard) guard = &root_guard;
    // The fixture's authorizing import has already made a bookmark, so the count is taken as a
    // difference.
    const int creates_before = f.env.fake->creates();
    auto bookmark = unwrap(file_locator::capture_import_locator(
        context_of(*f.env.store), f.file, identity_of(f.file), c.authorize, guard));
    std::optional<std::vector<std::uint8_t>> expected;
    if (c.expected) expected = *c.expected == "made" ? fake_bookmark(f.file) : bytes(*c.expected);
    EXPECT_EQ(bookmark, expected);
    EXPECT_EQ(f.env.fake->creates() - creates_before, c.creates);
  }
}

TEST(CaptureImportLocator, BookmarkFailureEndsTheImportBeforeAnyWrite) {
  LocationStore env;
  const std::string file = env.folder("loose") + "/a.txt";
  write_file(file);
  env.fake->on_create = [](const std::string&) -> Result<std::vector<std::uint8_t>> {
    return bookmark::create_failed();
  };
  auto before = counters(*env.store);
  // The call as a whole succeeds; the failure is reported in the file's own item, which carries
  // the bookmark error's message.
  auto result = unwrap(env.store->import_files_checked(capture_import_selections({file}, *env.fs),
                                                       std::nullopt, ImportAuthorization::grant));
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(result.items[0].status, ImportStatus::failed);
  EXPECT_EQ(result.items[0].message_en, bookmark::create_failed().message_en);
  EXPECT_EQ(counters(*env.store), before);
}

}  // namespace
}  // namespace hollyfern
