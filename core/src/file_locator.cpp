// Recovery guards: the grant's recovery read and checked again, the bookmark an import stores.
#include "file_locator.h"

#include "frames.h"

namespace hollyfern {
namespace {

// A locator counts only for the identity the record has now: after an identity change the old
// locator row no longer joins and the query gives no row, just as for a revoked grant. read takes
// the three columns by position.
constexpr const char* kGrantedRecord =
    "SELECT r.identity,r.location,l.bookmark FROM resources r JOIN file_grants g ON "
    "g.resource_id=r.id JOIN file_locators l ON l.resource_id=r.id AND l.identity=r.identity "
    "WHERE r.id=? AND r.kind='file' AND g.active=1";

// The two counters are compared besides the row itself, so a commit that raises the revision
// refuses the import even when it touched neither this record nor its grant. ?2 is checked against
// both the record and its locator.
constexpr const char* kGrantUnchanged =
    "SELECT EXISTS(SELECT 1 FROM resources r JOIN file_grants g ON g.resource_id=r.id JOIN "
    "file_locators l ON l.resource_id=r.id WHERE r.id=?1 AND r.kind='file' AND r.identity=?2 AND "
    "r.location=?3 AND g.active=1 AND l.identity=?2 AND l.bookmark=?4) AND (SELECT value FROM "
    "settings WHERE key='permission_version')=?5 AND (SELECT value FROM settings WHERE "
    "key='revision')=?6";

// Whether some record with this identity holds an active grant but no locator for it.
constexpr const char* kGrantWithoutLocator =
    "SELECT EXISTS(SELECT 1 FROM resources r JOIN file_grants g ON g.resource_id=r.id WHERE "
    "r.identity=?1 AND g.active=1 AND NOT EXISTS(SELECT 1 FROM file_locators l WHERE "
    "l.resource_id=r.id AND l.identity=r.identity))";

}  // namespace

namespace file_locator {

AppError file_changed() {
  return {ErrorCode::permission_changed, "文件或授权已变化，请重新尝试",
          "The file or its authorization has changed. Try again."};
}

}  // namespace file_locator

Result<std::optional<FileRecovery>> FileRecovery::read(const Locked& db,
                                                       std::string_view resource_id) {
  sql::Connection& connection = db.connection();
  FileRecovery guard;
  {
    HF_ASSIGN(auto statement, sql::prepare_bound(connection, kGrantedRecord, resource_id));
    HF_ASSIGN(bool row, statement.step());
    if (!row) return std::optional<FileRecovery>();
    guard.resource_id = std::string(resource_id);
    HF_ASSIGN(guard.file_identity, statement.text(0));
    HF_ASSIGN(guard.location, statement.text(1));
    HF_ASSIGN(guard.bookmark, statement.blob(2));
  }
  // Starting as a copy keeps updated_bookmark usable when the caller never puts a newer one here;
  // validate goes on comparing the stored bytes in bookmark.
  guard.fresh_bookmark = guard.bookmark;
  HF_ASSIGN(guard.permission_version, version(connection, "permission_version"));
  HF_ASSIGN(guard.revision, version(connection, "revision"));
  return std::optional<FileRecovery>(std::move(guard));
}

Result<void> FileRecovery::validate(const Locked& db) const {
  // The arguments follow ?1 to ?6 in order. bookmark is passed, not fresh_bookmark, because the
  // table still holds the old bytes until the import writes.
  HF_ASSIGN(bool unchanged,
            sql::exists(db.connection(), kGrantUnchanged, resource_id, file_identity, location,
                        bookmark, permission_version, revision));
  if (!unchanged) return file_locator::file_changed();
  return {};
}

Result<std::optional<std::vector<std::uint8_t>>> file_locator::capture_import_locator(
    const StoreContext& store, const std::string& canonical_path, std::string_view identity,
    bool authorize, const RecoveryGuard* guard) {
  using Bookmark = std::optional<std::vector<std::uint8_t>>;
  // A guard comes before authorize; one that gives no bookmark, as the base class does, leaves the
  // choice to the steps below.
  if (guard) {
    if (auto bytes = guard->updated_bookmark()) return Bookmark(std::move(*bytes));
  }
  bool wanted = authorize;
  if (!wanted) {
    // The step ends with this block, so the bookmark is created after the shared lock is let go.
    HF_ASSIGN(auto step, LockedStep::begin(store, Side::shared, errors::state_lock_poisoned()));
    HF_ASSIGN(wanted, sql::exists(step.connection(), kGrantWithoutLocator, identity));
  }
  if (!wanted) return Bookmark();
  HF_ASSIGN(auto bookmark, store.bookmarks().create(canonical_path));
  return Bookmark(std::move(bookmark));
}

}  // namespace hollyfern
