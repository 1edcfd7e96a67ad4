/*
 * Runs scripts of begin, cancel and session changes against a SearchRequests registry and checks
 * each answer as well as the final state of the handles it gave out. Each table case gets its own
 * registry, so ids and sessions do not carry over between cases. The two tests after the table
 * cover a registry with no session yet and the form and exact matching of the session text.
 */
#include "search_requests.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hollyfern {
namespace {

// The largest 32-bit unsigned value. Read as signed it would be -1 and 0 would count as newer,
// which the unsigned case in the table rules out.
constexpr std::uint32_t kMax = 4294967295u;

// One step of a script against one registry. `begin` steps keep their handle under `tag`, so
// later steps can say which handles must be cancelled by then.
struct Step {
  // stale_session tries both a begin and a cancel with the session that the last new_session
  // replaced, so a script needs a new_session step before it.
  enum Op { begin, cancel, new_session, stale_session } op;
  SearchLane lane = SearchLane::quick;
  std::uint32_t request_id = 0;
  // begin: whether it registers; cancel: its answer (false for a stale session, which fails).
  bool accepted = true;
  // Left empty where a begin is expected to be refused, since there is no handle to keep.
  std::string tag = {};
};

struct LaneCase {
  const char* what;
  std::vector<Step> steps;
  // A handle listed in neither this nor `live` is not checked at the end, so name every tag in one
  // of them.
  std::vector<std::string> cancelled;  // handles cancelled at the end
  std::vector<std::string> live;       // handles still live at the end
};

using L = SearchLane;
// The rule behind the cases: a lane remembers the highest id it has begun or been told to cancel,
// and begins only a higher one. For example, begin 5 then cancel 9 cancels 5 and raises the mark
// to 9, so 8 and 9 are refused and 10 runs. A cancel below the mark answers false and leaves the
// lane as it was. A new session clears the marks of both lanes.
const LaneCase kLaneCases[] = {
    {"a newer request cancels the older one in its lane",
     {{Step::begin, L::quick, 5, true, "5"}, {Step::begin, L::quick, 6, true, "6"}},
     {"5"},
     {"6"}},
    {"the same or a lower id is refused and the registered search goes on",
     {{Step::begin, L::quick, 6, true, "6"},
      {Step::begin, L::quick, 6, false},
      {Step::begin, L::quick, 5, false}},
     {},
     {"6"}},
    {"a cancel ahead of its search refuses it; a newer one runs",
     {{Step::cancel, L::page, 7, true},
      {Step::begin, L::page, 7, false},
      {Step::begin, L::page, 8, true, "8"}},
     {},
     {"8"}},
    {"cancelling an older id answers false and changes nothing",
     {{Step::begin, L::quick, 5, true, "5"}, {Step::cancel, L::quick, 4, false}},
     {},
     {"5"}},
    {"cancelling the registered id cancels it and keeps it registered",
     {{Step::begin, L::quick, 5, true, "5"},
      {Step::cancel, L::quick, 5, true},
      {Step::begin, L::quick, 5, false},
      {Step::begin, L::quick, 6, true, "6"}},
     {"5"},
     {"6"}},
    {"cancelling a newer id cancels the registered one and blocks the newer id",
     {{Step::begin, L::quick, 5, true, "5"},
      {Step::cancel, L::quick, 9, true},
      {Step::begin, L::quick, 8, false},
      {Step::begin, L::quick, 9, false},
      {Step::begin, L::quick, 10, true, "10"}},
     {"5"},
     {"10"}},
    {"the lanes never touch each other",
     {{Step::begin, L::quick, 3, true, "quick 3"},
      {Step::begin, L::page, 3, true, "page 3"},
      {Step::begin, L::page, 9, true, "page 9"},
      {Step::cancel, L::quick, 1, false},
      {Step::cancel, L::page, 9, true}},
     {"page 3", "page 9"},
     {"quick 3"}},
    {"ids compare unsigned: after the largest id nothing is newer until a new session",
     {{Step::begin, L::quick, kMax, true, "max"},
      {Step::begin, L::quick, 0, false},
      {Step::cancel, L::quick, kMax - 1, false},
      {Step::new_session},
      {Step::begin, L::quick, 0, true, "0"}},
     {"max"},
     {"0"}},
    {"a new session cancels both lanes and accepts any first id",
     {{Step::begin, L::quick, 50, true, "quick"},
      {Step::begin, L::page, 60, true, "page"},
      {Step::new_session},
      {Step::begin, L::quick, 1, true, "quick again"},
      {Step::begin, L::page, 1, true, "page again"}},
     {"quick", "page"},
     {"quick again", "page again"}},
    {"the session of an earlier begin is refused everywhere",
     {{Step::begin, L::quick, 1, true, "1"},
      {Step::new_session},
      {Step::stale_session, L::quick, 2},
      {Step::stale_session, L::page, 2}},
     {"1"},
     {}},
};

TEST(SearchRequests, BeginCancelAndSessionTable) {
  for (const LaneCase& c : kLaneCases) {
    SCOPED_TRACE(c.what);
    SearchRequests registry;
    std::string session = registry.begin_session();
    std::string old_session;
    std::map<std::string, SearchCancellation> handles;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.op) {
        case Step::begin: {
          auto begun = registry.begin(session, step.lane, step.request_id);
          // A mismatch ends the whole test, not just this case, so later cases do not run. Going
          // on would read a value or an error that is not there.
          ASSERT_EQ(begun.ok(), step.accepted);
          if (!begun.ok()) {
            EXPECT_EQ(begun.error().code, ErrorCode::search_cancelled);
            EXPECT_EQ(begun.error().message, "搜索已取消");
            EXPECT_EQ(begun.error().message_en, "Search cancelled.");
          } else {
            EXPECT_FALSE(begun->cancelled());
            // The kept copy must see cancellations the registry makes later, since the checks
            // after the script read it. emplace ignores a tag already present, so tags have to be
            // unique within a case.
            if (!step.tag.empty()) handles.emplace(step.tag, *begun);
          }
          break;
        }
        case Step::cancel: {
          auto answer = registry.cancel(session, step.lane, step.request_id);
          ASSERT_TRUE(answer.ok());
          EXPECT_EQ(*answer, step.accepted);
          break;
        }
        case Step::new_session:
          // Saved before the session is replaced. Only the latest replaced session is kept for
          // stale_session steps.
          old_session = session;
          session = registry.begin_session();
          EXPECT_NE(session, old_session);
          break;
        case Step::stale_session: {
          auto begun = registry.begin(old_session, step.lane, step.request_id);
          ASSERT_FALSE(begun.ok());
          EXPECT_EQ(begun.error().code, ErrorCode::search_cancelled);
          // A stale session makes cancel fail with an error, unlike an older id in the current
          // session, which gets a successful answer of false.
          auto cancelled = registry.cancel(old_session, step.lane, step.request_id);
          ASSERT_FALSE(cancelled.ok());
          EXPECT_EQ(cancelled.error().code, ErrorCode::search_cancelled);
          break;
        }
      }
    }
    // at() throws on an unknown tag, so a misspelled tag or a begin that kept no handle fails the
    // test instead of passing unnoticed.
    for (const std::string& tag : c.cancelled)
      EXPECT_TRUE(handles.at(tag).cancelled()) << tag;
    for (const std::string& tag : c.live)
      EXPECT_FALSE(handles.at(tag).cancelled()) << tag;
  }
}

TEST(SearchRequests, NothingIsAcceptedBeforeTheFirstSession) {
  SearchRequests registry;
  for (const std::string& session : {std::string(), std::string("not-a-session")}) {
    auto begun = registry.begin(session, SearchLane::quick, 1);
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().code, ErrorCode::search_cancelled);
    auto cancelled = registry.cancel(session, SearchLane::page, 1);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code, ErrorCode::search_cancelled);
  }
}

TEST(SearchRequests, SessionIsALowerCaseVersion4Uuid) {
  SearchRequests registry;
  const std::string session = registry.begin_session();
  ASSERT_EQ(session.size(), 36u);
  // Eight digits, a hyphen, four digits and a hyphen fill indexes 0 to 13, so index 14 is the
  // version digit.
  EXPECT_EQ(session[14], '4');
  for (char c : session)
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << session;
  // A session text that differs only in case or length is another session.
  std::string upper = session;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A UUID whose digits are all decimal has no letters to change. Its upper-case form would be the
  // valid session itself, and beginning id 1 with it would succeed.
  if (upper != session) {
    EXPECT_FALSE(registry.begin(upper, SearchLane::quick, 1).ok());
  }
  EXPECT_FALSE(registry.begin(session + " ", SearchLane::quick, 1).ok());
  // Uses the same lane and id as the refused tries above, so it also shows that a refusal for a
  // wrong session does not use up the id.
  EXPECT_TRUE(registry.begin(session, SearchLane::quick, 1).ok());
}

}  // namespace
}  // namespace hollyfern
