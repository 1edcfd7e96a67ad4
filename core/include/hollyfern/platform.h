// The one seam to the operating system's file system: metadata with the file identity
// (device, inode, birth time), canonical paths, folder creation and listing. Every other
// module reaches the disk through a FileSystem, so tests can replace it with a fake that
// produces what root cannot (an unreadable folder, a file that vanishes).
// Also the identity text and the open-type check built on that metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hollyfern/error.h"

namespace hollyfern {

enum class FileType { regular, directory, symlink, other };

// What one statx call tells about a path.
struct Metadata {
  FileType type = FileType::other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Some file systems (procfs, some network mounts) report no birth time; the identity
  // then carries 0:0, never ctime (which changes on rename and chmod).
  bool birth_time_known = false;
  std::int64_t birth_seconds = 0;
  std::int64_t birth_nanoseconds = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
};

// Whether a metadata read follows a symbolic link at the end of the path.
enum class Follow { links, no_links };

// A folder a walk opened, kept open for as long as anyone holds it: entries in it are read
// relative to it, with no look-up of the path above them, and a later check tells whether the
// path it was reached by still leads to it.
class OpenFolder {
 public:
  OpenFolder(int descriptor, std::string path, std::uint64_t device, std::uint64_t inode)
      : descriptor_(descriptor), path_(std::move(path)), device_(device), inode_(inode) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  int descriptor() const { return descriptor_; }
  // The path the walk reached it by.
  const std::string& path() const { return path_; }
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

 private:
  int descriptor_;
  std::string path_;
  std::uint64_t device_;
  std::uint64_t inode_;
};

struct DirectoryEntry {
  std::string name;                 // bytes as the file system gives them
  FileType type = FileType::other;  // from the entry itself, without following links
};

template <class T>
using IoResult = Result<T, IoError>;

// One entry reached by a walk: a folder before its contents, then each of them.
struct WalkEntry {
  std::string path;                 // the start path joined with the components below it (bytes)
  FileType type = FileType::other;  // from the entry itself, links not followed
  std::size_t depth = 0;            // 0 for the start path
  // Set when this entry could not be read: an unreadable folder (reported after the folder
  // entry itself, with the same path), an entry that vanished, a listing cut short.
  std::optional<IoError> error;
  // The open folder that holds the entry, when the walk holds one (never for the start path).
  std::shared_ptr<const OpenFolder> folder;

  // The last component of the path.
  std::string_view name() const;
};

// What the visitor wants after seeing an entry.
enum class WalkStep {
  proceed,  // go on; a folder is entered
  skip,     // go on, but a folder is not entered (nothing below it is visited)
  stop,     // end the walk
};
using WalkVisitor = std::function<WalkStep(const WalkEntry&)>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual IoResult<Metadata> metadata(const std::string& path, Follow follow) const = 0;
  // realpath on bytes: absolute, no symbolic links, no "." or ".." components.
  virtual IoResult<std::string> canonical(const std::string& path) const = 0;
  // Creates the folder and any missing ancestors, each with mode 0700: they hold the catalog.
  virtual IoResult<void> create_directories(const std::string& path) const = 0;
  // Creates an empty file at `path` that only the process's user may read or write (mode 0600,
  // from which a umask can only take), never replacing anything there (EEXIST) and never
  // through a symbolic link there.
  virtual IoResult<void> create_private_file(const std::string& path) const = 0;
  // Removes one file (never a folder); a file that is already gone is not an error.
  virtual IoResult<void> remove_file(const std::string& path) const = 0;
  // Copies the regular file at `from` (a link followed only to a regular file) into a new file
  // at `to` that only the process's user may read or write (mode 0600), never replacing one
  // (EEXIST). Anything else at `from`, a FIFO or a device, is refused with EINVAL without being
  // read, and opening it never blocks.
  virtual IoResult<void> copy_regular_file(const std::string& from,
                                           const std::string& to) const = 0;
  // Gives the file at `from` the name `to` in one step, unless something already has that name
  // (EEXIST): `to` then names nothing or the whole file, whenever the process is stopped.
  virtual IoResult<void> move_without_replacing(const std::string& from,
                                                const std::string& to) const = 0;
  // The entries of one folder, without "." and "..", in the order the file system gives.
  virtual IoResult<std::vector<DirectoryEntry>> list_directory(const std::string& path) const = 0;
  // The bytes the process may still write on the file system that holds the path. By default
  // unknown (ENOTSUP).
  virtual IoResult<std::uint64_t> free_space(const std::string& path) const;
  // The metadata of the entry `name` of a folder a walk opened, links not followed, read
  // relative to the open folder. By default through the joined path.
  virtual IoResult<Metadata> metadata_in(const OpenFolder& folder, std::string_view name) const;
  // Whether the folder's path still leads to the open folder, with no symbolic link on the way:
  // then every entry read in it is at its path, and that path is canonical. By default through
  // the path's canonical form and metadata.
  virtual bool still_reached(const OpenFolder& folder) const;
  // Walks the tree at `root`, depth first, a folder before its contents, the entries of each
  // folder in the order the file system gives them. Symbolic links are reported, never
  // followed (except a start path that is one). A failure at one entry is reported as that
  // entry and the walk goes on. Entries below the start carry the open folder that holds them.
  virtual void walk(const std::string& root, const WalkVisitor& visit) const = 0;
};

// The real Linux file system (statx, realpath, mkdir, getdents).
std::shared_ptr<FileSystem> system_file_system();

// "unix:{device}:{inode}:{birth seconds}:{birth nanoseconds}"; the path is not used.
Result<std::string> identity(std::string_view path, const Metadata& metadata);

// Whether `path` is its own canonical form (no symbolic link, "." or "..") and names a folder
// whose file identity is `identity`. Every file-system failure answers false.
bool matches_directory(const FileSystem& fs, const std::string& path, std::string_view identity);

// Whether the file may be handed to its default application, by extension alone.
Result<void> safe_open(std::string_view path);

}  // namespace hollyfern
