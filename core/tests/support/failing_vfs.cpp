// The failing test VFS: calls forwarded, writes failed or cut short as a full disk or a kill would.
#include "support/failing_vfs.h"

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "vfs_layer.h"

namespace hollyfern::testing {
namespace {

sqlite3_vfs* real_vfs = nullptr;

// The shim's file: its own header, then the default VFS's file, which it forwards to.
struct ShimFile {
  sql::LayeredFile layered;  // first, as SQLite sees it
  int open_flags;
  const char* path;  // valid until the file is closed
  // For a write-ahead log: its page size once known (0 before), and the end of the page of a
  // commit frame whose header was written while that page is still to come (-1: none).
  int page_size;
  sqlite3_int64 commit_page_end;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

ShimFile* shim(sqlite3_file* file) {
  return reinterpret_cast<ShimFile*>(file);
}

// What one write to a log does to its transactions: whether it holds the last byte of a
// commit frame (its header, then its page, written on their own or gathered into one write),
// and the end of a commit frame's page still to come after it.
struct CommitProgress {
  bool ends_commit = false;
  sqlite3_int64 page_end = -1;
};

std::uint32_t big_endian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The log's page size, from the log header (its page size at byte 8) when this write holds it,
// else as learnt before or read from the file.
int log_page_size(sqlite3_file* file, const unsigned char* data, int amount, sqlite3_int64 offset) {
  ShimFile* log = shim(file);
  unsigned char header[12];
  if (offset == 0 && amount >= static_cast<int>(sizeof header)) {
    std::memcpy(header, data, sizeof header);
  } else if (log->page_size != 0) {
    return log->page_size;
  } else if (sql::below_methods(file).xRead(sql::below(file), header, sizeof header, 0) !=
             SQLITE_OK) {
    return 0;
  }
  const std::uint32_t size = big_endian(header + 8);
  log->page_size = size == 1 ? 65536 : static_cast<int>(size);
  return log->page_size;
}

CommitProgress commit_progress(sqlite3_file* file, const void* data, int amount,
                               sqlite3_int64 offset) {
  constexpr sqlite3_int64 kLogHeader = 32, kFrameHeader = 24;
  ShimFile* log = shim(file);
  CommitProgress progress;
  const sqlite3_int64 end = offset + amount;
  if (log->commit_page_end > offset && log->commit_page_end <= end)
    progress.ends_commit = true;
  else if (log->commit_page_end > end)
    progress.page_end = log->commit_page_end;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const int page_size = log_page_size(file, bytes, amount, offset);
  if (page_size == 0) return progress;
  const sqlite3_int64 frame = kFrameHeader + page_size;
  sqlite3_int64 header = kLogHeader;
  if (offset > kLogHeader) header += (offset - kLogHeader + frame - 1) / frame * frame;
  for (; header + kFrameHeader <= end; header += frame) {
    // The database size after the commit, set in the last frame of a transaction only.
    if (big_endian(bytes + (header - offset) + 4) == 0) continue;
    if (header + frame <= end) {
      progress.ends_commit = true;
      progress.page_end = -1;
    } else {
      progress.page_end = header + frame;
    }
  }
  return progress;
}

// How much the file grows when it is to reach `end` bytes.
sqlite3_int64 growth_to(sqlite3_file* file, sqlite3_int64 end) {
  sqlite3_int64 size = 0;
  if (sql::below_methods(file).xFileSize(sql::below(file), &size) != SQLITE_OK) return 0;
  return end > size ? end - size : 0;
}

int shim_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  ShimFile* written = shim(file);
  FailingVfs& failing = FailingVfs::install();
  if (failing.limits_room(written->path) &&
      !failing.has_room(written->path, growth_to(file, offset + amount))) {
    return SQLITE_FULL;
  }
  const bool log = (written->open_flags & SQLITE_OPEN_WAL) != 0;
  const CommitProgress progress =
      log ? commit_progress(file, data, amount, offset) : CommitProgress{};
  if (int rc =
          FailingVfs::install().on_write(written->open_flags, written->path, progress.ends_commit);
      rc != SQLITE_OK) {
    written->commit_page_end = -1;
    return rc;
  }
  written->commit_page_end = progress.page_end;
  return sql::below_methods(file).xWrite(sql::below(file), data, amount, offset);
}

// Version 3: the default Unix VFS has shared memory (WAL) and memory-mapped reads.
const sqlite3_io_methods* shim_methods() {
  static const sqlite3_io_methods methods = [] {
    sqlite3_io_methods forwarding = sql::forwarding_methods(3);
    forwarding.xWrite = shim_write;
    return forwarding;
  }();
  return &methods;
}

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  ShimFile* wrapper = shim(file);
  wrapper->layered.base.pMethods = nullptr;  // SQLite calls no method of a file that failed to open
  wrapper->open_flags = flags;
  wrapper->path = name;
  wrapper->page_size = 0;
  wrapper->commit_page_end = -1;
  wrapper->layered.below = wrapper->real();
  int rc = real_vfs->xOpen(real_vfs, name, wrapper->real(), flags, out_flags);
  // A failed open may still have left a file to close.
  if (wrapper->real()->pMethods != nullptr) {
    wrapper->layered.base.pMethods = shim_methods();
  }
  return rc;
}

sqlite3_vfs make_shim() {
  return sql::layered_vfs(*real_vfs, "hollyfern-failing",
                          static_cast<int>(sizeof(ShimFile)) + real_vfs->szOsFile, shim_open);
}

bool of_kind(int open_flags, FileKinds kinds) {
  switch (kinds) {
    case FileKinds::all:
      return true;
    case FileKinds::main_db:
      return (open_flags & SQLITE_OPEN_MAIN_DB) != 0;
    case FileKinds::wal:
      return (open_flags & SQLITE_OPEN_WAL) != 0;
  }
  return true;
}

}  // namespace

FailingVfs& FailingVfs::install() {
  static FailingVfs* const instance = [] {
    real_vfs = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs = make_shim();
    sqlite3_vfs_register(&vfs, /*makeDflt=*/1);
    return new FailingVfs();
  }();
  return *instance;
}

void FailingVfs::fail_writes(int code, int pass, FileKinds kinds, int after_commits) {
  arm("", code, pass, kinds, after_commits);
}

void FailingVfs::fail_writes_to(std::string path, int code, int pass, FileKinds kinds) {
  arm(std::move(path), code, pass, kinds, 0);
}

void FailingVfs::kill_at_write(std::string path, int pass) {
  arm(std::move(path), SQLITE_OK, pass, FileKinds::all, 0, true);
}

void FailingVfs::arm(std::string path, int code, int pass, FileKinds kinds, int after_commits,
                     bool kill) {
  armed_ = false;
  room_limited_ = false;
  kill_ = kill;
  path_ = std::move(path);
  code_ = code;
  pass_ = pass;
  kinds_ = kinds;
  after_commits_ = after_commits;
  commits_ = 0;
  seen_ = 0;
  failed_ = 0;
  failed_in_database_ = 0;
  armed_ = true;
}

void FailingVfs::limit_room(std::string folder, std::int64_t bytes) {
  armed_ = false;
  room_limited_ = false;
  room_folder_ = std::move(folder);
  if (!room_folder_.ends_with('/')) room_folder_ += '/';
  room_bytes_ = bytes;
  seen_ = 0;
  failed_ = 0;
  failed_in_database_ = 0;
  room_limited_ = true;
}

void FailingVfs::stop() {
  armed_ = false;
  room_limited_ = false;
}

bool FailingVfs::limits_room(const char* path) const {
  return room_limited_ && path != nullptr &&
         std::strncmp(path, room_folder_.c_str(), room_folder_.size()) == 0;
}

namespace {

// What the folder's files hold now, read from the disk: files come and go with connections,
// journals and copies, whoever opened them.
std::int64_t used_in(const std::string& folder) {
  std::int64_t used = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error) || entry.path().string().ends_with("-shm")) continue;
    const auto size = entry.file_size(error);
    if (!error) used += static_cast<std::int64_t>(size);
  }
  return used;
}

}  // namespace

std::uint64_t FailingVfs::room_left() const {
  const std::int64_t left = room_bytes_ - used_in(room_folder_);
  return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

bool FailingVfs::has_room(const char* path, std::int64_t growth) {
  if (!limits_room(path) || growth <= 0) return true;
  const std::int64_t used = used_in(room_folder_);
  ++seen_;
  if (used + growth <= room_bytes_) return true;
  ++failed_;
  return false;
}

int FailingVfs::on_write(int open_flags, const char* path, bool ends_commit) {
  if (!armed_) return SQLITE_OK;
  if (!path_.empty() && (path == nullptr || std::strncmp(path, path_.c_str(), path_.size()) != 0)) {
    return SQLITE_OK;
  }
  const bool counted = commits_ >= after_commits_ && of_kind(open_flags, kinds_);
  if (counted && seen_++ >= pass_) {
    if (kill_) ::kill(getpid(), SIGKILL);
    ++failed_;
    if ((open_flags & SQLITE_OPEN_MAIN_DB) != 0) ++failed_in_database_;
    return code_;
  }
  if (ends_commit) ++commits_;
  return SQLITE_OK;
}

}  // namespace hollyfern::testing
