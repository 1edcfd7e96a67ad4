// Relink review: a record's impact, the other record holding the file, the review checked again.
#include "hollyfern/relink_review.h"

#include "frames.h"
#include "picked_file.h"
#include "store/context.h"
#include "store/resources.h"

namespace hollyfern {

namespace relink_review {

// Also serves as the error for a poisoned lock in both review steps, so the user is told to review
// again there too.
AppError changed() {
  return {ErrorCode::permission_changed, "资料或受影响的工作区已变化，请重新确认",
          "The file or affected workspaces have changed. Review the change again."};
}
// `validate` recognises a vanished record by this conflict code. Giving it another code would let
// the raw error through in place of `changed`.
AppError resource_gone() {
  return {ErrorCode::conflict, "资源已不存在", "The resource no longer exists."};
}
AppError selection_unconfirmed() {
  return {ErrorCode::identity_unconfirmed, "无法确认所选文件身份，请重新选择",
          "The selected file identity could not be confirmed. Select it again."};
}
AppError selection_replaced() {
  return {ErrorCode::identity_unconfirmed, "所选文件已被替换，请重新选择",
          "The selected file has been replaced. Select it again."};
}

}  // namespace relink_review

namespace {

constexpr const char* kFileRecord =
    "SELECT name,location,identity,favorite FROM resources WHERE id=? AND kind='file'";
// The fixed order matters because `validate` compares the lists element by element; the same
// workspaces in another order would look like a change.
constexpr const char* kRecordWorkspaces =
    "SELECT w.id,w.name FROM workspaces w JOIN workspace_resources wr ON wr.workspace_id=w.id "
    "WHERE wr.resource_id=? ORDER BY w.id";
// The id breaks ties between relinks with an equal time, so repeated reads give the same one.
constexpr const char* kLatestRelink =
    "SELECT id FROM activities WHERE resource_id=? AND kind='relinked' ORDER BY at DESC,id DESC "
    "LIMIT 1";
constexpr const char* kOtherHolder = "SELECT id FROM resources WHERE identity=?1 AND id<>?2";

}  // namespace

// Serves both for display and as the snapshot that `validate` compares. The stored name, location
// and identity are therefore kept as they are, while `shown_name` comes from the redacted view.
Result<RelinkImpact> impact_db(const Locked& db, std::string_view resource_id) {
  sql::Connection& connection = db.connection();
  RelinkImpact impact;
  impact.resource_id = std::string(resource_id);
  {
    HF_ASSIGN(auto record, sql::prepare_bound(connection, kFileRecord, resource_id));
    HF_ASSIGN(bool row, record.step());
    if (!row) return relink_review::resource_gone();
    HF_ASSIGN(impact.name, record.text(0));
    HF_ASSIGN(impact.location, record.text(1));
    HF_ASSIGN(impact.identity, record.opt_text(2));
    HF_ASSIGN(impact.favorite, record.boolean(3));
  }
  HF_ASSIGN(auto shown, records::resource_db(db, resource_id, Hidden::redact));
  impact.shown_name = std::move(shown.name);
  impact.authorized = shown.status != ResourceStatus::permission_denied;
  {
    HF_ASSIGN(auto workspaces, sql::prepare_bound(connection, kRecordWorkspaces, resource_id));
    HF_ASSIGN(
        impact.workspaces,
        sql::collect(workspaces, [](const sql::Statement& row) -> sql::DbResult<RelinkWorkspace> {
          RelinkWorkspace workspace;
          HF_ASSIGN(workspace.id, row.text(0));
          HF_ASSIGN(workspace.name, row.text(1));
          return workspace;
        }));
  }
  // Lets the comparison notice a relink made since the review even if the other fields ended up
  // the same.
  HF_ASSIGN(impact.latest_relink, sql::first_text(connection, kLatestRelink, resource_id));
  return impact;
}

Result<std::optional<std::string>> other_holder_db(const Locked& db, std::string_view resource_id,
                                                   std::string_view identity) {
  HF_ASSIGN(auto holder, sql::first_text(db.connection(), kOtherHolder, identity, resource_id));
  return holder;
}

// Takes the whole impact of the other record, not just its id, so a change to its workspaces or
// favorite also invalidates a review that would merge it.
Result<std::optional<RelinkImpact>> target_db(const Locked& db, std::string_view resource_id,
                                              std::string_view identity) {
  HF_ASSIGN(auto other, other_holder_db(db, resource_id, identity));
  if (!other) return std::optional<RelinkImpact>();
  HF_ASSIGN(auto impact, impact_db(db, *other));
  return std::optional<RelinkImpact>(std::move(impact));
}

// Compares the review with the current state in three steps: permission version, the record's
// impact, then the merge target. It writes nothing, so a read frame and a write frame can both run
// it.
Result<void> RelinkReview::validate(const Locked& db) const {
  HF_ASSIGN(std::uint32_t current, version(db.connection(), "permission_version"));
  if (current != permission_version) return relink_review::changed();
  auto fresh = impact_db(db, impact.resource_id);
  if (!fresh) {
    // A record deleted since the review counts as a change; other errors, such as a failed query,
    // are passed on unchanged.
    if (fresh.error().code == ErrorCode::conflict) return relink_review::changed();
    return std::move(fresh).error();
  }
  if (*fresh != impact) return relink_review::changed();
  // The first review has no picked file and so no merge target to compare.
  if (!selection) return {};
  HF_ASSIGN(auto target, target_db(db, impact.resource_id, selection->identity));
  // Two empty targets are equal. A holder that appeared, vanished or was altered since the review
  // makes them differ.
  if (target != merge_target) return relink_review::changed();
  return {};
}

namespace relink_review {

Result<RelinkReview> review_relink(const StoreContext& store, std::string_view resource_id) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, changed()));
  RelinkReview review;
  // The impact and the version come from one frame, so they describe the same state.
  HF_ASSIGN(review.impact, impact_db(frame, resource_id));
  review.permission_version = frame.permission_version();
  return review;
}

Result<RelinkReview> review_relink_selection(const StoreContext& store, const RelinkReview& first,
                                             const ImportSelection& selection) {
  if (selection.error) return *selection.error;
  // Without a captured identity there is nothing to compare the file on disk with.
  if (!selection.identity) return relink_review::selection_unconfirmed();
  // Outside the lock: the picked file must still be the one captured.
  HF_ASSIGN(auto picked, picked_file::read(store.file_system(), selection.path,
                                           relink_review::selection_replaced()));
  if (picked.identity != *selection.identity) return relink_review::selection_replaced();

  HF_ASSIGN(auto frame, ReadFrame::begin(store, changed()));
  // Must pass before the impact and version of the first review are carried over below, since they
  // are copied and not read again.
  HF_TRY(first.validate(frame));
  RelinkReview review;
  review.impact = first.impact;
  HF_ASSIGN(review.merge_target, target_db(frame, first.impact.resource_id, picked.identity));
  // Moves the identity out of `picked`, so it has to come after the target lookup that uses it.
  review.selection = RelinkSelection{std::move(picked.canonical), std::move(picked.identity)};
  review.permission_version = first.permission_version;
  return review;
}

}  // namespace relink_review

}  // namespace hollyfern
