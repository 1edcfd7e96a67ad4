// A test VFS registered over SQLite's default one: it forwards every call to the default VFS
// and, while armed, fails writes to chosen kinds of file from a chosen write on, as a full or
// failing disk would, gives the files of a folder only so much room, as a small disk would, or
// ends the process at a chosen write, as a kill would. Tests only; the store never knows it is
// there.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace hollyfern::testing {

// The files a failure may hit, as SQLite opens them.
enum class FileKinds : std::uint8_t {
  all,      // the database, its write-ahead log, journals and temporary files
  main_db,  // the database file alone: what a checkpoint writes
  wal,      // the write-ahead log alone: what a commit writes
};

class FailingVfs {
 public:
  // Registers the shim as the default VFS once per process and returns it, disarmed.
  static FailingVfs& install();

  // From now on the first `pass` writes to files of `kinds` go through and every later one
  // fails with `code` (SQLITE_FULL, SQLITE_IOERR_WRITE, ...). With `after_commits`, the count
  // starts only once that many transactions have been committed to the write-ahead log, so a
  // point can be chosen inside the n-th transaction whatever its size.
  void fail_writes(int code, int pass = 0, FileKinds kinds = FileKinds::all, int after_commits = 0);
  // The same, for the files whose path starts with `path` alone: one database with its
  // journal, log and shared-memory files, when a test watches one copy of several.
  void fail_writes_to(std::string path, int code, int pass = 0, FileKinds kinds = FileKinds::all);
  // As `fail_writes_to`, except that the chosen write ends the process with SIGKILL before it
  // is made, as a kill at that moment would: the files stay as the writes before it left them.
  // For a child process of the test.
  void kill_at_write(std::string path, int pass);
  // A disk with room for `bytes` in all, as a small file system would be: from now on a write
  // that would make the files in `folder` (databases, logs and journals; shared memory is
  // not counted) hold more fails with SQLITE_FULL. Until `stop`, in place of any failure
  // armed before.
  void limit_room(std::string folder, std::int64_t bytes);
  // The room the limited folder has left, as a file system would report its free space.
  std::uint64_t room_left() const;
  // Lets every write through again.
  void stop();

  // Since the last fail_writes: writes of the chosen kinds seen, and of those failed.
  int writes_seen() const { return seen_.load(); }
  int writes_failed() const { return failed_.load(); }
  int commits_seen() const { return commits_.load(); }
  // Of the failed writes, those to the database file itself. In WAL mode only a checkpoint
  // writes there, after its commit is safe in the log, so an operation may rightly succeed.
  int database_writes_failed() const { return failed_in_database_.load(); }

  // Called by the shim's write method with the file's open flags and path (none for a
  // temporary file), and whether the write completes a transaction in a write-ahead log: it
  // holds the last byte of the frame that commits it.
  int on_write(int open_flags, const char* path, bool ends_commit);
  // Whether a file of the path may grow by `growth` bytes (always, unless the room is limited
  // and the file is in the folder); a refusal counts as a failed write.
  bool has_room(const char* path, std::int64_t growth);
  // Whether the room is limited for files at this path: only then is a growth worth measuring.
  bool limits_room(const char* path) const;

 private:
  FailingVfs() = default;
  void arm(std::string path, int code, int pass, FileKinds kinds, int after_commits,
           bool kill = false);

  std::atomic<bool> armed_{false};
  std::atomic<bool> kill_{false};
  std::atomic<int> code_{SQLITE_OK};
  std::atomic<int> pass_{0};
  std::atomic<FileKinds> kinds_{FileKinds::all};
  std::string path_;  // changed only while disarmed
  std::atomic<int> after_commits_{0};
  std::atomic<int> commits_{0};
  std::atomic<int> seen_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> failed_in_database_{0};
  std::atomic<bool> room_limited_{false};
  std::string room_folder_;  // changed only while the room is not limited
  std::int64_t room_bytes_ = 0;
};

}  // namespace hollyfern::testing
