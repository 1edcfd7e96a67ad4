// A picked file: read and read again, its name, its locations joined, its locator written.
#include "picked_file.h"

#include "hollyfern/paths.h"
#include "store/locations.h"

namespace hollyfern::picked_file {
namespace {

// A repeated join leaves the existing row as it is, including its third column.
constexpr const char* kJoinLocation =
    "INSERT INTO file_roots VALUES(?1,?2,0) ON CONFLICT(root_id,resource_id) DO NOTHING";
// Each resource has one locator; a new one replaces identity and bookmark together, so the two
// stay a pair.
constexpr const char* kWriteLocator =
    "INSERT INTO file_locators VALUES(?1,?2,?3) ON CONFLICT(resource_id) DO UPDATE SET "
    "identity=excluded.identity,bookmark=excluded.bookmark";

}  // namespace

// Metadata is read at the canonical path, so the identity describes the same name that is kept.
Result<PickedFile> read(const FileSystem& fs, const std::string& path,
                        const AppError& not_regular) {
  auto canonical = fs.canonical(path);
  if (!canonical) return errors::io();
  auto metadata = fs.metadata(*canonical, Follow::links);
  if (!metadata) return errors::io();
  if (metadata->type != FileType::regular) return not_regular;
  HF_ASSIGN(std::string found, identity(*canonical, *metadata));
  return PickedFile{std::move(*canonical), *metadata, std::move(found)};
}

// The identity is made of device, inode and birth time, so a file edited in place still passes
// although its size and modification time differ.
Result<void> check_again(const FileSystem& fs, const PickedFile& file, const AppError& changed) {
  auto again = fs.metadata(file.canonical, Follow::links);
  if (!again) return AppError(again.error());
  HF_ASSIGN(auto identity_again, identity(file.canonical, *again));
  if (identity_again != file.identity) return changed;
  return {};
}

// The view points into file.canonical and must not outlive the file.
std::string_view name(const PickedFile& file) {
  return paths::last_component(file.canonical);
}

// An error stops the loop with earlier rows already inserted; undoing them is up to the caller's
// transaction.
Result<void> join_locations(const Writing& db, std::string_view resource_id,
                            const PickedFile& file) {
  HF_ASSIGN(auto roots, records::roots_db(db));
  for (const auto& root : roots) {
    HF_ASSIGN(bool allowed, records::allowed_by_root(db, root, file.canonical));
    if (allowed) HF_TRY(sql::run(db.connection(), kJoinLocation, root.id, resource_id));
  }
  return {};
}

Result<void> write_locator(const Writing& db, std::string_view resource_id,
                           std::string_view identity, const std::vector<std::uint8_t>& bookmark) {
  HF_TRY(sql::run(db.connection(), kWriteLocator, resource_id, identity, bookmark));
  return {};
}

}  // namespace hollyfern::picked_file
