// A test VFS registered over SQLite's default one: it forwards every call to the default VFS
// and, while armed, fails writes to chosen kinds of file from a chosen write on, as a full or
// failing disk would. Tests only; the store never knows it is there.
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

 private:
  FailingVfs() = default;
  void arm(std::string path, int code, int pass, FileKinds kinds, int after_commits);

  std::atomic<bool> armed_{false};
  std::atomic<int> code_{SQLITE_OK};
  std::atomic<int> pass_{0};
  std::atomic<FileKinds> kinds_{FileKinds::all};
  std::string path_;  // changed only while disarmed
  std::atomic<int> after_commits_{0};
  std::atomic<int> commits_{0};
  std::atomic<int> seen_{0};
  std::atomic<int> failed_{0};
  std::atomic<int> failed_in_database_{0};
};

}  // namespace hollyfern::testing
