// Activity timeline: request checks, the statements of a timeline page and of its per-day
// calendar counts, the keyset cursor, and the small calendar cache the Store keeps.
// `Store::timeline` (declared in store.h) runs these inside one read frame; nothing here
// takes a store lock or writes to the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_cache.h"
#include "frames.h"
#include "hollyfern/model.h"
#include "sqlite.h"

namespace hollyfern {

class StoreContext;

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

// Up to 100 entries after the request's cursor, newest effective time first, ties by id
// descending; the resources of the entries are redacted when no longer visible.
struct Events {
  std::vector<TimelineEntry> entries;
  bool has_more = false;
};
Result<Events> read_events(const Locked& db, const TimelineRequest& request,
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
Result<std::vector<CalendarPoint>> read_calendar(const Locked& db, const CalendarQuery& query);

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
