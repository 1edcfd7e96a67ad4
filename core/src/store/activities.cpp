// Activities: the row shape every activity read shares, and the writer of an app activity.
#include "store/activities.h"

#include "activity_origin.h"
#include "hollyfern/store/ids.h"

namespace hollyfern {

// The indexes 0 to 6 are positions in kActivityColumns, so a column moved or inserted there must
// move here too. The resource id and the file's modification time are read as optional, while the
// kind and source texts have to pass their parsers.
sql::DbResult<Activity> records::row_activity(const sql::Statement& row) {
  Activity activity;
  HF_ASSIGN(activity.id, row.text(0));
  HF_ASSIGN(activity.kind, sql::named(row, 1, parse_activity_kind));
  HF_ASSIGN(activity.name, row.text(2));
  HF_ASSIGN(activity.resource_id, row.opt_text(3));
  HF_ASSIGN(activity.at, row.real(4));
  HF_ASSIGN(activity.source, sql::named(row, 5, parse_activity_source));
  HF_ASSIGN(activity.file_modified_at, row.opt_real(6));
  return activity;
}

Result<std::string> records::event(const Writing& db, ActivityKind kind, std::string_view name,
                                   std::optional<std::string_view> resource_id) {
  sql::Connection& connection = db.connection();
  std::string shown(name);
  // Without a resource an empty name is stored as it is; with one, the name is copied now, so a
  // later rename doesn't alter this activity.
  if (shown.empty() && resource_id) {
    HF_ASSIGN(auto statement,
              sql::one_row(connection, "SELECT name FROM resources WHERE id=?", *resource_id));
    HF_ASSIGN(shown, statement.text(0));
  }
  std::string activity_id = new_id();
  HF_TRY(sql::run(connection,
                  "INSERT INTO activities(id,kind,name,resource_id,at) VALUES(?1,?2,?3,?4,?5)",
                  activity_id, activity_kind_name(kind), shown, resource_id, db.store().now()));
  // Runs after the insert because the origin is captured for an existing activity id. A failure
  // here returns with the row already inserted, so undoing it is up to the caller's transaction.
  if (resource_id) HF_TRY(activity_origin::capture(db, activity_id, *resource_id));
  return activity_id;
}

}  // namespace hollyfern
