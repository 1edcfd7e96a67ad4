// A file the user picked (an import, a drop, a relink) as the file system shows it: read
// through the seam before any lock is taken, checked again under the lock, and placed in the
// managed locations that authorize its path. Takes no lock and opens no transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "hollyfern/error.h"
#include "hollyfern/platform.h"
#include "sqlite.h"

namespace hollyfern::picked_file {

struct PickedFile {
  std::string canonical;
  Metadata metadata;
  std::string identity;
};

// The regular file at `path` now: resource_unavailable when the path cannot be resolved or
// read, `not_regular` when something else stands there.
Result<PickedFile> read(const FileSystem& fs, const std::string& path, const AppError& not_regular);
// Succeeds while the file at the canonical path still has the picked identity (it may have
// been replaced while the lock was awaited); `changed` when it has another.
Result<void> check_again(const FileSystem& fs, const PickedFile& file, const AppError& changed);
// The file's name: the last component of its canonical path.
std::string_view name(const PickedFile& file);
// Records the file as a member of every managed location that authorizes its canonical path,
// keeping the rows it already has.
Result<void> join_locations(const Writing& db, std::string_view resource_id,
                            const PickedFile& file);
// Stores the bookmark of the file's identity as the record's locator.
Result<void> write_locator(const Writing& db, std::string_view resource_id,
                           std::string_view identity, const std::vector<std::uint8_t>& bookmark);

}  // namespace hollyfern::picked_file
