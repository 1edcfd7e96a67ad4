// The two-phase open: the first phase's capture, the second's checks and the "opened" activity.
#include "hollyfern/open_target.h"

#include "frames.h"
#include "hollyfern/platform.h"
#include "hollyfern/store/resolution.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/resources.h"

namespace hollyfern {

namespace open_target {

// Shared by every refusal in record_open, so a caller sees one same error whichever check failed.
AppError record_changed() {
  return {ErrorCode::open_record_changed, "系统已接受打开请求，但资料或授权已变化，本次活动未记录",
          "The system accepted the open request, but the resource or its authorization "
          "changed. This activity was not recorded."};
}

// A changed-record error passes through untouched, since its message already says the request was
// accepted. Any other error keeps its code and gets the prefix in both languages, so callers can
// still tell database_busy from internal_error.
AppError unrecorded(AppError error) {
  if (error.code == ErrorCode::open_record_changed) return error;
  error.message = "系统已接受打开请求，但活动未能记录：" + error.message;
  error.message_en =
      "The system accepted the open request, but its activity could not be recorded: " +
      error.message_en;
  return error;
}

}  // namespace open_target

namespace {

constexpr const char* kOpenedRecord = "SELECT kind,name,identity FROM resources WHERE id=?";
// Leaves out the name, so a rename between the phases does not refuse the record.
constexpr const char* kRecordNow = "SELECT kind,identity FROM resources WHERE id=?";

// The failures of the second phase's check that mean the record is no longer what was opened.
bool means_changed(const AppError& error) {
  // Codes not listed, such as a busy database, say nothing about the record and reach the caller
  // as they are.
  switch (error.code) {
    case ErrorCode::not_authorized:
    case ErrorCode::identity_unconfirmed:
    case ErrorCode::resource_unavailable:
    case ErrorCode::invalid_input:
      return true;
    default:
      return false;
  }
}

// The checks and the write of the second phase, on its immediate transaction under the
// exclusive side the caller took.
Result<void> record_open(const StoreContext& store, SharedLock::Guard exclusive,
                         const ResolvedOpen& prepared) {
  using open_target::record_changed;
  // Both values come from the store rather than from a query, so they are compared before any
  // transaction begins.
  if (store.session() != prepared.session || store.restore_epoch() != prepared.epoch) {
    return record_changed();
  }
  // The frame takes over the lock guard. Immediate mode claims SQLite's write lock before the
  // reads below, so no other connection can change the record between the checks and the commit.
  HF_ASSIGN(auto frame,
            WriteFrame::begin(store, std::move(exclusive), WriteFrame::Mode::immediate));
  sql::Connection& connection = frame.connection();
  HF_ASSIGN(std::uint32_t permission_version, version(connection, "permission_version"));
  if (permission_version != prepared.permission_version) return record_changed();
  {
    HF_ASSIGN(auto statement, sql::prepare_bound(connection, kRecordNow, prepared.resource_id));
    HF_ASSIGN(bool row, statement.step());
    if (!row) return record_changed();
    HF_ASSIGN(ResourceKind kind, sql::named(statement, 0, parse_resource_kind));
    HF_ASSIGN(auto identity, statement.opt_text(1));
    if (kind != prepared.kind || identity != prepared.identity) return record_changed();
  }
  // The row alone cannot show that a file was deleted or replaced on disk, so the record is
  // resolved again here.
  auto checked = records::resolve_resource_db(frame, prepared.resource_id);
  if (!checked) {
    if (means_changed(checked.error())) return record_changed();
    return std::move(checked).error();
  }
  if (checked->target != prepared.target || checked->web != (prepared.kind == ResourceKind::web)) {
    return record_changed();
  }
  // Writes the name captured in the first phase, not the one the row has now.
  HF_TRY(records::event(frame, ActivityKind::opened, prepared.name, prepared.resource_id));
  HF_TRY(bump(frame, false));
  HF_TRY(frame.commit(ScanMemory::Keeper::opened));
  return {};
}

}  // namespace

Result<ResolvedOpen> open_target::prepare_open(const StoreContext& store,
                                               std::string_view resource_id) {
  // Follows a moved file first; what counts is read again below, in one snapshot.
  HF_TRY(records::resolve_resource(store, resource_id));

  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  sql::Connection& connection = frame.connection();
  HF_ASSIGN(auto resolved, records::resolve_resource_db(frame, resource_id));
  // Web targets skip this check; a file type that may not be opened ends the first phase here.
  if (!resolved.web) HF_TRY(safe_open(resolved.target));

  ResolvedOpen prepared;
  prepared.resource_id = std::string(resource_id);
  prepared.target = std::move(resolved.target);
  {
    // Read through the same frame as the resolution above, so the name and identity belong to the
    // target just resolved.
    HF_ASSIGN(auto statement, sql::one_row(connection, kOpenedRecord, resource_id));
    HF_ASSIGN(prepared.kind, sql::named(statement, 0, parse_resource_kind));
    HF_ASSIGN(prepared.name, statement.text(1));
    HF_ASSIGN(prepared.identity, statement.opt_text(2));
  }
  prepared.permission_version = frame.permission_version();
  prepared.epoch = store.restore_epoch();
  prepared.session = store.session();
  return prepared;
}

// The lock is taken here and moved into record_open, so a failure to lock and a failure inside
// both come back worded by unrecorded, each prefixed once.
Result<void> open_target::record_open_checked(const StoreContext& store, ResolvedOpen prepared) {
  HF_ASSIGN(auto guard, store.lock_state(Side::exclusive,
                                         open_target::unrecorded(errors::state_lock_poisoned())));
  auto recorded = record_open(store, std::move(guard), prepared);
  if (!recorded) return open_target::unrecorded(std::move(recorded).error());
  return {};
}

}  // namespace hollyfern
