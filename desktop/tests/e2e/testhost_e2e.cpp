// The commands end to end: the test host (the app's Runtime, dispatcher and command bodies
// behind the headless shell) started on a fresh application-data folder, fed a script of JSON
// lines, its answers and events read back as the page would receive them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hollyfern/store.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/web_fixture.h"

namespace hollyfern {
namespace {

using nlohmann::json;
using testing::HostRun;
using testing::HostSession;
using testing::run_host;
using testing::TempDir;

// Builds one input line for the host. dump() without an indent writes no line breaks, so a call
// always fills a single line. Answers are looked up by id, so the ids within one script must
// differ. The default for args is an empty object, not null or a list: the shell refuses a list
// there.
std::string call(int id, const std::string& command, const json& args = json::object()) {
  return json{{"id", id}, {"cmd", command}, {"args", args}}.dump();
}

// Compared with whole output lines by equality, so a match needs the null payload to be present
// and no further key beside it.
const json kCatalogChanged = {{"event", "catalog-changed"}, {"payload", nullptr}};

// The tests hand the host home / "data", and the host keeps its folder and catalog below that. A
// test that prepares a catalog beforehand, or reads one afterwards, must use this same path or it
// would look at a different file than the host does.
std::string database(const TempDir& home) {
  return home / "data/app.hollyfern.desktop/hollyfern.sqlite3";
}

TEST(TestHost, AFirstStartMakesThePrivateFolderAndTheCatalogAndScansAtOnce) {
  TempDir home;
  const HostRun run = run_host(home / "data", {call(1, "overview")});
  ASSERT_EQ(run.status, 0) << run.error_output;
  const auto lines = run.parsed();
  ASSERT_EQ(lines.size(), 2u) << run.error_output;
  EXPECT_EQ(lines[0], kCatalogChanged);  // the first full scan, requested at start-up

  // st_mode also holds the file type bits, so it is masked with 0777 before the comparison. 0700
  // leaves the group and others no access at all.
  struct stat folder {};
  ASSERT_EQ(stat((home / "data/app.hollyfern.desktop").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(access(database(home).c_str(), F_OK), 0);

  const json overview = run.answer(1);
  ASSERT_TRUE(overview.value("ok", false)) << overview;
  const json& value = overview["value"];
  // 36 characters is a UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(value["session"].get<std::string>().size(), 36u);
  EXPECT_EQ(value["permission_version"], 0);
  EXPECT_EQ(value["revision"], 0);
  EXPECT_EQ(value["sqlite_version"], sqlite3_libversion());
  for (const char* list : {"roots", "file_grants", "workspaces", "activities"})
    EXPECT_EQ(value[list], json::array()) << list;
  // The keys in the order the page expects, as the writer put them on the wire.
  EXPECT_TRUE(run.raw_answer(1).starts_with(R"({"id":1,"ok":true,"value":{"session":")"));
}

TEST(TestHost, ACatalogOfANewerVersionEndsStartUpWithTheStoresChineseText) {
  // The folder has to exist before SQLite can create the file in it. This catalog has a version
  // number and no tables, so the refusal rests on the number alone. Status 1 with the text on the
  // error stream and no output line is how a failed setup shows.
  TempDir home;
  testing::make_dirs(home / "data/app.hollyfern.desktop");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database(home).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=8;", nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the host starts, so that no second connection holds the file while the host
  // opens it.
  sqlite3_close(db);

  const HostRun run = run_host(home / "data", {call(1, "overview")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error_output, "Hollyfern: setup failed: 数据由较新版本创建，请使用匹配的程序\n");
  EXPECT_TRUE(run.lines.empty());  // no scan, no answer
}

// A data folder that another user made (or may change) ends start-up as a catalog that cannot
// be opened does, with the refusal in both languages; one of the user's own that others could
// enter is taken and closed to them first.
TEST(TestHost, ADataFolderOfAnotherUserEndsStartUpAndTheUsersOwnIsMadePrivate) {
  // owner is given to chown as both the user and the group. starts picks the set of expectations
  // below: a normal start with the folder closed to others, or a refusal that leaves the folder
  // untouched.
  struct Case {
    const char* what;
    uid_t owner;
    bool starts;
  };
  const Case kCases[] = {
      {"a folder of the user's that others may enter", getuid(), true},
      {"a folder of another user", 4242, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const std::string folder = home / "data/app.hollyfern.desktop";
    testing::make_dirs(folder);
    // Set explicitly, so the umask has no say and both cases begin at 0755. The mode found after
    // the run then tells them apart: 0700 where the host took the folder over, still 0755 where it
    // refused before changing anything.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // Giving a folder to another user needs a privileged process. Without that right the second
    // case stops at this assertion, before the host is started.
    ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);

    const HostRun run = run_host(home / "data", {call(1, "overview")});
    struct stat found {};
    ASSERT_EQ(stat(folder.c_str(), &found), 0);
    if (c.starts) {
      EXPECT_EQ(run.status, 0) << run.error_output;
      EXPECT_EQ(found.st_mode & 0777, 0700u);
      EXPECT_TRUE(run.answer(1).value("ok", false)) << run.error_output;
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error_output, "Hollyfern: setup failed: 应用数据文件夹 " + folder +
                                    " 不是当前用户自己的文件夹，无法使用 / The application-data "
                                    "folder " +
                                    folder +
                                    " does not belong to the current user and cannot "
                                    "be used.\n");
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(found.st_mode & 0777, 0755u);
    EXPECT_NE(access(database(home).c_str(), F_OK), 0) << "the catalog was made all the same";
  }
}

TEST(TestHost, MutationsAnswerAfterTheirEventAndReplayFromTheReceipt) {
  TempDir home;
  // Calls 1, 2, 6 and 8 share this id on purpose. With the same mutation again (2) the stored
  // result is replayed, with a different mutation (6) it is a conflict, and without any mutation
  // (8) the request cannot be read at all.
  const std::string operation = "8c1d3a52-4f7e-4b8a-9c0d-1e2f3a4b5c6d";
  // The spaces around the name are there to be trimmed, and the quotes and Chinese characters
  // inside it must survive: the overview later lists the name without the outer spaces but
  // otherwise unchanged.
  const json create = {{"operation_id", operation},
                       {"mutation", {{"name", "  项目 \"甲\"  "}, {"type", "create_workspace"}}}};
  // The mutation in its list form: the type comes first and the fields follow by position, where
  // the object form used for create_workspace names them. The host must read both.
  const json save_web = {
      {"operation_id", "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b"},
      {"mutation", json::array({"save_web", nullptr, "Example", "https://example.org/"})}};
  const HostRun run =
      run_host(home / "data",
               {call(1, "mutate", {{"request", create}}), call(2, "mutate", {{"request", create}}),
                call(3, "mutate", {{"request", save_web}}), call(4, "overview"),
                call(5, "resources", {{"query", json::array({nullptr, "web", "modified", 0})}}),
                call(6, "mutate",
                     {{"request",
                       {{"operation_id", operation}, {"mutation", {{"type", "rebuild_search"}}}}}}),
                call(7, "mutate",
                     {{"request", {{"operation_id", "nope"}, {"mutation", {"rebuild_search"}}}}}),
                call(8, "mutate", {{"request", {{"operation_id", operation}}}})});
  ASSERT_EQ(run.status, 0) << run.error_output;
  const auto lines = run.parsed();

  // Each successful mutation: "catalog-changed" first, then its answer.
  auto at = [&](int id) {
    // Gives the position of an answer among the output lines. Event lines carry no id, so contains
    // is asked before the id is compared.
    return std::find_if(lines.begin(), lines.end(),
                        [&](const json& l) { return l.contains("id") && l["id"] == id; }) -
           lines.begin();
  };
  // Call 2 is a replay and still sends its event, although the catalog did not change. The
  // revision shows the difference: it starts at 0 and is 2 after the three calls, one step for the
  // workspace and one for the link.
  for (int id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    // An answer on the very first line would make the index below -1, so this has to hold before
    // the line in front of it is read.
    ASSERT_GT(at(id), 0);
    EXPECT_EQ(lines[at(id) - 1], kCatalogChanged);
  }
  const json first = run.answer(1)["value"];
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(run.answer(2)["value"], first);  // replayed, the same workspace

  const json overview = run.answer(4)["value"];
  ASSERT_EQ(overview["workspaces"].size(), 1u);
  EXPECT_EQ(overview["workspaces"][0]["name"], "项目 \"甲\"");
  EXPECT_EQ(overview["revision"], 2);  // the replay changed nothing
  const auto& activities = overview["activities"];
  // Searched by kind, not by position, because the saved link may have left an activity of its own
  // and the order is not what is tested here.
  auto created = std::find_if(activities.begin(), activities.end(),
                              [](const json& a) { return a["kind"] == "workspace_created"; });
  ASSERT_NE(created, activities.end()) << activities;
  EXPECT_TRUE((*created)["resource_id"].is_null());  // written, as null
  EXPECT_TRUE((*created)["file_modified_at"].is_null());

  const json page = run.answer(5)["value"];
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["kind"], "web");
  EXPECT_EQ(page["items"][0]["location"], "https://example.org/");
  EXPECT_EQ(page["has_more"], false);

  // Failures: no event before them, the error object or the argument string as the page sees it.
  const json conflict = run.answer(6);
  EXPECT_EQ(conflict["error"]["code"], "conflict");
  // The line right before the conflict is the answer to call 5, which proves that no event was
  // sent for the failed mutation. This works because the host handles its input in order here.
  EXPECT_EQ(lines[at(6) - 1]["id"], 5);
  EXPECT_EQ(run.answer(7)["error"], (json{{"code", "invalid_input"},
                                          {"message", "操作标识无效"},
                                          {"message_en", "The operation ID is invalid."}}));
  // The parsed object keeps its keys sorted, so a comparison of parsed values cannot see their
  // order. The raw text is compared to pin down the order on the wire as well.
  EXPECT_EQ(run.raw_answer(7),
            R"({"id":7,"ok":false,"error":{"code":"invalid_input","message":"操作标识无效",)"
            R"("message_en":"The operation ID is invalid."}})");
  // The two kinds of failure differ in type. A request that was read and then refused gives an
  // object with a code and two messages, while one that could not be read gives a plain string.
  ASSERT_TRUE(run.answer(8)["error"].is_string());
  EXPECT_NE(run.answer(8)["error"].get<std::string>().find("missing field `mutation`"),
            std::string::npos);
}

TEST(TestHost, TheTimelineListsAppActionsAndRefusesAStaleCursor) {
  TempDir home;
  // Milliseconds in a day: 24 * 60 * 60 * 1000. Times around now are near 1.8e12 in milliseconds,
  // far below 2^53 (about 9.0e15), so after floor the sums with whole days stay exact in a double
  // and print without a fraction.
  const double day = 86400000.0;
  // Two ten-day "days" around now: the workspace made below falls into the second.
  const double from = std::floor(std::chrono::duration<double, std::milli>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()) -
                      10 * day;
  // Three boundaries enclose two intervals. The middle one is the moment just before the host
  // starts, so the workspace made by call 1 cannot fall before it.
  const json boundaries = json::array({from, from + 10 * day, from + 20 * day});
  const json request = {{"month_from", from},           {"month_to", from + 20 * day},
                        {"day_boundaries", boundaries}, {"filter", "system"},
                        {"basis", "observed"},          {"offset", 0}};
  // The cursor is built to agree with its request: next_offset equals the offset of 100, and the
  // criteria are a copy of the request. What does not fit is the state of the store, since the
  // session is made up and revision 0 is out of date once the workspace exists. The refusal
  // therefore concerns staleness and not a malformed cursor.
  json stale = request;
  stale["offset"] = 100;
  stale["cursor"] = {{"version", 1},
                     {"session", "0b7f3c1e-5d0a-4c55-9b8e-0a1b2c3d4e5f"},
                     {"permission_version", 0},
                     {"revision", 0},
                     {"next_offset", 100},
                     {"criteria", request},
                     {"before", {{"at", 1.0}, {"id", "a"}}}};
  // The criteria describe what is listed, not how far the listing has come. The position is held
  // in next_offset, so offset has no place among them.
  stale["cursor"]["criteria"].erase("offset");
  const HostRun run = run_host(
      home / "data",
      {call(1, "mutate",
            {{"request",
              {{"operation_id", "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d"},
               {"mutation", {{"type", "create_workspace"}, {"name", "甲"}}}}}}),
       call(2, "timeline", {{"request", request}}), call(3, "timeline", {{"request", stale}}),
       call(4, "timeline"), call(5, "timeline", {{"request", {{"month_from", 0}}}})});
  ASSERT_EQ(run.status, 0) << run.error_output;

  ASSERT_TRUE(run.answer(2).value("ok", false)) << run.raw_answer(2);
  const json page = run.answer(2)["value"];
  ASSERT_EQ(page["events"].size(), 1u) << page;
  EXPECT_EQ(page["events"][0]["activity"]["kind"], "workspace_created");
  EXPECT_TRUE(page["events"][0]["resource"].is_null());
  EXPECT_EQ(page["has_more"], false);
  // On the last page the key is absent altogether, unlike the resource above, which is written as
  // null.
  EXPECT_FALSE(page.contains("next_cursor"));
  // Two intervals were asked for, but only the one that holds an event gets an entry. The empty
  // first interval is left out instead of being listed with a count of 0.
  EXPECT_EQ(page["calendar"].size(), 1u);
  // Times travel as floats in their plain form: whole milliseconds end in ".0".
  EXPECT_NE(run.raw_answer(2).find(R"("calendar":[{"at":)"), std::string::npos);
  EXPECT_NE(run.raw_answer(2).find(".0,\"count\":1}]"), std::string::npos) << run.raw_answer(2);

  EXPECT_EQ(run.answer(3)["error"]["code"], "stale_cursor");
  EXPECT_EQ(run.answer(4)["error"],
            "命令“timeline”缺少参数“request” / The command \"timeline\" is missing the argument "
            "\"request\".");
  EXPECT_NE(run.answer(5)["error"].get<std::string>().find("missing field `month_to`"),
            std::string::npos);
}

TEST(TestHost, OpeningAWebLinkIsRecordedAndRevealingItIsRefused) {
  TempDir home;
  const json save_web = {
      {"operation_id", "3b4c5d6e-7f8a-4b9c-8d0e-1f2a3b4c5d6e"},
      {"mutation",
       {{"type", "save_web"}, {"name", "Example"}, {"url", "https://example.org/page"}}}};
  // The link's id comes back in the answer to call 1; the host reads one line at a time, so
  // the script uses a second run on the same folder for the calls that need the id.
  const HostRun saved = run_host(home / "data", {call(1, "mutate", {{"request", save_web}})});
  ASSERT_EQ(saved.status, 0) << saved.error_output;
  const std::string link = saved.answer(1)["value"]["id"];

  // The recent mode lists what has been opened, not what has been saved. The list is therefore
  // empty in call 1 although the link is already in the catalog, and holds the link in call 3
  // after it was opened.
  const json recent = {{"query", {{"kind", "all"}, {"mode", "recent"}, {"offset", 0}}}};
  const HostRun run = run_host(
      home / "data", {call(1, "resources", recent), call(2, "open_resource", {{"id", link}}),
                      call(3, "resources", recent), call(4, "reveal_resource", {{"id", link}}),
                      call(5, "open_resource", {{"id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}}),
                      call(6, "reveal_resource", {{"id", 7}})});
  ASSERT_EQ(run.status, 0) << run.error_output;
  const auto lines = run.parsed();
  auto before = [&](int id) {
    auto at = std::find_if(lines.begin(), lines.end(),
                           [&](const json& l) { return l.contains("id") && l["id"] == id; });
    // The line directly in front of an answer tells whether the call sent an event. An answer on
    // the first line has nothing before it and gives null, which equals no event.
    return at == lines.begin() ? json() : *(at - 1);
  };

  EXPECT_EQ(run.answer(1)["value"]["items"], json::array());
  EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(before(2), kCatalogChanged);
  ASSERT_EQ(run.answer(3)["value"]["items"].size(), 1u);
  EXPECT_EQ(run.answer(3)["value"]["items"][0]["id"], link);

  EXPECT_EQ(run.answer(4)["error"],
            (json{{"code", "invalid_input"},
                  {"message", "网页没有本地原始位置"},
                  {"message_en", "A web link has no local original location."}}));
  // The event is sent although the call is refused: once the arguments are read, opening and
  // revealing announce a change whatever the store then says. Call 5, with an id the catalog does
  // not know, behaves the same way.
  EXPECT_EQ(before(4), kCatalogChanged);
  EXPECT_TRUE(run.answer(5)["error"].is_object());  // the store's own error
  EXPECT_EQ(before(5), kCatalogChanged);
  EXPECT_TRUE(run.answer(6)["error"].is_string());  // an argument error sends nothing
  EXPECT_NE(before(6), kCatalogChanged);
}

TEST(TestHost, RescanAnswersNullAndItsPassReloadsThePage) {
  TempDir home;
  const HostRun run =
      run_host(home / "data", {call(1, "rescan"), call(2, "rescan", {{"ignored", true}})});
  ASSERT_EQ(run.status, 0) << run.error_output;
  const auto lines = run.parsed();
  // Start-up scan, then per rescan its answer and its pass's event (in either order).
  ASSERT_EQ(lines.size(), 5u) << run.error_output;
  EXPECT_EQ(lines[0], kCatalogChanged);
  for (int id : {1, 2})
    EXPECT_EQ(run.answer(id), (json{{"id", id}, {"ok", true}, {"value", nullptr}}));
  // Counted instead of looked up by position, since an event may come before or after the answer
  // to its rescan. The five lines are three events, one from start-up and two from the rescans,
  // plus two answers. The count holds because the passes still under way at the end of the input
  // are finished before the host exits. The unknown argument of call 2 is ignored.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kCatalogChanged), 3);
}

TEST(TestHost, CallsThePageCannotMakeAreRefusedByTheShell) {
  TempDir home;
  // Each line breaks one rule: wrong case in the name, a trailing space, text that is no JSON, a
  // missing command, arguments given as a list, and a missing argument. Names must match exactly,
  // without trimming or folding of case. None of these ends the host, so the status stays 0.
  const HostRun run =
      run_host(home / "data", {call(1, "Overview"), call(2, "overview "), "not json",
                               json{{"id", 4}, {"args", json::object()}}.dump(),
                               json{{"id", 5}, {"cmd", "overview"}, {"args", json::array()}}.dump(),
                               call(6, "search_page", {{"session", "s"}})});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_NE(run.answer(1)["error"].get<std::string>().find("\"Overview\" is not allowed"),
            std::string::npos);
  EXPECT_NE(run.answer(2)["error"].get<std::string>().find("\"overview \" is not allowed"),
            std::string::npos);
  const auto lines = run.parsed();
  // A line that is not JSON has no id to repeat, so its error comes back with a null id and has to
  // be searched for instead of fetched by number.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const json& l) { return l.contains("id") && l["id"].is_null(); }),
            lines.end());
  EXPECT_TRUE(run.answer(4)["error"].is_string());
  EXPECT_NE(run.answer(5)["error"].get<std::string>().find("must be an object"), std::string::npos);
  EXPECT_EQ(run.answer(6)["error"],
            "命令“search_page”缺少参数“request” / The command \"search_page\" is missing the "
            "argument \"request\".");
}

// ---- the folder watcher (--watch) ----

TEST(TestHost, WithWatchAFileSavedInAManagedFolderIsCatalogedATickLater) {
  TempDir home;
  testing::make_dirs(home / "data/app.hollyfern.desktop");
  testing::make_dirs(home / "notes");
  // The grant is given the path with symbolic links resolved, because a temporary folder may lie
  // behind one. canonical fails for a path that does not exist, so the folder is made first.
  const std::string notes = std::filesystem::canonical(home / "notes").string();
  {
    // The location is granted directly through the store, without a dialog. The block ends the
    // store's life, and with it its hold on the catalog, before the host opens the same file.
    auto store = Store::open(database(home));
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->grant_root(notes).ok());
  }
  HostSession host(home / "data", {"--watch"});
  // Waiting for this answer makes sure the host is up before the first save, and that lines
  // written until then are counted by line_count below and not taken for the result of a save.
  host.send(call(1, "overview"));
  ASSERT_TRUE(host.answer(1).value("ok", false));
  // The first tick sets the watch up: save until a scan follows.
  json changed;
  // A save made before the watch exists can go unnoticed, so it is repeated with different
  // content. Five attempts of three seconds each bound the wait at about 15 seconds.
  for (int attempt = 0; attempt < 5 && changed.is_null(); ++attempt) {
    // Taken before the write: events already received do not count, and one that arrives right
    // after the write is not missed.
    const std::size_t from = host.line_count();
    testing::write_file(notes + "/saved.txt", std::to_string(attempt));
    changed = host.wait_for([](const json& l) { return l == kCatalogChanged; }, from,
                            std::chrono::seconds(3));
  }
  EXPECT_FALSE(changed.is_null());
  // The host is ended before its catalog is read, so the count below sees its finished work.
  const HostRun run = host.finish();
  ASSERT_EQ(run.status, 0) << run.error_output;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database(home).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  // count(*) yields a row even when nothing matches, so the step must return SQLITE_ROW. Exactly 1
  // is expected even if the file was saved several times: saving again must update the record, not
  // add another.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM resources WHERE name='saved.txt'", -1,
                               &count, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 1);
  // The statement goes first, since sqlite3_close refuses a connection that still has an
  // unfinished statement.
  sqlite3_finalize(count);
  sqlite3_close(db);
}

// ---- the search lanes ----

json quick_search(std::uint32_t id, const std::string& session, const std::string& query = "a") {
  // The session stands beside the request, not inside it. The request_id here orders the searches
  // within a lane and has nothing to do with the id of the call that carries it.
  return {{"request",
           {{"request_id", id}, {"query", query}, {"workspace_id", nullptr}, {"kind", "all"}}},
          {"session", session}};
}

// Puts the quick request inside a second "request" that adds the order, the filters and the place
// in the listing. The defaults ask for the first page: no cursor and offset 0. A caller that
// passes a cursor should pass its next_offset as the offset too, as the stale cursor steps do with
// 100.
json page_search(std::uint32_t id, const std::string& session, json cursor = nullptr,
                 std::uint32_t offset = 0) {
  return {{"request",
           {{"request",
             {{"request_id", id}, {"query", "a"}, {"workspace_id", nullptr}, {"kind", "all"}}},
            {"offset", offset},
            {"sort", "name"},
            {"cursor", std::move(cursor)},
            {"modified_from", nullptr},
            {"modified_to", nullptr},
            {"path_prefix", nullptr}}},
          {"session", session}};
}

// The key is requestId here but request_id inside a search request. Mixing them up gives an
// argument error instead of the outcome a test is after.
json cancel(const std::string& session, const std::string& lane, std::uint32_t id) {
  return {{"session", session}, {"lane", lane}, {"requestId", id}};
}

// What a call answered: "ok <value>" or the rejection's code, or its text for the shell's own.
std::string outcome(const json& answer) {
  if (answer.value("ok", false)) {
    const json& value = answer["value"];
    // Search results are reduced to the request id they carry, which proves that the answer
    // belongs to the request just made. Other values are printed as JSON, so true becomes "ok
    // true". The id is read as 32 bits unsigned, because the largest one used, 4294967295, does
    // not fit a signed int.
    if (value.is_object() && value.contains("request_id"))
      return "ok " + std::to_string(value["request_id"].get<std::uint32_t>());
    return "ok " + value.dump();
  }
  const json& error = answer["error"];
  // An error object comes from the command itself and has a code. A string comes from the shell,
  // which rejects a call before the command runs, and gets the prefix so that the two cannot be
  // confused.
  return error.is_object() ? error["code"].get<std::string>()
                           : "shell: " + error.get<std::string>();
}

// A cursor as the page would send it back, of another store's session.
json foreign_cursor(const std::string& sort) {
  // The criteria repeat those of page_search, and the versions are those of an untouched catalog.
  // With sort "name" the session is thus what makes the cursor stale. With "date" the criteria
  // also disagree with the request, which sorts by name, and the answer is expected to be the
  // same.
  return {{"version", 4},
          {"session", "00000000-0000-4000-8000-000000000000"},
          {"permission_version", 0},
          {"revision", 0},
          {"next_offset", 100},
          {"criteria",
           {{"query", "a"},
            {"workspace_id", nullptr},
            {"kind", "all"},
            {"sort", sort},
            {"modified_from", nullptr},
            {"modified_to", nullptr},
            {"path_prefix", nullptr}}},
          {"name_position", {{"name", "a"}, {"id", "x"}}},
          {"rank_position", nullptr},
          {"modified_position", nullptr}};
}

TEST(TestHost, SearchLanesBeginSupersedeAndCancelByRequestId) {
  TempDir home;
  HostSession host(home / "data");
  int id = 0;
  // Sends one call and waits for its answer before returning, so the steps never overlap and each
  // sees the lanes as the previous one left them. The counter numbers the calls and is separate
  // from the request ids in the arguments.
  auto ask = [&](const std::string& command, const json& args) {
    host.send(call(++id, command, args));
    return host.answer(id);
  };

  // Before any session, and with a made-up one.
  EXPECT_EQ(outcome(ask("search", quick_search(1, "00000000-0000-4000-8000-000000000000"))),
            "search_cancelled");
  const json first = ask("begin_search_session", json::object());
  ASSERT_TRUE(first.value("ok", false)) << first;
  const std::string session = first["value"];
  ASSERT_EQ(session.size(), 36u);

  struct Step {
    const char* what;
    std::string command;
    json args;
    std::string expected;
  };
  // The order matters, since each lane remembers its highest id. Quick: 5 runs, 5 and 4 are
  // refused, 6 runs. Page keeps its own count: 6 runs, a cancel raises it to 9, so 9 is refused
  // and 10 runs. A cancel answers true for an id at or above the remembered one (9 after 6, or 6
  // itself) and false below it (2 after 6). After 4294967295 no id is higher, so 7 is refused.
  const Step steps[] = {
      {"a quick request is answered", "search", quick_search(5, session), "ok 5"},
      {"the same id again is refused", "search", quick_search(5, session), "search_cancelled"},
      {"an older id is refused", "search", quick_search(4, session), "search_cancelled"},
      {"a newer id is answered", "search", quick_search(6, session), "ok 6"},
      {"the page lane does not see the quick one", "search_page", page_search(6, session), "ok 6"},
      {"cancelling ahead answers true", "cancel_search", cancel(session, "page", 9), "ok true"},
      {"the cancelled id is then refused", "search_page", page_search(9, session),
       "search_cancelled"},
      {"a newer page request runs", "search_page", page_search(10, session), "ok 10"},
      {"cancelling an older id answers false", "cancel_search", cancel(session, "quick", 2),
       "ok false"},
      {"cancelling the registered id answers true", "cancel_search", cancel(session, "quick", 6),
       "ok true"},
      {"a cancel for an unknown session is refused", "cancel_search",
       cancel("00000000-0000-4000-8000-000000000000", "quick", 7), "search_cancelled"},
      {"the largest id is accepted", "search", quick_search(4294967295u, session), "ok 4294967295"},
      {"and nothing is newer", "search", quick_search(7, session), "search_cancelled"},
      {"a cursor of another store session is stale, not cancelled", "search_page",
       page_search(11, session, foreign_cursor("name"), 100), "stale_cursor"},
      // The reader takes the order as a text; the search finds it in no walk of its own.
      {"a cursor whose criteria name no order is stale, not refused", "search_page",
       page_search(12, session, foreign_cursor("date"), 100), "stale_cursor"},
  };
  // The two cursor steps use the ids 11 and 12 because they must be newer than 10. With an older
  // id the lane would refuse them as cancelled, and the cursor would not decide the outcome.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(outcome(ask(step.command, step.args)), step.expected);
  }

  // A lane that is not "quick" or "page" is the shell's argument error.
  EXPECT_TRUE(outcome(ask("cancel_search", cancel(session, "other", 1))).starts_with("shell: "));

  // A new session empties both lanes: any first id runs, the old session is refused.
  const json second = ask("begin_search_session", json::object());
  const std::string renewed = second["value"];
  EXPECT_NE(renewed, session);
  EXPECT_EQ(outcome(ask("search", quick_search(8, session))), "search_cancelled");
  // Id 1 runs although the quick lane had reached the largest id under the old session: the count
  // starts afresh with the session. The old session is refused even with an id that would
  // otherwise be new.
  EXPECT_EQ(outcome(ask("search", quick_search(1, renewed))), "ok 1");
  EXPECT_EQ(outcome(ask("search_page", page_search(1, renewed))), "ok 1");
  EXPECT_EQ(host.finish().status, 0);
}

TEST(TestHost, WithConcurrentLinesAnswersArriveMatchedByIdWhileSearchesOverlap) {
  TempDir home;
  HostSession host(home / "data", {"--concurrent"});
  host.send(call(1, "begin_search_session"));
  // The other calls need the session, so this one answer is awaited before they are sent together.
  const std::string session = host.answer(1)["value"];
  // Sent at once: the older quick search may be superseded while it runs, or may have
  // answered already; the newer one and the page search are always answered.
  host.send(call(2, "search", quick_search(5, session)));
  host.send(call(3, "search", quick_search(6, session)));
  host.send(call(4, "search_page", page_search(5, session)));
  host.send(call(5, "cancel_search", cancel(session, "quick", 6)));
  const std::string older = outcome(host.answer(2));
  EXPECT_TRUE(older == "ok 5" || older == "search_cancelled") << older;
  // Both outcomes are right, because the cancel in call 5 names this same id 6 and may reach the
  // search while it is still running.
  const std::string newer = outcome(host.answer(3));
  EXPECT_TRUE(newer == "ok 6" || newer == "search_cancelled") << newer;
  EXPECT_EQ(outcome(host.answer(4)), "ok 5");
  // True however the lines interleave. If the cancel comes before search 6 is registered it is
  // ahead of the lane, and if it comes after, it names the registered id.
  EXPECT_EQ(outcome(host.answer(5)), "ok true");
  const HostRun run = host.finish();
  EXPECT_EQ(run.status, 0) << run.error_output;
  for (int answered : {1, 2, 3, 4, 5})
    EXPECT_FALSE(run.answer(answered).is_null());
}

// ---- the title fetch, against local stand-ins ----

struct LocalWeb {
  // Members are built in the order they are declared, and the resolver takes this authority in its
  // initializer, so ca has to stay in front of it. It is also destroyed after the resolver, which
  // may still use it until then.
  testing::TestCa ca;
  testing::FakeResolver resolver{ca};
  // /untitled is a page without a title, and any other path gets a title with a leading space, a
  // line break and a trailing space. The tests expect that to be folded to "Local page".
  testing::LocalServer pages{[](const testing::HttpRequest& request) {
    if (request.target == "/untitled") return testing::html("<p>none</p>");
    return testing::html("<title> Local\n page </title>");
  }};

  std::string origin() const { return "http://example.com:" + std::to_string(pages.port()); }
  std::vector<std::string> environment() const {
    return {"HOLLYFERN_TEST_RESOLVER=" + resolver.url(), "HOLLYFERN_TEST_CA=" + ca.ca_file(),
            "HOLLYFERN_TEST_PUBLIC=127.0.0.1"};
  }
  LocalWeb() { resolver.add("example.com", {{"127.0.0.1"}, {}}); }
};

TEST(TestHost, FetchesPageTitlesThroughTheLocalStandInsTheEnvironmentNames) {
  TempDir home;
  LocalWeb web;
  const std::string loopback = "http://127.0.0.2:" + std::to_string(web.pages.port()) + "/";
  const HostRun run = run_host(
      home / "data",
      {call(1, "fetch_web_metadata", {{"url", web.origin() + "/#top"}}),
       call(2, "fetch_web_metadata", {{"url", web.origin() + "/untitled"}}),
       call(3, "fetch_web_metadata", {{"url", loopback}}),
       call(4, "fetch_web_metadata", json::object()), call(5, "fetch_web_metadata", {{"url", 7}})},
      {}, web.environment());
  ASSERT_EQ(run.status, 0) << run.error_output;
  // The fragment #top is gone from the final address, since it is not part of what is requested
  // from a server. A page without a title is a success with a null title, as call 2 shows, and not
  // an error.
  EXPECT_EQ(run.raw_answer(1), R"({"id":1,"ok":true,"value":{"title":"Local page","final_url":")" +
                                   web.origin() + R"(/"}})");
  EXPECT_EQ(run.raw_answer(2), R"({"id":2,"ok":true,"value":{"title":null,"final_url":")" +
                                   web.origin() + R"(/untitled"}})");
  EXPECT_EQ(run.answer(3)["error"],
            (json{{"code", "web_metadata_unavailable"},
                  {"message", "仅自动获取公网网页标题，其他网址可手动填写"},
                  {"message_en",
                   "Only public web page titles are fetched automatically. Enter "
                   "other titles manually."}}));
  EXPECT_TRUE(run.answer(4)["error"].is_string());
  EXPECT_NE(run.answer(4)["error"].get<std::string>().find("\"url\""), std::string::npos);
  EXPECT_TRUE(run.answer(5)["error"].is_string());
  for (const json& line : run.parsed()) {  // no event: the fetch touches no catalog
    EXPECT_FALSE(line.contains("event") && line["event"] != "catalog-changed") << line;
  }
  // Two fetches by name, each asking for A and then AAAA, make four questions. The literal address
  // of call 3 needs no lookup, and calls 4 and 5 fail on their arguments before any network use.
  EXPECT_EQ(web.resolver.questions(),
            (std::vector<std::string>{"example.com A", "example.com AAAA", "example.com A",
                                      "example.com AAAA"}));
}

TEST(TestHost, WithoutTheVariablesALoopbackPageIsRefusedAsInTheApp) {
  TempDir home;
  LocalWeb web;
  const std::string page = "http://127.0.0.1:" + std::to_string(web.pages.port()) + "/";
  const HostRun run = run_host(home / "data", {call(1, "fetch_web_metadata", {{"url", page}})});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.answer(1)["error"]["code"], "web_metadata_unavailable");
  EXPECT_EQ(run.answer(1)["error"]["message_en"],
            "Only public web page titles are fetched automatically. Enter other titles manually.");
  // Not even a connection was opened: the address is refused before it is dialled, not after a
  // page was fetched.
  EXPECT_EQ(web.pages.connections(), 0);
}

TEST(TestHost, AStandInValueThatDoesNotReadEndsTheStart) {
  TempDir home;
  // One unreadable value for each variable: a resolver address, a list holding a name among the
  // addresses, and a file that does not exist. The elements must share one type for the list to be
  // deduced, hence the explicit strings. In the last one the slash binds tighter than the plus, so
  // the path is built before the prefix is added.
  for (const std::string& entry :
       {std::string("HOLLYFERN_TEST_RESOLVER=http://127.0.0.1:1/dns-query"),
        std::string("HOLLYFERN_TEST_PUBLIC=127.0.0.1,localhost"),
        "HOLLYFERN_TEST_CA=" + home / "missing.pem"}) {
    SCOPED_TRACE(entry);
    const HostRun run = run_host(home / "data", {call(1, "overview")}, {}, {entry});
    // Status 2 keeps a bad environment apart from a failed setup, which ends with 1 and a
    // different prefix on the error stream.
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.error_output.rfind("hollyfern-testhost: ", 0), 0u) << run.error_output;
  }
}

// The host parses each line before the bridge sees it: a line nested far too deeply used to
// overflow the stack of the host and kill it.
TEST(TestHost, ALineNestedTooDeeplyIsRefusedAndTheNextCallIsAnswered) {
  TempDir home;
  // The nesting is put in as text, because building such a value and dumping it would recurse
  // through every level in the test itself. The only null in the line is the placeholder, so with
  // 3 levels the argument becomes {"deep":[[[]]]}.
  auto deep_call = [](int id, std::size_t levels) {
    std::string line = call(id, "overview", {{"deep", nullptr}});
    return line.replace(line.find("null"), 4, std::string(levels, '[') + std::string(levels, ']'));
  };
  // The first two lines are far too deep and the third is nested deeply but within the limit, so
  // the limit lies somewhere from 100 to 30,000 levels. Calls 3 and 4 must still be answered after
  // the refusals.
  const HostRun run = run_host(home / "data", {deep_call(1, 100'000), deep_call(2, 30'000),
                                               deep_call(3, 100), call(4, "overview")});
  ASSERT_EQ(run.status, 0) << run.error_output;
  // The line is refused before its id is known, so the id is null and the two refusals look alike.
  // They are counted, since they cannot be told apart by id.
  const json refused = {
      {"id", nullptr},
      {"ok", false},
      {"error", "命令调用的嵌套层级过深 / The command call is nested too deeply."}};
  const auto lines = run.parsed();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), 2);
  EXPECT_EQ(run.answer(3)["ok"], true);
  EXPECT_EQ(run.answer(4)["ok"], true);
}

// ---- dialogs, drags and the opener, driven by host lines ----

std::string host(int id, const std::string& name, const json& args = json::object()) {
  // A line for the shell itself instead of a command: it supplies dialog answers, plays drags, or
  // controls the opener. Its answer comes back by id in the same form, so host lines and calls in
  // one script share one range of ids.
  return json{{"id", id}, {"host", name}, {"args", args}}.dump();
}

// The events of one name, in order.
std::vector<json> events(const HostRun& run, const std::string& name) {
  std::vector<json> out;
  for (const auto& line : run.parsed()) {
    // Answers have no "event" key and read as an empty name here, so they are passed over. Only
    // the payload is kept.
    if (line.value("event", "") == name) out.push_back(line["payload"]);
  }
  return out;
}

std::vector<std::string> statuses(const json& answer) {
  std::vector<std::string> out;
  // A failed call is reported here with its whole answer and then counts as an empty list. The
  // caller's comparison also fails, but nothing is thrown and the rest of the test still runs.
  if (!answer.contains("value")) ADD_FAILURE() << answer;
  for (const auto& item : answer.value("value", json::object()).value("items", json::array()))
    out.push_back(item["status"].get<std::string>());
  return out;
}

TEST(TestHost, AChosenFolderIsCataloguedAndListed) {
  TempDir home;
  const std::string folder = home / "Documents/Projects";
  testing::write_file(folder + "/plan.txt");
  testing::write_file(folder + "/notes/minutes.md");
  testing::write_file(folder + "/.git/HEAD");
  // The dialog answer is queued before the call that opens the dialog. Call 3 expects the files at
  // once, so the folder has to be scanned by then. Files in its subfolder are listed too, while
  // the one under .git is left out.
  const HostRun run =
      run_host(home / "data",
               {host(1, "dialogs", {{"answers", {{{"paths", {folder}}}}}}),
                call(2, "pick_root", {{"language", "en"}, {"suggestion", nullptr}}),
                call(3, "resources", {{"query", json::array({nullptr, "file", "modified", 0})}})});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(events(run, "host-dialog"),
            (std::vector<json>{{{"kind", "folder"}, {"title", "Choose a managed location"}}}));
  ASSERT_TRUE(run.answer(2)["value"].is_string()) << run.answer(2);
  std::vector<std::string> names;
  const json listed = run.answer(3);
  for (const auto& item : listed["value"]["items"])
    names.push_back(item["name"].get<std::string>());
  // The list is requested by modification time, and the files are written within moments of each
  // other, so their order is not dependable. Sorting makes the comparison independent of it.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"minutes.md", "plan.txt"}));
}

TEST(TestHost, ThreePickedFilesOfWhichOneVanishedGiveOneFailedItemInOrder) {
  TempDir home;
  // gone is never written, so it is missing when the picker hands it over. It is placed in the
  // middle to show that the items keep the order of the picked paths and that a failure does not
  // stop the files after it.
  const std::string a = home / "a.txt", b = home / "b.txt", gone = home / "gone.txt";
  testing::write_file(a);
  testing::write_file(b);
  const HostRun run = run_host(
      home / "data", {host(1, "dialogs", {{"answers", {{{"paths", {a, gone, b}}}}}}),
                      call(2, "pick_files", {{"workspaceId", nullptr}, {"language", "zh"}}),
                      call(3, "pick_files", {{"workspaceId", nullptr}, {"language", "zh"}})});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(statuses(run.answer(2)), (std::vector<std::string>{"added", "failed", "added"}));
  EXPECT_EQ(run.answer(2)["value"]["items"][1]["path"], gone);
  // No answer left: the second picker is cancelled.
  EXPECT_EQ(run.answer(3)["value"], nullptr);
  EXPECT_EQ(events(run, "host-dialog").size(), 2u);
}

// Sorts the names, so the expected lists must be written in alphabetical order too.
std::vector<std::string> listed_names(const json& answer) {
  std::vector<std::string> names;
  for (const auto& item : answer["value"]["items"])
    names.push_back(item["name"].get<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TestHost, ABackupRestoresTheCatalogAsItWasWhenBackedUp) {
  TempDir home;
  const std::string kept = home / "kept.txt", later = home / "later.txt";
  const std::string copy = home / "saved/catalog-copy.sqlite3";
  testing::write_file(kept);
  testing::write_file(later);
  // Makes the folder for the backup exist before the save dialog answers with a path inside it.
  testing::write_file(home / "saved/.keep");
  const json list = {{"query", json::array({nullptr, "file", "modified", 0})}};
  const json en = {{"language", "en"}};
  const json pick = {{"workspaceId", nullptr}, {"language", "en"}};
  // Each dialog takes the next queued answer, so the list follows the calls: kept for 2, the copy
  // for 3, later for 4, the confirmation and the copy for 6, both files for 8, and the refusal for
  // 9. Call 10 finds none left. Adding or removing a dialog shifts every answer after it.
  const HostRun run =
      run_host(home / "data",
               {host(1, "dialogs",
                     {{"answers",
                       {{{"paths", {kept}}},
                        {{"paths", {copy}}},
                        {{"paths", {later}}},
                        {{"confirm", true}},
                        {{"paths", {copy}}},
                        {{"paths", {kept, later}}},
                        {{"confirm", false}}}}}),
                call(2, "pick_files", pick), call(3, "backup", en), call(4, "pick_files", pick),
                call(5, "resources", list), call(6, "restore", en), call(7, "resources", list),
                call(8, "pick_files", pick),
                // Declined: no file dialog follows.
                call(9, "restore", en),
                // No answer left: the save dialog is cancelled.
                call(10, "backup", en)});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.answer(3)["value"], true) << run.answer(3);
  EXPECT_TRUE(std::filesystem::is_regular_file(copy));
  EXPECT_EQ(listed_names(run.answer(5)), (std::vector<std::string>{"kept.txt", "later.txt"}));
  EXPECT_EQ(run.answer(6)["value"], true) << run.answer(6);
  // A restored catalog holds no active grant of a picked file until it is picked again.
  EXPECT_EQ(listed_names(run.answer(7)), std::vector<std::string>{}) << run.answer(7);
  // The record picked before the backup came back; the one picked after it did not.
  EXPECT_EQ(statuses(run.answer(8)), (std::vector<std::string>{"already_present", "added"}));
  EXPECT_EQ(run.answer(9)["value"], false) << run.answer(9);
  EXPECT_EQ(run.answer(10)["value"], false) << run.answer(10);
  std::vector<std::string> kinds;
  for (const auto& shown : events(run, "host-dialog"))
    kinds.push_back(shown["kind"].get<std::string>());
  // Eight dialogs for seven answers, since the last save dialog is shown and gets none. A
  // confirmed restore shows two, the question and then the file picker, while the declined one
  // shows just the question.
  EXPECT_EQ(kinds, (std::vector<std::string>{"files", "save", "files", "message", "file", "files",
                                             "message", "save"}));
  const json save = events(run, "host-dialog")[1];
  EXPECT_EQ(save["proposed_name"], "hollyfern-backup.sqlite3");
  EXPECT_EQ(save["title"], "Save local backup");
  EXPECT_EQ(events(run, "host-dialog")[3]["title"], "Restore local backup");
}

// Runs the host one line at a time: `next` sees every line written so far and gives the next
// input line, or none to end the input. Each line waits for its answer (by its id).
HostRun run_host_stepwise(const std::string& data_home,
                          const std::function<std::optional<json>(const HostRun& so_far)>& next) {
  HostSession host(data_home);
  while (auto line = next(host.so_far())) {
    host.send(line->dump());
    // A null means that no answer came, so sending more would be pointless. finish still runs and
    // returns what the host wrote and how it ended.
    if (host.answer((*line)["id"].get<int>()).is_null()) break;
  }
  return host.finish();
}

// A script whose lines may depend on what the host wrote before them.
using Step = std::function<json(const HostRun& so_far)>;

HostRun run_steps(const std::string& data_home, const std::vector<Step>& steps) {
  std::size_t at = 0;
  // Hands out the steps one by one, each called once and only after the previous line was
  // answered. Having none left ends the input.
  return run_host_stepwise(data_home, [&](const HostRun& so_far) -> std::optional<json> {
    if (at == steps.size()) return std::nullopt;
    return steps[at++](so_far);
  });
}

Step fixed(const std::string& line) {
  // The text is captured by value because the step runs later than the expression that made it. It
  // is parsed back because the stepwise runner needs the id to wait for.
  return [line](const HostRun&) { return json::parse(line); };
}

TEST(TestHost, AMovedFileIsRelinkedToThePickedOriginal) {
  TempDir home;
  const std::string before = home / "draft.txt", after = home / "Archive/draft-final.txt";
  testing::write_file(before);
  testing::write_file(home / "Archive/.keep");
  const HostRun run = run_steps(
      home / "data",
      {fixed(
           host(1, "dialogs",
                {{"answers", {{{"paths", {before}}}, {{"confirm", true}}, {{"paths", {after}}}}}})),
       fixed(call(2, "pick_files", {{"workspaceId", nullptr}, {"language", "en"}})),
       [&](const HostRun& so_far) {
         // The file may be moved only now: after the pick has recorded it under its old path, and
         // before the relink looks for it. A fixed script could neither move it at this point nor
         // know the id the pick answered with.
         std::filesystem::rename(before, after);
         const json id = so_far.answer(2)["value"]["items"][0]["resource_id"];
         return json{{"id", 3}, {"cmd", "pick_relink"}, {"args", {{"id", id}, {"language", "en"}}}};
       },
       fixed(call(4, "resources", {{"query", json::array({nullptr, "file", "modified", 0})}}))});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.answer(3)["value"], true) << run.answer(3);
  const json listed = run.answer(4)["value"]["items"];
  // One entry under the new name means that the existing record was changed, not that a second one
  // was added beside it.
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["name"], "draft-final.txt");
  std::vector<std::string> kinds;
  for (const auto& shown : events(run, "host-dialog"))
    kinds.push_back(shown["kind"].get<std::string>());
  // The file has no other record: no merge question.
  EXPECT_EQ(kinds, (std::vector<std::string>{"files", "message", "file"}));
  EXPECT_EQ(events(run, "host-dialog")[2]["title"], "Choose the original file");
}

TEST(TestHost, DroppedFilesOutsideEveryLocationWaitForAuthorization) {
  TempDir home;
  std::vector<std::string> files;
  for (const char* name : {"one.pdf", "two.pdf", "three.pdf"}) {
    files.push_back(home / (std::string("Downloads/") + name));
    testing::write_file(files.back());
  }
  // Written before the drag line's answer; the host reads the next line only once the
  // capture is done.
  auto token = [](const HostRun& so_far) {
    // The token of the latest drop, or an empty string before any drop has started. Leaving the
    // window and entering it do not produce one.
    const auto started = events(so_far, "files-drop-started");
    return started.empty() ? json("") : started.back()["token"];
  };
  auto import = [&](int id, bool authorize) -> Step {
    // Captures by value: id and authorize are parameters of the outer lambda and are gone by the
    // time the step is called.
    return [=](const HostRun& so_far) {
      return json{{"id", id},
                  {"cmd", "import_drop"},
                  {"args",
                   {{"token", token(so_far)},
                    {"workspaceId", nullptr},
                    {"authorize", authorize},
                    {"language", "en"}}}};
    };
  };
  // An import without authorization (4) adds nothing, shows no dialog and leaves the token usable.
  // The confirmed one (6) adds the files and uses the token up. After that another import (7)
  // finds it expired, and there is nothing left to cancel (8), which answers false instead of an
  // error.
  const HostRun run = run_steps(
      home / "data",
      {fixed(host(1, "drag", {{"event", "enter"}, {"paths", files}, {"x", 3}, {"y", 4}})),
       fixed(host(2, "drag", {{"event", "leave"}})),
       fixed(host(3, "drag", {{"event", "drop"}, {"paths", files}, {"x", 120.5}, {"y", 80}})),
       import(4, false), fixed(host(5, "dialogs", {{"answers", {{{"confirm", true}}}}})),
       import(6, true), import(7, false), [&](const HostRun& so_far) {
         return json{{"id", 8}, {"cmd", "cancel_drop"}, {"args", {{"token", token(so_far)}}}};
       }});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(events(run, "files-dragging"),
            (std::vector<json>{{{"count", 3}, {"x", 3.0}, {"y", 4.0}}}));
  EXPECT_EQ(events(run, "files-drag-left").size(), 2u);  // the leave, and the drop's own
  const auto started = events(run, "files-drop-started");
  ASSERT_EQ(started.size(), 1u);
  // The finished drop repeats the payload of its start, token included, so the page can match the
  // two.
  EXPECT_EQ(events(run, "files-dropped"), started);
  EXPECT_EQ(started[0]["count"], 3);
  EXPECT_EQ(started[0]["x"], 120.5);

  EXPECT_EQ(statuses(run.answer(4)),
            (std::vector<std::string>{"not_authorized", "not_authorized", "not_authorized"}));
  EXPECT_EQ(statuses(run.answer(6)), (std::vector<std::string>{"added", "added", "added"}));
  const auto shown = events(run, "host-dialog");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["kind"], "message");
  EXPECT_EQ(shown[0]["title"], "Authorize selected files");
  EXPECT_EQ(shown[0]["confirm_label"], "Authorize files");
  EXPECT_EQ(shown[0]["cancel_label"], "Cancel");
  EXPECT_EQ(run.answer(7)["error"]["code"], "expired_drop");
  EXPECT_EQ(run.answer(8)["value"], false);
}

TEST(TestHost, TheOpenerIsRecordedAndCanBeMadeToRefuse) {
  TempDir home;
  const std::string file = home / "Documents/report.txt";
  testing::write_file(file);
  auto open = [](int id) -> Step {
    // The resource id exists only once call 2 has been answered, so it is looked up in the output
    // when the step runs. Event lines have no id and read as 0, which matches no call.
    return [id](const HostRun& so_far) {
      json resource_id = nullptr;
      for (const auto& line : so_far.parsed()) {
        if (line.value("id", 0) == 2) resource_id = line["value"]["items"][0]["resource_id"];
      }
      return json{{"id", id}, {"cmd", "open_resource"}, {"args", {{"id", resource_id}}}};
    };
  };
  // The picked file is given as a file URL this time, where the other tests give paths. The opener
  // log later shows the plain path.
  const HostRun run = run_steps(
      home / "data",
      {fixed(host(1, "dialogs", {{"answers", {{{"urls", {"file://" + file}}}}}})),
       fixed(call(2, "pick_files", {{"workspaceId", nullptr}, {"language", "en"}})), open(3),
       fixed(host(4, "refuse_opener", {{"refuse", true}})), open(5), fixed(host(6, "opener")),
       fixed(host(7, "dialogs", {{"answers", {{{"paths", "/not/a/list"}}}}})),
       fixed(host(8, "refuse_opener")), fixed(host(9, "teleport")),
       fixed(host(10, "drag", {{"event", "hover"}})),
       fixed(host(11, "drag", {{"event", "drop"}, {"paths", {1, 2}}}))});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.answer(3)["value"], nullptr);
  EXPECT_EQ(run.answer(5)["error"]["message_en"], "The system did not accept the open request.");
  // Two entries, although the second request was refused: the opener notes what it was asked
  // before it decides.
  EXPECT_EQ(run.answer(6)["value"], (json{"open_path " + file, "open_path " + file}));
  // Malformed host lines: paths that are a text instead of a list, a missing argument, an unknown
  // name, an unknown drag event, and paths that are numbers. Each gets an error text of its own,
  // and the host goes on to the next line and still ends with 0.
  for (int id : {7, 8, 9, 10, 11}) {
    EXPECT_FALSE(run.answer(id)["ok"].get<bool>()) << id;
    EXPECT_TRUE(run.answer(id)["error"].is_string()) << id;
  }
}

}  // namespace
}  // namespace hollyfern
