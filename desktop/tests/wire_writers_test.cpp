/*
 * Checks the exact JSON text the wire writers produce, byte for byte, including key order, number
 * form and string escaping. The tests build records in memory, pass them to `to_json` or
 * `error_json`, and compare the result with a literal. They go from single numbers and strings up
 * to nested records, so a broken number rule also shows up in the record tests. Where a whole
 * literal would be unwieldy, a test searches for a fragment whose commas and braces pin down what
 * surrounds it.
 */
#include "wire_writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace hollyfern::wire {
namespace {

struct NumberCase {
  const char* what;
  double value;
  std::string written;
};

// The rows sit on both sides of each switch in notation. Decimal exponents -5 to 15 are written
// plain, so 0.00001 and 1000000000000000.0 have no `e`, while 1e-6 and 1e+16 just outside do. A
// plain whole number keeps a trailing `.0`, but an exponent form with one digit has no point. JSON
// has no NaN or infinity, so those become `null`.
const NumberCase kNumberCases[] = {
    {"zero", 0.0, "0.0"},
    {"negative zero keeps its sign", -0.0, "-0.0"},
    {"a whole value ends in .0", 1.0, "1.0"},
    {"a time of whole milliseconds", 1700000000123.0, "1700000000123.0"},
    {"a fraction", 123.456, "123.456"},
    {"a negative fraction", -1234.5, "-1234.5"},
    {"shortest digits, not the full expansion", 0.1, "0.1"},
    {"exponent -5 is still plain, leading zeros kept", 0.00001, "0.00001"},
    {"exponent -6 is written with an exponent", 0.000001, "1e-6"},
    {"several digits below the plain range", 2.5e-7, "2.5e-7"},
    {"exponent 15 is still plain", 1e15, "1000000000000000.0"},
    {"digits up to exponent 15", 1234567890123456.0, "1234567890123456.0"},
    {"exponent 16 takes the exponent form with a plus sign", 1e16, "1e+16"},
    {"several digits above the plain range", 12345678901234567890.0, "1.2345678901234567e+19"},
    {"the largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {"the smallest subnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
    {"not a number", std::numeric_limits<double>::quiet_NaN(), "null"},
    {"infinity", std::numeric_limits<double>::infinity(), "null"},
    {"negative infinity", -std::numeric_limits<double>::infinity(), "null"},
};

TEST(WireWriters, FloatsTakeTheShortestRoundTripFormInPlainOrExponentNotation) {
  for (const auto& c : kNumberCases) {
    // Adds the row's description to a failure message, since the loop reports the same source line
    // for each row.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_json(c.value), c.written);
  }
}

TEST(WireWriters, EveryFiniteFloatReadsBackExactly) {
  // The fixed seed yields the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 20000; ++i) {
    // Drawing raw bits instead of a numeric range spreads the values over the whole span of
    // exponents, tiny and huge alike, and over both signs.
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // NaN and the infinities are written as `null`, which has no number to read back.
    if (!std::isfinite(value)) continue;
    const std::string written = to_json(value);
    SCOPED_TRACE(written);
    // `strtod` also accepts forms JSON forbids, such as hexadecimal or `inf`, so the characters
    // are checked before it runs.
    ASSERT_EQ(written.find_first_not_of("0123456789.e+-"), std::string::npos);
    const bool plain = written.find('e') == std::string::npos;
    // Plain form needs a point with a digit after it: `1.0` passes, `1` and `1.` fail. Exponent
    // form is exempt because `1e-6` is valid without a point.
    if (plain) {
      ASSERT_NE(written.find('.'), std::string::npos);
      ASSERT_NE(written.back(), '.');
    }
    char* end = nullptr;
    const double read = std::strtod(written.c_str(), &end);
    // `end` at the terminator means the whole text was consumed as one number, not just a leading
    // part.
    ASSERT_EQ(*end, '\0');
    // Comparing bytes instead of using `==` catches a lost sign on zero, because -0.0 == 0.0 is
    // true.
    ASSERT_EQ(std::memcmp(&read, &value, sizeof value), 0);
  }
}

TEST(WireWriters, StringsEscapeOnlyWhatJsonNeedsAndNeverCarryBrokenUtf8) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"quote, backslash, tab and U+0001", "a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
      {"the five short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"solidus, U+007F and Chinese stay plain", "/\x7f资料", "\"/\x7f资料\""},
      {"an empty text", "", R"("")"},
      {"an invalid byte becomes U+FFFD",
       "a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"a truncated sequence becomes U+FFFD", "\xe8\xb5", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_json(c.text), c.written);
  }
}

TEST(WireWriters, RecordsKeepTheirKeyOrderAndWriteAbsentOptionalsAsNull) {
  Resource resource{"r1",
                    ResourceKind::file,
                    "报告 \"v2\"",
                    "/home/u/报告.txt",
                    ResourceStatus::available,
                    1700000000000.0,
                    2048.0,
                    true,
                    {"w1", "w2"}};
  EXPECT_EQ(to_json(resource),
            R"({"id":"r1","kind":"file","name":"报告 \"v2\"","location":"/home/u/报告.txt",)"
            R"("status":"available","modified_at":1700000000000.0,"size":2048.0,"favorite":true,)"
            R"("workspace_ids":["w1","w2"]})");

  Root root{LocationStatus::unavailable, "root1", "/data", true, false,
            ScanState::completed,        12,      0,       {}};
  EXPECT_EQ(
      to_json(root),
      R"({"location_status":"unavailable","id":"root1","path":"/data","active":true,)"
      R"("paused":false,"scan_state":"completed","scanned":12,"failures":0,"exclusions":[]})");

  EXPECT_EQ(to_json(MutationResponse{std::nullopt, 0}), R"({"id":null,"changed":0})");
  // 4294967295 is the largest 32-bit unsigned value; going through a signed 32-bit type would
  // print -1.
  EXPECT_EQ(to_json(MutationResponse{"w9", 4294967295u}), R"({"id":"w9","changed":4294967295})");
  EXPECT_EQ(to_json(std::vector<Resource>{}), "[]");
  EXPECT_EQ(to_json(std::optional<std::string>()), "null");
}

// The five keys are the three position keys of a search cursor, the next cursor of a search
// response and that of a timeline page. Other absent optionals stay visible as `null`.
TEST(WireWriters, OnlyTheFiveCursorKeysAreLeftOutWhenAbsent) {
  // An activity without resource or file time keeps both keys, as null.
  Activity activity{
      "a1",        ActivityKind::workspace_created, "项目", std::nullopt, 1.5, ActivitySource::app,
      std::nullopt};
  EXPECT_EQ(to_json(activity),
            R"({"id":"a1","kind":"workspace_created","name":"项目","resource_id":null,"at":1.5,)"
            R"("source":"app","file_modified_at":null})");

  // With no next cursor the text closes right after `page`, with no `null` in its place.
  SearchResponse last{7, {"s", 1, 2, {}, false}, std::nullopt};
  EXPECT_EQ(to_json(last), R"({"request_id":7,"page":{"session":"s","permission_version":1,)"
                           R"("revision":2,"items":[],"has_more":false}})");

  SearchCursor cursor;
  cursor.session = "s";
  cursor.next_offset = 100;
  cursor.criteria = {"q", std::nullopt, "all", "name", std::nullopt, std::nullopt, std::nullopt};
  cursor.name_position = SearchNamePosition{"a", "r1"};
  EXPECT_EQ(to_json(cursor),
            R"({"version":4,"session":"s","permission_version":0,"revision":0,"next_offset":100,)"
            R"("criteria":{"query":"q","workspace_id":null,"kind":"all","sort":"name",)"
            R"("modified_from":null,"modified_to":null,"path_prefix":null},)"
            R"("name_position":{"name":"a","id":"r1"}})");
  // Swapping the positions on the same cursor shows that each key depends only on its own
  // optional. The absent `modified_at` inside a present position is still written as `null`:
  // omission applies to the position as a whole, not to its members.
  cursor.name_position.reset();
  cursor.rank_position = SearchRankPosition{3, "a", "r1"};
  cursor.modified_position = SearchModifiedPosition{std::nullopt, "a", "r1"};
  const std::string both = to_json(cursor);
  EXPECT_NE(both.find(R"(,"rank_position":{"rank":3,"name":"a","id":"r1"},)"
                      R"("modified_position":{"modified_at":null,"name":"a","id":"r1"}})"),
            std::string::npos)
      << both;
  EXPECT_EQ(both.find("name_position"), std::string::npos);

  TimelinePage page;
  page.session = "s";
  page.events.push_back({activity, std::nullopt, 1.5});
  page.calendar.push_back({1700000000000.0, 3});
  // Splicing in `to_json(activity)` requires a nested activity to read exactly like a standalone
  // one.
  EXPECT_EQ(to_json(page),
            R"({"session":"s","permission_version":0,"revision":0,"events":[{"activity":)" +
                to_json(activity) +
                R"(,"resource":null,"effective_at":1.5}],)"
                R"("calendar":[{"at":1700000000000.0,"count":3}],"has_more":false})");

  TimelineCursor next;
  // The NaN must keep its place in the array as `null`, so the later boundary does not move up,
  // and 1e16 must take the exponent form inside a list too.
  next.criteria.day_boundaries = {0.0, std::numeric_limits<double>::quiet_NaN(), 1e16};
  next.before = {86400000.0, "a9"};
  page.has_more = true;
  page.next_cursor = next;
  const std::string with_next = to_json(page);
  EXPECT_NE(with_next.find(R"("has_more":true,"next_cursor":{"version":1,)"), std::string::npos);
  EXPECT_NE(with_next.find(R"("criteria":{"from":null,"to":null,"month_from":0.0,"month_to":0.0,)"
                           R"("day_boundaries":[0.0,null,1e+16],"filter":"","basis":"",)"
                           R"("workspace_id":null},"before":{"at":86400000.0,"id":"a9"}})"),
            std::string::npos)
      << with_next;
}

TEST(WireWriters, ImportResultsAndTheOverviewWriteEveryKey) {
  EXPECT_EQ(to_json(ImportResult{}), R"({"items":[]})");
  // The two items fill opposite optionals, an id without messages and messages without an id, so
  // each of these keys is seen both set and `null`.
  ImportResult result{
      {{"/d/a.txt", ImportStatus::already_present, "r1", std::nullopt, std::nullopt},
       {"/d/b.txt", ImportStatus::not_authorized, std::nullopt, "未授权此文件",
        "This file is not authorized."}}};
  EXPECT_EQ(to_json(result),
            R"({"items":[{"path":"/d/a.txt","status":"already_present","resource_id":"r1",)"
            R"("message":null,"message_en":null},{"path":"/d/b.txt","status":"not_authorized",)"
            R"("resource_id":null,"message":"未授权此文件",)"
            R"("message_en":"This file is not authorized."}]})");
  // An absent result is a bare `null`, distinct from the `{"items":[]}` of an empty one.
  EXPECT_EQ(to_json(std::optional<ImportResult>()), "null");

  // The lists left unfilled here must appear as `[]` and not be dropped.
  Overview overview;
  overview.session = "s";
  overview.permission_version = 2;
  overview.revision = 5;
  overview.sqlite_version = "3.40.1";
  overview.workspaces.push_back({"w1", "项目", 0});
  EXPECT_EQ(to_json(overview),
            R"({"session":"s","permission_version":2,"revision":5,"sqlite_version":"3.40.1",)"
            R"("roots":[],"file_grants":[],"workspaces":[{"id":"w1","name":"项目","count":0}],)"
            R"("activities":[]})");
}

TEST(WireWriters, TheErrorObjectHasItsThreeKeysInOrder) {
  const AppError error(ErrorCode::watcher_rescan_required, "目录通知不完整，正在重新核对",
                       "Folder notifications are incomplete. Rechecking the files.");
  EXPECT_EQ(error_json(error),
            R"({"code":"watcher_rescan_required","message":"目录通知不完整，正在重新核对",)"
            R"("message_en":"Folder notifications are incomplete. Rechecking the files."})");
}

}  // namespace
}  // namespace hollyfern::wire
