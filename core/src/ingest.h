// File import: captures picked or dropped paths as selections while access to them lasts,
// and writes files into the catalog one at a time, each in its own transaction and through
// file_record::Writer (`Store::import_files_checked` forwards here).
// Never copies, moves or changes the user's file; capture touches no database and no lock.
#pragma once

#include <string>
#include <vector>

#include "file_locator.h"
#include "hollyfern/model.h"
#include "hollyfern/platform.h"
#include "store/context.h"

namespace hollyfern {

// One selection per path, in order: the canonical file's identity, or why it cannot be
// imported. Never fails as a whole.
std::vector<ImportSelection> capture_import_selections(
    const std::vector<std::string>& paths, const FileSystem& fs = *system_file_system());

namespace ingest {

// At most this many selections per import.
inline constexpr std::size_t kMaxSelections = 1000;

AppError not_a_file();
AppError too_many_selections();
AppError selection_unconfirmed();
AppError file_replaced();
AppError candidate_mismatch();
AppError name_encoding();
AppError not_authorized();
AppError file_changed();

// See `Store::import_files_checked`.
Result<ImportResult> import_files_checked(const StoreContext& store,
                                          const std::vector<ImportSelection>& selections,
                                          const std::optional<std::string>& workspace_id,
                                          ImportAuthorization authorization);
struct ImportedFile {
  std::string resource_id;
  bool present = false;  // nothing new was added
};
// What an import of one file asks besides its path; `{}` asks nothing more.
struct ImportOptions {
  // The workspace the file joins (it must still exist), or none.
  std::optional<std::string> workspace_id = std::nullopt;
  // The user picked the file: one outside every location is granted access rather than
  // refused.
  bool authorize = false;
  // The identity the file had when it was selected; another one now is file_replaced.
  std::optional<std::string> expected_identity = std::nullopt;
  // The recovery of a moved file this import completes: the file must be its candidate, and
  // what its search relied on must still hold inside the import's transaction.
  const RecoveryGuard* guard = nullptr;
};
// The one writer through which a file enters or re-enters the catalog outside a scan.
Result<ImportedFile> import_one_checked(const StoreContext& store, const std::string& path,
                                        const ImportOptions& options);

}  // namespace ingest

}  // namespace hollyfern
