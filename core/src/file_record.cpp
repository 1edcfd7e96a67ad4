#include "file_record.h"

#include "store/ids.h"

namespace hollyfern::file_record {
namespace {

// The record and everything a write compares with it; the last column tells whether the
// update of the other records at the location would change one.
constexpr std::string_view kRecordByIdentity =
    "SELECT r.id,r.modified_at,r.size,r.name,r.location,r.status='available',EXISTS(SELECT 1 "
    "FROM resources o WHERE o.kind='file' AND o.location=?2 AND o.id<>r.id AND "
    "o.status<>'identity_unconfirmed') FROM resources r WHERE r.identity=?1";
// Rows already unconfirmed are left alone: rewriting the same status dirties their pages.
constexpr std::string_view kMarkOthersAtLocation =
    "UPDATE resources SET status='identity_unconfirmed' WHERE kind='file' AND location=?1 AND "
    "id<>?2 AND status<>'identity_unconfirmed'";
// Equal values are not written again (an update rewrites the location index even when the
// location is the same); the status term makes a file that reappears available again.
constexpr std::string_view kWriteRecord =
    "INSERT INTO resources(id,kind,name,location,identity,modified_at,size,status,created_at) "
    "VALUES(?1,'file',?2,?3,?4,?5,?6,'available',?7) ON CONFLICT(id) DO UPDATE SET "
    "name=excluded.name,location=excluded.location,modified_at=excluded.modified_at,"
    "size=excluded.size,status='available' WHERE name<>excluded.name OR "
    "location<>excluded.location OR modified_at<>excluded.modified_at OR size<>excluded.size OR "
    "status<>'available'";
constexpr std::string_view kWriteActivity =
    "INSERT INTO activities(id,kind,name,resource_id,at,source,file_modified_at) "
    "VALUES(?1,?2,?6,?3,?4,'filesystem',?5)";

std::optional<ActivityKind> change_of(const Target& target, const FileValues& file) {
  if (!target.previous) return ActivityKind::file_discovered;
  if (target.previous->modified_at != file.modified_at || target.previous->size != file.size) {
    return ActivityKind::file_modified;
  }
  return std::nullopt;
}

// Whether the record already holds the values the write would give it.
bool holds(const Previous& previous, const FileValues& file) {
  return previous.available && previous.name == file.name && previous.location == file.location &&
         previous.modified_at == file.modified_at && previous.size == file.size;
}

}  // namespace

Writer::Writer(const Writing& db)
    : statements_(db.connection(),
                  {kRecordByIdentity, kMarkOthersAtLocation, kWriteRecord, kWriteActivity}),
      origins_(db) {}

Result<Target> Writer::find(std::string_view identity, std::string_view location) {
  HF_ASSIGN(auto* statement, statements_.bound(by_identity, identity, location));
  // Reset on every path: a statement left on its row would keep the read snapshot open on a
  // connection that outlives this write.
  sql::ResetOnExit done(*statement);
  HF_ASSIGN(bool found, statement->step());
  if (!found) return Target{id(), std::nullopt};
  Target target;
  Previous previous;
  HF_ASSIGN(target.resource_id, statement->text(0));
  HF_ASSIGN(previous.modified_at, statement->real(1));
  HF_ASSIGN(previous.size, statement->real(2));
  HF_ASSIGN(previous.name, statement->text(3));
  HF_ASSIGN(previous.location, statement->text(4));
  HF_ASSIGN(previous.available, statement->boolean(5));
  HF_ASSIGN(previous.others_at_location, statement->boolean(6));
  target.previous = std::move(previous);
  return target;
}

Result<void> Writer::write(const Target& target, const FileValues& file, double at) {
  const auto& previous = target.previous;
  if (!previous || previous->others_at_location) {
    HF_ASSIGN(auto* others, statements_.bound(mark_others, file.location, target.resource_id));
    HF_TRY(others->run());
  }
  if (previous && holds(*previous, file)) return {};
  HF_ASSIGN(auto* record,
            statements_.bound(write_record, target.resource_id, file.name, file.location,
                              file.identity, file.modified_at, file.size, at));
  HF_TRY(record->run());
  return {};
}

Result<void> Writer::record_change(const Target& target, const FileValues& file, double at) {
  const auto kind = change_of(target, file);
  if (!kind) return {};
  const std::string activity_id = id();
  HF_ASSIGN(auto* activity,
            statements_.bound(write_activity, activity_id, activity_kind_name(*kind),
                              target.resource_id, at, file.modified_at, file.name));
  HF_TRY(activity->run());
  return origins_.capture(activity_id, target.resource_id);
}

}  // namespace hollyfern::file_record
