// The timeline: request checks, the page's and the calendar's statements, cursors, the operation.
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "activity_origin.h"
#include "frames.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/resources.h"

namespace hollyfern {

namespace timeline {
namespace {

// ---- errors ----

AppError filter_invalid() {
  return {ErrorCode::invalid_input, "时间线筛选条件无效", "The timeline filter is invalid."};
}
AppError range_invalid() {
  return {ErrorCode::invalid_input, "请选择有效的时间范围", "Select a valid date range."};
}
AppError boundaries_invalid() {
  return {ErrorCode::invalid_input, "日历日期边界无效，请刷新后重试",
          "The calendar date boundaries are invalid. Refresh and try again."};
}
AppError stale_cursor() {
  return {ErrorCode::stale_cursor, "时间线或条件已变化，请从第一页重新加载",
          "The timeline or conditions have changed. Reload from the first page."};
}
AppError page_too_far() {
  return {ErrorCode::invalid_input, "时间线分页范围过大", "The timeline page is too far ahead."};
}

// ---- limits ----

constexpr double kMaxTime = 8.64e15;               // the range of a JavaScript Date
constexpr double kMaxCalendarSpan = 2764800000.0;  // 32 days in milliseconds
constexpr std::size_t kMinBoundaries = 2;
// A list of n boundaries makes n-1 days, so a request covers 1 to 31 days.
constexpr std::size_t kMaxBoundaries = 32;
constexpr std::size_t kPageSize = 100;
// The highest offset to which a page can be added without overflowing 32 bits: 4294967295 - 100 =
// 4294967195.
constexpr std::uint32_t kLastOffset = std::numeric_limits<std::uint32_t>::max() - kPageSize;
constexpr std::uint32_t kCursorVersion = 1;
constexpr std::size_t kMaxActivityIdBytes = 256;
// The highest parameter number in the page's statement: ?1 workspace, ?2 from, ?3 to, ?5 and ?6
// the cursor's position. ?4 is bound to null.
constexpr int kEventParameters = 6;

// NaN and the infinities fail here, so later comparisons work on ordinary numbers.
bool valid_time(double value) {
  return std::isfinite(value) && std::fabs(value) <= kMaxTime;
}

// ---- statement pieces ----

constexpr std::string_view kFilterAll = "a.kind IN ('file_modified','file_discovered','opened')";
// These fragments go into the statement as text, so they must stay constants; values from the
// request are bound as parameters.
constexpr std::string_view kFilterModified = "a.kind='file_modified'";
constexpr std::string_view kFilterDiscovered = "a.kind='file_discovered'";
constexpr std::string_view kFilterOpened = "a.kind='opened'";
constexpr std::string_view kFilterSystem =
    "a.kind NOT IN ('file_modified','file_discovered','opened')";

constexpr std::string_view kTimeObserved = "a.at";
// A file modification counts at the file's own modification time when one was recorded.
constexpr std::string_view kTimeFileModified =
    "CASE WHEN a.kind='file_modified' AND a.file_modified_at>0 THEN a.file_modified_at ELSE a.at "
    "END";

// A null workspace lifts the restriction. The parameter is numbered, so one bound value serves
// both places.
constexpr std::string_view kWorkspaceCondition =
    " AND (?1 IS NULL OR EXISTS(SELECT 1 FROM workspace_resources wr WHERE "
    "wr.resource_id=a.resource_id AND wr.workspace_id=?1))";

constexpr std::string_view kEventsSelect = "SELECT ";
constexpr std::string_view kEffectiveAt = " AS effective_at";
constexpr std::string_view kWhere = " WHERE ";
constexpr std::string_view kAndOpen = " AND (";
constexpr std::string_view kCloseAndOpen = ") AND (";
// The id breaks ties between equal times. The keyset compares the same two columns, so this order
// and that comparison must change together.
constexpr std::string_view kEventsOrder = ") ORDER BY effective_at DESC,a.id DESC LIMIT ";
constexpr std::string_view kEventRows = sql::decimal<kPageSize + 1>();  // one beyond the page
constexpr std::string_view kNoFrom = "?2 IS NULL";
constexpr std::string_view kFrom = ">=?2";
constexpr std::string_view kNoTo = "?3 IS NULL";
constexpr std::string_view kTo = "<?3";
constexpr std::string_view kCursorToOpen = "(?3 IS NULL OR ";
constexpr std::string_view kCursorToClose = "<?3)";
// Names both parameters although there is no cursor, which keeps the highest number at 6 for the
// first page too.
constexpr std::string_view kNoKeyset = "?5 IS NULL AND ?6 IS NULL";
// Row values compare from left to right: after a cursor at time 500 with id "b", a row at 500 with
// id "a" follows, "b" itself does not, and any row at 499 does. The plain bound on the time is
// implied by the pair and removes no further rows.
constexpr std::string_view kKeysetAt = "<=?5 AND (";
constexpr std::string_view kKeysetPair = ",a.id)<(?5,?6)";

constexpr std::string_view kCalendarWith = "WITH days(day_start,day_end) AS (VALUES ";
constexpr std::string_view kCalendarCount = ") SELECT day_start,(SELECT count(*)";
constexpr std::string_view kDayStart = ">=days.day_start AND ";
constexpr std::string_view kDayEnd = "<days.day_end) FROM days ORDER BY day_start";

// The range is half open: `from` belongs to it and `to` does not, so adjoining ranges share no
// activity.
std::string lower_bound(const TimelineRequest& request, std::string_view time) {
  if (!request.from) return std::string(kNoFrom);
  return sql::concat({time, kFrom});
}

// With a cursor the null test moves into the SQL, so follow-up pages have the same text whether or
// not `to` is set.
std::string upper_bound(const TimelineRequest& request, std::string_view time) {
  if (request.cursor) return sql::concat({kCursorToOpen, time, kCursorToClose});
  if (!request.to) return std::string(kNoTo);
  return sql::concat({time, kTo});
}

std::string keyset(const TimelineRequest& request, std::string_view time) {
  if (!request.cursor) return std::string(kNoKeyset);
  return sql::concat({time, kKeysetAt, time, kKeysetPair});
}

// "(?2,?3),(?3,?4),...": day k runs from boundary k to boundary k+1 (parameters k+1, k+2).
std::string day_list(std::size_t boundaries) {
  std::string days;
  // Two boundaries give the single pair (?2,?3). Fewer would leave VALUES without a row, which
  // validate rules out.
  for (std::size_t k = 1; k < boundaries; ++k) {
    if (k > 1) days += ',';
    days += "(?" + std::to_string(k + 1) + ",?" + std::to_string(k + 2) + ")";
  }
  return days;
}

// Looks for a neighbouring pair that does not rise; equal values count as such a pair, so no day
// can be empty.
bool strictly_increasing(const std::vector<double>& values) {
  return std::adjacent_find(values.begin(), values.end(),
                            [](double a, double b) { return !(a < b); }) == values.end();
}

}  // namespace

// ---- request checks ----

Result<void> validate(const TimelineRequest& request) {
  // The lookups that supply the SQL also serve as the check, so a new filter or basis is added in
  // one place.
  if (!filter_sql(request.filter) || !time_sql(request.basis)) return filter_invalid();

  if (!valid_time(request.month_from) || !valid_time(request.month_to) ||
      !(request.month_from < request.month_to)) {
    return range_invalid();
  }
  if (request.from && !valid_time(*request.from)) return range_invalid();
  // Either end may be missing; the two are compared only when both are given.
  if (request.to &&
      (!valid_time(*request.to) || (request.from && !(*request.from < *request.to)))) {
    return range_invalid();
  }

  const auto& days = request.day_boundaries;
  // The size comes first because front() and back() below are undefined on an empty list.
  if (days.size() < kMinBoundaries || days.size() > kMaxBoundaries) return boundaries_invalid();
  if (days.front() != request.month_from || days.back() != request.month_to) {
    return boundaries_invalid();
  }
  if (request.month_to - request.month_from > kMaxCalendarSpan) return boundaries_invalid();
  // With the ends tied to the month and every step rising, the days cover the month without gap or
  // overlap.
  if (!std::all_of(days.begin(), days.end(), valid_time) || !strictly_increasing(days)) {
    return boundaries_invalid();
  }
  return {};
}

Result<void> check_page(const TimelineRequest& request, std::string_view session,
                        std::uint32_t permission_version, std::uint32_t revision) {
  if (!request.cursor) {
    // A first page has neither cursor nor offset; an offset alone gives no position to continue
    // from.
    if (request.offset != 0) return stale_cursor();
    return {};
  }
  const TimelineCursor& cursor = *request.cursor;
  // The cursor comes back from the caller, so each part is compared with the request or the
  // current frame. A cursor from the first page carries next_offset 100: offset 100 passes, 200 is
  // stale. A different revision or permission version also sends the caller back to the first
  // page.
  bool matches = request.offset != 0 && cursor.version == kCursorVersion &&
                 cursor.session == session && cursor.permission_version == permission_version &&
                 cursor.revision == revision && request.offset % kPageSize == 0 &&
                 request.offset == cursor.next_offset && cursor.criteria == request.criteria() &&
                 valid_time(cursor.before.at) && !cursor.before.id.empty() &&
                 cursor.before.id.size() <= kMaxActivityIdBytes;
  if (!matches) return stale_cursor();
  return {};
}

// ---- statements ----

std::optional<std::string_view> filter_sql(std::string_view filter) {
  if (filter == "all") return kFilterAll;
  if (filter == "modified") return kFilterModified;
  if (filter == "discovered") return kFilterDiscovered;
  if (filter == "opened") return kFilterOpened;
  // Exactly the kinds that "all" leaves out, so "all" does not include these.
  if (filter == "system") return kFilterSystem;
  return std::nullopt;
}

std::optional<std::string_view> time_sql(std::string_view basis) {
  if (basis == "observed") return kTimeObserved;
  if (basis == "file_modified") return kTimeFileModified;
  return std::nullopt;
}

// Used for both the page and the calendar, so a day's count follows the same filter, visibility
// and workspace as the list. It may use only ?1, since ?2 and up mean different things in the two
// statements.
std::string condition_sql(std::string_view kind_condition) {
  return sql::concat(
      {"(", kind_condition, ") AND ", activity_origin::activity_visible(), kWorkspaceCondition});
}

Result<Events> read_events(const Locked& db, const TimelineRequest& request,
                           std::string_view condition, std::string_view time) {
  std::string text = sql::concat(
      {kEventsSelect, kActivityColumns, ",", time, kEffectiveAt, kActivityFrom, kWhere, condition,
       kAndOpen, lower_bound(request, time), kCloseAndOpen, upper_bound(request, time),
       kCloseAndOpen, keyset(request, time), kEventsOrder, kEventRows});
  HF_ASSIGN(auto statement, sql::prepare_counted(db.connection(), text, kEventParameters));
  std::optional<double> before_at;
  std::optional<std::string> before_id;
  if (request.cursor) {
    before_at = request.cursor->before.at;
    before_id = request.cursor->before.id;
  }
  // The order of the arguments is the parameter numbering. Missing optional values are what the IS
  // NULL tests in the statement look for.
  HF_TRY(sql::bind_all(statement, request.workspace_id, request.from, request.to, nullptr,
                       before_at, before_id));

  Events events;
  for (;;) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    // Row 101 is never read, it only proves that another page exists. With exactly 100 rows the
    // step before this ends the loop and has_more keeps its default.
    if (events.entries.size() == kPageSize) {
      events.has_more = true;
      break;
    }
    TimelineEntry entry;
    HF_ASSIGN(entry.activity, records::row_activity(statement));
    // The index relies on kActivityColumns filling columns 0 to 6, so a column added there shifts
    // this one.
    HF_ASSIGN(entry.effective_at, statement.real(7));
    events.entries.push_back(std::move(entry));
  }
  ResourceReader resources(db);
  for (auto& entry : events.entries) {
    // An activity without a resource stays in the list, with its resource left unset.
    if (!entry.activity.resource_id) continue;
    HF_ASSIGN(entry.resource, resources.read(*entry.activity.resource_id, Hidden::redact));
  }
  return events;
}

// Leaves out from, to and the cursor, so the counts describe the whole month and stay the same
// from page to page.
CalendarQuery calendar_query(const TimelineRequest& request, std::string_view condition,
                             std::string_view time) {
  std::string text =
      sql::concat({kCalendarWith, day_list(request.day_boundaries.size()), kCalendarCount,
                   kActivityFrom, kWhere, condition, " AND ", time, kDayStart, time, kDayEnd});
  return {std::move(text), request.workspace_id, request.day_boundaries};
}

Result<std::vector<CalendarPoint>> read_calendar(const Locked& db, const CalendarQuery& query) {
  // One for the workspace and one for each boundary: 32 boundaries need 33.
  int parameters = static_cast<int>(query.boundaries.size()) + 1;
  HF_ASSIGN(auto statement, sql::prepare_counted(db.connection(), query.sql, parameters));
  HF_TRY(statement.bind_opt_text(1, query.workspace_id));
  for (std::size_t k = 0; k < query.boundaries.size(); ++k) {
    // Boundary 0 goes to ?2, matching the numbers that day_list wrote. Inner boundaries are bound
    // once and used as the end of one day and the start of the next.
    HF_TRY(statement.bind_real(static_cast<int>(k) + 2, query.boundaries[k]));
  }
  std::vector<CalendarPoint> days;
  for (;;) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    CalendarPoint day;
    HF_ASSIGN(day.at, statement.real(0));
    HF_ASSIGN(day.count, statement.u32(1));
    // Days without activity are dropped, so a missing day in the result means a count of 0.
    if (day.count > 0) days.push_back(day);
  }
  return days;
}

Result<TimelineCursor> issue_cursor(const TimelineRequest& request, const TimelinePage& page) {
  // Must precede the addition below, whose result is cast to 32 bits and would wrap around.
  if (request.offset > kLastOffset) return page_too_far();
  if (page.events.empty()) return errors::background_task_failed();  // has_more implies 100
  const TimelineEntry& last = page.events.back();
  return TimelineCursor{kCursorVersion,
                        page.session,
                        page.permission_version,
                        page.revision,
                        static_cast<std::uint32_t>(request.offset + kPageSize),
                        request.criteria(),
                        {last.effective_at, last.activity.id}};
}

}  // namespace timeline

// ---- Store::timeline ----

namespace {

AppError calendar_cache_poisoned() {
  return {ErrorCode::internal_error, "日历缓存不可用", "The calendar cache is unavailable."};
}

// The cache lock is held only for the look-up and for the insert, never while SQL runs.
Result<std::optional<std::vector<CalendarPoint>>> cached_calendar(
    PoisonableMutex<CalendarCache>& cache, const CalendarKey& key) {
  auto guard = cache.lock();
  if (!guard) return calendar_cache_poisoned();
  // The result is built before the guard is destroyed, so the look-up finishes under the lock.
  return (*guard)->get(key);
}

// Two requests can miss the same key and both arrive here, as the lock is free while the counts
// are read.
Result<void> remember_calendar(PoisonableMutex<CalendarCache>& cache, CalendarKey key,
                               std::vector<CalendarPoint> points) {
  auto guard = cache.lock();
  if (!guard) return calendar_cache_poisoned();
  (*guard)->insert(std::move(key), std::move(points));
  return {};
}

}  // namespace

Result<TimelinePage> timeline::timeline(const StoreContext& store, TimelineRequest request) {
  HF_TRY(timeline::validate(request));
  auto kind = timeline::filter_sql(request.filter);
  auto time = timeline::time_sql(request.basis);
  if (!kind || !time) return timeline::filter_invalid();  // validate has refused these already

  // Taken after validation, so a malformed request never opens a frame. The cursor check, the
  // events and the calendar all use this one frame and its revision.
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  HF_TRY(
      timeline::check_page(request, store.session(), frame.permission_version(), frame.revision()));
  // The revision and permission version are part of the key, so counts stored under other values
  // are not found. The month needs no field of its own, being the first and last boundary.
  CalendarKey key{request.day_boundaries,     request.filter,  request.basis, request.workspace_id,
                  frame.permission_version(), frame.revision()};

  std::string condition = timeline::condition_sql(*kind);
  HF_ASSIGN(auto events, timeline::read_events(frame, request, condition, *time));

  HF_ASSIGN(auto hit, cached_calendar(store.calendar_cache(), key));
  std::vector<CalendarPoint> calendar;
  if (hit) {
    calendar = std::move(*hit);
  } else {
    auto query = timeline::calendar_query(request, condition, *time);
    HF_ASSIGN(calendar, timeline::read_calendar(frame, query));
    // The points are copied because the page still needs them; the key is moved, as this is its
    // last use.
    HF_TRY(remember_calendar(store.calendar_cache(), std::move(key), calendar));
  }

  TimelinePage page{store.session(),     frame.permission_version(),
                    frame.revision(),    std::move(events.entries),
                    std::move(calendar), events.has_more,
                    std::nullopt};
  // Set after the page is built, because issue_cursor reads the session, versions and last entry
  // from it. On the last page next_cursor stays empty.
  if (page.has_more) {
    HF_ASSIGN(page.next_cursor, timeline::issue_cursor(request, page));
  }
  return page;
}

}  // namespace hollyfern
