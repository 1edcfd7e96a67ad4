// Bookmarks: opaque bytes that record where a file or folder was, resolved later to the path
// where the same item (by identity) now lies. The catalog stores them as blobs and never looks
// inside. The Store holds one BookmarkService so tests can script staleness and failures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model.h"
#include "platform.h"

namespace hollyfern {

struct ResolvedBookmark {
  std::string path;
  bool stale = false;  // found elsewhere than recorded: store a fresh bookmark
};

class BookmarkService {
 public:
  virtual ~BookmarkService() = default;
  // bookmark_create_failed when no bookmark can be made for the path.
  virtual Result<std::vector<std::uint8_t>> create(const std::string& path) const = 0;
  // bookmark_resolve_failed when the bytes do not lead to a local path.
  virtual Result<ResolvedBookmark> resolve(const std::vector<std::uint8_t>& bytes) const = 0;
};

// The real service, over the given file system.
std::shared_ptr<BookmarkService> system_bookmarks(std::shared_ptr<FileSystem> fs);

}  // namespace hollyfern
