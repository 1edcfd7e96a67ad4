/*
 * Checks a memory of scanned files through its public calls: the text form of its keys, what it
 * finds unchanged, when it forgets, and what it refuses to hold. Most tests of the memory start
 * from one held file with a membership row, change one thing and ask again, so a wrong answer
 * points at that one thing. In these tests `committed` comes first, because a memory describes no
 * catalog until it is told a revision. The last test runs thousands of random operations against a
 * plain map and compares the two at the end.
 */
#include "scan_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hollyfern/store/ids.h"

namespace hollyfern {
namespace {

// Parsing has to be the exact inverse of writing: a text with a leading zero, a plus sign, a
// trailing space or a missing or extra number gives no key, even where a lenient number reader
// would accept it. One key therefore has one text, and a key read from the catalog writes back the
// same bytes.
TEST(FileKey, ReadsBackOnlyTheTextsTheIdentityWrites) {
  struct Case {
    const char* text;
    // No value means that the text must be refused; a key is also written back and compared with
    // the text it came from.
    std::optional<FileKey> key;
  };
  const Case kCases[] = {
      {"unix:2049:131073:1700000000:123456789", FileKey{2049, 131073, 1700000000, 123456789}},
      {"unix:0:0:0:0", FileKey{}},
      {"unix:1:2:-5:0", FileKey{1, 2, -5, 0}},
      {"unix:01:2:3:4", std::nullopt},
      {"unix:+1:2:3:4", std::nullopt},
      {"unix:1:2:3", std::nullopt},
      {"unix:1:2:3:4:5", std::nullopt},
      {"unix:1:2:3:4 ", std::nullopt},
      {"unix:18446744073709551616:2:3:4", std::nullopt},
      {"mac:1:2:3:4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FileKey::parse(c.text), c.key);
    if (c.key) {
      EXPECT_EQ(c.key->text(), c.text);
    }
  }
}

// The key built straight from the metadata and the text made by `identity` must name the same
// file, with the birth time known or not. The two numbers of the birth time stay set when it is
// marked unknown, so the false round shows that the flag decides and not the numbers.
TEST(FileKey, IsTheIdentityOfTheMetadata) {
  Metadata meta;
  meta.device = 64769;
  meta.inode = 42;
  meta.birth_seconds = 1700000000;
  meta.birth_nanoseconds = 5;
  for (bool known : {true, false}) {
    SCOPED_TRACE(known);
    meta.birth_time_known = known;
    auto text = identity("/any", meta);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(FileKey::of(meta).text(), *text);
  }
}

// Must stay above 0, because a later case subtracts one from it to get an earlier revision.
constexpr std::uint32_t kRevision = 7;
constexpr std::uint64_t kEpoch = 0;
const std::string kRoot = "3b1f0c52-8c41-4c5e-9f0e-2f3a4b5c6d7e";
const std::string kOtherRoot = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";

// A memory that describes the catalog at kRevision and holds one file of 120 bytes whose
// membership in kRoot is row 4. The record id is made by the member initialiser, before the
// constructor body uses it.
struct Remembered {
  ScanMemory memory;
  FileKey key{2049, 11, 1700000000, 1};
  std::string record = new_id();
  Remembered() {
    memory.committed(kRevision, kEpoch);
    memory.hold(key, {record, "/home/docs/a/plan.txt", 120, 1700000000123.0});
    // Comes after `hold`, since the row is attached to a file already held under this key.
    memory.hold_membership(key, kRoot, 4);
  }
};

// Each refused case differs from the held file in one part, so a comparison dropped from the
// lookup makes one named case fail. The name `lan.txt` is the tail of `plan.txt` and catches a
// comparison of endings only.
TEST(ScanMemory, FindsAFileUnchangedOnlyWithItsIdentityLocationSizeAndTime) {
  struct Case {
    const char* what;
    FileKey key;
    const char* location;
    double size;
    double modified_at;
    bool unchanged;
  };
  const FileKey same{2049, 11, 1700000000, 1};
  const Case kCases[] = {
      {"as held", same, "/home/docs/a/plan.txt", 120, 1700000000123.0, true},
      {"another size", same, "/home/docs/a/plan.txt", 121, 1700000000123.0, false},
      {"another time", same, "/home/docs/a/plan.txt", 120, 1700000000124.0, false},
      {"another name", same, "/home/docs/a/plan2.txt", 120, 1700000000123.0, false},
      {"a name ending the same", same, "/home/docs/a/lan.txt", 120, 1700000000123.0, false},
      {"another folder", same, "/home/docs/b/plan.txt", 120, 1700000000123.0, false},
      {"a folder above", same, "/home/docs/plan.txt", 120, 1700000000123.0, false},
      {"another inode", FileKey{2049, 12, 1700000000, 1}, "/home/docs/a/plan.txt", 120,
       1700000000123.0, false},
      {"another birth", FileKey{2049, 11, 1700000000, 2}, "/home/docs/a/plan.txt", 120,
       1700000000123.0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Remembered r;
    // The record id is left empty in the question: it is what the memory is asked for, so it must
    // play no part in the match.
    auto found = r.memory.unchanged(c.key, {{}, c.location, c.size, c.modified_at}, kRoot);
    ASSERT_EQ(found.has_value(), c.unchanged);
    if (!found) continue;
    EXPECT_EQ(found->record_id(), r.record);
    EXPECT_EQ(found->membership, std::optional<std::int64_t>(4));
    // Another location scanning the same file writes its membership by key.
    auto elsewhere = r.memory.unchanged(c.key, {{}, c.location, c.size, c.modified_at}, kOtherRoot);
    // The file itself is still unchanged for the other location; what is missing there is the row,
    // which was held for kRoot.
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_EQ(elsewhere->membership, std::nullopt);
  }
}

// The revision and the restore epoch must both match. A restore can bring back a revision number
// already seen, and the epoch is then what tells the two catalogs apart.
TEST(ScanMemory, HoldsNothingOnceTheCatalogIsNotTheOneItDescribes) {
  struct Case {
    const char* what;
    std::uint32_t revision;
    std::uint64_t epoch;
    bool describes;
  };
  const Case kCases[] = {
      {"the revision its caller left", kRevision, kEpoch, true},
      {"one more commit", kRevision + 1, kEpoch, false},
      {"a restore", kRevision, kEpoch + 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Remembered r;
    EXPECT_EQ(r.memory.describes(c.revision, c.epoch), c.describes);
    // Asking `describes` is itself what empties the memory, so the count is already 0 here after a
    // mismatch.
    EXPECT_EQ(r.memory.files(), c.describes ? 1u : 0u);
    // Forgotten for good: the same revision again finds nothing until files are held again.
    EXPECT_EQ(r.memory.describes(kRevision, kEpoch), c.describes);
    auto found =
        r.memory.unchanged(r.key, {{}, "/home/docs/a/plan.txt", 120, 1700000000123.0}, kRoot);
    EXPECT_EQ(found.has_value(), c.describes);
  }
}

// An import that changed no row tells the memory after its commit, when a batch may have
// committed in between: only a memory at the import's own starting revision moves on, and one
// at any other revision keeps what it holds.
TEST(ScanMemory, MovesOnOverACommitThatChangedNothingOnlyFromThatCommitsRevision) {
  struct Case {
    const char* what;
    std::uint32_t before;
    std::uint64_t epoch;
    // The revision at which the memory must still answer after `passed`. It is one higher only
    // when both the starting revision and the epoch matched.
    std::uint32_t describes_at;
  };
  const Case kCases[] = {
      {"from the revision it describes", kRevision, kEpoch, kRevision + 1},
      {"from an earlier revision, a batch committed since", kRevision - 1, kEpoch, kRevision},
      {"in another restore epoch", kRevision, kEpoch + 1, kRevision},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Remembered r;
    r.memory.passed(ScanMemory::Keeper::unchanged_import, c.before, c.before + 1, c.epoch);
    // Checked before `describes`, which would forget the file on a mismatch and hide whether
    // `passed` had kept it.
    EXPECT_EQ(r.memory.files(), 1u);
    EXPECT_TRUE(r.memory.describes(c.describes_at, kEpoch));
    EXPECT_TRUE(
        r.memory.unchanged(r.key, {{}, "/home/docs/a/plan.txt", 120, 1700000000123.0}, kRoot));
  }
}
// A location that was never held is passed over, and another file in the same folder stays:
// forgetting goes by the whole location, not by its folder.
TEST(ScanMemory, ForgetsTheFilesHeldAtTheLocationsOfMarkedRecords) {
  Remembered r;
  const FileKey other{2049, 12, 1700000000, 1};
  r.memory.hold(other, {new_id(), "/home/docs/a/other.txt", 1, 2});
  r.memory.forget_at({"/home/docs/a/plan.txt", "/home/docs/gone/never-held.txt"});
  EXPECT_FALSE(
      r.memory.unchanged(r.key, {{}, "/home/docs/a/plan.txt", 120, 1700000000123.0}, kRoot));
  EXPECT_TRUE(r.memory.unchanged(other, {{}, "/home/docs/a/other.txt", 1, 2}, kRoot));
  EXPECT_EQ(r.memory.files(), 1u);
}

// Refusing must also clear the key. If an earlier entry stayed, a later question could get an
// answer from before the refused file was seen.
TEST(ScanMemory, RefusesWhatItCannotHoldExactly) {
  struct Case {
    const char* what;
    std::string record;
    std::string location;
    FileKey key;
  };
  const Case kCases[] = {
      {"an upper-case record id", "3B1F0C52-8C41-4C5E-9F0E-2F3A4B5C6D7E", "/d/a.txt",
       FileKey{1, 2, 3, 4}},
      {"a record id of another form", "r1", "/d/a.txt", FileKey{1, 2, 3, 4}},
      {"a location without a slash", kRoot, "a.txt", FileKey{1, 2, 3, 4}},
      {"a name longer than a file name", kRoot, "/d/" + std::string(256, 'n'), FileKey{1, 2, 3, 4}},
      {"a birth before 1970", kRoot, "/d/a.txt", FileKey{1, 2, -1, 4}},
      {"a birth past the 32 bits of its seconds", kRoot, "/d/a.txt",
       FileKey{1, 2, std::int64_t{1} << 32, 4}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ScanMemory memory;
    memory.committed(kRevision, kEpoch);
    // The record id is good here, so in the first two cases the file really is held before the bad
    // id arrives. In the other cases the location or the key is refused both times.
    memory.hold(c.key, {new_id(), c.location, 1, 2});
    // Held before under the key, then refused: nothing is left that could answer wrongly.
    memory.hold(c.key, {c.record, c.location, 1, 2});
    EXPECT_FALSE(memory.unchanged(c.key, {{}, c.location, 1, 2}, kRoot));
    EXPECT_EQ(memory.files(), 0u);
  }
}

// A membership row is held in 32 bits: a larger one is written by its key, as one never held.
TEST(ScanMemory, HoldsAMembershipRowOnlyWhenItFits) {
  // The largest 32-bit number is still held, while one more is not; cut down to 32 bits, that one
  // would name row 0.
  const std::pair<std::int64_t, std::optional<std::int64_t>> kCases[] = {
      {4, 4},
      {0xffffffff, 0xffffffff},
      {std::int64_t{1} << 32, std::nullopt},
  };
  for (const auto& [row, held] : kCases) {
    SCOPED_TRACE(row);
    for (bool with_the_file : {false, true}) {
      SCOPED_TRACE(with_the_file ? "held with the file" : "held after it");
      // The fixture already holds row 4 for this file, so no row for the too large number shows
      // that the old row was dropped and not left standing.
      Remembered r;
      if (with_the_file) {
        r.memory.hold(r.key, {r.record, "/home/docs/a/plan.txt", 120, 1700000000123.0},
                      ScanMemory::Membership{kRoot, row});
      } else {
        r.memory.hold_membership(r.key, kRoot, row);
      }
      auto found =
          r.memory.unchanged(r.key, {{}, "/home/docs/a/plan.txt", 120, 1700000000123.0}, kRoot);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->membership, held);
    }
  }
}

// The files of a batch come folder by folder, and the memory finds a file's folder again
// from the last one held: a folder left and come back to, one whose name is another's prefix
// or as long as another's, keeps each file at its own location.
TEST(ScanMemory, HoldsEachFileInItsOwnFolderWhateverTheOrder) {
  const std::vector<std::string> kLocations = {
      "/home/docs/a/one.txt",   "/home/docs/a/two.txt",    "/home/docs/ab/three.txt",
      "/home/docs/a/four.txt",  "/home/docs/a/b/five.txt", "/home/docs/a/six.txt",
      "/home/docs/b/seven.txt",
  };
  ScanMemory memory;
  memory.committed(kRevision, kEpoch);
  // The keys differ in the inode alone, so a wrong answer cannot be hidden by another difference
  // between the files.
  auto key_of = [](std::size_t i) { return FileKey{7, 100 + i, 1700000000, 0}; };
  std::vector<std::string> records;
  for (std::size_t i = 0; i < kLocations.size(); ++i) {
    records.push_back(new_id());
    memory.hold(key_of(i), {records[i], kLocations[i], 1, 2});
  }
  for (std::size_t i = 0; i < kLocations.size(); ++i) {
    // Asks for each file at each of the seven locations: 49 questions, of which the 7 with equal
    // places must be answered.
    for (std::size_t j = 0; j < kLocations.size(); ++j) {
      SCOPED_TRACE(kLocations[i] + " asked at " + kLocations[j]);
      auto found = memory.unchanged(key_of(i), {{}, kLocations[j], 1, 2}, kRoot);
      ASSERT_EQ(found.has_value(), i == j);
      if (found) {
        EXPECT_EQ(found->record_id(), records[i]);
      }
    }
  }
}

// The memory's own index against a plain map: files held, held again elsewhere, forgotten,
// in numbers that make the index grow, fill with forgotten places and its names be compacted.
TEST(ScanMemory, AnswersAsAPlainMapOfWhatWasHeld) {
  struct Model {
    std::string record;
    std::string location;
    double size;
  };
  std::map<std::uint64_t, Model> model;
  ScanMemory memory;
  memory.committed(kRevision, kEpoch);
  // A fixed seed, and a generator whose sequence the C++ standard fixes, make a failure repeat on
  // the next run.
  std::mt19937 rng(38);
  auto key_of = [](std::uint64_t inode) { return FileKey{7, inode, 1700000000, 0}; };
  // A record id of the form ids take, one per round.
  auto record_of = [](int round) {
    // The text has 36 characters (8, 4, 4, 4 and 12 digits with four hyphens) and needs one more
    // byte for the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", round);
    return std::string(text);
  };
  // The inode is part of the name, so two inodes never share a location and forgetting one
  // location removes one file. The three variants let the same file move to another name, which
  // leaves its old name unused in the memory's storage.
  auto location_of = [](std::uint64_t inode, unsigned variant) {
    return "/home/docs/folder-" + std::to_string(inode % 97) + "/a-long-enough-file-name-" +
           std::to_string(inode) + "-" + std::to_string(variant) + ".txt";
  };
  // Of each hundred rounds about 60 hold a file, 39 forget by key and one forgets by location.
  // With 9000 inodes for 40,000 rounds, files are often held again or forgotten when not there.
  for (int round = 0; round < 40'000; ++round) {
    const std::uint64_t inode = rng() % 9000;
    const unsigned what = rng() % 100;
    if (what < 60) {
      Model held{record_of(round), location_of(inode, rng() % 3), static_cast<double>(rng() % 5)};
      // The membership with the file, as a batch that wrote both holds them, or after it.
      if (what < 30) {
        memory.hold(key_of(inode), {held.record, held.location, held.size, 1},
                    ScanMemory::Membership{kRoot, static_cast<std::int64_t>(inode)});
      } else {
        memory.hold(key_of(inode), {held.record, held.location, held.size, 1});
        memory.hold_membership(key_of(inode), kRoot, static_cast<std::int64_t>(inode));
      }
      model[inode] = held;
    } else if (what < 99) {
      memory.forget(key_of(inode));
      model.erase(inode);
    } else if (auto found = model.find(inode); found != model.end()) {
      memory.forget_at({found->second.location});
      model.erase(found);
    }
  }
  ASSERT_EQ(memory.files(), model.size());
  for (std::uint64_t inode = 0; inode < 9000; ++inode) {
    SCOPED_TRACE(inode);
    auto held = model.find(inode);
    for (unsigned variant = 0; variant < 3; ++variant) {
      const std::string location = location_of(inode, variant);
      // A size of 0 is one that files were really held with, so a file forgotten but still
      // findable could answer here.
      const double size = held == model.end() ? 0 : held->second.size;
      auto found = memory.unchanged(key_of(inode), {{}, location, size, 1}, kRoot);
      const bool expected = held != model.end() && held->second.location == location;
      ASSERT_EQ(found.has_value(), expected) << location;
      if (!found) continue;
      EXPECT_EQ(found->record_id(), held->second.record);
      // The row was set to the inode, so inode 0 would have row 0, which must come back as a row
      // and not as a missing one.
      EXPECT_EQ(found->membership, std::optional<std::int64_t>(inode));
    }
  }
  // A loose ceiling of 300 bytes a file plus 1 MiB; storage that kept each name ever held would
  // grow with the rounds and not with the files left.
  EXPECT_LT(memory.bytes(), 300 * model.size() + (1 << 20));
}

}  // namespace
}  // namespace hollyfern
