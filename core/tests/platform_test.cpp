/*
 * Checks which paths may be opened, how a file's identity string is formed, and how the system
 * file system reads and creates entries. Opening is driven by a table of paths, while identity is
 * built either from metadata read off disk or from a hand-filled Metadata. Disk access goes
 * through the object system_file_system() returns, and unwrap takes the value out of a result. The
 * tests that write files each make their own TempDir, so they share no state and can run in any
 * order.
 */
#include "platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

// Letter case is ignored, and an accepted extension counts only at the end: report.pdf.exe is
// refused although it contains pdf. The byte in the bad row can never occur in valid UTF-8, so
// malformed names must be refused too.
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
    // The test creates none of these files, so the allowed rows expect success from the path
    // alone.
    auto result = safe_open(c.path);
    EXPECT_EQ(result.ok(), c.allowed);
    if (!result.ok()) {
      EXPECT_EQ(result.error().code, ErrorCode::unsupported_file_type);
      EXPECT_EQ(result.error().message_en,
                "For this file type, only showing its original location is supported.");
    }
  }
}

// Metadata is read without following links, so a symbolic link would give its own identity and not
// its target's.
std::string identity_of(const FileSystem& fs, const std::string& path) {
  auto metadata = unwrap(fs.metadata(path, Follow::no_links));
  return unwrap(identity(path, metadata));
}

TEST(Identity, SurvivesRenameButNotReplacement) {
  TempDir dir;
  auto fs = system_file_system();
  write_file(dir / "a.txt", "one");
  std::string original = identity_of(*fs, dir / "a.txt");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(original.rfind("unix:", 0), 0u);

  ASSERT_EQ(std::rename((dir / "a.txt").c_str(), (dir / "b.txt").c_str()), 0);
  // A rename within one file system keeps the inode, so the identity moves with the file to its
  // new name.
  EXPECT_EQ(identity_of(*fs, dir / "b.txt"), original);

  // An editor's atomic save: a new file written beside it, then renamed over it.
  write_file(dir / "b.tmp", "two");
  // Both files exist at once before this call, so they have different inodes. The path stays the
  // same but the identity must change.
  ASSERT_EQ(std::rename((dir / "b.tmp").c_str(), (dir / "b.txt").c_str()), 0);
  EXPECT_NE(identity_of(*fs, dir / "b.txt"), original);
}

TEST(Identity, WritesUnknownBirthTimeAsZero) {
  Metadata m;
  m.device = 2049;
  m.inode = 77;
  m.birth_time_known = false;
  m.birth_seconds = 123;  // ignored when unknown
  // After the prefix come device, inode, birth seconds and birth nanoseconds. With the flag off,
  // the 123 is written as 0.
  EXPECT_EQ(unwrap(identity("/x", m)), "unix:2049:77:0:0");
  m.birth_time_known = true;
  // A birth time before 1970 has negative seconds, and the sign must be kept.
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
  EXPECT_EQ(unwrap(fs->canonical(dir / "link/.")), unwrap(fs->canonical(dir / "folder")));

  auto missing = fs->metadata(dir / "nothing", Follow::no_links);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
}

TEST(LinuxFileSystem, CreatesFolderChainsAndListsEntries) {
  TempDir dir;
  auto fs = system_file_system();
  ASSERT_TRUE(fs->create_directories(dir / "a/b/c").ok());
  ASSERT_TRUE(fs->create_directories(dir / "a/b/c").ok());  // existing is fine
  write_file(dir / "a/file.txt");
  // A regular file stands in the middle of this chain, so the call has to fail.
  EXPECT_FALSE(fs->create_directories(dir / "a/file.txt/d").ok());

  auto entries = unwrap(fs->list_directory(dir / "a"));
  ASSERT_EQ(entries.size(), 2u);
  // Directory order is unspecified, so sorting makes the indexes below fixed. Two entries also
  // show that the nested a/b/c is not listed.
  std::sort(entries.begin(), entries.end(),
            [](const auto& x, const auto& y) { return x.name < y.name; });
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_EQ(entries[0].type, FileType::directory);
  EXPECT_EQ(entries[1].name, "file.txt");
  EXPECT_EQ(entries[1].type, FileType::regular);
}

}  // namespace
}  // namespace hollyfern
