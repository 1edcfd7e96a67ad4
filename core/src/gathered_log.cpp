// The gathering file layer: a connection's log writes gathered up to 64 KiB, flushed in order.
#include "gathered_log.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "vfs_layer.h"

namespace hollyfern::sql {
namespace {

constexpr const char* kVfsName = "hollyfern-gathered-log";

// SQLite never writes more than one page, at most 64 KiB, in one call, and the Unix VFS takes
// less than 128 KiB a call: a gathered write stays within what SQLite itself issues.
constexpr std::size_t kGatherLimit = 64 * 1024;

// A log frame starts with a header of 24 bytes, written on its own, whose bytes 4 to 7 hold
// the database size after the commit when the frame ends a transaction, and 0 otherwise.
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs gathered_vfs;

// The VFS a file is opened through: the default one when the file opens (a test may place its
// own over SQLite's), never this one.
sqlite3_vfs* vfs_below() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  return vfs == &gathered_vfs ? sqlite3_vfs_find("unix") : vfs;
}

// The writes to a log gathered since its last flush: one run of bytes from `start`.
struct Gathered {
  std::vector<unsigned char> bytes;
  sqlite3_int64 start = 0;
  // The last write was the header of a frame that ends a transaction: once its page is
  // gathered, the transaction's frames are all here.
  bool commit_frame_next = false;
};

// A file of this layer: the file the VFS below opened, in memory of its own, and for a log the
// writes gathered so far. Placed in the memory SQLite gives `xOpen`, ended by `xClose`.
struct GatheredFile {
  LayeredFile layered{};  // first, as SQLite sees it
  std::unique_ptr<unsigned char[]> below_memory;
  std::unique_ptr<Gathered> log;  // for a log only
};

GatheredFile& of(sqlite3_file* file) {
  return *reinterpret_cast<GatheredFile*>(file);
}

// Writes out what is gathered, in one call. What failed to reach the file is dropped with the
// error: SQLite then fails the commit it belonged to.
int flush(sqlite3_file* file) {
  Gathered* log = of(file).log.get();
  if (log == nullptr || log->bytes.empty()) return SQLITE_OK;
  const int rc = below_methods(file).xWrite(below(file), log->bytes.data(),
                                            static_cast<int>(log->bytes.size()), log->start);
  log->bytes.clear();
  return rc;
}

bool ends_transaction(const void* data, int amount) {
  if (amount != kFrameHeaderBytes) return false;
  const auto* header = static_cast<const unsigned char*>(data);
  return (header[4] | header[5] | header[6] | header[7]) != 0;
}

int gathered_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  Gathered* log = of(file).log.get();
  if (log == nullptr) return below_methods(file).xWrite(below(file), data, amount, offset);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto size = static_cast<std::size_t>(amount);
  const sqlite3_int64 end = log->start + static_cast<sqlite3_int64>(log->bytes.size());
  const bool last_page_of_commit = log->commit_frame_next;
  log->commit_frame_next = ends_transaction(data, amount);
  if (!log->bytes.empty() && offset >= log->start && offset + amount <= end) {
    // A page written again within its transaction lands on what is gathered.
    std::memcpy(log->bytes.data() + (offset - log->start), bytes, size);
  } else {
    if (offset != end || log->bytes.size() + size > kGatherLimit) {
      if (int rc = flush(file); rc != SQLITE_OK) return rc;
      log->start = offset;
    }
    if (size > kGatherLimit) return below_methods(file).xWrite(below(file), data, amount, offset);
    log->bytes.insert(log->bytes.end(), bytes, bytes + size);
  }
  // The frames of a commit reach the log before SQLite publishes it to other connections,
  // whether or not it syncs the log first.
  return last_page_of_commit ? flush(file) : SQLITE_OK;
}

// ---- every other method: what is gathered first goes out where the call could see it ----

int gathered_close(sqlite3_file* file) {
  const int flushed = flush(file);
  const int closed = below_methods(file).xClose(below(file));
  of(file).~GatheredFile();
  return flushed != SQLITE_OK ? flushed : closed;
}
int gathered_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return below_methods(file).xRead(below(file), out, amount, offset);
}
int gathered_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return below_methods(file).xTruncate(below(file), size);
}
int gathered_sync(sqlite3_file* file, int flags) {
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return below_methods(file).xSync(below(file), flags);
}
int gathered_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return below_methods(file).xFileSize(below(file), size);
}
int gathered_file_control(sqlite3_file* file, int op, void* arg) {
  if (int rc = flush(file); rc != SQLITE_OK) return rc;
  return below_methods(file).xFileControl(below(file), op, arg);
}
// The methods over a file below with methods of `version`: the calls above, and the others
// forwarded as they are.
sqlite3_io_methods methods_of_version(int version) {
  sqlite3_io_methods methods = forwarding_methods(version);
  methods.xClose = gathered_close;
  methods.xRead = gathered_read;
  methods.xWrite = gathered_write;
  methods.xTruncate = gathered_truncate;
  methods.xSync = gathered_sync;
  methods.xFileSize = gathered_file_size;
  methods.xFileControl = gathered_file_control;
  return methods;
}

const sqlite3_io_methods* methods_for(const sqlite3_io_methods& below) {
  static const sqlite3_io_methods tables[] = {methods_of_version(1), methods_of_version(2),
                                              methods_of_version(3)};
  return &tables[layered_version(below) - 1];
}

int gathered_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
  file->pMethods = nullptr;  // SQLite calls no method of a file left without methods
  sqlite3_vfs* vfs = vfs_below();
  auto* gathered = new (file) GatheredFile();
  try {
    gathered->below_memory =
        std::make_unique<unsigned char[]>(static_cast<std::size_t>(vfs->szOsFile));
    if ((flags & SQLITE_OPEN_WAL) != 0) {
      gathered->log = std::make_unique<Gathered>();
      gathered->log->bytes.reserve(kGatherLimit);
    }
  } catch (const std::bad_alloc&) {
    gathered->~GatheredFile();
    return SQLITE_NOMEM;
  }
  gathered->layered.below = reinterpret_cast<sqlite3_file*>(gathered->below_memory.get());
  const int rc = vfs->xOpen(vfs, name, gathered->layered.below, flags, out_flags);
  // A failed open may still have left a file to close, which then closes through this layer.
  if (gathered->layered.below->pMethods == nullptr) {
    gathered->~GatheredFile();
    return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
  }
  file->pMethods = methods_for(*gathered->layered.below->pMethods);
  return rc;
}

}  // namespace

const char* gathered_log_vfs() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    gathered_vfs =
        layered_vfs(*vfs_below(), kVfsName, static_cast<int>(sizeof(GatheredFile)), gathered_open);
    sqlite3_vfs_register(&gathered_vfs, /*makeDflt=*/0);
  });
  return kVfsName;
}

}  // namespace hollyfern::sql
