// What the file layers placed over another SQLite VFS share. Each file of a layer holds the
// file the VFS below opened, and every call the layer does not take itself goes down to that
// file as it came; the layer's VFS is the one below under another name, with its own open.
#pragma once

#include <sqlite3.h>

namespace hollyfern::sql {

// The start of every file of a layer: SQLite sees `base`, and `below` is the file opened by
// the VFS below.
struct LayeredFile {
  sqlite3_file base;
  sqlite3_file* below;
};

inline sqlite3_file* below(sqlite3_file* file) {
  return reinterpret_cast<LayeredFile*>(file)->below;
}
inline const sqlite3_io_methods& below_methods(sqlite3_file* file) {
  return *below(file)->pMethods;
}

// The methods of version `version` (1 to 3: 2 adds shared memory, 3 mapped reads), each
// forwarding to the file below; a layer then sets those it takes.
sqlite3_io_methods forwarding_methods(int version);

// The version of the methods to offer over a file with `below`'s: SQLite asks a file for the
// methods of a version only when it offers that version, so a layer offers none the file
// below lacks.
int layered_version(const sqlite3_io_methods& below);

// `below` under the name `name`, its files of `file_size` bytes opened by `open`. Every other
// method is the VFS below's own, which looks at none of the VFS it is called with.
sqlite3_vfs layered_vfs(const sqlite3_vfs& below, const char* name, int file_size,
                        int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*));

}  // namespace hollyfern::sql
