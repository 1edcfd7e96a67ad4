/*
 * Pins how picked items, given as paths or URLs, become local paths. local_path turns one item
 * into a path or an error worded for its purpose; picked_files does this for a whole pick and
 * fails if one item fails; capture then turns the kept paths into selections. The tests build
 * items with the two helpers below and touch real files in the last test alone.
 */
#include "picked_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ingest.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

PickedItem path(std::string text) {
  return {PickedItem::Kind::path, std::move(text)};
}
PickedItem url(std::string text) {
  return {PickedItem::Kind::url, std::move(text)};
}

TEST(LocalPath, PathsAsTheyAreAndOnlyLocalFileUrls) {
  struct Case {
    const char* what;
    PickedItem item;
    std::optional<std::string> path;
  };
  // An empty optional means the item must be refused. The two kinds are read differently: a path
  // item keeps its double space as it is, whereas b%20c in a URL becomes "b c".
  const Case cases[] = {
      {"a path unchanged", path("/home/u/My  Report.pdf"), "/home/u/My  Report.pdf"},
      {"a path with invalid UTF-8 as lossy text", path("/tmp/a\xff"), "/tmp/a\uFFFD"},
      {"an empty path", path(""), std::nullopt},
      {"a file URL, segments percent-decoded", url("file:///home/u/b%20c.pdf"), "/home/u/b c.pdf"},
      {"non-ASCII bytes decoded", url("file:///a/%E4%B8%AD.txt"), "/a/中.txt"},
      {"localhost is this machine", url("file://localhost/tmp/x"), "/tmp/x"},
      {"LOCALHOST too", url("file://LOCALHOST/tmp/x"), "/tmp/x"},
      {"another host is not local", url("file://server/share/x"), std::nullopt},
      {"an IP host is not local", url("file://127.0.0.1/tmp/x"), std::nullopt},
      {"a web URL names no local file", url("https://localhost/tmp/x"), std::nullopt},
      {"an opaque path", url("mailto:someone@example.com"), std::nullopt},
      {"no URL at all", url("/tmp/x"), std::nullopt},
      {"an encoded NUL would cut the path", url("file:///tmp/a%00b"), std::nullopt},
      {"an encoded slash is part of the name", url("file:///tmp/a%2Fb"), "/tmp/a/b"},
      {"the root folder", url("file:///"), "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = local_path(c.item, FilePurpose::pick_files);
    if (c.path) {
      ASSERT_TRUE(checked.ok()) << checked.error().message_en;
      EXPECT_EQ(*checked, *c.path);
    } else {
      ASSERT_FALSE(checked.ok()) << *checked;
      EXPECT_EQ(checked.error(), errors::not_local(FilePurpose::pick_files));
    }
  }
}

TEST(LocalPath, EachCommandRefusesInItsOwnWords) {
  struct Case {
    FilePurpose purpose;
    const char* zh;
    const char* en;
  };
  const Case cases[] = {
      {FilePurpose::pick_root, "请选择本地目录", "Select a local folder."},
      {FilePurpose::pick_files, "请选择本地文件", "Select a local file."},
      {FilePurpose::pick_relink, "请选择本地原件", "Select a local original file."},
      {FilePurpose::backup, "请选择本地备份位置", "Select a local backup destination."},
      {FilePurpose::restore, "请选择本地备份文件", "Select a local backup file."},
  };
  for (const auto& c : cases) {
    // The same foreign URL goes in each time, so a difference between the errors can come from the
    // purpose alone.
    auto checked = local_path(url("sftp://host/x"), c.purpose);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), (AppError{ErrorCode::invalid_input, c.zh, c.en}));
  }
}

TEST(PickedFiles, OneForeignItemRefusesTheWholePick) {
  // The third of four items is foreign: the two good ones before it must not come back as a
  // partial result.
  auto picked = picked_files({path("/a"), url("file:///b"), url("smb://nas/c"), path("/d")});
  ASSERT_FALSE(picked.ok());
  EXPECT_EQ(picked.error().message_en, "Select a local file.");

  auto fine = picked_files({path("/a"), url("file:///b%20c")});
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(fine->paths, (std::vector<std::string>{"/a", "/b c"}));
}

TEST(PickedFiles, CapturesOneSelectionPerPathInOrder) {
  testing::TempDir dir;
  const std::string present = dir / "present.txt";
  testing::write_file(present);
  // A local type with this one method is enough for capture, so the test needs no store. It
  // forwards to the free function, which meets the real files in the temporary folder.
  struct Catalog {
    std::vector<ImportSelection> capture_import_selections(
        const std::vector<std::string>& paths) const {
      return hollyfern::capture_import_selections(paths);
    }
  };
  // The same file is listed twice around a missing one: three paths must give three selections,
  // the missing one keeping its place with an error and both ends holding equal identities.
  PickedFiles picked{{present, dir / "gone.txt", present}};
  auto selections = std::move(picked).capture(Catalog{});
  ASSERT_EQ(selections.size(), 3u);
  EXPECT_TRUE(selections[0].identity.has_value());
  EXPECT_EQ(selections[1].error, errors::io());
  EXPECT_EQ(selections[2].identity, selections[0].identity);
}

}  // namespace
}  // namespace hollyfern
