// The relink write: the merge of the other record, and the record pointed at the picked file.
#include "relink.h"

#include "activity_origin.h"
#include "hollyfern/relink_review.h"
#include "hollyfern/text.h"
#include "picked_file.h"
#include "search.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/locations.h"
#include "walk_filter.h"

namespace hollyfern::relink {
namespace {

AppError no_selection() {
  return {ErrorCode::invalid_input, "请明确选择原文件", "Select the original file."};
}
AppError not_a_file() {
  return {ErrorCode::invalid_input, "请选择原文件", "Select the original file."};
}
// Carries its own error code so the caller can ask the user and call again with the same review
// and `merge_confirmed` set. The refusal comes before the first write, so that review is still
// valid.
AppError merge_unconfirmed() {
  return {ErrorCode::merge_confirmation_required,
          "该文件已在资料库中，需确认合并它的工作区关联与收藏",
          "This file already has a library record. Confirm merging its workspace references and "
          "favorites."};
}
AppError name_encoding() {
  return {ErrorCode::invalid_input, "文件名称编码暂不支持",
          "The filename encoding is not supported."};
}
AppError file_changed() {
  return {ErrorCode::identity_unconfirmed, "文件已变化，请重新选择",
          "The file has changed. Select it again."};
}

// The kind filter leaves a record of another kind without a row, which reads as gone. A file row
// may still hold a null identity.
constexpr const char* kPreviousIdentity =
    "SELECT identity FROM resources WHERE id=? AND kind='file'";
// Keeps the row and only turns it off, so kGrantPick can turn it on again through its conflict
// clause.
constexpr const char* kDropGrant = "UPDATE file_grants SET active=0 WHERE resource_id=?";

// The merge of the target (?2, or the single ?) into the record (?1), in this order.
constexpr const char* kJoinTargetWorkspaces =
    "INSERT OR IGNORE INTO workspace_resources SELECT workspace_id,?1,added_at FROM "
    "workspace_resources WHERE resource_id=?2";
// Must follow kJoinTargetWorkspaces, which copies from these rows. A workspace holding both
// records was ignored there, so the record keeps its own `added_at`.
constexpr const char* kDropTargetWorkspaces = "DELETE FROM workspace_resources WHERE resource_id=?";
// Either favorite survives: 0 on the record and 1 on the target gives 1.
constexpr const char* kMergeFavorite =
    "UPDATE resources SET favorite=MAX(favorite,(SELECT favorite FROM resources WHERE id=?2)) "
    "WHERE id=?1";
constexpr const char* kMoveActivities = "UPDATE activities SET resource_id=?1 WHERE resource_id=?2";
// A record without a grant row gets a copy of the target's. One that has a row keeps the higher
// `active`, and a target without a row changes nothing.
constexpr const char* kMergeGrant =
    "INSERT INTO file_grants SELECT ?1,active FROM file_grants WHERE resource_id=?2 ON "
    "CONFLICT(resource_id) DO UPDATE SET active=MAX(file_grants.active,excluded.active)";
constexpr const char* kDropTargetGrant = "DELETE FROM file_grants WHERE resource_id=?";
// Also drops the relinked record's own memberships, before it joins its new folder's locations.
constexpr const char* kDropRoots = "DELETE FROM file_roots WHERE resource_id=?";
constexpr const char* kDropTarget = "DELETE FROM resources WHERE id=?";

constexpr const char* kGrantPick =
    "INSERT INTO file_grants VALUES(?1,1) ON CONFLICT(resource_id) DO UPDATE SET active=1";
constexpr const char* kPointRecord =
    "UPDATE resources SET identity=?1,name=?2,location=?3,status='available',size=?4,"
    "modified_at=?5 WHERE id=?6 AND kind='file'";
// A locator already stored under the picked identity is left for `write_locator`.
constexpr const char* kDropOtherLocator =
    "DELETE FROM file_locators WHERE resource_id=?1 AND identity<>?2";
constexpr const char* kRecordRelink = "INSERT INTO resource_relinks VALUES(?1,?2,?3,?4,?5)";

// Runs inside the caller's transaction and never commits. What the record takes over is copied or
// moved before the target's own rows go, and the target's resource row is deleted last.
Result<void> merge(const Writing& db, const std::string& record, const std::string& target) {
  sql::Connection& connection = db.connection();
  HF_TRY(sql::run(connection, kJoinTargetWorkspaces, record, target));
  HF_TRY(sql::run(connection, kDropTargetWorkspaces, target));
  HF_TRY(sql::run(connection, kMergeFavorite, record, target));
  HF_TRY(sql::run(connection, kMoveActivities, record, target));
  HF_TRY(sql::run(connection, kMergeGrant, record, target));
  HF_TRY(sql::run(connection, kDropTargetGrant, target));
  HF_TRY(sql::run(connection, kDropRoots, target));
  HF_TRY(search::remove(connection, target));
  HF_TRY(sql::run(connection, kDropTarget, target));
  return {};
}

}  // namespace

Result<void> relink_reviewed(const StoreContext& store, const RelinkReview& review,
                             bool merge_confirmed) {
  // Confirming the merge does not help here: a review that has only been through `review_relink`
  // names no file to write.
  if (!review.selection) return no_selection();
  return relink_impl(store, review.impact.resource_id, review.selection->path, merge_confirmed,
                     review.selection->identity, review);
}

Result<void> relink_impl(const StoreContext& store, std::string_view resource_id,
                         const std::string& path, bool merge_confirmed,
                         std::string_view expected_identity, const RelinkReview& review) {
  const FileSystem& fs = store.file_system();
  // Outside the lock: the picked file as it is now, and its bookmark.
  HF_ASSIGN(const auto file, picked_file::read(fs, path, not_a_file()));
  const std::string& canonical = file.canonical;
  const std::string& picked = file.identity;
  // The user agreed to a certain file, not to a path, so another file now at that path is refused.
  if (picked != expected_identity) return relink_review::selection_replaced();
  // Made before the lock is taken, so a bookmark that cannot be created ends the relink with
  // nothing written.
  HF_ASSIGN(const auto bookmark, store.bookmarks().create(canonical));

  HF_ASSIGN(auto frame,
            WriteFrame::begin(store, WriteFrame::Mode::deferred, errors::state_lock_poisoned()));
  sql::Connection& connection = frame.connection();
  // Checked in the same frame that writes, so no other writer can change the reviewed data between
  // the check and the updates.
  HF_TRY(review.validate(frame));
  const std::string record(resource_id);

  // Both grant flags must be read before kDropGrant and the merge change the rows they come from.
  HF_ASSIGN(bool had_grant, records::has_active_grant(frame, record));
  std::optional<std::string> previous;
  {
    HF_ASSIGN(auto statement, sql::prepare_bound(connection, kPreviousIdentity, record));
    HF_ASSIGN(bool row, statement.step());
    if (!row) return relink_review::resource_gone();
    HF_ASSIGN(previous, statement.opt_text(0));
  }
  // A null previous identity never equals the picked one, so such a record counts as moving to
  // another file.
  const bool same_file = previous == picked;
  HF_ASSIGN(bool in_location, records::path_allowed(frame, canonical));
  HF_ASSIGN(const auto target, other_holder_db(frame, record, picked));
  bool target_had_grant = false;
  if (target) {
    HF_ASSIGN(target_had_grant, records::has_active_grant(frame, *target));
  }
  if (target && !merge_confirmed) return merge_unconfirmed();

  // True when access may differ afterwards. A granted record that follows its own moved file, with
  // no granted target, gives false; a record without a grant that moves to a file outside the
  // locations gives true.
  bool permission_changed = false;
  if (had_grant && !same_file) {
    // The grant was for the old file. Dropping it before the merge makes kMergeGrant compare 0
    // with the target's value, so only the target's grant can carry over.
    HF_TRY(sql::run(connection, kDropGrant, record));
    permission_changed = true;
  } else if (target_had_grant) {
    permission_changed = true;
  } else {
    permission_changed = !in_location && !had_grant;
  }
  // Runs before the merge, while the target's activities still carry the target's id.
  if (!same_file) HF_TRY(activity_origin::retire(frame, record));
  if (target) HF_TRY(merge(frame, record, *target));

  // A path that is not UTF-8 would be stored as lossy text naming no file, so the record
  // could never be opened or revealed: the whole path is checked, as an import does.
  const std::string name(picked_file::name(file));
  if (name.empty() || !text::is_valid_utf8(canonical)) return name_encoding();
  // The file may have been replaced while the lock was awaited.
  HF_TRY(picked_file::check_again(fs, file, file_changed()));

  // Comes after kDropGrant and the merge so that its active=1 is the final value. A file inside a
  // location needs no grant of its own.
  if (!in_location) HF_TRY(sql::run(connection, kGrantPick, record));
  const std::string location = text::lossy_utf8(canonical);
  const double modified_at = catalog::mtime(file.metadata);
  HF_TRY(sql::run(connection, kPointRecord, picked, name, location,
                  static_cast<double>(file.metadata.size), modified_at, record));
  // Reads the count of the update just above, so no other statement may run between them.
  if (connection.changes() != 1) return relink_review::resource_gone();

  HF_TRY(sql::run(connection, kDropRoots, record));
  HF_TRY(picked_file::join_locations(frame, record, file));
  HF_TRY(search::project(connection, record, ResourceKind::file, name, location, modified_at));
  HF_TRY(sql::run(connection, kDropOtherLocator, record, picked));
  HF_TRY(picked_file::write_locator(frame, record, picked, bookmark));

  HF_ASSIGN(auto event_id, records::event(frame, ActivityKind::relinked, "", record));
  // `target` is empty without a merge and `previous` is empty for a record that had no identity.
  HF_TRY(sql::run(connection, kRecordRelink, event_id, record, target, previous, picked));
  // Raises the revision on each relink, but the permission version only when the flag is set.
  HF_TRY(bump(frame, permission_changed));
  HF_TRY(frame.commit());
  return {};
}

}  // namespace hollyfern::relink
