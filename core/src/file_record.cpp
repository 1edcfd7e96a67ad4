// The file record writers: one file at a time (import, relink) and a batch at a time (the scan).
#include "file_record.h"

#include "hollyfern/json_text.h"
#include "hollyfern/store/ids.h"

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
// The name is ?6, out of column order, so both writers bind id, kind, record id, time, file time,
// name.
constexpr std::string_view kWriteActivity =
    "INSERT INTO activities(id,kind,name,resource_id,at,source,file_modified_at) "
    "VALUES(?1,?2,?6,?3,?4,'filesystem',?5)";

// A record that differs just in name or location gives no activity: a file renamed with its time
// and size unchanged yields nullopt, while one that grows from 10 to 12 bytes yields
// file_modified.
std::optional<ActivityKind> change_of(const Target& target, const FileValues& file) {
  if (!target.previous) return ActivityKind::file_discovered;
  if (target.previous->modified_at != file.modified_at || target.previous->size != file.size) {
    return ActivityKind::file_modified;
  }
  return std::nullopt;
}

// Whether the record already holds the values the write would give it.
bool holds(const Previous& previous, const FileValues& file) {
  // Identity is left out because find looked the record up by it. An unavailable record never
  // matches, so a file that reappears is written even with equal values.
  return previous.available && previous.name == file.name && previous.location == file.location &&
         previous.modified_at == file.modified_at && previous.size == file.size;
}

}  // namespace

// bound picks a statement by its place in this list, so the order has to agree with by_identity,
// mark_others, write_record and write_activity.
Writer::Writer(const Writing& db)
    : statements_(db.connection(),
                  {kRecordByIdentity, kMarkOthersAtLocation, kWriteRecord, kWriteActivity}),
      origins_(db) {}

// Looks the identity up and, in the same row, learns whether another record stands at the
// location. Without a match the target carries a fresh id and no previous values; write and
// record_change need that same target to agree on the id.
Result<Target> Writer::find(std::string_view identity, std::string_view location) {
  HF_ASSIGN(auto* statement, statements_.bound(by_identity, identity, location));
  // Reset on every path: a statement left on its row would keep the read snapshot open on a
  // connection that outlives this write.
  sql::ResetOnExit done(*statement);
  HF_ASSIGN(bool found, statement->step());
  if (!found) return Target{new_id(), std::nullopt};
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

// Marks other records at the location first, then writes this one. others_at_location was worked
// out for the location given to find, so file must have that same location. at becomes created_at
// for a new record only, as the update part leaves that column alone.
Result<void> Writer::write(const Target& target, const FileValues& file, double at) {
  const auto& previous = target.previous;
  if (!previous || previous->others_at_location) {
    HF_ASSIGN(auto* others, statements_.bound(mark_others, file.location, target.resource_id));
    HF_TRY(others->run());
  }
  // Comes after the marking: a record that is itself unchanged can still have another one at its
  // location to mark.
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
  const std::string activity_id = new_id();
  HF_ASSIGN(auto* activity,
            statements_.bound(write_activity, activity_id, activity_kind_name(*kind),
                              target.resource_id, at, file.modified_at, file.name));
  HF_TRY(activity->run());
  return origins_.capture(activity_id, target.resource_id);
}

}  // namespace hollyfern::file_record

namespace hollyfern::file_record {
namespace {

// Every record a batch may change, in one read: those of the files' identities, and those
// standing at the files' locations that the mark of other records there would change. A
// record may come twice (the caller keeps the first). The texts' lists lead each join: an
// `IN` list would first be copied into a temporary index of its own, a table opened, filled
// and freed for every batch, which cost more than the look-ups.
constexpr std::string_view kRecordsOfBatch =
    "SELECT r.id,r.kind='file',r.identity,r.name,r.location,r.modified_at,r.size,r.status FROM "
    "json_each(?1) j CROSS JOIN resources r ON r.identity=j.value UNION ALL SELECT "
    "r.id,r.kind='file',r.identity,r.name,r.location,r.modified_at,r.size,r.status FROM "
    "json_each(?2) j CROSS JOIN resources r ON r.kind='file' AND r.location=j.value AND "
    "r.status<>'identity_unconfirmed'";
constexpr std::string_view kInsertRecord =
    "INSERT INTO resources(id,kind,name,location,identity,modified_at,size,status,created_at) "
    "VALUES(?1,'file',?2,?3,?4,?5,?6,?7,?8)";
// A record that keeps its name and location leaves the location index alone.
constexpr std::string_view kUpdateRecord =
    "UPDATE resources SET name=?2,location=?3,modified_at=?4,size=?5,status=?6 WHERE id=?1";
constexpr std::string_view kUpdateValues =
    "UPDATE resources SET modified_at=?2,size=?3,status=?4 WHERE id=?1";
constexpr std::string_view kUnconfirmed = "identity_unconfirmed";
constexpr std::string_view kAvailable = "available";

// The texts as one JSON array, for json_each.
Result<std::string> json_array(std::span<const FileValues> files,
                               std::string_view FileValues::*field) {
  // The opening bracket makes the size 1, so a greater size means an element came before and a
  // comma is due. No files give an empty array, for which json_each has no rows.
  std::string array = "[";
  for (const auto& file : files) {
    if (array.size() > 1) array.push_back(',');
    if (!json_text::append_string(array, file.*field)) return AppError(sql::layer_error());
  }
  array.push_back(']');
  return array;
}

}  // namespace

// Kept apart from the writer so that a later writer on the same connection can use the prepared
// statements again.
BatchWriter::Statements::Statements(sql::Connection& connection)
    : own(connection,
          {kRecordsOfBatch, kInsertRecord, kUpdateRecord, kUpdateValues, kWriteActivity}),
      origins(connection) {}

// own_ has to be declared before statements_ and origins_, since both are built from it and
// members are initialized in declaration order.
BatchWriter::BatchWriter(const Writing& db)
    : own_(std::in_place, db.connection()), statements_(*own_), origins_(db, own_->origins) {}

BatchWriter::BatchWriter(const Writing& db, Statements& kept)
    : statements_(kept), origins_(db, kept.origins) {}

// Indexes a record by id, by identity and, if it came from the table, by stored location. The maps
// hold positions in records_, which stay right as it grows. An empty identity is not indexed, so
// records without one never match through by_identity_.
BatchWriter::Record& BatchWriter::add(Record record) {
  records_.push_back(std::move(record));
  Record& added = records_.back();
  const std::size_t index = records_.size() - 1;
  by_id_.emplace(added.id, index);
  if (!added.identity.empty()) by_identity_.emplace(added.identity, index);
  if (added.stored) by_stored_location_[added.stored_location].push_back(index);
  return added;
}

// Puts a record into order_ at its first change and not again, so write_rows visits it once, in
// the order of first changes.
void BatchWriter::touch(std::size_t index) {
  if (records_[index].touched) return;
  records_[index].touched = true;
  order_.push_back(index);
}

Result<void> BatchWriter::read_previous(std::span<const FileValues> files) {
  HF_ASSIGN(const std::string identities, json_array(files, &FileValues::identity));
  HF_ASSIGN(const std::string locations, json_array(files, &FileValues::location));
  HF_ASSIGN(sql::Statement * statement, statements_.own.bound(of_batch, identities, locations));
  sql::ResetOnExit done(*statement);
  for (;;) {
    HF_ASSIGN(bool row, statement->step());
    if (!row) return {};
    HF_ASSIGN(std::string id, statement->text(0));
    if (by_id_.count(id)) continue;
    Record record;
    record.id = std::move(id);
    HF_ASSIGN(record.is_file, statement->boolean(1));
    HF_ASSIGN(auto identity, statement->opt_text(2));
    record.identity = identity.value_or("");
    HF_ASSIGN(record.name, statement->text(3));
    HF_ASSIGN(record.location, statement->text(4));
    HF_ASSIGN(record.modified_at, statement->real(5));
    HF_ASSIGN(record.size, statement->real(6));
    HF_ASSIGN(record.status, statement->text(7));
    // The stored_ copies stay as read while write changes the plain fields; write_rows compares
    // the two to tell what has to be written.
    record.stored_name = record.name;
    record.stored_location = record.location;
    record.stored_modified_at = record.modified_at;
    record.stored_size = record.size;
    record.stored_status = record.status;
    add(std::move(record));
  }
}

// Reads what the batch may touch, applies the files in order to the records in memory, then writes
// the changed rows. A later file therefore sees what earlier ones did. The ids come back in the
// order of files; activities are just noted here and wait for record_changes.
Result<std::vector<std::string>> BatchWriter::write(std::span<const FileValues> files,
                                                    const std::function<double()>& now) {
  HF_TRY(read_previous(files));
  // Records that came to a location during this batch, which by_stored_location_ cannot tell. The
  // keys are views into the files' texts.
  std::unordered_map<std::string_view, std::vector<std::size_t>> moved_to;
  std::vector<std::string> ids;
  ids.reserve(files.size());
  for (const auto& file : files) {
    const double at = now();
    std::optional<ActivityKind> kind;
    std::size_t target = 0;
    // An identity that comes twice finds the record its first file made: with the same time and
    // size the second adds no activity.
    if (auto found = by_identity_.find(file.identity); found != by_identity_.end()) {
      target = found->second;
      const Record& previous = records_[target];
      if (previous.modified_at != file.modified_at || previous.size != file.size)
        kind = ActivityKind::file_modified;
    } else {
      Record made;
      made.id = new_id();
      made.identity = std::string(file.identity);
      made.created_at = at;
      made.stored = false;
      add(std::move(made));
      target = records_.size() - 1;
      kind = ActivityKind::file_discovered;
    }
    // Every other file record at the location becomes unconfirmed.
    for (const auto* standing : {&by_stored_location_, &moved_to}) {
      auto here = standing->find(file.location);
      if (here == standing->end()) continue;
      for (std::size_t index : here->second) {
        Record& other = records_[index];
        // A record may have left its stored location earlier in the batch, so its present location
        // is compared too; the maps are never pruned.
        if (index == target || !other.is_file || other.location != file.location ||
            other.status == kUnconfirmed) {
          continue;
        }
        other.status = kUnconfirmed;
        touch(index);
      }
    }
    Record& record = records_[target];
    // Has to come before the fields are overwritten. If file 1 takes record A from /x to /y and
    // file 2 brings record B to /y, A is listed under /x in the stored map and is found through
    // moved_to alone.
    if (record.location != file.location) moved_to[file.location].push_back(target);
    if (!record.stored || record.name != file.name || record.location != file.location ||
        record.modified_at != file.modified_at || record.size != file.size ||
        record.status != kAvailable) {
      record.name = std::string(file.name);
      record.location = std::string(file.location);
      record.modified_at = file.modified_at;
      record.size = file.size;
      record.status = kAvailable;
      touch(target);
    }
    ids.push_back(record.id);
    targets_.push_back(target);
    if (kind) {
      // Name and location are copied, since a later file in the batch may change the record while
      // the activity has to tell of this one.
      changes_.push_back(Change{*kind, target, std::string(file.name), std::string(file.location),
                                file.modified_at, at});
    }
  }
  HF_TRY(write_rows());
  return ids;
}

Result<void> BatchWriter::write_rows() {
  for (std::size_t index : order_) {
    const Record& r = records_[index];
    sql::Statement* statement = nullptr;
    if (!r.stored) {
      HF_ASSIGN(statement,
                statements_.own.bound(insert_record, r.id, r.name, r.location, r.identity,
                                      r.modified_at, r.size, r.status, r.created_at));
    } else if (r.name != r.stored_name || r.location != r.stored_location) {
      HF_ASSIGN(statement, statements_.own.bound(update_record, r.id, r.name, r.location,
                                                 r.modified_at, r.size, r.status));
    } else if (r.modified_at != r.stored_modified_at || r.size != r.stored_size ||
               r.status != r.stored_status) {
      HF_ASSIGN(statement,
                statements_.own.bound(update_values, r.id, r.modified_at, r.size, r.status));
    } else {
      // For example, an available record at /x made unconfirmed by another file there and then
      // found at /x itself ends as it was stored.
      continue;  // changed and changed back within the batch
    }
    HF_TRY(statement->run());
  }
  return {};
}

// Tells whether file i's record still has that file's values at the end of the batch; a later file
// that changed the record or took its location makes it false. i is the file's position among
// those written, and at throws for one past the end.
bool BatchWriter::left_holding(std::size_t i, const FileValues& file) const {
  const Record& r = records_[targets_.at(i)];
  return r.is_file && r.status == kAvailable && r.identity == file.identity &&
         r.name == file.name && r.location == file.location && r.modified_at == file.modified_at &&
         r.size == file.size;
}

// The views point into records_, so they last only while its records stay unchanged. A record
// changed and changed back is included, as order_ still lists it.
std::vector<std::string_view> BatchWriter::changed_identities() const {
  std::vector<std::string_view> identities;
  identities.reserve(order_.size());
  for (std::size_t index : order_) {
    if (!records_[index].identity.empty()) identities.push_back(records_[index].identity);
  }
  return identities;
}

// Needs write to have run, which fills changes_. The list is cleared after the last one succeeds,
// so a second call adds nothing.
Result<void> BatchWriter::record_changes() {
  for (const auto& change : changes_) {
    const Record& record = records_[change.record];
    const std::string activity_id = new_id();
    HF_ASSIGN(auto* activity,
              statements_.own.bound(insert_activity, activity_id, activity_kind_name(change.kind),
                                    record.id, change.at, change.modified_at, change.name));
    HF_TRY(activity->run());
    HF_TRY(origins_.capture_file(activity_id, record.id, std::string_view(record.identity),
                                 change.location));
  }
  changes_.clear();
  return {};
}

}  // namespace hollyfern::file_record
