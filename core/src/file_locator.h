// Recovery guards: what the search for a moved file relied on, carried into the write
// transaction of the import that records the file where it was found, and checked there.
// A guard holds copies only and takes no lock; the import calls it inside its own transaction.
// The store operations of this module (capture_import_locator) are declared in store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "hollyfern/error.h"
#include "sqlite.h"
#include "store/context.h"

namespace hollyfern {

class RecoveryGuard {
 public:
  virtual ~RecoveryGuard() = default;
  // The file identity text that the found file must have.
  virtual const std::string& identity() const = 0;
  // Succeeds only while everything the search relied on still holds; runs on the import's
  // write frame, before anything is written.
  virtual Result<void> validate(const Locked& db) const = 0;
  // The bookmark to store for the file found again.
  virtual std::optional<std::vector<std::uint8_t>> updated_bookmark() const { return std::nullopt; }
};

// A file held by a single-file grant, found again through its bookmark.
class FileRecovery final : public RecoveryGuard {
 public:
  std::string resource_id;
  std::string file_identity;  // resources.identity of the record
  std::string location;       // resources.location of the record
  std::vector<std::uint8_t> bookmark;
  // A fresh bookmark when the stored one resolved as stale, else a copy of the stored one.
  std::vector<std::uint8_t> fresh_bookmark;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;

  // The guard's data for a file record with an active grant and a locator for its current
  // identity, read on the caller's transaction (one snapshot); none for any other record.
  static Result<std::optional<FileRecovery>> read(const Locked& db, std::string_view resource_id);

  const std::string& identity() const override { return file_identity; }
  Result<void> validate(const Locked& db) const override;
  std::optional<std::vector<std::uint8_t>> updated_bookmark() const override {
    return fresh_bookmark;
  }
};

namespace file_locator {

// permission_changed: the record, its grant, its locator or a counter changed meanwhile.
AppError file_changed();

// The bookmark an import stores for the file: the guard's updated one, a new one when the
// import authorizes, or a new one for a granted record that lacks a locator for this
// identity; otherwise none.
Result<std::optional<std::vector<std::uint8_t>>> capture_import_locator(
    const StoreContext& store, const std::string& canonical_path, std::string_view identity,
    bool authorize, const RecoveryGuard* guard);

}  // namespace file_locator

}  // namespace hollyfern
