// The Linux file system seam: statx metadata, held folders, the tree walk, copies, file identity.
#include "hollyfern/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "hollyfern/paths.h"
#include "hollyfern/text.h"

namespace hollyfern {
namespace {

FileType file_type(std::uint16_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return FileType::regular;
    case S_IFDIR:
      return FileType::directory;
    case S_IFLNK:
      return FileType::symlink;
    default:
      return FileType::other;
  }
}

FileType dirent_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileType::regular;
    case DT_DIR:
      return FileType::directory;
    case DT_LNK:
      return FileType::symlink;
    default:
      return FileType::other;
  }
}

IoError last_error() {
  return IoError{errno};
}

// Whether the path is absolute and has no empty, "." or ".." component and no trailing
// slash: such a path is its own canonical form exactly when no component is a symbolic link.
bool plain_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  std::size_t start = 1;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Whether the kernel reaches the path without meeting a symbolic link: one lookup, where
// realpath reads every component as a possible link. Nothing when the kernel cannot tell (a
// link on the way, or no openat2), so that realpath decides.
std::optional<IoResult<void>> reached_without_links(const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return IoResult<void>();
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case ENAMETOOLONG:
      return IoResult<void>(IoError{errno});
    default:
      return std::nullopt;
  }
}

// Closes a DIR* on every path.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The folder's identity and a second descriptor for its listing (a DIR* owns the descriptor
// it reads, and the open folder may outlive the listing). Takes the descriptor.
struct OpenedFolder {
  std::shared_ptr<const OpenFolder> folder;
  DirHandle listing;
};

IoResult<OpenedFolder> hold_folder(int fd, std::string path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    IoError error = last_error();
    close(fd);
    return error;
  }
  auto folder = std::make_shared<const OpenFolder>(fd, std::move(path), st.st_dev, st.st_ino);
  int listed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return last_error();
  DIR* dir = fdopendir(listed);
  if (!dir) {
    IoError error = last_error();
    close(listed);
    return error;
  }
  return OpenedFolder{std::move(folder), DirHandle(dir)};
}

// The folder below `parent` named `name`, opened without following a link there: a folder
// swapped for a symbolic link during the walk is reported, not entered.
IoResult<OpenedFolder> open_below(const OpenFolder& parent, const char* name, std::string path) {
  int fd = openat(parent.descriptor(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  return hold_folder(fd, std::move(path));
}

// A depth-first walk over open folder handles, one per level, so that each entry is reached
// from its own folder and never through a path that could lead elsewhere meanwhile. One entry
// record is reused for every visit.
class TreeWalk {
 public:
  explicit TreeWalk(const WalkVisitor& visit) : visit_(visit) {}

  void run(std::string root) {
    while (root.size() > 1 && root.back() == '/')
      root.pop_back();
    entry_.path = root;
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) {
      report_error(0, last_error());
      return;
    }
    entry_.type = file_type(static_cast<std::uint16_t>(st.st_mode));
    if (visit(0) != WalkStep::proceed || entry_.type != FileType::directory) return;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      report_error(0, last_error());
      return;
    }
    auto opened = hold_folder(fd, root);
    if (!opened) {
      report_error(0, opened.error());
      return;
    }
    levels_.push_back({std::move(opened->listing), std::move(opened->folder), root.size()});
    while (!levels_.empty()) {
      if (!next_entry()) return;
    }
  }

 private:
  struct Level {
    DirHandle dir;
    std::shared_ptr<const OpenFolder> folder;
    std::size_t path_length;
  };

  WalkStep visit(std::size_t depth) {
    entry_.depth = depth;
    return visit_(entry_);
  }

  bool report_error(std::size_t depth, IoError error) {
    entry_.error = error;
    bool go_on = visit(depth) != WalkStep::stop;
    entry_.error.reset();
    return go_on;
  }

  // Visits the next entry of the deepest open folder; false when the walk must end.
  bool next_entry() {
    Level& level = levels_.back();
    std::size_t depth = levels_.size();
    entry_.path.resize(level.path_length);
    errno = 0;
    dirent* found = readdir(level.dir.get());
    if (!found) {
      int error = errno;
      levels_.pop_back();
      entry_.folder = levels_.empty() ? nullptr : levels_.back().folder;
      if (error == 0) return true;
      entry_.type = FileType::directory;
      return report_error(depth - 1, IoError{error});
    }
    std::string_view name = found->d_name;
    if (name == "." || name == "..") return true;
    if (entry_.path.size() > 1) entry_.path.push_back('/');
    entry_.path.append(name);
    entry_.type = dirent_type(found->d_type);
    if (entry_.folder != level.folder) entry_.folder = level.folder;
    if (found->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(level.dir.get()), found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry_.type = FileType::other;
        return report_error(depth, last_error());
      }
      entry_.type = file_type(static_cast<std::uint16_t>(st.st_mode));
    }
    WalkStep step = visit(depth);
    if (step == WalkStep::stop) return false;
    if (step == WalkStep::skip || entry_.type != FileType::directory) return true;
    auto below = open_below(*level.folder, found->d_name, entry_.path);
    if (!below) return report_error(depth, below.error());
    std::size_t length = entry_.path.size();
    levels_.push_back({std::move(below->listing), std::move(below->folder), length});
    return true;
  }

  const WalkVisitor& visit_;
  WalkEntry entry_;
  std::vector<Level> levels_;
};

// Closes a descriptor on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The regular file at the path, opened for reading. Checked before the open, so that nothing
// else (a device) is opened at all, and again on the open file, which may have been swapped
// meanwhile; O_NONBLOCK keeps the open of a FIFO swapped in from waiting for a writer.
IoResult<int> open_regular(const std::string& path) {
  struct stat before {};
  if (stat(path.c_str(), &before) != 0) return last_error();
  if (!S_ISREG(before.st_mode)) return IoError{EINVAL};
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return last_error();
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) return last_error();
  if (!S_ISREG(opened.st_mode)) return IoError{EINVAL};
  return file.release();
}

IoResult<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// In the kernel where it can (no copy through this process, a shared extent on file systems
// that have them), else through a buffer.
IoResult<void> copy_contents(int from, int to) {
  for (;;) {
    ssize_t copied = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return last_error();
    }
    break;
  }
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return {};
    HF_TRY(write_all(to, buffer.data(), static_cast<std::size_t>(got)));
  }
}

constexpr unsigned kMetadataMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME;

// One statx call relative to `at` (a folder's descriptor, or AT_FDCWD for a path).
IoResult<Metadata> read_metadata(int at, const char* path, int flags) {
  struct statx sx {};
  if (statx(at, path, flags | AT_NO_AUTOMOUNT, kMetadataMask, &sx) != 0) return last_error();
  Metadata m;
  m.type = file_type(sx.stx_mode);
  m.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  m.inode = sx.stx_ino;
  m.birth_time_known = (sx.stx_mask & STATX_BTIME) != 0;
  if (m.birth_time_known) {
    m.birth_seconds = sx.stx_btime.tv_sec;
    m.birth_nanoseconds = sx.stx_btime.tv_nsec;
  }
  m.size = sx.stx_size;
  m.modified_seconds = sx.stx_mtime.tv_sec;
  m.modified_nanoseconds = sx.stx_mtime.tv_nsec;
  return m;
}

class LinuxFileSystem final : public FileSystem {
 public:
  IoResult<Metadata> metadata(const std::string& path, Follow follow) const override {
    return read_metadata(AT_FDCWD, path.c_str(),
                         follow == Follow::no_links ? AT_SYMLINK_NOFOLLOW : 0);
  }

  IoResult<Metadata> metadata_in(const OpenFolder& folder, std::string_view name) const override {
    // A name in a folder never holds a slash and fits NAME_MAX; the copy adds the NUL.
    std::array<char, NAME_MAX + 1> terminated{};
    if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string_view::npos) {
      return IoError{ENOENT};
    }
    name.copy(terminated.data(), name.size());
    return read_metadata(folder.descriptor(), terminated.data(), AT_SYMLINK_NOFOLLOW);
  }

  bool still_reached(const OpenFolder& folder) const override {
    if (!plain_absolute(folder.path())) return FileSystem::still_reached(folder);
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, folder.path().c_str(), &how, sizeof how);
    if (fd < 0) return errno == ENOSYS ? FileSystem::still_reached(folder) : false;
    struct stat st {};
    const bool same = fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == folder.device() &&
                      st.st_ino == folder.inode();
    close(static_cast<int>(fd));
    return same;
  }

  IoResult<std::string> canonical(const std::string& path) const override {
    if (plain_absolute(path)) {
      if (auto reached = reached_without_links(path)) {
        if (!*reached) return reached->error();
        return path;
      }
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return last_error();
    return std::string(resolved.get());
  }

  IoResult<void> create_directories(const std::string& path) const override {
    if (path.empty()) return IoError{ENOENT};
    std::string prefix;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
      pos = path.find('/', pos + 1);
      prefix = path.substr(0, pos);
      if (prefix.empty() || prefix == "/") continue;
      if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return IoError{ENOTDIR};
    return {};
  }

  IoResult<void> create_private_file(const std::string& path) const override {
    Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return last_error();
    if (close(file.release()) != 0) return last_error();
    return {};
  }

  IoResult<void> remove_file(const std::string& path) const override {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
  }

  IoResult<std::uint64_t> free_space(const std::string& path) const override {
    struct statvfs disk {};
    if (statvfs(path.c_str(), &disk) != 0) return last_error();
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  }

  IoResult<void> copy_regular_file(const std::string& from, const std::string& to) const override {
    HF_ASSIGN(int fd, open_regular(from));
    Descriptor source(fd);
    Descriptor target(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) return last_error();
    IoResult<void> copied = copy_contents(source.get(), target.get());
    if (copied && close(target.release()) != 0) copied = last_error();
    if (!copied) unlink(to.c_str());
    return copied;
  }

  IoResult<void> move_without_replacing(const std::string& from,
                                        const std::string& to) const override {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without the flag: a second name that cannot replace anything, then the
    // first one goes.
    if (link(from.c_str(), to.c_str()) != 0) return last_error();
    if (unlink(from.c_str()) != 0) return last_error();
    return {};
  }

  IoResult<std::vector<DirectoryEntry>> list_directory(const std::string& path) const override {
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) return last_error();
    std::vector<DirectoryEntry> entries;
    for (;;) {
      errno = 0;
      dirent* entry = readdir(dir.get());
      if (!entry) {
        if (errno != 0) return last_error();
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      FileType type = dirent_type(entry->d_type);
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = file_type(static_cast<std::uint16_t>(st.st_mode));
        }
      }
      entries.push_back({std::string(name), type});
    }
    return entries;
  }

  void walk(const std::string& root, const WalkVisitor& visit) const override {
    TreeWalk(visit).run(root);
  }
};

bool ascii_lower_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 20> kOpenableExtensions = {
    "md",  "doc", "xls", "ppt", "pdf", "txt",  "csv",  "png",  "jpg",  "gif",
    "bmp", "rtf", "odt", "ods", "odp", "docx", "xlsx", "pptx", "jpeg", "webp"};

AppError unsupported_file_type() {
  return {ErrorCode::unsupported_file_type, "此类型暂仅支持显示原始位置",
          "For this file type, only showing its original location is supported."};
}

}  // namespace

std::string_view WalkEntry::name() const {
  return paths::last_component(path);
}

OpenFolder::~OpenFolder() {
  close(descriptor_);
}

IoResult<std::uint64_t> FileSystem::free_space(const std::string&) const {
  return IoError{ENOTSUP};
}

IoResult<Metadata> FileSystem::metadata_in(const OpenFolder& folder, std::string_view name) const {
  return metadata(paths::join(folder.path(), name), Follow::no_links);
}

bool FileSystem::still_reached(const OpenFolder& folder) const {
  auto canonical = this->canonical(folder.path());
  if (!canonical || paths::relative_path(folder.path(), *canonical) != std::string()) return false;
  auto meta = metadata(folder.path(), Follow::no_links);
  return meta && meta->type == FileType::directory && meta->device == folder.device() &&
         meta->inode == folder.inode();
}

std::shared_ptr<FileSystem> system_file_system() {
  static const auto instance = std::make_shared<LinuxFileSystem>();
  return instance;
}

Result<std::string> identity(std::string_view, const Metadata& m) {
  return "unix:" + std::to_string(m.device) + ":" + std::to_string(m.inode) + ":" +
         std::to_string(m.birth_time_known ? m.birth_seconds : 0) + ":" +
         std::to_string(m.birth_time_known ? m.birth_nanoseconds : 0);
}

bool matches_directory(const FileSystem& fs, const std::string& path, std::string_view identity) {
  auto canonical = fs.canonical(path);
  if (!canonical || !paths::absolute(path) ||
      paths::components(*canonical) != paths::components(path)) {
    return false;
  }
  auto meta = fs.metadata(path, Follow::no_links);
  if (!meta || meta->type != FileType::directory) return false;
  auto found = hollyfern::identity(path, *meta);
  return found && *found == identity;
}

Result<void> safe_open(std::string_view path) {
  // The file name is the last component; a path ending in a slash has none.
  std::string_view name = paths::last_component(path);
  std::size_t dot = name.rfind('.');
  if (name.empty() || dot == std::string_view::npos || dot == 0) {
    return unsupported_file_type();
  }
  std::string_view extension = name.substr(dot + 1);
  if (!text::is_valid_utf8(extension)) return unsupported_file_type();
  for (auto allowed : kOpenableExtensions) {
    if (ascii_lower_equals(extension, allowed)) return {};
  }
  return unsupported_file_type();
}

}  // namespace hollyfern
