// Fixtures for the location tests: a bookmark service whose answers a test scripts, a file
// system that forwards to the real one except where a test makes it fail (tests run as root,
// so chmod cannot), and small helpers that read and change a store's database directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bookmark.h"
#include "hollyfern/platform.h"
#include "hollyfern/store.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace hollyfern::testing {

// The bytes the fake service makes by default: "fake:" and the path.
std::vector<std::uint8_t> fake_bookmark(const std::string& path);

class FakeBookmarks final : public BookmarkService {
 public:
  // Both default to the fake bytes above: create records the path, resolve gives it back
  // unchanged and not stale. Set before the store uses the service.
  std::function<Result<std::vector<std::uint8_t>>(const std::string&)> on_create;
  std::function<Result<ResolvedBookmark>(const std::vector<std::uint8_t>&)> on_resolve;

  int creates() const { return creates_.load(); }
  int resolves() const { return resolves_.load(); }

 protected:
  Result<std::vector<std::uint8_t>> make(const std::string& path) const override;
  Result<ResolvedBookmark> follow(const std::vector<std::uint8_t>& bytes) const override;

 private:
  mutable std::atomic<int> creates_{0};
  mutable std::atomic<int> resolves_{0};
};

class ScriptedFileSystem final : public FileSystem {
 public:
  // Listing the folder fails with EACCES.
  void deny_listing(const std::string& path);
  // Removing a file whose name begins with the prefix fails with EACCES and leaves it in place,
  // as in a folder the process may not write to; a missing one is removed as by the real one.
  void deny_removal(const std::string& name_prefix);
  // Reports this device number for the path and everything below it (the deepest placement
  // wins).
  void place_on_device(const std::string& path, std::uint64_t device);
  // Every folder listed so far, in order.
  std::vector<std::string> listed() const;
  // After `reads_before` successful reads, reading the path's metadata fails with ENOENT, as
  // for a file deleted right after the walk listed it (0) or after it was first read (1).
  void vanish(const std::string& path, int reads_before = 0);
  // Called with each entry a walk reaches, before the walker's caller sees it.
  void on_walk(std::function<void(const WalkEntry&)> hook);
  // Called with the path of each canonical-path request, before it is answered.
  void on_canonical(std::function<void(const std::string&)> hook);
  // Called with the path of each metadata read (by its path or in an open folder), once it is
  // answered. A scan reads a file's metadata when its walk finds the file (on the walk's own
  // thread), then again in its batch.
  void on_metadata(std::function<void(const std::string&)> hook);
  // Called with the target name of each move, before the move is made.
  void on_move(std::function<void(const std::string&)> hook);
  // Answers the free space of every path from now on, in place of the real file system.
  void report_free_space(std::function<std::uint64_t()> answer);

  IoResult<Metadata> metadata(const std::string& path, Follow follow) const override;
  // Read relative to the open folder as the real one does, scripted as `metadata` is for the
  // joined path.
  IoResult<Metadata> metadata_in(const OpenFolder& folder, std::string_view name) const override;
  bool still_reached(const OpenFolder& folder) const override;
  IoResult<std::string> canonical(const std::string& path) const override;
  IoResult<void> create_directories(const std::string& path) const override;
  IoResult<void> create_private_file(const std::string& path) const override;
  IoResult<void> remove_file(const std::string& path) const override;
  IoResult<void> copy_regular_file(const std::string& from, const std::string& to) const override;
  IoResult<void> move_without_replacing(const std::string& from,
                                        const std::string& to) const override;
  IoResult<std::vector<DirectoryEntry>> list_directory(const std::string& path) const override;
  IoResult<std::uint64_t> free_space(const std::string& path) const override;
  // A folder denied listing is reported, then as unreadable (EACCES), and not entered.
  void walk(const std::string& root, const WalkVisitor& visit) const override;

 private:
  // Counts one read of the path; true when it must fail.
  bool vanished(const std::string& path) const;
  // A hook as it stands now, to call outside the lock (a hook may call back in).
  template <class Hook>
  Hook copy_of(const Hook& hook) const {
    std::lock_guard lock(mutex_);
    return hook;
  }
  // The device placed for the path, if any.
  void place(const std::string& path, Metadata& meta) const;

  std::shared_ptr<FileSystem> real_ = system_file_system();
  mutable std::mutex mutex_;
  std::set<std::string> unlistable_;
  std::vector<std::string> unremovable_;          // name prefixes
  mutable std::map<std::string, int> vanishing_;  // path: successful reads left
  std::map<std::string, std::uint64_t> devices_;
  mutable std::vector<std::string> listed_;
  std::function<void(const WalkEntry&)> walk_hook_;
  std::function<void(const std::string&)> canonical_hook_;
  std::function<void(const std::string&)> metadata_hook_;
  std::function<void(const std::string&)> move_hook_;
  std::function<std::uint64_t()> free_space_;
};

// The identity text of what is at the path now (following links).
std::string identity_of(const std::string& path);

// Direct database access for fixtures and checks, on a connection of its own.
void db_exec(const Store& store, const std::string& sql);
std::int64_t db_int(const Store& store, const std::string& sql);
std::string db_text(const Store& store, const std::string& sql);
// Text as an SQL string literal, for checks that build their statement.
std::string sql_quote(const std::string& text);

struct Counters {
  std::uint32_t revision = 0;
  std::uint32_t permission_version = 0;
  bool operator==(const Counters&) const = default;
};
Counters counters(const Store& store);

// A store in a temporary folder ("data/hollyfern.sqlite3"), over the scripted file system and
// either the fake or the real bookmark service. Folders for locations go below "home/".
struct LocationStore {
  enum class Bookmarks { fake, real };
  explicit LocationStore(Bookmarks kind = Bookmarks::fake);

  // Creates the folder (and its parents) below "home/" and returns its canonical path.
  std::string folder(const std::string& relative) const;
  std::string home(const std::string& relative) const { return home_ + "/" + relative; }
  // Opens the same database again (a new session), as at the next start of the app.
  void reopen();
  StoreEnvironment environment() const { return {fs, bookmarks, system_clock(), failures}; }

  TempDir dir;
  std::shared_ptr<ScriptedFileSystem> fs = std::make_shared<ScriptedFileSystem>();
  // What the store went on without.
  std::shared_ptr<RecordingLog> failures = std::make_shared<RecordingLog>();
  std::shared_ptr<FakeBookmarks> fake = std::make_shared<FakeBookmarks>();
  std::shared_ptr<BookmarkService> bookmarks;
  std::shared_ptr<Store> store;

 private:
  std::string home_;
};

}  // namespace hollyfern::testing
