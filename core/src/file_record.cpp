#include "file_record.h"

#include "store/activities.h"
#include "store/context.h"
#include "store/ids.h"

namespace hollyfern::file_record {
namespace {

constexpr std::string_view kRecordByIdentity = "SELECT id FROM resources WHERE identity=?";
constexpr std::string_view kPreviousValues = "SELECT modified_at,size FROM resources WHERE id=?";
constexpr std::string_view kMarkOthersAtLocation =
    "UPDATE resources SET status='identity_unconfirmed' WHERE kind='file' AND location=?1 AND "
    "id<>?2";
constexpr std::string_view kWriteRecord =
    "INSERT INTO resources(id,kind,name,location,identity,modified_at,size,status,created_at) "
    "VALUES(?1,'file',?2,?3,?4,?5,?6,'available',?7) ON CONFLICT(id) DO UPDATE SET "
    "name=excluded.name,location=excluded.location,modified_at=excluded.modified_at,"
    "size=excluded.size,status='available'";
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

}  // namespace

Writer::Writer(const StoreContext& store, sql::Connection& connection)
    : statements_(connection, {kRecordByIdentity, kPreviousValues, kMarkOthersAtLocation,
                               kWriteRecord, kWriteActivity}),
      origins_(store, connection) {}

Result<Target> Writer::find(std::string_view identity) {
  Target target;
  {
    HF_ASSIGN(auto* statement, statements_.bound(by_identity, identity));
    HF_ASSIGN(bool found, statement->step());
    if (!found) return Target{id(), std::nullopt};
    HF_ASSIGN(target.resource_id, statement->text(0));
  }
  HF_ASSIGN(auto* statement, statements_.row(previous_values, target.resource_id));
  Previous previous;
  HF_ASSIGN(previous.modified_at, statement->real(0));
  HF_ASSIGN(previous.size, statement->real(1));
  target.previous = previous;
  return target;
}

Result<void> Writer::write(const Target& target, const FileValues& file, double at) {
  HF_ASSIGN(auto* others, statements_.bound(mark_others, file.location, target.resource_id));
  HF_TRY(others->run());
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
