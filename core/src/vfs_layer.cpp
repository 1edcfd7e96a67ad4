// The file layers' shared part: each call forwarded to the file below, and the layer's VFS made.
#include "vfs_layer.h"

namespace hollyfern::sql {
namespace {

// Only the file below is closed; the LayeredFile pointing to it stays as it is, so a layer that
// holds more for a file has to take xClose itself.
int forward_close(sqlite3_file* file) {
  return below_methods(file).xClose(below(file));
}
int forward_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return below_methods(file).xRead(below(file), out, amount, offset);
}
int forward_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return below_methods(file).xWrite(below(file), data, amount, offset);
}
int forward_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return below_methods(file).xTruncate(below(file), size);
}
int forward_sync(sqlite3_file* file, int flags) {
  return below_methods(file).xSync(below(file), flags);
}
int forward_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return below_methods(file).xFileSize(below(file), size);
}
int forward_lock(sqlite3_file* file, int level) {
  return below_methods(file).xLock(below(file), level);
}
int forward_unlock(sqlite3_file* file, int level) {
  return below_methods(file).xUnlock(below(file), level);
}
int forward_check_reserved_lock(sqlite3_file* file, int* out) {
  return below_methods(file).xCheckReservedLock(below(file), out);
}
int forward_file_control(sqlite3_file* file, int op, void* arg) {
  return below_methods(file).xFileControl(below(file), op, arg);
}
int forward_sector_size(sqlite3_file* file) {
  return below_methods(file).xSectorSize(below(file));
}
int forward_device_characteristics(sqlite3_file* file) {
  return below_methods(file).xDeviceCharacteristics(below(file));
}
// SQLite calls this only for methods of version 2 or higher. A file below of version 1 has no such
// method to forward to, so the version must come from layered_version.
int forward_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return below_methods(file).xShmMap(below(file), region, size, extend, out);
}
int forward_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return below_methods(file).xShmLock(below(file), offset, n, flags);
}
void forward_shm_barrier(sqlite3_file* file) {
  below_methods(file).xShmBarrier(below(file));
}
int forward_shm_unmap(sqlite3_file* file, int delete_flag) {
  return below_methods(file).xShmUnmap(below(file), delete_flag);
}
// Mapped pages bypass xRead, so a layer that changes what is read cannot leave this forwarded. The
// page belongs to the file below and goes back to it through forward_unfetch.
int forward_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return below_methods(file).xFetch(below(file), offset, amount, out);
}
int forward_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return below_methods(file).xUnfetch(below(file), offset, page);
}

}  // namespace

// Returned by value, so a layer can replace entries in its own copy. The order is that of the
// members of sqlite3_io_methods. Version 1 leaves the last six null; version 2 leaves only the two
// for mapped reads null.
sqlite3_io_methods forwarding_methods(int version) {
  return {version,
          forward_close,
          forward_read,
          forward_write,
          forward_truncate,
          forward_sync,
          forward_file_size,
          forward_lock,
          forward_unlock,
          forward_check_reserved_lock,
          forward_file_control,
          forward_sector_size,
          forward_device_characteristics,
          version >= 2 ? forward_shm_map : nullptr,
          version >= 2 ? forward_shm_lock : nullptr,
          version >= 2 ? forward_shm_barrier : nullptr,
          version >= 2 ? forward_shm_unmap : nullptr,
          version >= 3 ? forward_fetch : nullptr,
          version >= 3 ? forward_unfetch : nullptr};
}

// Clamped to the versions forwarding_methods can fill: 0 gives 1, 2 stays 2, 4 gives 3.
int layered_version(const sqlite3_io_methods& below) {
  return below.iVersion < 1 ? 1 : below.iVersion > 3 ? 3 : below.iVersion;
}

sqlite3_vfs layered_vfs(const sqlite3_vfs& below, const char* name, int file_size,
                        int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*)) {
  sqlite3_vfs vfs = below;
  // Only the pointer is stored, so the name must outlive the returned VFS.
  vfs.zName = name;
  // SQLite allocates this many bytes per file before it calls `open`, so the size must cover
  // LayeredFile and whatever the layer keeps behind it.
  vfs.szOsFile = file_size;
  // SQLite links registered VFSes through this field; the copied value would be the link of the
  // VFS below.
  vfs.pNext = nullptr;
  vfs.xOpen = open;
  return vfs;
}

}  // namespace hollyfern::sql
