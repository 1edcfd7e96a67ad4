/*
 * Checks bookmarks from both ends: the checks in the public create and resolve, run against a fake
 * service, and the Linux service, run on real temporary folders. Most resolve tests follow one
 * path: make a bookmark, change the tree, resolve the old bytes and compare path, stale flag or
 * error. A scripted file system stands in where a test needs a denied folder, another device or a
 * record of the folders listed. The byte tests edit a good bookmark at fixed offsets and so depend
 * on the layout that encode writes.
 */
#include "bookmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::FakeBookmarks;
using testing::ScriptedFileSystem;
using testing::TempDir;
namespace fs = std::filesystem;

// Compares both message texts as well as the code, so rewording either language fails the tests.
void expect_error(const AppError& error, const AppError& expected) {
  EXPECT_EQ(error.code, expected.code);
  EXPECT_EQ(error.message, expected.message);
  EXPECT_EQ(error.message_en, expected.message_en);
}

// The expected errors are spelled out here instead of calling bookmark::path_invalid and its
// siblings, which would compare those functions with themselves.
const AppError kPathInvalid{ErrorCode::invalid_input, "文件定位需要有效的本地绝对路径",
                            "File location requires a valid local absolute path."};
const AppError kCreateFailed{ErrorCode::bookmark_create_failed, "无法创建文件定位信息",
                             "File location information could not be created."};
const AppError kResolveFailed{ErrorCode::bookmark_resolve_failed, "无法恢复文件位置，请重新指向",
                              "The file location could not be restored. Relink the file."};

TEST(BookmarkCreate, RefusesPathsThatAreNoLocalAbsoluteTextWithoutAskingTheService) {
  // The explicit length of 9 keeps the NUL and what follows it; without it the string would end at
  // "/with" and be a valid path.
  const std::string kBadPaths[] = {"relative/path", std::string("/with\0nul", 9), "/bad\xff/name",
                                   ""};
  FakeBookmarks fake;
  auto real = system_bookmarks(system_file_system());
  for (const auto& path : kBadPaths) {
    SCOPED_TRACE(path);
    auto made = fake.create(path);
    ASSERT_FALSE(made.ok());
    expect_error(made.error(), kPathInvalid);
    auto real_made = real->create(path);
    ASSERT_FALSE(real_made.ok());
    expect_error(real_made.error(), kPathInvalid);
  }
  // The checks sit in the base class, so a refused path must never reach the service's own work.
  EXPECT_EQ(fake.creates(), 0);
}

TEST(BookmarkCreate, SameItemGivesSameBytesAndMissingItemFails) {
  TempDir dir;
  testing::write_file(dir / "notes.txt", "hello");
  testing::make_dirs(dir / "folder");
  auto service = system_bookmarks(system_file_system());

  auto first = testing::unwrap(service->create(dir / "notes.txt"));
  auto second = testing::unwrap(service->create(dir / "notes.txt"));
  // Holds because the record has only kind, identity and path, with nothing that varies from call
  // to call.
  EXPECT_EQ(first, second);
  auto record = bookmark::decode(first);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, bookmark::Kind::file);
  EXPECT_EQ(record->identity, testing::identity_of(dir / "notes.txt"));
  EXPECT_EQ(record->path, dir / "notes.txt");

  auto folder = bookmark::decode(testing::unwrap(service->create(dir / "folder")));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->kind, bookmark::Kind::folder);

  auto missing = service->create(dir / "absent");
  ASSERT_FALSE(missing.ok());
  expect_error(missing.error(), kCreateFailed);
}

TEST(BookmarkResolve, ServiceAnswersMustBeAbsoluteTextPaths) {
  struct Case {
    const char* what;
    std::string path;
    bool accepted;
  };
  // These paths are what the service answers, not what it is asked. The last one ends in a lead
  // byte with no continuation byte, which is not valid UTF-8.
  const Case kCases[] = {
      {"absolute UTF-8 path", "/data/资料/a.txt", true},
      {"relative path", "data/a.txt", false},
      {"empty path", "", false},
      {"NUL byte", std::string("/data/a\0b", 9), false},
      {"not UTF-8", "/data/\xc3", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeBookmarks fake;
    fake.on_resolve = [&](const std::vector<std::uint8_t>&) -> Result<ResolvedBookmark> {
      return ResolvedBookmark{c.path, true};
    };
    // Any non-empty bytes will do, since the base class does not decode them; the fake answers
    // with the case's path.
    auto resolved = fake.resolve({1, 2, 3});
    if (c.accepted) {
      ASSERT_TRUE(resolved.ok());
      EXPECT_EQ(resolved->path, c.path);
      EXPECT_TRUE(resolved->stale);
    } else {
      ASSERT_FALSE(resolved.ok());
      expect_error(resolved.error(), kResolveFailed);
    }
  }

  FakeBookmarks fake;
  auto empty = fake.resolve({});
  ASSERT_FALSE(empty.ok());
  expect_error(empty.error(), kResolveFailed);
  // Empty bytes are refused before the service is asked.
  EXPECT_EQ(fake.resolves(), 0);
}

// A small tree whose recorded item lies four folders deep, so that every starting folder of
// the search lies inside the temporary folder.
struct Tree {
  // Must stay the first member: docs is built from dir and item from docs, and members are
  // initialised in the order they are declared.
  TempDir dir;
  std::string docs = dir / "w/x/y/docs";
  std::string item = docs + "/report.txt";
  Tree() {
    testing::write_file(item, "report");
    testing::write_file(docs + "/other.txt", "other");
  }
};

// One change to the tree and the answer it should lead to. `stale` is not looked at when `change`
// returns an empty string.
struct FollowCase {
  const char* what;
  bool folder;  // the bookmarked item is the docs folder rather than the file
  // Changes the tree; returns the path resolve must give, or "" when it must fail.
  std::function<std::string(Tree&, const std::string& item)> change;
  bool stale;
};

// These cases run with the default budget of four starts and four levels. For the file, the starts
// are docs, w/x/y, w/x and w, so nothing outside w is searched.
const FollowCase kFollowCases[] = {
    {"unchanged file", false, [](Tree&, const std::string& item) { return item; }, false},
    {"file renamed in its folder", false,
     [](Tree& t, const std::string& item) {
       fs::rename(item, t.docs + "/renamed.txt");
       return t.docs + "/renamed.txt";
     },
     true},
    {"file moved into a nested sibling folder", false,
     [](Tree& t, const std::string& item) {
       // Found from the third start: w/x is listed with 4 levels left, archive with 3 and 2024
       // with 2.
       testing::make_dirs(t.dir / "w/x/archive/2024");
       fs::rename(item, t.dir / "w/x/archive/2024/report.txt");
       return t.dir / "w/x/archive/2024/report.txt";
     },
     true},
    {"parent folder renamed", false,
     [](Tree& t, const std::string&) {
       // The first start, docs, no longer exists, so the search moves up to w/x/y and finds the
       // file inside papers.
       fs::rename(t.docs, t.dir / "w/x/y/papers");
       return t.dir / "w/x/y/papers/report.txt";
     },
     true},
    {"folder renamed", true,
     [](Tree& t, const std::string&) {
       // For a folder bookmark the search starts at the parent, w/x/y, where the renamed folder is
       // a direct entry.
       fs::rename(t.docs, t.dir / "w/x/y/文档");
       return t.dir / "w/x/y/文档";
     },
     true},
    {"file moved four levels below the farthest start", false,
     [](Tree& t, const std::string& item) {
       // The last depth that still works: w is listed with 4 levels left, d1 with 3, d2 with 2 and
       // d3 with 1, and the file is an entry of d3.
       testing::make_dirs(t.dir / "w/d1/d2/d3");
       fs::rename(item, t.dir / "w/d1/d2/d3/report.txt");
       return t.dir / "w/d1/d2/d3/report.txt";
     },
     true},
    {"file moved five levels below the farthest start", false,
     [](Tree& t, const std::string& item) {
       // One level more than the case above: d3 is listed with 1 level left, so d4 is seen but
       // never entered.
       testing::make_dirs(t.dir / "w/d1/d2/d3/d4");
       fs::rename(item, t.dir / "w/d1/d2/d3/d4/report.txt");
       return std::string();
     },
     false},
    {"file moved to a far-away folder", false,
     [](Tree& t, const std::string& item) {
       // The new folder is a sibling of w, and the climb ends at w.
       testing::make_dirs(t.dir / "elsewhere");
       fs::rename(item, t.dir / "elsewhere/report.txt");
       return std::string();
     },
     false},
    {"file deleted", false,
     [](Tree&, const std::string& item) {
       fs::remove(item);
       return std::string();
     },
     false},
    {"same path now holds another file", false,
     [](Tree& t, const std::string& item) {
       fs::remove(item);
       testing::write_file(t.dir / "w/new.txt", "new");
       fs::rename(t.dir / "w/new.txt", item);
       return item;  // the caller's identity check refuses it
     },
     false},
    {"another file at the path, the original moved nearby", false,
     [](Tree& t, const std::string& item) {
       // Both answers are possible here; the search runs before the fallback to the recorded path,
       // so the moved original wins over the newcomer.
       fs::rename(item, t.docs + "/moved.txt");
       testing::write_file(item, "impostor");
       return t.docs + "/moved.txt";
     },
     true},
    {"file renamed to a name that is not UTF-8", false,
     [](Tree& t, const std::string& item) {
       // The search does find the identity, but the path cannot be returned as text. Nothing is
       // left at the recorded path either, so resolve fails.
       fs::rename(item, t.docs + "/\xff.txt");
       return std::string();
     },
     false},
};

TEST(BookmarkResolve, FollowsRenamesAndMovesWithinTheSearchBudget) {
  for (const auto& c : kFollowCases) {
    SCOPED_TRACE(c.what);
    // A fresh tree for each case, since the changes move or delete its files.
    Tree tree;
    auto service = system_bookmarks(system_file_system());
    std::string item = c.folder ? tree.docs : tree.item;
    auto bytes = testing::unwrap(service->create(item));
    std::string expected = c.change(tree, item);

    auto resolved = service->resolve(bytes);
    if (expected.empty()) {
      // The streamed text is evaluated only if the assertion fails, which is when `resolved` does
      // hold a path.
      ASSERT_FALSE(resolved.ok()) << resolved->path;
      expect_error(resolved.error(), kResolveFailed);
    } else {
      ASSERT_TRUE(resolved.ok()) << testing::describe(resolved.error());
      EXPECT_EQ(resolved->path, expected);
      EXPECT_EQ(resolved->stale, c.stale);
    }
  }
}

TEST(BookmarkResolve, SearchStopsAtItsEntryBudgetAndPassesOverUnreadableFolders) {
  Tree tree;
  // With these the docs folder holds more than 40 entries, so a budget of 20 runs out while docs
  // itself is being listed, in whatever order its entries come.
  for (int i = 0; i < 40; ++i)
    testing::write_file(tree.docs + "/filler" + std::to_string(i));
  testing::make_dirs(tree.docs + "/aaa");
  // Breadth first: the denied folder is always listed before the item's folder one level down.
  testing::make_dirs(tree.docs + "/zzz/inner");
  auto scripted = std::make_shared<ScriptedFileSystem>();
  scripted->deny_listing(tree.docs + "/aaa");

  // Only the entry budget may end these searches: a loaded machine must not run out the clock.
  bookmark::SearchBudget generous_budget;
  generous_budget.time = std::chrono::seconds(60);
  bookmark::SearchBudget small = generous_budget;
  small.entries = 20;
  auto bounded = system_bookmarks(scripted, small);
  auto generous = system_bookmarks(scripted, generous_budget);
  // The budget is not part of the bytes, so a bookmark made by one service can be resolved by the
  // other.
  auto bytes = testing::unwrap(generous->create(tree.item));
  // Two folders below docs, so finding the item takes listings after that of docs.
  fs::rename(tree.item, tree.docs + "/zzz/inner/report.txt");

  auto found = generous->resolve(bytes);
  ASSERT_TRUE(found.ok()) << testing::describe(found.error());
  EXPECT_EQ(found->path, tree.docs + "/zzz/inner/report.txt");
  EXPECT_TRUE(found->stale);

  // Fails rather than falling back, because nothing stands at the recorded path any more.
  auto not_found = bounded->resolve(bytes);
  ASSERT_FALSE(not_found.ok());
  expect_error(not_found.error(), kResolveFailed);
}

TEST(BookmarkResolve, SearchNeverWalksIntoAnotherDevice) {
  Tree tree;
  testing::make_dirs(tree.docs + "/mount/deep");
  // Read from the real file system, so that the scripted one can put w/x back on the device its
  // files really have.
  const auto real_device =
      testing::unwrap(system_file_system()->metadata(tree.docs, Follow::links)).device;
  auto scripted = std::make_shared<ScriptedFileSystem>();
  // A mount below the recorded folder, and a starting folder (w) on another device; the
  // deeper placement wins, so w/x and below stay on the real device.
  scripted->place_on_device(tree.docs + "/mount", 999);
  scripted->place_on_device(tree.dir / "w", 998);
  // Undoes the line above for w/x and below; otherwise the item's own folder would count as being
  // on device 998 too.
  scripted->place_on_device(tree.dir / "w/x", real_device);
  auto service = system_bookmarks(scripted);
  auto bytes = testing::unwrap(service->create(tree.item));
  // With the item gone no match can end the search early, so it tries every start up to w.
  fs::remove(tree.item);

  auto resolved = service->resolve(bytes);
  ASSERT_FALSE(resolved.ok());
  auto listed = scripted->listed();
  // These two checks show that the search really ran; with an empty list the loop below would pass
  // without testing anything.
  EXPECT_NE(std::find(listed.begin(), listed.end(), tree.docs), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), tree.dir / "w/x"), listed.end());
  for (const auto& path : listed) {
    EXPECT_EQ(path.find("/mount"), std::string::npos) << path;
    EXPECT_NE(path, tree.dir / "w");
  }
}

TEST(BookmarkResolve, DamagedOrForeignBytesFail) {
  TempDir dir;
  testing::write_file(dir / "a.txt");
  auto service = system_bookmarks(system_file_system());
  const auto good = testing::unwrap(service->create(dir / "a.txt"));
  const auto id = testing::identity_of(dir / "a.txt");

  // Offsets follow encode: magic at 0 to 3, version at 4, kind at 5, identity length at 6 and 7,
  // identity from 8, then four bytes of path length.
  auto with = [&](std::size_t index, std::uint8_t value) {
    auto bytes = good;
    bytes[index] = value;
    return bytes;
  };
  // encode does not check its record, so it can build well-formed bytes around a bad identity or
  // path, and decode has to refuse them for their content.
  auto crafted = [&](std::string identity, std::string path) {
    return bookmark::encode({bookmark::Kind::file, std::move(identity), std::move(path)});
  };
  auto appended = good;
  appended.push_back(0);
  std::string foreign = "book\x00\x00\x00\x30mark";

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Setting the high byte of a length to 0xff gives at least 65280 for the identity and far more
  // for the path, both above the limits in decode. The trailing byte leaves all fields valid and
  // fails only the at_end check.
  const Case kCases[] = {
      {"foreign bytes", {foreign.begin(), foreign.end()}},
      {"wrong magic", with(0, 'X')},
      {"unknown format version", with(4, 2)},
      {"unknown kind", with(5, 3)},
      {"no kind", with(5, 0)},
      {"identity length past the end", with(6, 0xff)},
      {"path length past the end", with(8 + id.size(), 0xff)},
      {"trailing byte", appended},
      {"identity of another shape", crafted("unix:1:2", dir / "a.txt")},
      {"identity with a letter", crafted("unix:1:2:3:x", dir / "a.txt")},
      {"relative path", crafted(id, "a.txt")},
      {"path with NUL", crafted(id, std::string("/a\0b", 4))},
      {"path not UTF-8", crafted(id, "/\xfe")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(bookmark::decode(c.bytes));
    auto resolved = service->resolve(c.bytes);
    ASSERT_FALSE(resolved.ok());
    expect_error(resolved.error(), kResolveFailed);
  }
  // Cuts the bookmark at each length short of the whole, so the end falls inside every field in
  // turn. Length 0 is left out; resolve handles empty bytes on its own.
  for (std::size_t n = 1; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_FALSE(bookmark::decode(truncated));
  }
  // The unedited bytes still resolve, which shows that the failures above come from the edits and
  // not from the file or the service.
  EXPECT_TRUE(service->resolve(good).ok());
}

}  // namespace
}  // namespace hollyfern
