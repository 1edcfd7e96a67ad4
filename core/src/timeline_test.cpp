/*
 * Checks timeline requests, paging, filtering, visibility and the calendar, mostly through
 * `Store::timeline` on a catalog database that each test fills by hand. A test writes rows
 * straight to the database, starts from a valid `month_request`, changes the part it is about and
 * compares the returned page or error. Paging tests feed a page's cursor back through
 * `next_request`. Rows written this way do not move the store's counters, so a test that needs a
 * cursor or a cached calendar to expire calls `bump_counters` itself. Tables of cases hold small
 * functions that damage one valid request or set up one database.
 */
#include "timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "store/context.h"
#include "store/resources.h"
#include "support/catalog_rows.h"
#include "support/frame_view.h"

namespace hollyfern {
namespace {

using testing::add_activity;
using testing::add_file_activity;
using testing::add_granted_file;
using testing::CatalogFixture;
using testing::exec;
using testing::NewActivity;
using testing::unwrap;

// Times are milliseconds held in doubles. Whole values of this size are exact in a double, so the
// tests can compare times and boundaries with plain equality.
constexpr double kDay = 86'400'000;
constexpr double kMonth = 1'700'000'000'000;  // the first day's start of the test month
constexpr int kMonthDays = 30;

// `day(k)` is the start of day k and also the end of day k - 1. `day(30)` is therefore the end of
// the month and belongs to no day of it.
double day(int k) {
  return kMonth + k * kDay;
}

TimelineRequest month_request(std::string filter = "all", std::string basis = "observed") {
  TimelineRequest request;
  request.month_from = day(0);
  request.month_to = day(kMonthDays);
  // The loop includes `kMonthDays`, because 30 days need 31 boundaries. The first must equal
  // `month_from` and the last `month_to`, or `validate` refuses the request.
  for (int k = 0; k <= kMonthDays; ++k)
    request.day_boundaries.push_back(day(k));
  request.filter = std::move(filter);
  request.basis = std::move(basis);
  return request;
}

// The request of the page after `page` in the walk that `first` started.
TimelineRequest next_request(const TimelineRequest& first, const TimelinePage& page) {
  // `page` must have a `next_cursor`, which is read here without a check. The rest is copied from
  // `first`, since a cursor holds only for the filter, basis, ranges, workspace and boundaries it
  // was issued for.
  TimelineRequest next = first;
  next.offset = page.next_cursor->next_offset;
  next.cursor = page.next_cursor;
  return next;
}

std::vector<std::string> ids(const TimelinePage& page) {
  std::vector<std::string> out;
  for (const auto& entry : page.events)
    out.push_back(entry.activity.id);
  return out;
}

// For tests about which activities are listed. Entries with equal times come by id descending,
// which would only clutter their expected lists.
std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

AppError failure(const Store& store, TimelineRequest request) {
  auto page = store.timeline(std::move(request));
  if (page.ok()) {
    // `ADD_FAILURE` records the failure and lets the function go on, so a value must still be
    // returned. A void-only `ASSERT` could not be used in a function that returns an error.
    ADD_FAILURE() << "the timeline succeeded";
    return {};
  }
  return page.error();
}

// Activities of the app without a resource (always shown, listed under "system"), written in
// one transaction.
void add_system_activities(sql::Connection& db, const std::vector<NewActivity>& rows) {
  exec(db, "BEGIN");
  for (const auto& row : rows)
    add_activity(db, row);
  exec(db, "COMMIT");
}

std::vector<NewActivity> system_activities(int count, const std::function<double(int)>& at) {
  std::vector<NewActivity> rows;
  // Ids are new on every run, so a test cannot write down the order of rows with equal times. It
  // has to sort the rows itself or give each one its own time.
  for (int i = 0; i < count; ++i)
    rows.push_back({new_id(), "workspace_created", at(i)});
  return rows;
}

// ---- calendar cache ----

CalendarKey key(std::string filter, std::uint32_t revision = 0) {
  // Only the filter and the revision vary, so two of these keys are equal exactly when both of
  // those match.
  return {{1, 2}, std::move(filter), "observed", std::nullopt, 0, revision};
}
std::vector<CalendarPoint> points(std::uint32_t count) {
  return {{1, count}};
}

TEST(CalendarCache, KeepsTheFourMostRecentlyUsed) {
  CalendarCache cache;
  EXPECT_EQ(cache.get(key("a")), std::nullopt);
  cache.insert(key("a"), points(1));
  cache.insert(key("b"), points(2));
  cache.insert(key("c"), points(3));
  cache.insert(key("d"), points(4));
  EXPECT_EQ(cache.get(key("a")), points(1)) << "a hit makes a the most recent";
  // From least to most recently used the order is now b, c, d, a. The fifth key therefore pushes
  // out b; without the hit on a just before, a would have gone instead.
  cache.insert(key("e"), points(5));
  EXPECT_EQ(cache.get(key("b")), std::nullopt) << "b was the least recently used";
  EXPECT_EQ(cache.get(key("a")), points(1));
  EXPECT_EQ(cache.get(key("e")), points(5));

  // The entries from least to most recently used are c, d, a, e. Replacing c leaves d, a, e, c,
  // still four, so d must be readable afterwards.
  cache.insert(key("c"), points(30));
  EXPECT_EQ(cache.get(key("c")), points(30)) << "an equal key replaces the entry";
  EXPECT_EQ(cache.get(key("d")), points(4)) << "the replacement evicted nothing";
  EXPECT_EQ(cache.get(key("a", 1)), std::nullopt) << "other counters never match";
}

// ---- request checks ----

struct ValidateCase {
  const char* what;
  // Gets a request that is valid as it stands, so the expected outcome comes from this change
  // alone.
  std::function<void(TimelineRequest&)> change;
  const char* message_en;  // nullptr: valid
};

// A bad filter and a bad basis share the first message. Cases with two errors at once rely on the
// three texts being different: the message shows which check came first, and the order is filter
// and basis, then ranges, then boundaries.
const char* const kFilterMessage = "The timeline filter is invalid.";
const char* const kRangeMessage = "Select a valid date range.";
const char* const kBoundaryMessage =
    "The calendar date boundaries are invalid. Refresh and try again.";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Boundaries of `days` equal days from kMonth, with the month range set to match.
void span_days(TimelineRequest& r, int days, double day_length = kDay) {
  // Moves `month_from` and `month_to` along with the boundaries, so the ends always match and only
  // the number of values or the total length can be refused. One day with a length of 32 days, for
  // example, gives two values that far apart.
  r.day_boundaries.clear();
  for (int k = 0; k <= days; ++k)
    r.day_boundaries.push_back(kMonth + k * day_length);
  r.month_from = r.day_boundaries.front();
  r.month_to = r.day_boundaries.back();
}

// The boundary cases separate two limits. Thirty-two days of 23 hours last 736 hours, less than
// the 768 hours of 32 full days, so that case is refused for its 33 values and not for its length.
// Two values exactly 32 days apart pass, and one millisecond more is refused although the number
// of values is fine.
const ValidateCase kValidateCases[] = {
    {"a month of 30 days", [](auto&) {}, nullptr},
    {"every filter and basis",
     [](auto& r) {
       r.filter = "discovered";
       r.basis = "file_modified";
     },
     nullptr},
    {"unknown filter", [](auto& r) { r.filter = "files"; }, kFilterMessage},
    {"filter in another case", [](auto& r) { r.filter = "All"; }, kFilterMessage},
    {"unknown basis", [](auto& r) { r.basis = "modified"; }, kFilterMessage},
    {"filter checked before the range",
     [](auto& r) {
       // Both the filter and the range are wrong here. Getting the filter message proves that the
       // filter is looked at first.
       r.filter = "";
       r.month_to = r.month_from;
     },
     kFilterMessage},
    {"month_from equal to month_to", [](auto& r) { r.month_to = r.month_from; }, kRangeMessage},
    {"month_from not finite", [](auto& r) { r.month_from = kNaN; }, kRangeMessage},
    {"month_to infinite", [](auto& r) { r.month_to = kInf; }, kRangeMessage},
    {"month beyond the date range",
     [](auto& r) {
       r.month_from = -8.7e15;
       // The first boundary moves along so that it still equals `month_from`, and a mismatch
       // between the two is not what the case shows.
       r.day_boundaries.front() = -8.7e15;
     },
     kRangeMessage},
    {"from and to inside", [](auto& r) { r.from = day(1), r.to = day(2); }, nullptr},
    {"only to", [](auto& r) { r.to = -8.64e15; }, nullptr},
    {"from not finite", [](auto& r) { r.from = kNaN; }, kRangeMessage},
    {"to beyond the date range", [](auto& r) { r.to = 8.65e15; }, kRangeMessage},
    {"from equal to to", [](auto& r) { r.from = day(1), r.to = day(1); }, kRangeMessage},
    {"from after to", [](auto& r) { r.from = day(2), r.to = day(1); }, kRangeMessage},
    {"range checked before the boundaries",
     [](auto& r) {
       r.from = kInf;
       r.day_boundaries.clear();
     },
     kRangeMessage},
    {"one day (2 values)", [](auto& r) { span_days(r, 1); }, nullptr},
    {"31 days (32 values)", [](auto& r) { span_days(r, 31); }, nullptr},
    {"32 days of 23 hours (33 values)", [](auto& r) { span_days(r, 32, kDay - 3'600'000); },
     kBoundaryMessage},
    {"1 value", [](auto& r) { r.day_boundaries = {r.month_from}; }, kBoundaryMessage},
    {"exactly 32 days in 2 values", [](auto& r) { span_days(r, 1, 32 * kDay); }, nullptr},
    {"32 days and 1 ms", [](auto& r) { span_days(r, 1, 32 * kDay + 1); }, kBoundaryMessage},
    {"first value is not month_from", [](auto& r) { r.day_boundaries.front() += 1; },
     kBoundaryMessage},
    {"last value is not month_to", [](auto& r) { r.day_boundaries.back() -= 1; }, kBoundaryMessage},
    {"two equal values", [](auto& r) { r.day_boundaries[5] = r.day_boundaries[4]; },
     kBoundaryMessage},
    {"a value going back", [](auto& r) { r.day_boundaries[5] = r.day_boundaries[3]; },
     kBoundaryMessage},
    {"a value that is not a number", [](auto& r) { r.day_boundaries[5] = kNaN; }, kBoundaryMessage},
};

TEST(TimelineValidate, Cases) {
  for (const auto& c : kValidateCases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh request, so one change cannot leak into the next case.
    auto request = month_request();
    c.change(request);
    auto checked = timeline::validate(request);
    if (!c.message_en) {
      EXPECT_TRUE(checked.ok()) << testing::describe(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().code, ErrorCode::invalid_input);
    EXPECT_EQ(checked.error().message_en, c.message_en);
  }
}

TEST(TimelineValidate, ChineseTexts) {
  auto request = month_request();
  request.filter = "x";
  EXPECT_EQ(timeline::validate(request).error().message, "时间线筛选条件无效");
  // The request is built anew before each check. With the bad filter still in place, its message
  // would come back again and hide the later ones.
  request = month_request();
  request.month_to = request.month_from;
  EXPECT_EQ(timeline::validate(request).error().message, "请选择有效的时间范围");
  request = month_request();
  // Without its last value the list ends at `day(29)` while `month_to` stays at `day(30)`.
  request.day_boundaries.pop_back();
  EXPECT_EQ(timeline::validate(request).error().message, "日历日期边界无效，请刷新后重试");
}

TEST(Timeline, ARequestIsCheckedBeforeTheStateLockIsTaken) {
  CatalogFixture f;
  // With the lock poisoned, a request that gets as far as the lock fails with the lock's error.
  // The bad filter still reports `invalid_input`, so it was refused earlier; the valid request
  // then shows that the lock really was poisoned.
  context_of(*f.store).poison_state_lock();
  auto bad = month_request("nope");
  EXPECT_EQ(failure(*f.store, bad).code, ErrorCode::invalid_input);
  EXPECT_EQ(failure(*f.store, month_request()), errors::state_lock_poisoned());
}

// ---- pages and cursors ----

TEST(Timeline, WalksMoreThan200ActivitiesWithoutLossOrRepeat) {
  CatalogFixture f;
  // Groups of 7 share one time, so page boundaries fall inside groups of equal times.
  auto rows = system_activities(250, [](int i) { return day(1) + (i / 7) * 60'000.0; });
  add_system_activities(f.db, rows);
  // Repeats in C++ the order the statement must produce. It cannot be written out by hand because
  // the ids are new on every run.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.at != b.at ? a.at > b.at : a.id > b.id; });
  // The newest group has only 5 rows (i from 245 to 249) and the older ones 7 each. Rows 99 and
  // 100 are the fourth and fifth of their group, rows 199 and 200 the sixth and seventh. A cursor
  // that compared times alone would lose or repeat rows at these places.
  ASSERT_EQ(rows[99].at, rows[100].at) << "the first page must end inside a group";
  ASSERT_EQ(rows[199].at, rows[200].at) << "the second page must end inside a group";

  auto first = month_request("system");
  auto request = first;
  std::vector<std::string> walked;
  std::vector<std::size_t> sizes;
  // Three pages are enough. The limit keeps a cursor that does not advance from looping without
  // end, and the check of `sizes` then reports the extra pages.
  for (int pages = 0; pages < 5; ++pages) {
    auto page = unwrap(f.store->timeline(request));
    sizes.push_back(page.events.size());
    for (const auto& entry : page.events) {
      EXPECT_EQ(entry.effective_at, entry.activity.at);
      walked.push_back(entry.activity.id);
    }
    if (!page.has_more) {
      EXPECT_EQ(page.next_cursor, std::nullopt);
      break;
    }
    ASSERT_TRUE(page.next_cursor);
    const auto& cursor = *page.next_cursor;
    EXPECT_EQ(cursor.version, 1u);
    EXPECT_EQ(cursor.session, f.store->session());
    EXPECT_EQ(cursor.next_offset, request.offset + 100);
    EXPECT_EQ(cursor.criteria, first.criteria());
    // The cursor remembers the last entry shown, by time and id together. The next page starts
    // strictly after that pair, which is what lets it continue inside a group of equal times.
    EXPECT_EQ(cursor.before.at, page.events.back().effective_at);
    EXPECT_EQ(cursor.before.id, page.events.back().activity.id);
    request = next_request(first, page);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  std::vector<std::string> expected;
  for (const auto& row : rows)
    expected.push_back(row.id);
  EXPECT_EQ(walked, expected) << "newest first, equal times by id descending";
}

TEST(Timeline, HasMoreOnlyWhenA101stActivityExists) {
  // With exactly 100 rows a full page is also the last one, so no cursor may be offered that would
  // lead to an empty page.
  for (int count : {100, 101}) {
    SCOPED_TRACE(count);
    CatalogFixture f;
    add_system_activities(f.db, system_activities(count, [](int i) { return day(2) + i; }));
    auto first = month_request("system");
    auto page = unwrap(f.store->timeline(first));
    EXPECT_EQ(page.events.size(), 100u);
    EXPECT_EQ(page.has_more, count > 100);
    EXPECT_EQ(page.next_cursor.has_value(), count > 100);
    if (!page.next_cursor) continue;
    // The 101 rows lie at `day(2)` + 0 to + 100. Newest first, the 100th is the one at + 1, which
    // leaves only the row at + 0 for the second page.
    EXPECT_EQ(page.next_cursor->before.at, day(2) + 1) << "the 100th entry is the second oldest";
    auto rest = unwrap(f.store->timeline(next_request(first, page)));
    ASSERT_EQ(rest.events.size(), 1u);
    EXPECT_EQ(rest.events[0].activity.at, day(2));
    EXPECT_FALSE(rest.has_more);
  }
}

struct StaleCase {
  const char* what;
  // Changes a correct request for the second page, in the request itself, in its cursor or in
  // both.
  std::function<void(TimelineRequest&)> change;
  bool stale;
};

// Each changed request still passes `validate`, so it is the cursor check that answers. The moved
// boundary shows that boundaries are compared exactly: near this time the next smaller double is
// about 0.00024 ms away, which keeps the list increasing but no longer equal to the one in the
// cursor.
const StaleCase kStaleCases[] = {
    {"the next page as issued", [](auto&) {}, false},
    {"offset 0 with a cursor", [](auto& r) { r.offset = 0; }, true},
    {"offset other than next_offset", [](auto& r) { r.offset = 200; }, true},
    {"offset not a multiple of 100",
     [](auto& r) {
       // The request and the cursor agree on 150, so what remains wrong is that a page can only
       // start at a multiple of 100.
       r.offset = 150;
       r.cursor->next_offset = 150;
     },
     true},
    {"cursor version 2", [](auto& r) { r.cursor->version = 2; }, true},
    {"another session in the cursor", [](auto& r) { r.cursor->session = new_id(); }, true},
    {"older revision in the cursor", [](auto& r) { r.cursor->revision -= 1; }, true},
    {"filter changed", [](auto& r) { r.filter = "all"; }, true},
    {"basis changed", [](auto& r) { r.basis = "file_modified"; }, true},
    {"from added", [](auto& r) { r.from = day(0); }, true},
    {"workspace added", [](auto& r) { r.workspace_id = "w"; }, true},
    {"a boundary moved by the least amount",
     [](auto& r) { r.day_boundaries[7] = std::nextafter(r.day_boundaries[7], 0.0); }, true},
    {"criteria changed in the cursor only", [](auto& r) { r.cursor->criteria.to = day(9); }, true},
    {"empty before.id", [](auto& r) { r.cursor->before.id.clear(); }, true},
    {"before.id of 257 bytes", [](auto& r) { r.cursor->before.id = std::string(257, 'f'); }, true},
    {"before.at not finite", [](auto& r) { r.cursor->before.at = kInf; }, true},
    {"before.at beyond the date range", [](auto& r) { r.cursor->before.at = -8.65e15; }, true},
    {"no cursor at offset 100", [](auto& r) { r.cursor.reset(); }, true},
};

TEST(Timeline, StaleCursorCases) {
  CatalogFixture f;
  // This has to happen before the first page is read. A counter change after that would make the
  // cursor stale in every case, including the one that must succeed.
  testing::bump_counters(f.db, true);
  add_system_activities(f.db, system_activities(150, [](int i) { return day(3) + i; }));
  auto first = month_request("system");
  auto page = unwrap(f.store->timeline(first));
  for (const auto& c : kStaleCases) {
    SCOPED_TRACE(c.what);
    auto request = next_request(first, page);
    c.change(request);
    auto next = f.store->timeline(request);
    if (!c.stale) {
      ASSERT_TRUE(next.ok()) << testing::describe(next.error());
      EXPECT_EQ(next->events.size(), 50u);
      continue;
    }
    ASSERT_FALSE(next.ok());
    // Compares the whole error, so every cause gives the same code and the same two texts.
    EXPECT_EQ(next.error(),
              AppError(ErrorCode::stale_cursor, "时间线或条件已变化，请从第一页重新加载",
                       "The timeline or conditions have changed. Reload from the "
                       "first page."));
  }
}

TEST(Timeline, ACursorIsStaleInAnotherSessionOrAfterAChange) {
  CatalogFixture f;
  add_system_activities(f.db, system_activities(150, [](int i) { return day(3) + i; }));
  auto first = month_request("system");
  auto next = next_request(first, unwrap(f.store->timeline(first)));

  // A second store on the same database file. The rows are the same, but the cursor carries the
  // session of the store that issued it.
  auto reopened = unwrap(Store::open(f.store->database_path()));
  EXPECT_EQ(failure(*reopened, next).code, ErrorCode::stale_cursor) << "another session";

  for (bool permission : {false, true}) {
    SCOPED_TRACE(permission ? "permission_version" : "revision");
    // Each round needs a new first page, because the previous change of counters has made the
    // older cursor stale. Reading the next page once before the change shows that the cursor was
    // good until then.
    next = next_request(first, unwrap(f.store->timeline(first)));
    ASSERT_TRUE(f.store->timeline(next).ok());
    testing::bump_counters(f.db, permission);
    EXPECT_EQ(failure(*f.store, next).code, ErrorCode::stale_cursor);
  }
}

TEST(Timeline, TheNextOffsetMustFitIn32Bits) {
  CatalogFixture f;
  // 250 rows leave more to read after the second page, so a further cursor has to be issued. With
  // 150 rows the walk would end there and the offset would never be computed.
  add_system_activities(f.db, system_activities(250, [](int i) { return day(3) + i; }));
  auto first = month_request("system");
  auto page = unwrap(f.store->timeline(first));
  // Both are multiples of 100 and match the cursor, so they pass the cursor check. The first gives
  // 4294967200, still below the 32-bit maximum of 4294967295; the second would give 4294967300.
  // Rows are found despite the huge offset because reading continues from the cursor's last entry.
  for (std::uint32_t offset : {4'294'967'100u, 4'294'967'200u}) {
    SCOPED_TRACE(offset);
    auto request = next_request(first, page);
    request.offset = offset;
    request.cursor->next_offset = offset;
    auto next = f.store->timeline(request);
    if (offset == 4'294'967'100u) {
      ASSERT_TRUE(next.ok()) << testing::describe(next.error());
      EXPECT_EQ(next->next_cursor->next_offset, 4'294'967'200u);
      continue;
    }
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error(), AppError(ErrorCode::invalid_input, "时间线分页范围过大",
                                     "The timeline page is too far ahead."));
  }
}

// ---- filters, basis, range, workspace ----

TEST(Timeline, FilterChoosesTheKinds) {
  CatalogFixture f;
  add_granted_file(f.db, "f", "a.txt", "unix:1:1:0:0");
  testing::add_web(f.db, "w", "Site", "https://x.test/");
  const double at = day(2) + 5;
  const std::pair<const char*, const char*> kFileActivities[] = {
      {"m", "file_modified"}, {"d", "file_discovered"}, {"o", "opened"},
      {"rl", "relinked"},     {"ln", "linked"},
  };
  for (auto [activity, kind] : kFileActivities)
    add_file_activity(f.db, {activity, kind, at, "f"});
  add_activity(f.db, {"ow", "opened", at, "w"});
  add_activity(f.db, {"wb", "web_saved", at, "w"});
  add_activity(f.db, {"wc", "workspace_created", at});
  add_activity(f.db, {"wd", "workspace_deleted", at});

  // "all" is not the union of the other filters. It lists modified, discovered and opened
  // activities, 4 of the 9 rows here, and the remaining five appear only under "system".
  const std::pair<const char*, std::vector<std::string>> kCases[] = {
      {"all", {"d", "m", "o", "ow"}},
      {"modified", {"m"}},
      {"discovered", {"d"}},
      {"opened", {"o", "ow"}},
      {"system", {"ln", "rl", "wb", "wc", "wd"}},
  };
  for (const auto& [filter, expected] : kCases) {
    SCOPED_TRACE(filter);
    auto page = unwrap(f.store->timeline(month_request(filter)));
    EXPECT_EQ(sorted(ids(page)), expected);
    auto count = static_cast<std::uint32_t>(expected.size());
    // The calendar uses the same kind condition as the list. All rows lie on day 2, so there is
    // one point and its count equals the number of entries.
    EXPECT_EQ(page.calendar, (std::vector<CalendarPoint>{{day(2), count}}));
  }
}

TEST(Timeline, BasisChoosesTheEffectiveTime) {
  CatalogFixture f;
  add_granted_file(f.db, "f", "a.txt", "unix:1:1:0:0");
  auto at = [](int k) { return day(k) + 1000; };
  // Only m1 moves under "file_modified", from day 5 to its file time on day 1. A file time of 0
  // (m0) or none (mn) falls back to the observed time, and d keeps day 8 despite its file time on
  // day 2 because it is a discovery.
  add_file_activity(f.db, {"m1", "file_modified", at(5), "f", "", at(1), "filesystem"});
  add_file_activity(f.db, {"m0", "file_modified", at(6), "f", "", 0.0, "filesystem"});
  add_file_activity(f.db, {"mn", "file_modified", at(7), "f", "", std::nullopt, "filesystem"});
  add_file_activity(f.db, {"d", "file_discovered", at(8), "f", "", at(2), "filesystem"});

  struct Case {
    const char* basis;
    std::optional<double> from;
    std::vector<std::string> order;
    std::vector<double> effective;
    std::vector<int> days;
  };
  // `from` on day 3 is compared with the effective time. It keeps m1 under "observed" (day 5) and
  // drops it under "file_modified" (day 1), while the calendar still counts m1 on day 1.
  const Case kCases[] = {
      {"observed",
       std::nullopt,
       {"d", "mn", "m0", "m1"},
       {at(8), at(7), at(6), at(5)},
       {5, 6, 7, 8}},
      {"file_modified",
       std::nullopt,
       {"d", "mn", "m0", "m1"},
       {at(8), at(7), at(6), at(1)},
       {1, 6, 7, 8}},
      {"observed", at(3), {"d", "mn", "m0", "m1"}, {at(8), at(7), at(6), at(5)}, {5, 6, 7, 8}},
      {"file_modified", at(3), {"d", "mn", "m0"}, {at(8), at(7), at(6)}, {1, 6, 7, 8}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.basis) + (c.from ? " from day 3" : ""));
    auto request = month_request("all", c.basis);
    request.from = c.from;
    auto page = unwrap(f.store->timeline(request));
    EXPECT_EQ(ids(page), c.order);
    std::vector<double> effective;
    for (const auto& entry : page.events)
      effective.push_back(entry.effective_at);
    EXPECT_EQ(effective, c.effective);
    std::vector<CalendarPoint> calendar;
    for (int k : c.days)
      calendar.push_back({day(k), 1});
    EXPECT_EQ(page.calendar, calendar) << "the calendar counts by effective time, whatever from";
  }
}

TEST(Timeline, FromIsIncludedAndToIsNot) {
  CatalogFixture f;
  add_system_activities(f.db, {{"a1", "linked", day(1)},
                               {"a2", "linked", day(2)},
                               {"a3", "linked", day(3)},
                               {"a4", "linked", day(4)}});
  struct Case {
    std::optional<double> from, to;
    std::vector<std::string> expected;
  };
  // The first request fills the calendar cache: a range must not narrow the calendar.
  const Case kCases[] = {
      {day(2), day(4), {"a3", "a2"}},
      {std::nullopt, std::nullopt, {"a4", "a3", "a2", "a1"}},
      {day(2), std::nullopt, {"a4", "a3", "a2"}},
      {std::nullopt, day(3), {"a2", "a1"}},
  };
  const std::vector<CalendarPoint> all_days{{day(1), 1}, {day(2), 1}, {day(3), 1}, {day(4), 1}};
  for (const auto& c : kCases) {
    auto request = month_request("system");
    request.from = c.from;
    request.to = c.to;
    auto page = unwrap(f.store->timeline(request));
    EXPECT_EQ(ids(page), c.expected);
    EXPECT_EQ(page.calendar, all_days);
  }

  // With a cursor the upper bound still holds on later pages.
  add_system_activities(f.db, system_activities(150, [](int i) { return day(5) + i; }));
  auto first = month_request("system");
  // 120 of the new rows lie below this bound, at + 0 to + 119. The first page takes + 119 down to
  // + 20, so the second has the 20 rows below that and then a4 to a1.
  first.to = day(5) + 120;
  auto page = unwrap(f.store->timeline(first));
  ASSERT_TRUE(page.has_more);
  auto rest = unwrap(f.store->timeline(next_request(first, page)));
  EXPECT_EQ(rest.events.size(), 24u) << "120 below `to` on day 5 and 4 earlier, minus 100";
  EXPECT_EQ(rest.events.back().activity.id, "a1");
}

TEST(Timeline, AWorkspaceKeepsTheActivitiesOfItsMembers) {
  CatalogFixture f;
  add_granted_file(f.db, "f1", "in.txt", "unix:1:1:0:0");
  add_granted_file(f.db, "f2", "out.txt", "unix:1:2:0:0");
  testing::add_web(f.db, "w", "Site", "https://x.test/");
  testing::add_workspace(f.db, "ws", "Work");
  testing::add_member(f.db, "ws", "f1");
  testing::add_member(f.db, "ws", "w");
  add_file_activity(f.db, {"l1", "linked", day(1), "f1"});
  add_file_activity(f.db, {"l2", "linked", day(1), "f2"});
  add_activity(f.db, {"ws1", "web_saved", day(2), "w"});
  add_activity(f.db, {"wc", "workspace_created", day(2)});

  auto everything = unwrap(f.store->timeline(month_request("system")));
  EXPECT_EQ(sorted(ids(everything)), (std::vector<std::string>{"l1", "l2", "wc", "ws1"}));

  // f2 is not a member, and "wc" has no resource that could be one, so l2 and "wc" drop out.
  // Unlike `from` and `to`, the workspace narrows the calendar too.
  auto request = month_request("system");
  request.workspace_id = "ws";
  auto members = unwrap(f.store->timeline(request));
  EXPECT_EQ(ids(members), (std::vector<std::string>{"ws1", "l1"}));
  EXPECT_EQ(members.calendar, (std::vector<CalendarPoint>{{day(1), 1}, {day(2), 1}}));
}

// ---- entries and visibility ----

// "f" lies outside every location after a relink; its activity "a" saw the old file
// "unix:old" inside location "R" at /data/r as "f.txt".
void relinked_away(sql::Connection& db, std::string_view activity_name) {
  testing::add_root(db, "R", "/data/r");
  testing::add_file(db, "f", "moved.txt", "/moved/moved.txt");
  // The file's identity now differs from the one in the activity's origin, so the grant or place
  // of the current file cannot make the activity visible. What can is the scope row below, as long
  // as location R is active and "f.txt" in it is not excluded.
  testing::set_identity(db, "f", "unix:new");
  add_activity(db, {"a", "linked", day(4), "f", std::string(activity_name)});
  testing::add_origin(db, "a", "f", "unix:old");
  exec(db,
       "INSERT INTO activity_root_scopes(activity_id,root_id,root_identity,relative_path) "
       "VALUES('a','R',NULL,'f.txt')");
}

TEST(Timeline, EntriesCarryTheirResourceAndItsCurrentName) {
  CatalogFixture f;
  add_granted_file(f.db, "g", "draft.txt", "unix:1:1:0:0");
  add_file_activity(f.db, {"unnamed", "linked", day(1), "g"});
  add_file_activity(f.db, {"named", "linked", day(2), "g", "kept"});
  add_activity(f.db, {"bare", "workspace_created", day(3)});
  relinked_away(f.db, "f.txt");
  // Renamed after the activities were written, to tell a stored name from a current one: "named"
  // must keep "kept", while "unnamed" must follow the resource to "final.txt".
  exec(f.db, "UPDATE resources SET name='final.txt' WHERE id='g'");

  auto page = unwrap(f.store->timeline(month_request("system")));
  ASSERT_EQ(ids(page), (std::vector<std::string>{"a", "bare", "named", "unnamed"}));
  auto granted = unwrap(
      records::resource_db(testing::OnConnection(context_of(*f.store), f.db), "g", Hidden::refuse));

  const auto& moved = page.events[0];
  EXPECT_EQ(moved.activity.name, "f.txt");
  // The activity is shown with its own old name, but the resource behind it is no longer visible.
  // It is still present in the entry, with a fixed name, a denied status and no location.
  ASSERT_TRUE(moved.resource);
  EXPECT_EQ(moved.resource->name, "未授权的文件");
  EXPECT_EQ(moved.resource->status, ResourceStatus::permission_denied);
  EXPECT_EQ(moved.resource->location, "");

  EXPECT_EQ(page.events[1].activity,
            (Activity{"bare", ActivityKind::workspace_created, "", std::nullopt, day(3),
                      ActivitySource::app, std::nullopt}));
  EXPECT_EQ(page.events[1].resource, std::nullopt);
  EXPECT_EQ(page.events[2].activity.name, "kept");
  EXPECT_EQ(page.events[2].resource, granted);
  EXPECT_EQ(page.events[3].activity.name, "final.txt") << "an empty name shows the current one";
  EXPECT_EQ(page.events[3].resource, granted);
}

struct HiddenCase {
  const char* what;
  std::function<void(sql::Connection&)> setup;
};

// Every setup writes a single activity "a", so a page with any entry or calendar point is a
// failure. In the first two cases the file itself has a valid grant; what hides the activity is
// the missing origin or the missing identity in it.
const HiddenCase kHiddenCases[] = {
    {"file activity without origin",
     [](auto& db) {
       add_granted_file(db, "g", "a.txt", "unix:1:1:0:0");
       add_activity(db, {"a", "opened", day(4), "g"});
     }},
    {"origin without identity",
     [](auto& db) {
       add_granted_file(db, "g", "a.txt", "unix:1:1:0:0");
       add_activity(db, {"a", "opened", day(4), "g"});
       testing::add_origin(db, "a", "g", std::nullopt);
     }},
    {"file whose grant was revoked",
     [](auto& db) {
       add_granted_file(db, "g", "a.txt", "unix:1:1:0:0");
       add_file_activity(db, {"a", "opened", day(4), "g"});
       exec(db, "UPDATE file_grants SET active=0");
     }},
    {"relinked away, activity without a name of its own", [](auto& db) { relinked_away(db, ""); }},
    {"relinked away, the old path now excluded",
     [](auto& db) {
       relinked_away(db, "f.txt");
       testing::add_exclusion(db, "R", "f.txt");
     }},
    {"relinked away, the location revoked",
     [](auto& db) {
       relinked_away(db, "f.txt");
       exec(db, "UPDATE scan_roots SET active=0");
     }},
};

TEST(Timeline, ActivitiesHiddenByTheirOriginsStayHidden) {
  for (const auto& c : kHiddenCases) {
    SCOPED_TRACE(c.what);
    CatalogFixture f;
    c.setup(f.db);
    // The setups use the kinds "opened" and "linked". Between them these filters cover both, so an
    // empty page cannot come from the filter alone.
    for (const char* filter : {"all", "opened", "system"}) {
      auto page = unwrap(f.store->timeline(month_request(filter)));
      EXPECT_TRUE(page.events.empty()) << filter;
      // A count would give away that a hidden activity exists, so the calendar must apply the same
      // visibility condition as the list.
      EXPECT_TRUE(page.calendar.empty()) << filter;
    }
  }
}

// ---- calendar ----

TEST(TimelineCalendar, CountsTheDaysThatHaveActivities) {
  CatalogFixture f;
  add_system_activities(f.db, {{"start", "linked", day(0)},
                               {"start2", "linked", day(0) + 1},
                               {"last_ms", "linked", day(4) - 1},
                               {"late", "linked", day(29) + 5},
                               {"month_end", "linked", day(30)},
                               {"before", "linked", day(0) - 1}});
  auto page = unwrap(f.store->timeline(month_request("system")));
  // A day includes its start and excludes its end: `day(4)` - 1 counts for day 3, and `day(30)`,
  // the end of the month, for no day. The row one millisecond before `day(0)` is left out as well.
  EXPECT_EQ(page.calendar, (std::vector<CalendarPoint>{{day(0), 2}, {day(3), 1}, {day(29), 1}}));
  EXPECT_EQ(page.events.size(), 6u) << "the list is not bound to the month";

  auto empty_month = month_request("system");
  // All boundaries and both month ends move by the same 40 days, so the request stays valid. The
  // shifted month starts after the newest row, on day 30.
  for (auto& boundary : empty_month.day_boundaries)
    boundary += 40 * kDay;
  empty_month.month_from += 40 * kDay;
  empty_month.month_to += 40 * kDay;
  EXPECT_TRUE(unwrap(f.store->timeline(empty_month)).calendar.empty());
}

TEST(TimelineCalendar, IsCachedUntilTheCountersChange) {
  CatalogFixture f;
  add_granted_file(f.db, "g", "a.txt", "unix:1:1:0:0");
  add_file_activity(f.db, {"a2", "file_modified", day(2), "g"});
  auto one_day = std::vector<CalendarPoint>{{day(2), 1}};
  EXPECT_EQ(unwrap(f.store->timeline(month_request())).calendar, one_day);

  // A row written without a counter change: the list sees it, the cached calendar does not.
  add_file_activity(f.db, {"a3", "file_modified", day(3), "g"});
  auto cached = unwrap(f.store->timeline(month_request()));
  EXPECT_EQ(cached.events.size(), 2u);
  EXPECT_EQ(cached.calendar, one_day);

  testing::bump_counters(f.db);
  auto two_days = std::vector<CalendarPoint>{{day(2), 1}, {day(3), 1}};
  EXPECT_EQ(unwrap(f.store->timeline(month_request())).calendar, two_days);

  // Four other filters push "all" out of the four entries; it is computed anew.
  add_file_activity(f.db, {"a4", "file_modified", day(4), "g"});
  EXPECT_EQ(unwrap(f.store->timeline(month_request())).calendar, two_days);
  // The hit just before made "all" the most recently used entry, so it takes all four other
  // filters, each with a key of its own, to push it out. With three, the old calendar without day
  // 4 would still be returned.
  for (const char* filter : {"opened", "system", "modified", "discovered"}) {
    ASSERT_TRUE(f.store->timeline(month_request(filter)).ok());
  }
  auto recomputed = unwrap(f.store->timeline(month_request())).calendar;
  EXPECT_EQ(recomputed, (std::vector<CalendarPoint>{{day(2), 1}, {day(3), 1}, {day(4), 1}}));
}

TEST(TimelineCalendar, APoisonedCacheLockIsReported) {
  CatalogFixture f;
  try {
    auto guard = context_of(*f.store).calendar_cache().lock();
    // Leaving the block by an exception while the guard is held is what poisons the lock; a normal
    // release would not. The exception is caught right away so that the test can go on and read
    // the error.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(
      failure(*f.store, month_request()),
      AppError(ErrorCode::internal_error, "日历缓存不可用", "The calendar cache is unavailable."));
  EXPECT_TRUE(f.store->overview().ok()) << "only the timeline uses the cache";
}

}  // namespace
}  // namespace hollyfern
