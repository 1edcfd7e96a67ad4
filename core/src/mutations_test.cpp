/*
 * These tests drive `Store::mutate` from outside and then look into the catalog through a second
 * handle, the fixture's `db`. A test usually sets up rows directly, sends a mutation with
 * `applied` or `refused`, and compares the response, the stored rows and the two counters
 * `revision` and `permission_version`. The rules checked throughout are that a successful mutation
 * adds one to `revision` and keeps a receipt under its operation id, while a refused one leaves no
 * trace. Counter values are read after the setup, because `add_workspace` is itself a mutation and
 * moves them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "receipt.h"
#include "search.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/resources.h"
#include "support/blocked_thread.h"
#include "support/catalog_rows.h"
#include "support/frame_view.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using namespace mutation;
using testing::unwrap;

// Five of these errors share `ErrorCode::conflict` (workspace gone, list changed, source changed,
// link gone, id reused) and differ only in their texts, so a test that looked at the code alone
// could not tell them apart.
const AppError kWorkspaceGone{ErrorCode::conflict, "工作区已不存在",
                              "The workspace no longer exists."};
const AppError kTooMany{ErrorCode::invalid_input, "每次最多处理 1000 项",
                        "Process up to 1,000 items at a time."};
// An id that does not exist and a resource whose grant was revoked give this same error, so a
// caller cannot learn from it which of the two it met.
const AppError kNotVisible{
    ErrorCode::not_authorized, "资源不存在或访问授权已失效",
    "The resource no longer exists or its access authorization is no longer valid."};
const AppError kListChanged{ErrorCode::conflict, "工作区列表已变化，请刷新后重试",
                            "The workspace list has changed. Refresh and try again."};
const AppError kSourceChanged{ErrorCode::conflict, "来源引用已变更，请刷新",
                              "The source reference has changed. Refresh and try again."};
const AppError kNameInvalid{ErrorCode::invalid_input, "名称须为 1–200 个字符",
                            "Use a name between 1 and 200 characters."};
// Text that does not parse as a URL at all gets this error. A URL that parses but has another
// scheme, carries credentials or is too long gets `kUrlRefused`; `kUrlCases` shows where the line
// runs.
const AppError kUrlInvalid{ErrorCode::invalid_input, "请输入有效的 http/https 网址",
                           "Enter a valid HTTP/HTTPS URL."};
const AppError kUrlRefused{ErrorCode::invalid_input, "仅支持不含登录凭据的 http/https 网址",
                           "Only HTTP/HTTPS URLs without login credentials are supported."};
const AppError kLinkGone{ErrorCode::conflict, "网页已不存在", "The saved link no longer exists."};
const AppError kExclusionInvalid{ErrorCode::invalid_input, "请输入管理位置内的相对子目录",
                                 "Enter a relative subfolder within the managed location."};
const AppError kIdReused{ErrorCode::conflict, "操作标识已用于其他请求",
                         "This operation ID has already been used for another request."};
const AppError kIdInvalid{ErrorCode::invalid_input, "操作标识无效", "The operation ID is invalid."};
const AppError kReceiptDamaged{ErrorCode::database_error, "操作回执损坏",
                               "The saved operation result is damaged."};

// A store with a connection to look inside it, and builders that make their own ids.
class MutationsTest : public ::testing::Test, protected testing::CatalogFixture {
 protected:
  // The default argument is evaluated at each call, so two calls without an id are two separate
  // operations. To test a replay, pass the same id explicitly.
  Result<MutationResponse> apply(Mutation mutation, std::string operation_id = new_id()) {
    return store->mutate(MutationRequest{std::move(operation_id), std::move(mutation)});
  }
  MutationResponse applied(Mutation mutation, std::string operation_id = new_id()) {
    return unwrap(apply(std::move(mutation), std::move(operation_id)));
  }
  // When the mutation unexpectedly succeeds, the default `AppError` is returned instead of reading
  // an error that is not there; the test is already marked as failed by then.
  AppError refused(Mutation mutation, std::string operation_id = new_id()) {
    auto result = apply(std::move(mutation), std::move(operation_id));
    EXPECT_FALSE(result.ok());
    return result.ok() ? AppError{} : result.error();
  }

  // Runs a batch of statements.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql.c_str()).ok()) << sql; }
  // Reads the first column of the first row, and a query without a row fails the test with its SQL
  // shown. Use it for counts and single values; real columns such as times need a CAST to integer
  // in the query.
  std::int64_t number(const std::string& sql) {
    auto statement = unwrap(db.prepare(sql));
    EXPECT_TRUE(unwrap(statement.step())) << sql;
    return unwrap(statement.int64(0));
  }
  std::string text(const std::string& sql) {
    auto statement = unwrap(db.prepare(sql));
    EXPECT_TRUE(unwrap(statement.step())) << sql;
    return unwrap(statement.text(0));
  }
  // Unlike `number` and `text`, an empty result is valid here and gives an empty vector. Row order
  // is whatever the query gives, so add ORDER BY when several rows are compared.
  std::vector<std::string> texts(const std::string& sql) {
    auto statement = unwrap(db.prepare(sql));
    std::vector<std::string> out;
    while (unwrap(statement.step()))
      out.push_back(unwrap(statement.text(0)));
    return out;
  }
  // Both counters are read from the database rather than from a response, so they show what was
  // really committed.
  std::uint32_t revision() { return unwrap(version(db, "revision")); }
  std::uint32_t permission_version() { return unwrap(version(db, "permission_version")); }
  std::int64_t activities(const std::string& kind) {
    return number("SELECT count(*) FROM activities WHERE kind='" + kind + "'");
  }
  std::int64_t rows(const std::string& table) { return number("SELECT count(*) FROM " + table); }

  // Writes the resource row directly and not through `mutate`: no revision, activity or search
  // document comes with it. `CreateWorkspaceRefusalsLeaveNoTrace` depends on this when it expects
  // all three to be zero after calling it.
  std::string add_web(const std::string& name = "Site") {
    std::string resource_id = new_id();
    testing::add_web(db, resource_id, name, "https://example.com/");
    return resource_id;
  }
  // A file outside every managed location, authorized by a grant (active or revoked).
  std::string add_granted_file(const std::string& path, bool active = true) {
    std::string resource_id = add_file(path);
    testing::add_grant(db, resource_id, active);
    return resource_id;
  }
  // A managed location without locator row, which counts as valid.
  std::string add_root(const std::string& path, bool active = true) {
    std::string root_id = new_id();
    testing::add_root(db, root_id, path, active);
    return root_id;
  }
  // A file that the location records.
  std::string add_root_file(const std::string& root_id, const std::string& path) {
    std::string resource_id = add_file(path);
    testing::hold(db, root_id, resource_id);
    return resource_id;
  }
  // Goes through a real mutation, so it moves `revision` by one and leaves an activity, a search
  // document and an operation row. Take any "before" value after calling it.
  std::string add_workspace(const std::string& name) {
    return *applied(CreateWorkspace{name, std::nullopt}).id;
  }
  // Inserts the membership without the visibility check that `Link` makes. This is how tests get a
  // hidden resource into a workspace.
  void add_member(const std::string& workspace_id, const std::string& resource_id) {
    testing::add_member(db, workspace_id, resource_id);
  }
  std::int64_t members(const std::string& workspace_id) {
    return number("SELECT count(*) FROM workspace_resources WHERE workspace_id='" + workspace_id +
                  "'");
  }
  // Asks the same `records::visible` rule on the test's own connection, with the store's context,
  // so a change committed by a mutation shows up here at once.
  bool visible(const std::string& resource_id) {
    return records::visible(testing::OnConnection(context_of(*store), db), resource_id).ok();
  }

 private:
  // The name is the part after the last slash: "/outside/old.txt" gives "old.txt". For a path
  // without a slash, `npos + 1` wraps to 0 and the whole path is the name.
  std::string add_file(const std::string& path) {
    std::string resource_id = new_id();
    testing::add_file(db, resource_id, path.substr(path.find_last_of('/') + 1), path);
    return resource_id;
  }
};

// ---- the frame: operation ids, receipts, counters ----

TEST_F(MutationsTest, ReplayReturnsTheFirstResponseAndChangesNothing) {
  std::string workspace_id = add_workspace("Alpha");
  std::string operation_id = new_id();
  std::uint32_t before = revision();

  // The name has outer spaces on purpose: the workspace gets the trimmed name, while the receipt
  // has to keep the request as it came.
  auto first = applied(RenameWorkspace{workspace_id, " Beta "}, operation_id);
  auto second = applied(RenameWorkspace{workspace_id, " Beta "}, operation_id);
  EXPECT_EQ(first, (MutationResponse{std::nullopt, 1}));
  EXPECT_EQ(second, first);
  // Two calls, one step of the counter: the replay is answered from the receipt before anything is
  // written.
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(activities("workspace_renamed"), 1);
  // The payload is the text that a later request under the same id is compared with. It holds the
  // type first and then the fields, with " Beta " untrimmed.
  EXPECT_EQ(text("SELECT payload FROM operations WHERE id='" + operation_id + "'"),
            R"({"type":"rename_workspace","id":")" + workspace_id + R"(","name":" Beta "})");
  EXPECT_EQ(text("SELECT result FROM operations WHERE id='" + operation_id + "'"),
            R"({"id":null,"changed":1})");

  // The receipt answers even after the workspace is gone.
  applied(DeleteWorkspace{workspace_id});
  // Running the rename again would now be refused with `kWorkspaceGone`, so getting the first
  // response back proves that the receipt is looked up before the workspace.
  EXPECT_EQ(applied(RenameWorkspace{workspace_id, " Beta "}, operation_id), first);
}

TEST_F(MutationsTest, OperationIdsAreCheckedAndStoredExactlyAsReceived) {
  // Braced, URN, unhyphenated and upper-case spellings are all accepted, and nothing is
  // normalized. All five entries spell the same UUID, yet they count as five operations.
  const char* accepted[] = {
      "{6F1C2A3E-8B4D-4C5E-9F60-718293A4B5C6}",
      "urn:uuid:6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6",
      "6f1c2a3e8b4d4c5e9f60718293a4b5c6",
      "6F1C2A3E-8B4D-4C5E-9F60-718293A4B5C6",
      // The same UUID in lower case is another operation id: applied again, not replayed.
      "6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6",
  };
  for (const char* operation_id : accepted) {
    SCOPED_TRACE(operation_id);
    std::uint32_t before = revision();
    applied(RebuildSearch{}, operation_id);
    // A replay would leave the counter where it was, so the step of one shows that each spelling
    // was applied anew.
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(
        number(std::string("SELECT count(*) FROM operations WHERE id='") + operation_id + "'"), 1);
  }

  std::uint32_t before = revision();
  EXPECT_EQ(refused(RebuildSearch{}, std::string(101, 'a')), kIdInvalid);
  EXPECT_EQ(refused(RebuildSearch{}, "not-a-uuid"), kIdInvalid);
  // The byte 0xFF cannot occur in UTF-8, so the request is refused as a whole. The error is not
  // `kWorkspaceGone`, although no workspace "w" exists, which shows that this check comes before
  // the handler.
  EXPECT_EQ(refused(RenameWorkspace{"w", "bad \xff"}),
            AppError(ErrorCode::invalid_input, "操作无效", "The operation is invalid."));
  EXPECT_EQ(revision(), before);
  // One row for each of the five accepted spellings and none for the three refusals.
  EXPECT_EQ(rows("operations"), 5);
}

TEST_F(MutationsTest, AnotherRequestUnderAUsedIdIsAConflict) {
  std::string operation_id = new_id();
  auto created = applied(CreateWorkspace{"Alpha", std::nullopt}, operation_id);
  // The same fields give the same payload, whatever order the page sent them in.
  EXPECT_EQ(applied(CreateWorkspace{"Alpha", std::nullopt}, operation_id), created);
  std::uint32_t before = revision();

  // Requests are compared by payload and not by effect. "Alpha " would be trimmed to the same
  // workspace name as the first request, but its payload differs, so it is a conflict.
  const Mutation others[] = {
      CreateWorkspace{"Alpha", std::vector<std::string>{}},  // [] is not absent
      CreateWorkspace{"Alpha ", std::nullopt},
      RenameWorkspace{*created.id, "Alpha"},
      RebuildSearch{},
  };
  for (const auto& other : others) {
    // The payload text names the failing case in the output, as the mutation variants have no
    // label of their own.
    SCOPED_TRACE(*receipt::payload(other));
    EXPECT_EQ(refused(other, operation_id), kIdReused);
  }
  EXPECT_EQ(revision(), before);
  EXPECT_EQ(rows("workspaces"), 1);
}

TEST_F(MutationsTest, AMutationThatChangesNothingStillBumpsAndKeepsItsReceipt) {
  std::string workspace_id = add_workspace("Alpha");
  std::uint32_t before = revision();
  std::string operation_id = new_id();
  // The web link exists but is not a member, and "unknown" is no resource at all. Neither matches
  // a membership, so the count is 0 and the call still succeeds.
  EXPECT_EQ(applied(Unlink{workspace_id, {add_web(), "unknown"}}, operation_id),
            (MutationResponse{std::nullopt, 0}));
  // Success moves the counter even when no row changed, so an unchanged `revision` means that no
  // new operation was applied.
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(permission_version(), 0u);
  EXPECT_EQ(activities("unlinked"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM operations WHERE id='" + operation_id + "'"), 1);
}

TEST_F(MutationsTest, APartWayFailureLeavesNothingAndTheSameRequestAppliesLater) {
  std::string workspace_id = add_workspace("Alpha");
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    // The refused resource is the fifth of ten. Resources on both sides of it are fine, so a
    // handler that links as it goes would have written some memberships by the time it fails.
    ids.push_back(i == 4 ? add_granted_file("/outside/f.txt", /*active=*/false) : add_web());
  }
  std::string operation_id = new_id();
  std::uint32_t before = revision();
  std::int64_t activities_before = rows("activities");

  EXPECT_EQ(refused(Link{workspace_id, ids}, operation_id), kNotVisible);
  // Memberships, activities, counter and receipt belong to one unit: if the handler fails, all of
  // them must be undone together.
  EXPECT_EQ(members(workspace_id), 0);
  EXPECT_EQ(rows("activities"), activities_before);
  EXPECT_EQ(revision(), before);
  // A refusal is not stored as a result. If it were, the retry below would replay the error
  // instead of applying the request.
  EXPECT_EQ(number("SELECT count(*) FROM operations WHERE id='" + operation_id + "'"), 0);

  // Only the cause of the refusal is repaired; ids and operation id stay the same, so the payload
  // matches and the request can now go through.
  exec("UPDATE file_grants SET active=1");
  EXPECT_EQ(applied(Link{workspace_id, ids}, operation_id), (MutationResponse{std::nullopt, 10}));
  EXPECT_EQ(members(workspace_id), 10);
  // Still just one step since `before`: the failed attempt did not use up a revision.
  EXPECT_EQ(revision(), before + 1);
}

TEST_F(MutationsTest, ADamagedReceiptIsReportedOnlyForTheSameRequest) {
  std::string operation_id = new_id();
  applied(RebuildSearch{}, operation_id);
  std::string where = " WHERE id='" + operation_id + "'";

  // In the array form the values are read by position, first the id and then the count. The odd
  // values "w1" and 7 could not come from a rebuild, so they prove that the answer is read from
  // the stored row.
  exec("UPDATE operations SET result='[\"w1\",7]'" + where);  // the array form reads
  EXPECT_EQ(applied(RebuildSearch{}, operation_id), (MutationResponse{"w1", 7}));

  // The payload column is left intact, so the same request still matches and the damage shows up
  // only when the result is read.
  exec("UPDATE operations SET result='not json'" + where);
  std::uint32_t before = revision();
  EXPECT_EQ(refused(RebuildSearch{}, operation_id), kReceiptDamaged);
  // A conflict never reads the stored result.
  EXPECT_EQ(refused(RevokeFile{"r"}, operation_id), kIdReused);
  EXPECT_EQ(revision(), before);
  // The damaged text stays as it is: the request is neither applied again nor given a new receipt.
  EXPECT_EQ(text("SELECT result FROM operations" + where), "not json");
}

TEST_F(MutationsTest, ConcurrentRequestsWithOneIdApplyOnce) {
  std::string operation_id = new_id();
  std::uint32_t before = revision();
  // Every thread has its own slot, so the results need no lock. The vector must keep its size
  // while the threads run, since they hold references into it.
  std::vector<std::optional<MutationResponse>> responses(8);
  std::vector<std::thread> threads;
  for (auto& response : responses) {
    threads.emplace_back([&] {
      // The `response` captured here is the vector element of this round, not the loop variable,
      // so it remains valid after the loop has moved on.
      auto result = apply(CreateWorkspace{"Alpha", std::nullopt}, operation_id);
      if (result.ok()) response = *result;
    });
  }
  // The slots may be read only after all threads have been joined; the join is what makes their
  // writes visible here.
  for (auto& thread : threads)
    thread.join();

  EXPECT_EQ(rows("workspaces"), 1);
  // One thread creates the workspace and the other seven get its receipt, so eight calls add one
  // revision.
  EXPECT_EQ(revision(), before + 1);
  for (const auto& response : responses) {
    // A refused call leaves its slot empty, so this also catches a thread that lost the race and
    // got an error instead of the receipt.
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, *responses.front());
  }
}

TEST_F(MutationsTest, WaitsForAReadHoldingTheSharedLock) {
  std::atomic<bool> done{false};
  std::optional<Result<MutationResponse>> result;
  // Lets the main thread wait until the writer is really blocked instead of sleeping for a guessed
  // time. It is declared before the thread because the lambda refers to it.
  testing::BlockedThread waiting;
  std::thread writer;
  {
    auto reading = context_of(*store).lock_state(Side::shared, errors::state_lock_poisoned());
    // Asserted before the thread is started: a failed assertion returns from the test, and
    // destroying a running `std::thread` without a join would end the whole process.
    ASSERT_TRUE(reading);
    writer = std::thread([&] {
      // Must come right before the mutation, so that the next place where this thread can block is
      // the state lock.
      waiting.arrive();
      result = apply(RebuildSearch{});
      done = true;
    });
    waiting.wait_until_blocked();
    // The shared lock is still held in this scope, so a finished mutation would mean that it did
    // not take the exclusive side.
    EXPECT_FALSE(done);
  }
  // The join has to stay outside the block above. Inside it, the shared lock would still be held
  // and the writer could never finish.
  writer.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok());
}

TEST_F(MutationsTest, APoisonedStateLockRefusesBeforeTouchingAnything) {
  context_of(*store).poison_state_lock();
  EXPECT_EQ(refused(RebuildSearch{}),
            AppError(ErrorCode::internal_error, "状态锁不可用", "App state is unavailable."));
  // The lock is taken before the database is written, so not even an operation row is left.
  EXPECT_EQ(rows("operations"), 0);
}

// ---- workspaces and memberships ----

TEST_F(MutationsTest, CreateWorkspaceTrimsIndexesRecordsAndLinks) {
  std::string a = add_web("A"), b = add_web("B"), c = add_web("C");
  // Five ids but three distinct resources. The count is 4: one for the workspace and three for the
  // new memberships, the repeats adding nothing.
  auto created = applied(CreateWorkspace{"  Alpha  ", std::vector<std::string>{a, b, a, c, b}});
  ASSERT_TRUE(created.id);
  EXPECT_EQ(created.changed, 4u);
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE id='" + *created.id + "'"), "Alpha");
  EXPECT_EQ(number("SELECT sort_order FROM workspaces"), 0);
  // The search document holds the folded name "alpha", while the workspace row keeps "Alpha" for
  // display.
  EXPECT_EQ(
      text("SELECT kind||':'||name FROM search_documents WHERE entity_id='" + *created.id + "'"),
      "workspace:alpha");
  EXPECT_EQ(texts("SELECT name FROM activities WHERE kind='workspace_created'"),
            std::vector<std::string>{"Alpha"});
  // One activity per membership created, so the repeated ids leave no second entry.
  EXPECT_EQ(texts("SELECT name FROM activities WHERE kind='linked' ORDER BY name"),
            (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(members(*created.id), 3);

  EXPECT_EQ(applied(CreateWorkspace{"Beta", std::nullopt}).changed, 1u);
}

TEST_F(MutationsTest, CreateWorkspaceRefusalsLeaveNoTrace) {
  std::string web = add_web();
  struct Case {
    const char* what;
    CreateWorkspace mutation;
    AppError error;
  };
  // The 1001 ids are all the same resource: the limit applies to the list as received, before
  // repeats are dropped.
  const Case cases[] = {
      {"1001 resource ids", {"Alpha", std::vector<std::string>(1001, web)}, kTooMany},
      {"a name of spaces", {"   ", std::nullopt}, kNameInvalid},
      {"201 characters", {std::string(201, 'x'), std::nullopt}, kNameInvalid},
      {"an invisible resource", {"Alpha", std::vector<std::string>{web, "unknown"}}, kNotVisible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refused(c.mutation), c.error);
  }
  // This matters most for the last case, where the name is valid and the first resource is
  // visible: anything written before the second resource is refused has to be rolled back.
  EXPECT_EQ(rows("workspaces"), 0);
  EXPECT_EQ(rows("search_documents"), 0);
  EXPECT_EQ(rows("activities"), 0);
  EXPECT_EQ(revision(), 0u);
  // Exactly 1000 entries pass. They name one resource, so the count is 2: the workspace and a
  // single membership.
  EXPECT_EQ(applied(CreateWorkspace{"Alpha", std::vector<std::string>(1000, web)}).changed, 2u);
}

TEST_F(MutationsTest, ReorderWorkspacesNeedsExactlyTheCurrentSet) {
  // With no workspaces the empty list is the complete current set, so it is accepted and counts 0.
  EXPECT_EQ(applied(ReorderWorkspaces{{}}).changed, 0u);  // none yet
  std::string a = add_workspace("A"), b = add_workspace("B"), c = add_workspace("C");

  EXPECT_EQ(applied(ReorderWorkspaces{{c, a, b}}).changed, 3u);
  EXPECT_EQ(texts("SELECT id FROM workspaces ORDER BY sort_order"),
            (std::vector<std::string>{c, a, b}));
  EXPECT_EQ(rows("activities"), 3);  // the three creations only

  // In turn: one missing, one unknown, one repeated on top of the full set, and `{a, a, b}`, which
  // has the right length of 3 but lacks `c`. Comparing lengths and checking that ids exist would
  // let the last one through.
  const std::vector<std::string> wrong[] = {{a, b}, {a, b, c, "unknown"}, {a, b, c, a}, {a, a, b}};
  for (const auto& ids : wrong) {
    EXPECT_EQ(refused(ReorderWorkspaces{ids}), kListChanged);
  }
  EXPECT_EQ(texts("SELECT id FROM workspaces ORDER BY sort_order"),
            (std::vector<std::string>{c, a, b}));
}

TEST_F(MutationsTest, RenameWorkspaceChecksExistenceFirst) {
  std::string workspace_id = add_workspace("Alpha");
  // The workspace's document is the only one, so this is its rowid. The query after the rename
  // uses it to show that the document is updated in place and that the full-text row keeps the
  // same key.
  std::int64_t rowid = number("SELECT rowid FROM search_documents");
  EXPECT_EQ(applied(RenameWorkspace{workspace_id, " Beta "}).changed, 1u);
  EXPECT_EQ(text("SELECT name FROM workspaces"), "Beta");
  EXPECT_EQ(text("SELECT text FROM search_tri WHERE rowid=" + std::to_string(rowid)), "beta\n");
  EXPECT_EQ(texts("SELECT name FROM activities WHERE kind='workspace_renamed'"),
            std::vector<std::string>{"Beta"});
  EXPECT_EQ(applied(RenameWorkspace{workspace_id, "Beta"}).changed, 1u);  // unchanged name
  EXPECT_EQ(refused(RenameWorkspace{workspace_id, " "}), kNameInvalid);
  // Both the id and the name are bad here; the error returned shows that existence is checked
  // before the name.
  EXPECT_EQ(refused(RenameWorkspace{"unknown", ""}), kWorkspaceGone);
}

TEST_F(MutationsTest, DeleteWorkspaceKeepsItsResources) {
  std::string workspace_id = add_workspace("Alpha");
  std::string web = add_web();
  add_member(workspace_id, web);
  EXPECT_EQ(applied(DeleteWorkspace{workspace_id}).changed, 1u);
  EXPECT_EQ(rows("workspaces"), 0);
  EXPECT_EQ(rows("workspace_resources"), 0);
  EXPECT_EQ(rows("search_documents"), 0);
  // The activity still carries the name after the workspace row is gone, so the name has to be
  // read before the row is deleted.
  EXPECT_EQ(texts("SELECT name FROM activities WHERE kind='workspace_deleted'"),
            std::vector<std::string>{"Alpha"});
  EXPECT_EQ(rows("resources"), 1);
  EXPECT_EQ(refused(DeleteWorkspace{workspace_id}), kWorkspaceGone);
}

TEST_F(MutationsTest, LinkCountsOnlyNewMemberships) {
  std::string workspace_id = add_workspace("Alpha");
  std::string web = add_web("Site");
  std::string file = add_granted_file("/outside/report.pdf");
  // The second call repeats one of these memberships, which is kept and counts 0. The two "linked"
  // activities below therefore both come from this call.
  EXPECT_EQ(applied(Link{workspace_id, {web, file}}).changed, 2u);
  EXPECT_EQ(applied(Link{workspace_id, {web}}).changed, 0u);
  EXPECT_EQ(activities("linked"), 2);

  EXPECT_EQ(refused(Link{"unknown", {web}}), kWorkspaceGone);
  EXPECT_EQ(refused(Link{workspace_id, std::vector<std::string>(1001, web)}), kTooMany);
  EXPECT_EQ(refused(Link{workspace_id, {add_granted_file("/outside/x", false)}}), kNotVisible);
}

TEST_F(MutationsTest, UnlinkRemovesMembershipsOfHiddenResourcesToo) {
  std::string workspace_id = add_workspace("Alpha");
  std::string web = add_web("Site");
  std::string hidden = add_granted_file("/outside/old.txt", /*active=*/false);
  add_member(workspace_id, web);
  add_member(workspace_id, hidden);
  // Of the four entries only `web` and `hidden` remove a row; the unknown id and the second `web`
  // find nothing. Visibility must not be checked here, or a membership whose grant was revoked
  // could never be removed.
  EXPECT_EQ(applied(Unlink{workspace_id, {web, hidden, "unknown", web}}).changed, 2u);
  EXPECT_EQ(members(workspace_id), 0);
  // SQLite's default ordering compares bytes, which puts the upper-case "Site" before "old.txt".
  EXPECT_EQ(texts("SELECT name FROM activities WHERE kind='unlinked' ORDER BY name"),
            (std::vector<std::string>{"Site", "old.txt"}));

  // The workspace is checked even when there is nothing to remove, so an empty list is no way
  // round the error.
  EXPECT_EQ(refused(Unlink{"unknown", {}}), kWorkspaceGone);
  EXPECT_EQ(refused(Unlink{workspace_id, std::vector<std::string>(1001, web)}), kTooMany);
}

TEST_F(MutationsTest, TransferMovesMembershipsBetweenWorkspaces) {
  std::string source = add_workspace("Source"), target = add_workspace("Target");
  std::string a = add_web("A"), b = add_web("B");
  add_member(source, a);
  add_member(source, b);
  add_member(target, b);  // already in the target: keeps its time

  // Both resources count as moved, although `b` was already in the target and only its source
  // membership had to go.
  EXPECT_EQ(applied(Transfer{source, target, {a, b}}).changed, 2u);
  EXPECT_EQ(members(source), 0);
  EXPECT_EQ(members(target), 2);
  // The fixture gives its memberships the time 1. Reading 1 back proves that the existing row was
  // kept and not replaced by one with the current time.
  EXPECT_EQ(number("SELECT CAST(added_at AS INTEGER) FROM workspace_resources WHERE resource_id='" +
                   b + "'"),
            1);
  EXPECT_EQ(activities("transferred"), 2);
}

TEST_F(MutationsTest, TransferRefusals) {
  std::string source = add_workspace("Source"), target = add_workspace("Target");
  std::string a = add_web("A");
  std::string hidden = add_granted_file("/outside/h.txt", false);
  add_member(source, a);
  add_member(source, hidden);

  // The same workspace on both sides does nothing and checks no resource.
  EXPECT_EQ(applied(Transfer{source, source, {"unknown"}}).changed, 0u);

  struct Case {
    const char* what;
    Transfer mutation;
    AppError error;
  };
  // `hidden` is a member of the source, so its refusal comes from visibility and not from
  // membership. In `{a, a}` the first mention is a valid member, and the repeat alone makes the
  // request invalid.
  const Case cases[] = {
      {"missing source", {"unknown", target, {a}}, kWorkspaceGone},
      {"missing target", {source, "unknown", {a}}, kWorkspaceGone},
      {"1001 ids", {source, target, std::vector<std::string>(1001, a)}, kTooMany},
      {"a resource named twice", {source, target, {a, a}}, kSourceChanged},
      {"not a member of the source", {source, target, {add_web()}}, kSourceChanged},
      {"hidden resource", {source, target, {a, hidden}}, kNotVisible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refused(c.mutation), c.error);
  }
  // The last case lists the valid `a` before the hidden resource, so `a` being still in the source
  // shows that a transfer moves all or nothing.
  EXPECT_EQ(members(source), 2);
  EXPECT_EQ(members(target), 0);
  EXPECT_EQ(activities("transferred"), 0);
}

// ---- favorites and saved web links ----

TEST_F(MutationsTest, FavoriteNeedsAVisibleResource) {
  std::string web = add_web();
  EXPECT_EQ(applied(Favorite{web, true}).changed, 1u);
  // Setting the flag to the value it already has still counts 1: the count says that the resource
  // was handled, not that its value changed.
  EXPECT_EQ(applied(Favorite{web, true}).changed, 1u);
  EXPECT_EQ(number("SELECT favorite FROM resources WHERE id='" + web + "'"), 1);
  EXPECT_EQ(applied(Favorite{web, false}).changed, 1u);
  EXPECT_EQ(number("SELECT favorite FROM resources WHERE id='" + web + "'"), 0);

  std::string file = add_granted_file("/outside/a.txt");
  EXPECT_EQ(applied(Favorite{file, true}).changed, 1u);
  ASSERT_TRUE(applied(RevokeFile{file}).changed);
  // Clearing the flag needs a visible resource just as setting it does, so a favorite stays set on
  // a file whose grant has ended.
  EXPECT_EQ(refused(Favorite{file, false}), kNotVisible);
  EXPECT_EQ(refused(Favorite{"unknown", true}), kNotVisible);
  EXPECT_EQ(rows("activities"), 0);
}

struct UrlCase {
  const char* what;
  std::string url;
  // The presence of a value decides which branch the test takes: set means that the link must be
  // saved with this text, empty means that `refusal` is expected.
  std::optional<std::string> stored;  // the URL text, or the refusal below
  AppError refusal{};
};

const UrlCase kUrlCases[] = {
    {"upper-case scheme and host, no path", "HTTPS://EXAMPLE.COM", "https://example.com/"},
    {"surrounding spaces are trimmed", "  http://example.com/a b  ", "http://example.com/a%20b"},
    {"default port dropped", "http://example.com:80/x?q#f", "http://example.com/x?q#f"},
    {"user name", "https://user@example.com/", std::nullopt, kUrlRefused},
    {"password only", "https://:secret@example.com/", std::nullopt, kUrlRefused},
    {"ftp scheme", "ftp://example.com/", std::nullopt, kUrlRefused},
    {"mailto scheme", "mailto:someone@example.com", std::nullopt, kUrlRefused},
    {"8193 bytes", "https://example.com/" + std::string(8193 - 20, 'a'), std::nullopt, kUrlRefused},
    {"8192 bytes", "https://example.com/" + std::string(8192 - 20, 'a'),
     "https://example.com/" + std::string(8192 - 20, 'a')},
    {"spaces count in the limit", " https://example.com/" + std::string(8192 - 20, 'a'),
     std::nullopt, kUrlRefused},
    {"a bare word", "example", std::nullopt, kUrlInvalid},
    {"no scheme", "example.com/page", std::nullopt, kUrlInvalid},
    {"empty", "   ", std::nullopt, kUrlInvalid},
    {"a bad host", "http://exa mple.com/", std::nullopt, kUrlInvalid},
};

TEST_F(MutationsTest, SaveWebStoresTheSerializedUrlOrRefusesIt) {
  for (const auto& c : kUrlCases) {
    SCOPED_TRACE(c.what);
    auto result = apply(SaveWeb{std::nullopt, "Site", c.url, std::nullopt});
    // A refused case ends here: there is no id to look up, and reading the response below would be
    // invalid.
    if (!c.stored) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(result.ok()) << testing::describe(result.error());
    ASSERT_TRUE(result->id);
    EXPECT_EQ(result->changed, 1u);
    std::string where = " WHERE id='" + *result->id + "'";
    EXPECT_EQ(text("SELECT location FROM resources" + where), *c.stored);
    EXPECT_EQ(text("SELECT kind FROM resources" + where), "web");
    // The search document takes the serialized URL too, so a search sees the same address that is
    // stored and not the text that was typed.
    EXPECT_EQ(text("SELECT location FROM search_documents WHERE entity_id='" + *result->id + "'"),
              *c.stored);
  }
}

TEST_F(MutationsTest, SaveWebCreatesThenUpdatesALink) {
  std::string workspace_id = add_workspace("Alpha");
  auto saved = applied(SaveWeb{std::nullopt, " Site ", "https://example.com/", workspace_id});
  ASSERT_TRUE(saved.id);
  EXPECT_EQ(saved.changed, 1u);
  std::string where = " WHERE id='" + *saved.id + "'";
  EXPECT_EQ(text("SELECT name FROM resources" + where), "Site");
  // SQL yields 1 for a true comparison: a new link starts with both times equal.
  EXPECT_EQ(number("SELECT created_at=modified_at FROM resources" + where), 1);
  EXPECT_EQ(activities("web_saved"), 1);
  EXPECT_EQ(activities("linked"), 1);
  EXPECT_EQ(members(workspace_id), 1);

  // Sets the times far back, so the update is seen to move `modified_at` without waiting for the
  // clock, and gives `created_at` and the favorite flag known values that the update must leave
  // alone.
  exec("UPDATE resources SET created_at=1,modified_at=1,favorite=1" + where);
  auto updated = applied(SaveWeb{saved.id, "Renamed", "https://example.org/x", workspace_id});
  // An update returns the id that it was given, so a caller can use the response the same way
  // after creating and after updating.
  EXPECT_EQ(updated, (MutationResponse{saved.id, 1}));
  EXPECT_EQ(text("SELECT name||' '||location FROM resources" + where),
            "Renamed https://example.org/x");
  EXPECT_EQ(number("SELECT CAST(created_at AS INTEGER) FROM resources" + where), 1);
  EXPECT_GT(number("SELECT CAST(modified_at AS INTEGER) FROM resources" + where), 1);
  EXPECT_EQ(number("SELECT favorite FROM resources" + where), 1);
  EXPECT_EQ(text("SELECT name FROM search_documents WHERE entity_id='" + *saved.id + "'"),
            "renamed");
  EXPECT_EQ(activities("web_saved"), 2);
  EXPECT_EQ(activities("linked"), 1);  // already a member
  EXPECT_EQ(rows("resources"), 1);
}

TEST_F(MutationsTest, SaveWebRefusals) {
  std::string file = add_granted_file("/outside/a.txt");
  std::string deleted = *applied(SaveWeb{std::nullopt, "Gone", "https://x.test/", std::nullopt}).id;
  applied(DeleteWeb{deleted});
  // Counted after the setup, which itself added a file and added and removed a link.
  std::int64_t resources = rows("resources");
  struct Case {
    const char* what;
    SaveWeb mutation;
    AppError error;
  };
  // The first case has a missing workspace, an empty name and a bad URL all at once, so its error
  // shows the order of the checks: workspace, then name, then URL. An id given for an update must
  // belong to an existing web link; a file's id is answered like a deleted one.
  const Case cases[] = {
      {"missing workspace before the name", {std::nullopt, "", "bad", "unknown"}, kWorkspaceGone},
      {"empty name before the URL", {std::nullopt, "  ", "bad", std::nullopt}, kNameInvalid},
      {"id of a file", {file, "Site", "https://x.test/", std::nullopt}, kLinkGone},
      {"id of a deleted link", {deleted, "Site", "https://x.test/", std::nullopt}, kLinkGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refused(c.mutation), c.error);
  }
  EXPECT_EQ(rows("resources"), resources);
}

TEST_F(MutationsTest, DeleteWebRemovesTheLinkWithItsHistory) {
  std::string a = add_workspace("A"), b = add_workspace("B");
  std::string link = *applied(SaveWeb{std::nullopt, "Site", "https://x.test/", a}).id;
  // The link gets a second membership and the favorite flag, so the deletion has to clear more
  // than its first workspace, while `keep` shows that other members of the same workspace survive.
  applied(Link{b, {link}});
  applied(Favorite{link, true});
  std::string keep = add_web("Other");
  applied(Link{a, {keep}});

  EXPECT_EQ(applied(DeleteWeb{link}).changed, 1u);
  EXPECT_EQ(number("SELECT count(*) FROM resources WHERE id='" + link + "'"), 0);
  // Activities that refer to the link disappear with it, in contrast to deleting a workspace,
  // which leaves an entry with its name.
  EXPECT_EQ(number("SELECT count(*) FROM activities WHERE resource_id='" + link + "'"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM search_documents WHERE entity_id='" + link + "'"), 0);
  EXPECT_EQ(texts("SELECT resource_id FROM workspace_resources"), std::vector<std::string>{keep});

  EXPECT_EQ(refused(DeleteWeb{link}), kLinkGone);
  // The file is visible and its grant is active, so the refusal is about its kind: this mutation
  // deletes saved links and nothing else.
  EXPECT_EQ(refused(DeleteWeb{add_granted_file("/outside/a.txt")}), kLinkGone);
}

// ---- grants and managed locations ----

struct RootState {
  std::int64_t active, paused, generation;
  std::string scan_state;
  bool operator==(const RootState&) const = default;
};

class LocationMutationsTest : public MutationsTest {
 protected:
  RootState root(const std::string& root_id) {
    auto statement = unwrap(db.prepare(
        "SELECT active,paused,generation,scan_state FROM scan_roots WHERE id='" + root_id + "'"));
    EXPECT_TRUE(unwrap(statement.step()));
    return {unwrap(statement.int64(0)), unwrap(statement.int64(1)), unwrap(statement.int64(2)),
            unwrap(statement.text(3))};
  }
  std::vector<std::string> exclusions(const std::string& root_id) {
    return texts("SELECT relative_path FROM scan_exclusions WHERE root_id='" + root_id +
                 "' ORDER BY relative_path");
  }
  // Applies the mutation and checks what it reports and how the counters move.
  void expect(Mutation mutation, std::uint32_t changed, bool authorization) {
    std::uint32_t revision_before = revision(), permission_before = permission_version();
    EXPECT_EQ(applied(std::move(mutation)), (MutationResponse{std::nullopt, changed}));
    EXPECT_EQ(revision(), revision_before + 1);
    EXPECT_EQ(permission_version(), permission_before + (authorization ? 1 : 0));
  }
};

TEST_F(LocationMutationsTest, RevokeFileEndsAnActiveGrantOnly) {
  std::string file = add_granted_file("/outside/a.txt");
  expect(RevokeFile{file}, 1, true);
  EXPECT_FALSE(visible(file));
  // Revoking ends access but keeps the resource row, so the file is hidden and not forgotten.
  EXPECT_EQ(rows("resources"), 1);
  // The grant is no longer active, so nothing changes and `permission_version` stays; an unknown
  // id is treated the same way and is not an error.
  expect(RevokeFile{file}, 0, false);
  expect(RevokeFile{"unknown"}, 0, false);
}

TEST_F(LocationMutationsTest, RevokeRootWithdrawsTheLocation) {
  std::string root_id = add_root("/data/a");
  std::string file = add_root_file(root_id, "/data/a/x.txt");
  ASSERT_TRUE(visible(file));
  expect(RevokeRoot{root_id}, 1, true);
  // Withdrawing clears `active`, raises the generation from 0 to 1 and marks the scan as
  // cancelled, all in one mutation.
  EXPECT_EQ(root(root_id), (RootState{0, 0, 1, "cancelled"}));
  EXPECT_FALSE(visible(file));
  expect(RevokeRoot{root_id}, 0, false);
  // Repeating the revocation must not raise the generation again, since the location's state did
  // not change.
  EXPECT_EQ(root(root_id).generation, 1);
  expect(RevokeRoot{"unknown"}, 0, false);
}

TEST_F(LocationMutationsTest, SetPausedNeverChangesAuthorization) {
  std::string root_id = add_root("/data/a");
  std::string file = add_root_file(root_id, "/data/a/x.txt");
  expect(SetPaused{root_id, true}, 1, false);
  // Pausing and resuming each raise the generation, 1 and then 2, but leave `active` at 1, so the
  // files already recorded remain visible.
  EXPECT_EQ(root(root_id), (RootState{1, 1, 1, "paused"}));
  EXPECT_TRUE(visible(file));
  expect(SetPaused{root_id, false}, 1, false);
  EXPECT_EQ(root(root_id), (RootState{1, 0, 2, "idle"}));

  std::string revoked = add_root("/data/b", /*active=*/false);
  expect(SetPaused{revoked, true}, 0, false);
  // A location that was revoked cannot be paused: the whole row stays as it was, generation
  // included.
  EXPECT_EQ(root(revoked), (RootState{0, 0, 0, "idle"}));
  expect(SetPaused{"unknown", true}, 0, false);
}

struct ExcludeCase {
  const char* what;
  std::string relative_path;
  std::optional<std::string> stored;  // empty: refused
};

// Outer whitespace is trimmed, including the ideographic space U+3000, and empty and "."
// components are dropped, so "a/./b/." becomes "a/b". A leading "." or slash and a ".." component
// in any place are refused. "..hidden" passes because the rule looks at whole components and not
// at the first characters.
const ExcludeCase kExcludeCases[] = {
    {"two levels in surrounding spaces", "  private/notes \u3000", "private/notes"},
    {"a trailing slash", "private/", "private"},
    {"doubled slashes", "a//b///c", "a/b/c"},
    {"a single dot in the middle", "a/./b/.", "a/b"},
    {"a name that starts with dots", "..hidden/.x", "..hidden/.x"},
    {"inner spaces kept", "my files/x ", "my files/x"},
    {"empty", "", std::nullopt},
    {"spaces only", "   ", std::nullopt},
    {"absolute", "/data/a/private", std::nullopt},
    {"a lone full stop", ".", std::nullopt},
    {"a leading full stop component", "./private", std::nullopt},
    {"a leading double full stop", "../private", std::nullopt},
    {"a double full stop in the middle", "a/../b", std::nullopt},
    {"a trailing double full stop", "a/..", std::nullopt},
};

TEST_F(LocationMutationsTest, ExcludeStoresTheCleanedPathAndKeepsEveryRefusal) {
  for (const auto& c : kExcludeCases) {
    SCOPED_TRACE(c.what);
    // A new location for each case keeps the stored exclusions apart and lets the generation start
    // at 0.
    std::string root_id = add_root("/data/" + new_id());
    if (!c.stored) {
      std::uint32_t before = revision();
      EXPECT_EQ(refused(Exclude{root_id, c.relative_path}), kExclusionInvalid);
      EXPECT_EQ(revision(), before);
      EXPECT_TRUE(exclusions(root_id).empty());
      continue;
    }
    expect(Exclude{root_id, c.relative_path}, 1, true);
    EXPECT_EQ(exclusions(root_id), std::vector<std::string>{*c.stored});
    // The exclusion raises the generation but leaves the scan state alone. The counter for
    // permissions moves too, because an exclusion changes which files are visible.
    EXPECT_EQ(root(root_id), (RootState{1, 0, 1, "idle"}));
  }
}

// An exclusion written with a trailing slash or a "." component used to be stored as written:
// the scan skipped the folder, but visibility compares exact text, so its files stayed shown.
TEST_F(LocationMutationsTest, AnExclusionAsWrittenHidesTheFilesBelowIt) {
  // The location's own path ends in a slash here, so the comparison has to work without doubling
  // it when the exclusion is joined on.
  std::string root_id = add_root("/data/a/");
  std::string inside = add_root_file(root_id, "/data/a/private/b/x.txt");
  // "private-not" begins with the excluded name but is a sibling folder. A plain prefix comparison
  // without the separator would hide it by mistake.
  std::string beside = add_root_file(root_id, "/data/a/private-not/y.txt");
  std::string other = add_root_file(root_id, "/data/a/b/z.txt");
  // The four spellings clean up to "private", "private/b", "private/b" and "private", and each of
  // these covers "private/b/x.txt".
  for (const char* written : {"private/", "private//b", "private/./b/", "private/."}) {
    SCOPED_TRACE(written);
    applied(Exclude{root_id, written});
    EXPECT_FALSE(visible(inside));
    EXPECT_TRUE(visible(beside));
    EXPECT_TRUE(visible(other));
    // `Include` matches the stored text exactly, so the exclusions are read back and not assumed.
    // The assertion that follows makes sure that the next spelling starts with the file visible.
    for (const auto& stored : exclusions(root_id))
      applied(Include{root_id, stored});
    ASSERT_TRUE(visible(inside));
  }
}

TEST_F(LocationMutationsTest, ExcludeAgainStillCountsAndBumps) {
  std::string root_id = add_root("/data/a");
  expect(Exclude{root_id, "x"}, 1, true);
  // "x/" is cleaned to "x", which is already stored. No second row appears, but the call still
  // counts 1 and raises the generation to 2.
  expect(Exclude{root_id, "x/"}, 1, true);
  EXPECT_EQ(exclusions(root_id), std::vector<std::string>{"x"});
  EXPECT_EQ(root(root_id).generation, 2);

  std::string revoked = add_root("/data/b", /*active=*/false);
  // An exclusion can be added to a revoked location: it is stored and counted, and the generation
  // rises, while `active` stays 0.
  expect(Exclude{revoked, "x"}, 1, true);
  EXPECT_EQ(root(revoked), (RootState{0, 0, 1, "idle"}));

  // A missing location surfaces as a database error and not as a conflict as for a missing
  // workspace, and no row count of 0 is returned as `Include` does.
  EXPECT_EQ(refused(Exclude{"unknown", "x"}).code, ErrorCode::database_error);
}

TEST_F(LocationMutationsTest, IncludeDeletesByTheExactTextReceived) {
  std::string root_id = add_root("/data/a");
  // Exclusions stored by earlier versions as written stay removable by their own text.
  exec("INSERT INTO scan_exclusions VALUES('" + root_id + "','old/')");
  applied(Exclude{root_id, "private"});
  // Taken after the setup, because the `Exclude` above already raised it.
  std::int64_t generation = root(root_id).generation;

  // `Include` neither trims nor cleans what it receives, unlike `Exclude`. Cleaning it would turn
  // "old/" into "old", and the row inserted above could not be removed any more.
  expect(Include{root_id, " private "}, 0, false);
  expect(Include{root_id, "private/"}, 0, false);
  EXPECT_EQ(root(root_id).generation, generation);
  expect(Include{root_id, "private"}, 1, true);
  EXPECT_EQ(root(root_id).generation, generation + 1);
  expect(Include{root_id, "old/"}, 1, true);
  EXPECT_TRUE(exclusions(root_id).empty());
  expect(Include{"unknown", "x"}, 0, false);
}

// ---- search index ----

TEST_F(MutationsTest, RebuildSearchProjectsEveryEntityAgain) {
  // The count is 1 for the rebuild as a whole and not per document, so an empty catalog gives the
  // same response as a full one.
  EXPECT_EQ(applied(RebuildSearch{}).changed, 1u);
  EXPECT_EQ(rows("search_documents"), 0);

  add_workspace("Alpha");
  add_web("Site");
  // All three search tables are emptied, so the rows found after the rebuild can come only from
  // the resources and workspaces themselves.
  exec("DELETE FROM search_tri; DELETE FROM search_short; DELETE FROM search_documents;");
  EXPECT_EQ(applied(RebuildSearch{}).changed, 1u);
  EXPECT_EQ(texts("SELECT kind||':'||name FROM search_documents ORDER BY kind"),
            (std::vector<std::string>{"web:site", "workspace:alpha"}));
  // The full-text table gets one row per document, so its count has to match the two documents
  // above.
  EXPECT_EQ(rows("search_tri"), 2);
}

// The rebuild writes the index its own way (the full-text tables made again, the documents'
// other indexes after the last row): it leaves what projecting each entity gives, in a schema
// the same to the last index.
TEST_F(MutationsTest, RebuildSearchLeavesTheIndexAndTheSchemaAsTheWritersMakeThem) {
  add_granted_file("/home/u/Docs/Résumé Final.PDF");
  add_granted_file("/home/u/a/b");
  add_web("Ünïcode ＳＩＴＥ");
  add_workspace("Alpha");
  // Concatenating with NULL gives NULL in SQL, so a missing `modified_at` is replaced by "-";
  // otherwise that whole row would be lost to the comparison. The joins by rowid also drop a
  // document that lacks a row in either full-text table.
  const std::string index_rows =
      "SELECT d.entity_id||'|'||d.kind||'|'||d.name||'|'||d.location||'|'||"
      "ifnull(d.modified_at,'-')||'|'||t.text||'|'||s.tokens FROM search_documents d JOIN "
      "search_tri t ON t.rowid=d.rowid JOIN search_short s ON s.rowid=d.rowid ORDER BY 1";
  // `sql` is NULL for the indexes that SQLite makes by itself, hence the `ifnull`. Sorting makes
  // the comparison independent of the order in which the tables and indexes were created.
  const std::string schema =
      "SELECT type||' '||name||' '||tbl_name||' '||ifnull(sql,'') FROM sqlite_schema ORDER BY 1";
  // The fixture's rows have no search documents yet, so the expected ones are made here with
  // `search::project`. The workspace already has its document from `CreateWorkspace`.
  auto resources = unwrap(db.prepare("SELECT id,kind,name,location,modified_at FROM resources"));
  while (unwrap(resources.step())) {
    HF_ASSERT_OK(search::project(
        db, unwrap(resources.text(0)), *parse_resource_kind(unwrap(resources.text(1))),
        unwrap(resources.text(2)), unwrap(resources.text(3)), unwrap(resources.opt_real(4))));
  }
  const auto projected = texts(index_rows);
  // Three resources and one workspace. Without this check, two equally empty results would pass
  // the comparison after the rebuild.
  ASSERT_EQ(projected.size(), 4u);
  const auto made = texts(schema);

  applied(RebuildSearch{});
  EXPECT_EQ(texts(index_rows), projected);
  EXPECT_EQ(texts(schema), made);
  // SQLite answers with the single row "ok" when it finds no damage, which also covers the indexes
  // that the rebuild makes again.
  EXPECT_EQ(texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace hollyfern
