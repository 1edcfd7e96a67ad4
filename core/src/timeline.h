// Activity timeline: request checks, the statements of a timeline page and of its per-day
// calendar counts, the keyset cursor, and the small calendar cache the Store keeps.
// `Store::timeline` (declared in store.h) runs these inside one read frame; nothing here
// takes a store lock or writes to the database.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model.h"
#include "sqlite.h"

namespace hollyfern {

class StoreContext;

// The seven columns of the activity row shape, over "activities a LEFT JOIN resources r".
// The name falls back to the resource's current name when the activity's own is empty.
inline constexpr std::string_view kActivityColumns =
    "a.id,a.kind,CASE WHEN a.name<>'' THEN a.name WHEN a.resource_id IS NOT NULL THEN r.name "
    "ELSE a.name END,a.resource_id,a.at,a.source,a.file_modified_at";
inline constexpr std::string_view kActivityFrom =
    " FROM activities a LEFT JOIN resources r ON r.id=a.resource_id";

// What a calendar depends on: the days, the filter, the basis, the workspace and the state of
// the catalog. The list range, the offset and the cursor are left out.
struct CalendarKey {
  std::vector<double> day_boundaries;
  std::string filter;
  std::string basis;
  std::optional<std::string> workspace_id;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;

  bool operator==(const CalendarKey&) const = default;
};

// The last few calendars, least recently used first. Entries of older counters are never
// found again and age out as new ones arrive.
class CalendarCache {
 public:
  static constexpr std::size_t kCapacity = 4;

  // A hit becomes the most recently used entry.
  std::optional<std::vector<CalendarPoint>> get(const CalendarKey& key);
  // Replaces an entry with an equal key, then drops the oldest beyond the capacity.
  void insert(CalendarKey key, std::vector<CalendarPoint> points);

 private:
  std::deque<std::pair<CalendarKey, std::vector<CalendarPoint>>> entries_;
};

namespace timeline {

// The request's filter, basis, ranges and day boundaries; invalid_input with the message of
// the first check that fails.
Result<void> validate(const TimelineRequest& request);

// The kind condition of a filter; nothing for an unknown filter.
std::optional<std::string_view> filter_sql(std::string_view filter);
// The effective time expression E of a basis; nothing for an unknown basis.
std::optional<std::string_view> time_sql(std::string_view basis);
// Condition W: the kind condition, the activity visibility condition and the workspace
// restriction (parameter ?1).
std::string condition_sql(std::string_view kind_condition);

// Reads one result row of the activity row shape.
sql::DbResult<Activity> row_activity(const sql::Statement& row);

// Up to 100 entries after the request's cursor, newest effective time first, ties by id
// descending; the resources of the entries are redacted when no longer visible.
struct Events {
  std::vector<TimelineEntry> entries;
  bool has_more = false;
};
Result<Events> read_events(sql::Connection& transaction, const TimelineRequest& request,
                           std::string_view condition, std::string_view time);

// The calendar statement: one counting subquery per day. Parameters: ?1 the workspace (text
// or null), then every boundary as a real.
struct CalendarQuery {
  std::string sql;
  std::optional<std::string> workspace_id;
  std::vector<double> boundaries;
};
CalendarQuery calendar_query(const TimelineRequest& request, std::string_view condition,
                             std::string_view time);
// Runs it and keeps the days that have activities.
Result<std::vector<CalendarPoint>> read_calendar(sql::Connection& transaction,
                                                 const CalendarQuery& query);

// Whether the request may read this page of its walk under the snapshot's session and
// counters; stale_cursor otherwise.
Result<void> check_page(const TimelineRequest& request, std::string_view session,
                        std::uint32_t permission_version, std::uint32_t revision);

// The cursor of the page after `page` (which must have events); invalid_input when its
// offset would not fit in 32 bits.
Result<TimelineCursor> issue_cursor(const TimelineRequest& request, const TimelinePage& page);

// One timeline page in one read frame (see `Store::timeline`).
Result<TimelinePage> timeline(const StoreContext& store, TimelineRequest request);

}  // namespace timeline
}  // namespace hollyfern
