#include "gathered_log.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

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
  sqlite3_file base{};  // first, as SQLite sees it
  sqlite3_file* below = nullptr;
  std::unique_ptr<unsigned char[]> below_memory;
  std::unique_ptr<Gathered> log;  // for a log only
};

GatheredFile& of(sqlite3_file* file) {
  return *reinterpret_cast<GatheredFile*>(file);
}
const sqlite3_io_methods& below_methods(sqlite3_file* file) {
  return *of(file).below->pMethods;
}
sqlite3_file* below(sqlite3_file* file) {
  return of(file).below;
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
int gathered_lock(sqlite3_file* file, int level) {
  return below_methods(file).xLock(below(file), level);
}
int gathered_unlock(sqlite3_file* file, int level) {
  return below_methods(file).xUnlock(below(file), level);
}
int gathered_check_reserved_lock(sqlite3_file* file, int* out) {
  return below_methods(file).xCheckReservedLock(below(file), out);
}
int gathered_sector_size(sqlite3_file* file) {
  return below_methods(file).xSectorSize(below(file));
}
int gathered_device_characteristics(sqlite3_file* file) {
  return below_methods(file).xDeviceCharacteristics(below(file));
}
int gathered_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return below_methods(file).xShmMap(below(file), region, size, extend, out);
}
int gathered_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return below_methods(file).xShmLock(below(file), offset, n, flags);
}
void gathered_shm_barrier(sqlite3_file* file) {
  below_methods(file).xShmBarrier(below(file));
}
int gathered_shm_unmap(sqlite3_file* file, int delete_flag) {
  return below_methods(file).xShmUnmap(below(file), delete_flag);
}
int gathered_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return below_methods(file).xFetch(below(file), offset, amount, out);
}
int gathered_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return below_methods(file).xUnfetch(below(file), offset, page);
}

// One table for each version of the methods the file below offers (SQLite asks a file for the
// shared memory of version 2 and the mapped reads of version 3 only when its version has them).
constexpr sqlite3_io_methods methods_of_version(int version) {
  return {version,
          gathered_close,
          gathered_read,
          gathered_write,
          gathered_truncate,
          gathered_sync,
          gathered_file_size,
          gathered_lock,
          gathered_unlock,
          gathered_check_reserved_lock,
          gathered_file_control,
          gathered_sector_size,
          gathered_device_characteristics,
          version >= 2 ? gathered_shm_map : nullptr,
          version >= 2 ? gathered_shm_lock : nullptr,
          version >= 2 ? gathered_shm_barrier : nullptr,
          version >= 2 ? gathered_shm_unmap : nullptr,
          version >= 3 ? gathered_fetch : nullptr,
          version >= 3 ? gathered_unfetch : nullptr};
}
constexpr sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2),
                                           methods_of_version(3)};

const sqlite3_io_methods* methods_for(const sqlite3_io_methods& below) {
  const int version = below.iVersion < 1 ? 1 : below.iVersion > 3 ? 3 : below.iVersion;
  return &kMethods[version - 1];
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
  gathered->below = reinterpret_cast<sqlite3_file*>(gathered->below_memory.get());
  const int rc = vfs->xOpen(vfs, name, gathered->below, flags, out_flags);
  // A failed open may still have left a file to close, which then closes through this layer.
  if (gathered->below->pMethods == nullptr) {
    gathered->~GatheredFile();
    return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
  }
  file->pMethods = methods_for(*gathered->below->pMethods);
  return rc;
}

// ---- the VFS's own methods go to the VFS below as they are ----

int gathered_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xDelete(vfs, name, sync_dir);
}
int gathered_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xAccess(vfs, name, flags, out);
}
int gathered_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xFullPathname(vfs, name, size, out);
}
void* gathered_dl_open(sqlite3_vfs*, const char* name) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xDlOpen(vfs, name);
}
void gathered_dl_error(sqlite3_vfs*, int size, char* out) {
  sqlite3_vfs* vfs = vfs_below();
  vfs->xDlError(vfs, size, out);
}
void (*gathered_dl_sym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xDlSym(vfs, library, symbol);
}
void gathered_dl_close(sqlite3_vfs*, void* library) {
  sqlite3_vfs* vfs = vfs_below();
  vfs->xDlClose(vfs, library);
}
int gathered_randomness(sqlite3_vfs*, int size, char* out) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xRandomness(vfs, size, out);
}
int gathered_sleep(sqlite3_vfs*, int microseconds) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xSleep(vfs, microseconds);
}
int gathered_current_time(sqlite3_vfs*, double* out) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xCurrentTime(vfs, out);
}
int gathered_last_error(sqlite3_vfs*, int size, char* out) {
  sqlite3_vfs* vfs = vfs_below();
  return vfs->xGetLastError(vfs, size, out);
}
int gathered_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  sqlite3_vfs* vfs = vfs_below();
  if (vfs->iVersion >= 2 && vfs->xCurrentTimeInt64 != nullptr) {
    return vfs->xCurrentTimeInt64(vfs, out);
  }
  double days = 0;
  const int rc = vfs->xCurrentTime(vfs, &days);
  *out = static_cast<sqlite3_int64>(days * 86'400'000.0);
  return rc;
}

}  // namespace

const char* gathered_log_vfs() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    sqlite3_vfs* vfs = vfs_below();
    gathered_vfs.iVersion = 2;
    gathered_vfs.szOsFile = static_cast<int>(sizeof(GatheredFile));
    gathered_vfs.mxPathname = vfs->mxPathname;
    gathered_vfs.zName = kVfsName;
    gathered_vfs.xOpen = gathered_open;
    gathered_vfs.xDelete = gathered_delete;
    gathered_vfs.xAccess = gathered_access;
    gathered_vfs.xFullPathname = gathered_full_pathname;
    gathered_vfs.xDlOpen = gathered_dl_open;
    gathered_vfs.xDlError = gathered_dl_error;
    gathered_vfs.xDlSym = gathered_dl_sym;
    gathered_vfs.xDlClose = gathered_dl_close;
    gathered_vfs.xRandomness = gathered_randomness;
    gathered_vfs.xSleep = gathered_sleep;
    gathered_vfs.xCurrentTime = gathered_current_time;
    gathered_vfs.xGetLastError = gathered_last_error;
    gathered_vfs.xCurrentTimeInt64 = gathered_current_time_int64;
    sqlite3_vfs_register(&gathered_vfs, /*makeDflt=*/0);
  });
  return kVfsName;
}

}  // namespace hollyfern::sql
