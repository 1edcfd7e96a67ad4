/*
 * Exercises the two phases of opening a resource: prepare_open captures what is to be opened and
 * records no activity, then record_open_checked compares that capture with the store and writes
 * one opened activity. The fixture supplies a real store with a web link and a granted file, and a
 * test may change either between the phases. Results are read back from the activities table and
 * the store's counters, and errors are compared whole, in both languages.
 */
#include "hollyfern/open_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "ingest.h"
#include "store/context.h"
#include "support/location_fixtures.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::Counters;
using testing::counters;
using testing::db_exec;
using testing::db_int;
using testing::db_text;
using testing::LocationStore;
using testing::unwrap;
using testing::write_file;
namespace fs = std::filesystem;

// Adds the quotes without escaping, so the text must hold no single quote; the callers pass
// resource ids.
std::string sql_quote(const std::string& text) {
  return "'" + text + "'";
}

// Spelled out instead of taken from open_target::record_changed(), so a change to the code or
// wording there fails these tests.
const AppError kChanged{ErrorCode::open_record_changed,
                        "系统已接受打开请求，但资料或授权已变化，本次活动未记录",
                        "The system accepted the open request, but the resource or its "
                        "authorization changed. This activity was not recorded."};

// A store with one saved web link and one granted file outside every managed location.
struct OpenFixture {
  // Members initialise in the order declared: folder needs env, and path needs folder, so this
  // order must stay.
  LocationStore env;
  std::string folder = env.folder("loose");
  std::string path = folder + "/plan.txt";
  std::string file_id;
  std::string link_id;

  OpenFixture() {
    // The file has to be on disk before the import below, which is given its path.
    write_file(path);
    file_id = unwrap(ingest::import_one_checked(context_of(*env.store), path, {.authorize = true}))
                  .resource_id;
    link_id =
        *mutate(mutation::SaveWeb{std::nullopt, "Site", "https://example.com/a", std::nullopt}).id;
  }
  // Each call carries a new request id, so two mutations in one test count as separate requests.
  MutationResponse mutate(Mutation mutation) const {
    return unwrap(env.store->mutate(MutationRequest{new_id(), std::move(mutation)}));
  }
  std::int64_t opened() const {
    return db_int(*env.store, "SELECT count(*) FROM activities WHERE kind='opened'");
  }
};

TEST(Open, APreparedOpenIsRecordedOnceAsAnOpenedActivity) {
  struct Case {
    const char* what;
    bool web;
    std::function<void(OpenFixture&)> before;  // run before the first phase
    // A function rather than a string, because the expected path is known only once the case's
    // fixture exists.
    std::string (*target)(const OpenFixture&);
  };
  const Case kCases[] = {
      {"a web link", true, [](OpenFixture&) {},
       [](const OpenFixture&) { return std::string("https://example.com/a"); }},
      {"a granted file", false, [](OpenFixture&) {}, [](const OpenFixture& f) { return f.path; }},
      {"a granted file moved before the open", false,
       [](OpenFixture& f) {
         // The stored path no longer leads to the file after the rename. The fake resolver then
         // answers with the new path, which is how the first phase finds the file again.
         fs::rename(f.path, f.folder + "/moved.txt");
         f.env.fake->on_resolve = [&f](const std::vector<std::uint8_t>&) {
           return Result<ResolvedBookmark>(ResolvedBookmark{f.folder + "/moved.txt", true});
         };
       },
       [](const OpenFixture& f) { return f.folder + "/moved.txt"; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    OpenFixture f;
    c.before(f);
    const std::string resource_id = c.web ? f.link_id : f.file_id;
    auto prepared = unwrap(f.env.store->prepare_open(resource_id));
    // Taken after the first phase, because following a moved file updates its row. Counting from
    // before it would mix that change with the one made by the record.
    const auto captured = counters(*f.env.store);

    EXPECT_EQ(prepared.resource_id, resource_id);
    EXPECT_EQ(prepared.kind, c.web ? ResourceKind::web : ResourceKind::file);
    EXPECT_EQ(prepared.target, c.target(f));
    EXPECT_EQ(prepared.identity,
              c.web ? std::nullopt : std::optional<std::string>(testing::identity_of(c.target(f))));
    // A file found again under another name is recorded under that name.
    EXPECT_EQ(prepared.name, c.web ? "Site" : fs::path(c.target(f)).filename().string());
    EXPECT_EQ(prepared.session, f.env.store->session());
    EXPECT_EQ(prepared.epoch, context_of(*f.env.store).restore_epoch());
    EXPECT_EQ(prepared.permission_version, captured.permission_version);
    EXPECT_EQ(f.opened(), 0) << "the first phase records nothing";

    HF_ASSERT_OK(f.env.store->record_open_checked(prepared));
    // One revision more means one commit. The permission version must not move: the second phase
    // compares it, so a rise here would refuse other opens already prepared.
    EXPECT_EQ(counters(*f.env.store),
              (Counters{captured.revision + 1, captured.permission_version}));
    // Joins three columns into one value to compare; for the web link it reads Site, the link's id
    // and app, parted by bars.
    EXPECT_EQ(db_text(*f.env.store,
                      "SELECT name||'|'||resource_id||'|'||source FROM activities "
                      "WHERE kind='opened'"),
              prepared.name + "|" + resource_id + "|app");
  }
}

TEST(Open, AChangeBetweenThePhasesRefusesTheRecord) {
  struct Case {
    const char* what;
    bool web;
    // Runs between the phases; may also alter what the first phase captured.
    std::function<void(OpenFixture&, ResolvedOpen&)> change;
  };
  // Each change aims at a different check. Granting an unrelated folder leaves the link alone but
  // raises the permission version, which covers the whole store. The restore case only alters the
  // captured epoch, which is enough because the check is for equality. Reopening gives the store
  // another session.
  const Case kCases[] = {
      {"the URL was edited", true,
       [](OpenFixture& f, ResolvedOpen&) {
         // The name stays and the URL goes from /a to /b, so it is the target that no longer
         // matches.
         f.mutate(mutation::SaveWeb{f.link_id, "Site", "https://example.com/b", std::nullopt});
       }},
      {"the web link was deleted", true,
       [](OpenFixture& f, ResolvedOpen&) { f.mutate(mutation::DeleteWeb{f.link_id}); }},
      {"the file was replaced at its path", false,
       [](OpenFixture& f, ResolvedOpen&) {
         // The path and the row both stay the same while the file behind them differs, so
         // comparing the row finds nothing; only resolving again does.
         fs::remove(f.path);
         write_file(f.path, "another file");
       }},
      {"the file was deleted", false, [](OpenFixture& f, ResolvedOpen&) { fs::remove(f.path); }},
      {"the record took another identity", false,
       [](OpenFixture& f, ResolvedOpen&) {
         // The reverse case: the file on disk is untouched and the row alone changes, which the
         // identity comparison catches before anything is resolved.
         db_exec(*f.env.store,
                 "UPDATE resources SET identity='unix:1:2:3:4' WHERE id=" + sql_quote(f.file_id));
       }},
      {"its grant was revoked", false,
       [](OpenFixture& f, ResolvedOpen&) { f.mutate(mutation::RevokeFile{f.file_id}); }},
      {"another authorization was granted", true,
       [](OpenFixture& f, ResolvedOpen&) { unwrap(f.env.store->grant_root(f.env.folder("new"))); }},
      {"a restore came between", true,
       [](OpenFixture&, ResolvedOpen& prepared) { prepared.epoch += 1; }},
      {"the store was opened anew", true, [](OpenFixture& f, ResolvedOpen&) { f.env.reopen(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    OpenFixture f;
    auto prepared = unwrap(f.env.store->prepare_open(c.web ? f.link_id : f.file_id));
    c.change(f, prepared);
    // Read after the change, which may itself move the counters, so the last comparison shows only
    // what the refused record did.
    const auto before = counters(*f.env.store);
    auto recorded = f.env.store->record_open_checked(prepared);
    ASSERT_FALSE(recorded.ok());
    EXPECT_EQ(recorded.error(), kChanged);
    EXPECT_EQ(f.opened(), 0);
    EXPECT_EQ(counters(*f.env.store), before);
  }
}

TEST(Open, ChangesThatLeaveTheTargetAsItWasAreRecordedUnderTheCapturedName) {
  OpenFixture f;
  auto prepared = unwrap(f.env.store->prepare_open(f.link_id));
  // The URL is saved unchanged, so only the name differs, and the second phase does not compare
  // names. Both mutations raise the revision, which it does not check either.
  f.mutate(mutation::SaveWeb{f.link_id, "Renamed", "https://example.com/a", std::nullopt});
  f.mutate(mutation::CreateWorkspace{"W", std::nullopt});
  HF_ASSERT_OK(f.env.store->record_open_checked(prepared));
  EXPECT_EQ(db_text(*f.env.store, "SELECT name FROM activities WHERE kind='opened'"), "Site");
}

TEST(Open, TheFirstPhaseRefusesWhatMayNotBeOpened) {
  OpenFixture f;
  const std::string script = f.folder + "/tool.sh";
  write_file(script);
  // Importing the script succeeds, so its refusal below comes from the file type check in the
  // first phase and not from a missing grant.
  const std::string script_id =
      unwrap(ingest::import_one_checked(context_of(*f.env.store), script, {.authorize = true}))
          .resource_id;
  // Writes the location straight into the row, so the bad scheme is met when the link is resolved.
  db_exec(*f.env.store,
          "UPDATE resources SET location='ftp://example.com/' WHERE id=" + sql_quote(f.link_id));
  // Taken after the setup, so the refused calls alone must leave it unchanged.
  const auto before = counters(*f.env.store);

  struct Case {
    std::string id;
    AppError expected;
  };
  // An id that was never stored gets the same error as a lost authorization, not one of its own.
  const Case kCases[] = {
      {script_id,
       {ErrorCode::unsupported_file_type, "此类型暂仅支持显示原始位置",
        "For this file type, only showing its original location is supported."}},
      {f.link_id, {ErrorCode::invalid_input, "网址协议无效", "The URL scheme is invalid."}},
      {new_id(),
       {ErrorCode::not_authorized, "资源不存在或访问授权已失效",
        "The resource no longer exists or its access authorization is no longer valid."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected.message_en);
    auto prepared = f.env.store->prepare_open(c.id);
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error(), c.expected);
  }
  EXPECT_EQ(counters(*f.env.store), before);
  EXPECT_EQ(f.opened(), 0);
}

TEST(Open, OtherSecondPhaseFailuresKeepTheirCodeAndSayTheOpenHappened) {
  EXPECT_EQ(open_target::unrecorded(kChanged), kChanged);
  const std::string zh = "系统已接受打开请求，但活动未能记录：";
  const std::string en =
      "The system accepted the open request, but its activity could not be recorded: ";

  {
    SCOPED_TRACE("a busy database");
    OpenFixture f;
    auto prepared = unwrap(f.env.store->prepare_open(f.link_id));
    // A second connection holds the write lock, so the immediate transaction of the second phase
    // cannot begin. It is taken after prepare_open, so only the second phase meets it.
    auto other = unwrap(context_of(*f.env.store).connection());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE").ok());
    auto recorded = f.env.store->record_open_checked(prepared);
    ASSERT_FALSE(recorded.ok());
    // The base message comes from the library's own mapping, so this checks the kept code and the
    // prefix, not the wording of the busy error.
    const AppError busy = errors::database(DbError{SQLITE_BUSY});
    EXPECT_EQ(recorded.error(),
              (AppError{ErrorCode::database_busy, zh + busy.message, en + busy.message_en}));
    ASSERT_TRUE(other.exec("ROLLBACK").ok());
    EXPECT_EQ(f.opened(), 0);
  }
  {
    SCOPED_TRACE("a poisoned state lock");
    OpenFixture f;
    auto prepared = unwrap(f.env.store->prepare_open(f.link_id));
    // Poisoned only now, because the first phase needs the same lock. The second phase then fails
    // before record_open is entered, and the prefix must still appear, once.
    context_of(*f.env.store).poison_state_lock();
    auto recorded = f.env.store->record_open_checked(prepared);
    ASSERT_FALSE(recorded.ok());
    EXPECT_EQ(recorded.error(), (AppError{ErrorCode::internal_error, zh + "状态锁不可用",
                                          en + "App state is unavailable."}));
  }
}

}  // namespace
}  // namespace hollyfern
