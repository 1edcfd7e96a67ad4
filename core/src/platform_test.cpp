/*
 * Exercises the platform layer on real files: which names safe_open accepts, how identity text is
 * formed, how links, folder chains and listings behave, and how walk reports a tree. Apart from
 * the table of names and the hand-filled Metadata, each test builds a small tree in a TempDir,
 * acts on it through system_file_system() and compares the results. identity_of chains metadata
 * into identity. walk_all turns the callbacks of a walk into a list of Visit records, and position
 * searches that list, so order can be checked once the walk has ended.
 */
#include "hollyfern/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hollyfern/paths.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::TempDir;
using testing::unwrap;
using testing::write_file;

struct SafeOpenCase {
  const char* path;
  bool allowed;
};

// The last dot of the final name decides: report.pdf.exe is judged as exe, and its earlier pdf
// does not help. A leading dot alone starts no extension, so .md fails while .config.md passes.
// Letter case does not matter, as Report.PDF and photo.JPEG show. No file is created for these
// paths.
const SafeOpenCase kSafeOpenCases[] = {
    {"/home/u/Report.PDF", true},
    {"/home/u/notes.Md", true},
    {"/home/u/deck.pptx", true},
    {"/home/u/photo.JPEG", true},
    {"/home/u/.config.md", true},  // a hidden name can still have an extension
    {"/home/u/archive.tar.gz", false},
    {"/home/u/Makefile", false},
    {"/home/u/.md", false},  // hidden file without extension
    {"/home/u/photo.heic", false},
    {"/home/u/script.sh", false},
    {"/home/u/name.", false},
    {"/home/u/dir/", false},
    {"/home/u/bad.\xff", false},
    {"/home/u/report.pdf.exe", false},
};

TEST(SafeOpen, DecidesByExtensionAlone) {
  for (const auto& c : kSafeOpenCases) {
    SCOPED_TRACE(c.path);
    auto result = safe_open(c.path);
    EXPECT_EQ(result.ok(), c.allowed);
    if (!result.ok()) {
      // Each refusal gives the same code and text, whether the extension is unknown, missing or
      // not valid UTF-8.
      EXPECT_EQ(result.error().code, ErrorCode::unsupported_file_type);
      EXPECT_EQ(result.error().message_en,
                "For this file type, only showing its original location is supported.");
    }
  }
}

// Reads without following links, so for a symlink this would be the identity of the link and not
// of its target.
std::string identity_of(const FileSystem& fs, const std::string& path) {
  auto metadata = unwrap(fs.metadata(path, Follow::no_links));
  return unwrap(identity(path, metadata));
}

TEST(Identity, SurvivesRenameButNotReplacement) {
  TempDir dir;
  auto fs = system_file_system();
  write_file(dir / "a.txt", "one");
  std::string original = identity_of(*fs, dir / "a.txt");
  // rfind with start 0 can match only at the very beginning, so the result is 0 exactly when the
  // text starts with the prefix.
  EXPECT_EQ(original.rfind("unix:", 0), 0u);

  // A rename within one folder keeps the inode, and the path is no part of the identity text, so
  // both readings must agree.
  ASSERT_EQ(std::rename((dir / "a.txt").c_str(), (dir / "b.txt").c_str()), 0);
  EXPECT_EQ(identity_of(*fs, dir / "b.txt"), original);

  // An editor's atomic save: a new file written beside it, then renamed over it.
  write_file(dir / "b.tmp", "two");
  // Both files exist until this rename, so they cannot share an inode number. The inequality below
  // therefore holds even where no birth time is known.
  ASSERT_EQ(std::rename((dir / "b.tmp").c_str(), (dir / "b.txt").c_str()), 0);
  EXPECT_NE(identity_of(*fs, dir / "b.txt"), original);
}

// The text is unix:device:inode:seconds:nanoseconds. With the birth time unknown both last parts
// become 0, although 123 is set; once it is known, -5 and 9 appear as they are, so a time before
// the epoch keeps its sign.
TEST(Identity, WritesUnknownBirthTimeAsZero) {
  Metadata m;
  m.device = 2049;
  m.inode = 77;
  m.birth_time_known = false;
  m.birth_seconds = 123;  // ignored when unknown
  EXPECT_EQ(unwrap(identity("/x", m)), "unix:2049:77:0:0");
  m.birth_time_known = true;
  m.birth_seconds = -5;
  m.birth_nanoseconds = 9;
  EXPECT_EQ(unwrap(identity("/x", m)), "unix:2049:77:-5:9");
}

TEST(LinuxFileSystem, MetadataFollowsLinksOnlyWhenAsked) {
  TempDir dir;
  auto fs = system_file_system();
  testing::make_dirs(dir / "folder");
  ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(unwrap(fs->metadata(dir / "link", Follow::no_links)).type, FileType::symlink);
  EXPECT_EQ(unwrap(fs->metadata(dir / "link", Follow::links)).type, FileType::directory);
  // Both sides go through canonical because the temporary folder may itself lie behind a link;
  // comparing with the plain path could then fail for no good reason.
  EXPECT_EQ(unwrap(fs->canonical(dir / "link/.")), unwrap(fs->canonical(dir / "folder")));

  auto missing = fs->metadata(dir / "nothing", Follow::no_links);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
}

TEST(LinuxFileSystem, CanonicalResolvesEveryLinkOnTheWay) {
  TempDir dir;
  auto fs = system_file_system();
  write_file(dir / "real/sub/f.txt");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "via").c_str()), 0);
  ASSERT_EQ(symlink((dir / "real/sub/f.txt").c_str(), (dir / "real/sub/link.txt").c_str()), 0);
  // The expected paths are built on this resolved form. The inputs below that start from dir still
  // have the link via to resolve: via/sub/f.txt must come out as sub/f.txt under real.
  const std::string real = unwrap(fs->canonical(dir / "real"));
  struct Case {
    std::string path;
    std::optional<std::string> canonical;  // nothing: fails as not found
  };
  const Case kCases[] = {
      {real + "/sub/f.txt", real + "/sub/f.txt"},
      {dir / "via/sub/f.txt", real + "/sub/f.txt"},
      {real + "/sub/link.txt", real + "/sub/f.txt"},
      {real + "//sub/./f.txt", real + "/sub/f.txt"},
      {real + "/sub/", real + "/sub"},
      {real + "/sub/absent.txt", std::nullopt},
      {dir / "via/absent/f.txt", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto found = fs->canonical(c.path);
    // Stops the test on a mismatch, since the branches below dereference the expected value or
    // read the error on the strength of this agreement.
    ASSERT_EQ(found.ok(), c.canonical.has_value());
    if (found) {
      EXPECT_EQ(*found, *c.canonical);
    } else {
      EXPECT_TRUE(found.error().not_found());
    }
  }
}

TEST(LinuxFileSystem, CreatesFolderChainsAndListsEntries) {
  TempDir dir;
  auto fs = system_file_system();
  ASSERT_TRUE(fs->create_directories(dir / "a/b/c").ok());
  ASSERT_TRUE(fs->create_directories(dir / "a/b/c").ok());  // existing is fine
  write_file(dir / "a/file.txt");
  // A regular file stands where the chain needs a folder, so this must fail, unlike the repeated
  // call above, which finds folders.
  EXPECT_FALSE(fs->create_directories(dir / "a/file.txt/d").ok());

  // Only direct children are listed: c, which lies inside b, is missing from the count, and so are
  // the dot entries.
  auto entries = unwrap(fs->list_directory(dir / "a"));
  ASSERT_EQ(entries.size(), 2u);
  // A directory listing has no promised order, so it is sorted before entries are checked by
  // index.
  std::sort(entries.begin(), entries.end(),
            [](const auto& x, const auto& y) { return x.name < y.name; });
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_EQ(entries[0].type, FileType::directory);
  EXPECT_EQ(entries[1].name, "file.txt");
  EXPECT_EQ(entries[1].type, FileType::regular);
}

// One visit as a test records it: the path below the start, the type, the depth, the error.
struct Visit {
  // Empty for the start of the walk itself.
  std::string path;
  FileType type;
  std::size_t depth;
  // 0 when the entry carried no error, otherwise its errno value.
  int error;
};

// Each entry is recorded before decide is asked, so an entry that answers skip or stop is still in
// the list. Without a decide function the walk proceeds everywhere.
std::vector<Visit> walk_all(const std::string& root,
                            std::function<WalkStep(const WalkEntry&)> decide = {}) {
  std::vector<Visit> visits;
  system_file_system()->walk(root, [&](const WalkEntry& entry) {
    // Cuts off the root and the slash after it: with root /t/root, 7 characters long,
    // /t/root/a/x.txt becomes a/x.txt. A root given with a trailing slash would lose one character
    // too many.
    std::string below = entry.path.size() > root.size() ? entry.path.substr(root.size() + 1) : "";
    visits.push_back({below, entry.type, entry.depth, entry.error ? entry.error->errno_value : 0});
    return decide ? decide(entry) : WalkStep::proceed;
  });
  return visits;
}

// Entries with an error are passed over, because a folder can appear twice: once when visited and
// again when it could not be entered. A missing path marks the test as failed but does not end it;
// the returned size lies past every valid index.
std::size_t position(const std::vector<Visit>& visits, const std::string& path) {
  for (std::size_t i = 0; i < visits.size(); ++i) {
    if (visits[i].path == path && visits[i].error == 0) return i;
  }
  ADD_FAILURE() << "not visited: " << path;
  return visits.size();
}

TEST(LinuxFileSystemWalk, VisitsEachFolderBeforeItsContentsAndNeverFollowsLinks) {
  TempDir dir;
  write_file(dir / "root/a/x.txt");
  write_file(dir / "root/a/b/y.txt");
  write_file(dir / "root/f.txt");
  // If the walk followed this link, the contents of a would turn up a second time below link and
  // break the comparison with expected.
  ASSERT_EQ(symlink((dir / "root/a").c_str(), (dir / "root/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "root").c_str(), (dir / "start").c_str()), 0);

  auto visits = walk_all(dir / "root");
  std::map<std::string, std::pair<FileType, std::size_t>> seen;
  for (const auto& v : visits) {
    EXPECT_EQ(v.error, 0) << v.path;
    seen[v.path] = {v.type, v.depth};
  }
  const std::map<std::string, std::pair<FileType, std::size_t>> expected = {
      {"", {FileType::directory, 0}},        {"a", {FileType::directory, 1}},
      {"a/x.txt", {FileType::regular, 2}},   {"a/b", {FileType::directory, 2}},
      {"a/b/y.txt", {FileType::regular, 3}}, {"link", {FileType::symlink, 1}},
      {"f.txt", {FileType::regular, 1}},
  };
  EXPECT_EQ(seen, expected);
  // The map keeps one value per path, so a path visited twice would go unnoticed there; only the
  // length of the list shows it.
  ASSERT_EQ(visits.size(), expected.size());
  EXPECT_EQ(visits[0].path, "");
  // Depth first: a folder's whole subtree follows it before any of its later siblings.
  std::size_t a = position(visits, "a");
  EXPECT_LT(position(visits, "a/b"), position(visits, "a/b/y.txt"));
  for (const char* inside : {"a/x.txt", "a/b", "a/b/y.txt"}) {
    EXPECT_GT(position(visits, inside), a);
    // Three entries lie below a, so depth first they fill the places a+1 to a+3 in some order. If
    // f.txt or link came between them, one would be pushed to a+4.
    EXPECT_LE(position(visits, inside), a + 3);
  }

  // A start path that is a link is followed.
  auto through_link = walk_all(dir / "start");
  EXPECT_EQ(through_link.size(), expected.size());
}

// Entries carry the open folder that holds them: their metadata read in it equals the reading
// by path, and the folder stays readable after it moved, which is why a check of its path
// exists at all.
TEST(LinuxFileSystemWalk, ReadsEntriesInTheirOpenFolderAndTellsWhenItsPathLeadsElsewhere) {
  TempDir dir;
  write_file(dir / "root/a/x.txt");
  write_file(dir / "root/f.txt");
  const auto fs = system_file_system();
  // The shared pointers keep the open folders alive after the walk has returned, which the checks
  // further down depend on. Keys are bare names, so the files in this tree need different names.
  std::map<std::string, std::shared_ptr<const OpenFolder>> folder_of;
  fs->walk(dir / "root", [&](const WalkEntry& entry) {
    if (entry.depth == 0) {
      EXPECT_EQ(entry.folder, nullptr);
      return WalkStep::proceed;
    }
    // An ASSERT macro returns without a value and would not compile in a lambda that returns
    // WalkStep, hence the separate null check after it.
    EXPECT_NE(entry.folder, nullptr) << entry.path;
    if (!entry.folder) return WalkStep::proceed;
    EXPECT_EQ(paths::join(entry.folder->path(), entry.name()), entry.path);
    auto in_folder = fs->metadata_in(*entry.folder, entry.name());
    auto by_path = fs->metadata(entry.path, Follow::no_links);
    EXPECT_TRUE(in_folder.ok() && by_path.ok()) << entry.path;
    if (in_folder && by_path) {
      EXPECT_EQ(unwrap(identity(entry.path, *in_folder)), unwrap(identity(entry.path, *by_path)));
      EXPECT_EQ(in_folder->type, by_path->type);
      EXPECT_EQ(in_folder->size, by_path->size);
    }
    if (entry.type == FileType::regular) folder_of[std::string(entry.name())] = entry.folder;
    return WalkStep::proceed;
  });
  ASSERT_EQ(folder_of.size(), 2u);
  const auto& a = *folder_of.at("x.txt");
  EXPECT_TRUE(fs->still_reached(a));
  EXPECT_TRUE(fs->still_reached(*folder_of.at("f.txt")));
  EXPECT_FALSE(fs->metadata_in(a, "missing.txt").ok());
  // root/f.txt does exist, so this failure is not a matter of a missing file: a name that leads
  // out of the folder is refused.
  EXPECT_FALSE(fs->metadata_in(a, "../f.txt").ok());

  // The folder moves and a link takes its place: still readable in the open folder, no longer
  // reached by its path. Another real folder at the path is not it either.
  std::filesystem::rename(dir / "root/a", dir / "root/a-moved");
  ASSERT_EQ(symlink((dir / "root/a-moved").c_str(), (dir / "root/a").c_str()), 0);
  EXPECT_TRUE(fs->metadata_in(a, "x.txt").ok());
  // Following the new link would arrive at the same folder, yet a link standing in its place does
  // not count as reaching it.
  EXPECT_FALSE(fs->still_reached(a));
  // Removes the link only; remove does not follow it, so a-moved and its file remain for the last
  // step.
  std::filesystem::remove(dir / "root/a");
  std::filesystem::create_directory(dir / "root/a");
  EXPECT_FALSE(fs->still_reached(a));
  std::filesystem::remove(dir / "root/a");
  std::filesystem::rename(dir / "root/a-moved", dir / "root/a");
  EXPECT_TRUE(fs->still_reached(a));
}

TEST(LinuxFileSystemWalk, SkipsAndStopsWhereTheVisitorSays) {
  TempDir dir;
  write_file(dir / "root/skip/inner.txt");
  write_file(dir / "root/keep/inner.txt");
  auto skipped = walk_all(dir / "root", [](const WalkEntry& entry) {
    return entry.name() == "skip" ? WalkStep::skip : WalkStep::proceed;
  });
  std::vector<std::string> paths;
  for (const auto& v : skipped)
    paths.push_back(v.path);
  std::sort(paths.begin(), paths.end());
  // The skipped folder is still reported itself, but nothing below it is.
  EXPECT_EQ(paths, (std::vector<std::string>{"", "keep", "keep/inner.txt", "skip"}));

  auto stopped = walk_all(dir / "root", [](const WalkEntry& entry) {
    // Sibling order is not fixed, so the test does not say which inner.txt comes first, only that
    // the walk ends with it.
    return entry.type == FileType::regular ? WalkStep::stop : WalkStep::proceed;
  });
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back().type, FileType::regular);
  EXPECT_EQ(std::count_if(stopped.begin(), stopped.end(),
                          [](const Visit& v) { return v.type == FileType::regular; }),
            1);
}

TEST(LinuxFileSystemWalk, ReportsAFolderThatCannotBeEnteredAndGoesOn) {
  TempDir dir;
  write_file(dir / "root/gone/inner.txt");
  write_file(dir / "root/other/inner.txt");
  // The folder disappears between the listing that names it and the walk entering it.
  auto visits = walk_all(dir / "root", [&](const WalkEntry& entry) {
    // The folder is reported again, with an error, once entering it fails; the error check keeps
    // the removal to the first visit.
    if (entry.name() == "gone" && !entry.error) std::filesystem::remove_all(entry.path);
    return WalkStep::proceed;
  });
  int errors = 0;
  for (const auto& v : visits) {
    if (v.error == 0) continue;
    ++errors;
    EXPECT_EQ(v.path, "gone");
    EXPECT_EQ(v.error, ENOENT);
    EXPECT_EQ(v.depth, 1u);
  }
  EXPECT_EQ(errors, 1);
  // Called for its side effect: it fails the test if the walk did not go on to the other folder.
  // The index is not needed.
  position(visits, "other/inner.txt");

  // A start path that does not exist is one error entry.
  auto missing = walk_all(dir / "absent");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].error, ENOENT);
}

}  // namespace
}  // namespace hollyfern
