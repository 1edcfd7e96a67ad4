// Bookmarks: opaque bytes that record where a file or folder was, resolved later to the path
// where the same item (by file identity) now lies. The catalog stores them as blobs and never
// looks inside; only this module reads its own record. Never mounts, never prompts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hollyfern/error.h"
#include "hollyfern/platform.h"

namespace hollyfern {

struct ResolvedBookmark {
  std::string path;
  bool stale = false;  // found elsewhere than recorded: store a fresh bookmark
};

// The service behind `create` and `resolve`. The public operations apply the checks every
// bookmark service must pass (a valid absolute path in, a valid absolute path out), so a fake
// service in a test is held to the same rules as the real one.
class BookmarkService {
 public:
  virtual ~BookmarkService() = default;

  // invalid_input for a path that is not valid UTF-8, not absolute or holds a NUL byte (the
  // service is not asked); bookmark_create_failed when the service makes no bookmark.
  Result<std::vector<std::uint8_t>> create(const std::string& path) const;
  // bookmark_resolve_failed for empty bytes (the service is not asked) and whenever the
  // service finds nothing or answers with anything but a valid UTF-8 absolute path.
  Result<ResolvedBookmark> resolve(const std::vector<std::uint8_t>& bytes) const;

 protected:
  // The service's own work, called only with inputs that passed the checks above.
  virtual Result<std::vector<std::uint8_t>> make(const std::string& path) const = 0;
  virtual Result<ResolvedBookmark> follow(const std::vector<std::uint8_t>& bytes) const = 0;
};

namespace bookmark {

AppError path_invalid();
AppError create_failed();
AppError resolve_failed();

enum class Kind : std::uint8_t { file = 1, folder = 2 };

// What a bookmark records about its item.
struct Record {
  Kind kind = Kind::file;
  std::string identity;  // the file identity text when the bookmark was made
  std::string path;      // the absolute path it had then
};

// The byte form: "HFBM", format version 1, the kind, then the identity and the path, each
// preceded by its length (big-endian, 2 and 4 bytes). The same record always gives the same
// bytes.
std::vector<std::uint8_t> encode(const Record& record);
// Bookmarks travel in backups, so the bytes are outside input: any unknown magic, version or
// kind, a length that runs past the end, trailing bytes, an identity that is not an identity
// text, or a path that is not a valid UTF-8 absolute path without NUL gives nothing.
std::optional<Record> decode(const std::vector<std::uint8_t>& bytes);

// How far `resolve` looks for an item that is no longer at its recorded path. Kept small and
// fixed: resolution runs in background passes for every unavailable location and file.
struct SearchBudget {
  // Folders to start from: the recorded parent and the ones above it, nearest first.
  int ancestor_levels = 4;
  // Folder levels walked below each starting folder (1: its own entries only).
  int depth = 4;
  // Directory entries looked at, over the whole search.
  std::size_t entries = 4096;
  std::chrono::milliseconds time{100};
};

}  // namespace bookmark

// The Linux bookmark layer over the given file system. `resolve` answers, in this order:
// the recorded path when the item there has the recorded kind and identity (not stale); the
// path where a bounded search from the recorded parent and a few ancestors on the same device
// finds that identity (stale); the recorded path when something else stands there (callers
// then find that the identity does not match); otherwise bookmark_resolve_failed.
std::shared_ptr<BookmarkService> system_bookmarks(std::shared_ptr<FileSystem> fs,
                                                  bookmark::SearchBudget budget = {});

}  // namespace hollyfern
