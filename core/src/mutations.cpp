// Store::mutate and the handlers of the 16 mutation kinds: workspaces and memberships,
// favorites and saved web links, revocations, pausing and exclusions of managed locations,
// and the search-index rebuild. Each handler works inside the frame's immediate transaction;
// it never commits, rolls back or bumps the counters itself.
#include <set>

#include "hollyfern/paths.h"
#include "hollyfern/store/ids.h"
#include "hollyfern/text.h"
#include "hollyfern/url.h"
#include "mutations.h"
#include "receipt.h"
#include "search.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/resources.h"
#include "store/workspaces.h"

namespace hollyfern {
namespace {

// ---- errors raised here ----

namespace fail {
AppError operation_id_invalid() {
  return {ErrorCode::invalid_input, "操作标识无效", "The operation ID is invalid."};
}
AppError operation_invalid() {
  return {ErrorCode::invalid_input, "操作无效", "The operation is invalid."};
}
AppError receipt_damaged() {
  return {ErrorCode::database_error, "操作回执损坏", "The saved operation result is damaged."};
}
// Raised when a receipt exists under this id but its payload differs from the new one.
AppError operation_id_reused() {
  return {ErrorCode::conflict, "操作标识已用于其他请求",
          "This operation ID has already been used for another request."};
}
// Raised after the handler has run but before the commit, so the handler's changes are not kept.
AppError result_unsaved() {
  return {ErrorCode::internal_error, "回执序列化失败", "The operation result could not be saved."};
}
AppError too_many_items() {
  return {ErrorCode::invalid_input, "每次最多处理 1000 项", "Process up to 1,000 items at a time."};
}
AppError workspace_list_changed() {
  return {ErrorCode::conflict, "工作区列表已变化，请刷新后重试",
          "The workspace list has changed. Refresh and try again."};
}
AppError source_changed() {
  return {ErrorCode::conflict, "来源引用已变更，请刷新",
          "The source reference has changed. Refresh and try again."};
}
AppError url_invalid() {
  return {ErrorCode::invalid_input, "请输入有效的 http/https 网址",
          "Enter a valid HTTP/HTTPS URL."};
}
AppError url_refused() {
  return {ErrorCode::invalid_input, "仅支持不含登录凭据的 http/https 网址",
          "Only HTTP/HTTPS URLs without login credentials are supported."};
}
AppError link_gone() {
  // Also the answer for an id that exists but belongs to a file, not only for an id without a row.
  return {ErrorCode::conflict, "网页已不存在", "The saved link no longer exists."};
}
AppError exclusion_invalid() {
  return {ErrorCode::invalid_input, "请输入管理位置内的相对子目录",
          "Enter a relative subfolder within the managed location."};
}
}  // namespace fail

// The limit is inclusive and counts list entries, duplicates too: 1000 ids pass and 1001 are
// refused.
constexpr std::size_t kMaxItems = 1000;
// Measured in bytes on the text as received, before trimming, so surrounding spaces count.
constexpr std::size_t kMaxUrlBytes = 8192;

// ---- SQL ----

constexpr const char* kFindReceipt = "SELECT payload,result FROM operations WHERE id=?";
// No column names are given, so the values must stay in table order: id, payload, result.
constexpr const char* kStoreReceipt = "INSERT INTO operations VALUES(?1,?2,?3)";

// For a pair that is already stored the insert does nothing and reports 0 changed rows; the
// callers use that to tell a new membership from an old one.
constexpr const char* kAddMembership = "INSERT OR IGNORE INTO workspace_resources VALUES(?1,?2,?3)";
constexpr const char* kRemoveMembership =
    "DELETE FROM workspace_resources WHERE workspace_id=?1 AND resource_id=?2";
constexpr const char* kIsMember =
    "SELECT EXISTS(SELECT 1 FROM workspace_resources WHERE workspace_id=?1 AND resource_id=?2)";
constexpr const char* kInsertWorkspace =
    "INSERT INTO workspaces(id,name,created_at) VALUES(?1,?2,?3)";
constexpr const char* kWorkspaceIds = "SELECT id FROM workspaces";
constexpr const char* kSetWorkspaceOrder = "UPDATE workspaces SET sort_order=?1 WHERE id=?2";
constexpr const char* kRenameWorkspace = "UPDATE workspaces SET name=?1 WHERE id=?2";
constexpr const char* kWorkspaceName = "SELECT name FROM workspaces WHERE id=?";
constexpr const char* kDeleteWorkspace = "DELETE FROM workspaces WHERE id=?";

constexpr const char* kSetFavorite = "UPDATE resources SET favorite=?1 WHERE id=?2";
constexpr const char* kResourceKind = "SELECT kind FROM resources WHERE id=?";
// One statement serves both a new link and an edited one. On an existing id, created_at and the
// other columns not named in the update keep their values, while modified_at takes the new time.
constexpr const char* kSaveWeb =
    "INSERT INTO resources(id,kind,name,location,created_at,modified_at) "
    "VALUES(?1,'web',?2,?3,?4,?4) ON CONFLICT(id) DO UPDATE SET "
    "name=excluded.name,location=excluded.location,modified_at=excluded.modified_at";
constexpr const char* kDeleteMemberships = "DELETE FROM workspace_resources WHERE resource_id=?";
constexpr const char* kDeleteActivities = "DELETE FROM activities WHERE resource_id=?";
constexpr const char* kDeleteResource = "DELETE FROM resources WHERE id=?";

constexpr const char* kRevokeFile =
    "UPDATE file_grants SET active=0 WHERE resource_id=? AND active=1";
// The active=1 condition makes a second revocation change 0 rows, so generation rises once and the
// caller reports no authorization change.
constexpr const char* kRevokeRoot =
    "UPDATE scan_roots SET active=0,generation=generation+1,scan_state='cancelled' WHERE id=? "
    "AND active=1";
// ?1 is both the stored flag and the choice of state: true gives 'paused', false gives 'idle'.
// Setting the value it already has still raises generation and counts as one row.
constexpr const char* kSetPaused =
    "UPDATE scan_roots SET paused=?1,generation=generation+1,scan_state=CASE WHEN ?1 THEN "
    "'paused' ELSE 'idle' END WHERE id=?2 AND active=1";
constexpr const char* kAddExclusion = "INSERT OR IGNORE INTO scan_exclusions VALUES(?1,?2)";
constexpr const char* kRemoveExclusion =
    "DELETE FROM scan_exclusions WHERE root_id=?1 AND relative_path=?2";
// Has no active condition, unlike the two updates above, so an inactive location is reset to idle
// as well.
constexpr const char* kRestartRoot =
    "UPDATE scan_roots SET generation=generation+1,scan_state='idle' WHERE id=?";

// ---- small helpers ----

// What a handler gives the frame: the response and whether authorization changed.
struct Applied {
  // Set only when the mutation made or saved a record whose id the caller needs: a new workspace
  // or a web link.
  std::optional<std::string> id;
  std::uint32_t changed = 0;
  // Passed to bump with the handler's result; a handler that changes what may be seen must set it.
  bool authorization = false;
};

// Rows changed by the statement just run. Read it before `event`, whose insert changes it.
std::uint32_t changed_rows(const sql::Connection& connection) {
  return static_cast<std::uint32_t>(connection.changes());
}

// Succeeds only for a row of kind web. SaveWeb and DeleteWeb call it first, so an id belonging to
// a file cannot be overwritten or deleted through them.
Result<void> web_link_exists(sql::Connection& connection, std::string_view id) {
  HF_ASSIGN(auto statement, sql::prepare_bound(connection, kResourceKind, id));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return fail::link_gone();
  HF_ASSIGN(ResourceKind kind, sql::named(statement, 0, parse_resource_kind));
  if (kind != ResourceKind::web) return fail::link_gone();
  return {};
}

// The URL text of a saved link: the serialization of an absolute http or https URL with a
// host and without credentials.
Result<std::string> web_url(std::string_view received) {
  auto parsed = url::parse(text::trim(received));
  if (!parsed) return fail::url_invalid();
  bool web_scheme = parsed->scheme == "http" || parsed->scheme == "https";
  // Runs only on text that parsed, so an ftp URL that parses is answered with url_refused, while
  // text that does not parse gets url_invalid.
  if (!web_scheme || !parsed->host || parsed->has_credentials() || received.size() > kMaxUrlBytes) {
    return fail::url_refused();
  }
  // The serialized form is stored, not the received text, so the saved location can differ in
  // spelling from what was typed.
  return parsed->href();
}

// ---- the handlers, one per kind ----

class Handlers {
 public:
  // Keeps references only, so the write frame must outlive this object. mutate builds it as a
  // temporary for one std::visit, which picks the overload by the mutation's type; a kind without
  // an overload does not compile.
  explicit Handlers(const Writing& db) : db_(db), connection_(db.connection()) {}

  Result<Applied> operator()(const mutation::CreateWorkspace& m) const {
    HF_ASSIGN(std::string name, checked_name(m.name));
    std::string workspace_id = new_id();
    HF_TRY(sql::run(connection_, kInsertWorkspace, workspace_id, name, db_.store().now()));
    HF_TRY(search::project(connection_, workspace_id, ResourceKind::workspace, name, "",
                           std::nullopt));
    HF_TRY(records::event(db_, ActivityKind::workspace_created, name, std::nullopt));
    static const std::vector<std::string> kNone;
    // An absent list is treated as an empty one. The workspace row is already inserted here, as
    // the memberships refer to it.
    HF_ASSIGN(std::uint32_t linked,
              mutations::link_resources(db_, workspace_id, m.resource_ids.value_or(kNone)));
    // The workspace itself counts as one change. With resource ids a, b, a the repeated a adds
    // nothing, so linked is 2 and changed is 3.
    return Applied{workspace_id, linked + 1, false};
  }

  Result<Applied> operator()(const mutation::ReorderWorkspaces& m) const {
    HF_ASSIGN(auto statement, connection_.prepare(kWorkspaceIds));
    HF_ASSIGN(auto ids, statement.texts());
    std::set<std::string> current(ids.begin(), ids.end());
    std::set<std::string> given(m.ids.begin(), m.ids.end());
    // The request must name each current workspace exactly once. The set comparison finds missing
    // and unknown ids, the size comparison finds repeats: for a, b, c, a the sets are equal, but 3
    // differs from 4, so it is refused.
    if (given != current || given.size() != m.ids.size()) return fail::workspace_list_changed();
    for (std::size_t i = 0; i < m.ids.size(); ++i) {
      // The position in the list becomes the sort order, starting at 0.
      HF_TRY(sql::run(connection_, kSetWorkspaceOrder, static_cast<std::int64_t>(i), m.ids[i]));
    }
    // Counts the whole list, including workspaces whose position stayed the same.
    return Applied{std::nullopt, static_cast<std::uint32_t>(m.ids.size()), false};
  }

  Result<Applied> operator()(const mutation::RenameWorkspace& m) const {
    HF_TRY(records::workspace_exists(db_, m.id));
    HF_ASSIGN(std::string name, checked_name(m.name));
    HF_TRY(sql::run(connection_, kRenameWorkspace, name, m.id));
    // The index keeps its own entry for the name, so it is written again in the same transaction;
    // otherwise search would still use the old name.
    HF_TRY(search::project(connection_, m.id, ResourceKind::workspace, name, "", std::nullopt));
    HF_TRY(records::event(db_, ActivityKind::workspace_renamed, name, std::nullopt));
    return Applied{std::nullopt, 1, false};
  }

  Result<Applied> operator()(const mutation::DeleteWorkspace& m) const {
    HF_TRY(records::workspace_exists(db_, m.id));
    // The name is read before the row is deleted because the activity below records it.
    HF_ASSIGN(auto read, sql::one_row(connection_, kWorkspaceName, m.id));
    HF_ASSIGN(std::string name, read.text(0));
    // The memberships go with it by the cascade of workspace_resources.
    HF_TRY(sql::run(connection_, kDeleteWorkspace, m.id));
    HF_TRY(search::remove(connection_, m.id));
    HF_TRY(records::event(db_, ActivityKind::workspace_deleted, name, std::nullopt));
    return Applied{std::nullopt, 1, false};
  }

  Result<Applied> operator()(const mutation::Link& m) const {
    HF_TRY(records::workspace_exists(db_, m.workspace_id));
    HF_ASSIGN(std::uint32_t linked, mutations::link_resources(db_, m.workspace_id, m.resource_ids));
    return Applied{std::nullopt, linked, false};
  }

  Result<Applied> operator()(const mutation::Unlink& m) const {
    HF_TRY(records::workspace_exists(db_, m.workspace_id));
    if (m.resource_ids.size() > kMaxItems) return fail::too_many_items();
    std::uint32_t removed = 0;
    // Visibility is not checked: memberships of hidden or unknown resources go as well.
    for (const auto& resource_id : m.resource_ids) {
      HF_TRY(sql::run(connection_, kRemoveMembership, m.workspace_id, resource_id));
      // Saved in a variable because the event below inserts a row and would replace the
      // connection's count.
      std::uint32_t rows = changed_rows(connection_);
      removed += rows;
      // An id that was not a member leaves no activity and is not counted, so repeating an unlink
      // is harmless and reports 0.
      if (rows > 0) {
        HF_TRY(records::event(db_, ActivityKind::unlinked, "",
                              std::optional<std::string_view>(resource_id)));
      }
    }
    return Applied{std::nullopt, removed, false};
  }

  Result<Applied> operator()(const mutation::Transfer& m) const {
    HF_TRY(records::workspace_exists(db_, m.source));
    HF_TRY(records::workspace_exists(db_, m.target));
    if (m.resource_ids.size() > kMaxItems) return fail::too_many_items();
    // Moving within one workspace would add nothing and then remove the membership, so it stops
    // here with 0 changes. The workspace and size checks come first and still apply.
    if (m.source == m.target) return Applied{};
    std::uint32_t moved = 0;
    for (const auto& resource_id : m.resource_ids) {
      HF_TRY(records::visible(db_, resource_id));
      HF_ASSIGN(auto member, sql::one_row(connection_, kIsMember, m.source, resource_id));
      HF_ASSIGN(bool in_source, member.boolean(0));
      // One id outside the source fails the whole request, and earlier moves are not committed. A
      // repeated id ends the same way: for a, a the first pass removes the membership and the
      // second no longer finds it.
      if (!in_source) return fail::source_changed();
      // A membership the target already has keeps its old time.
      HF_TRY(sql::run(connection_, kAddMembership, m.target, resource_id, db_.store().now()));
      HF_TRY(sql::run(connection_, kRemoveMembership, m.source, resource_id));
      HF_TRY(records::event(db_, ActivityKind::transferred, "",
                            std::optional<std::string_view>(resource_id)));
      // Counted also when the target already had the resource, since it still left the source.
      ++moved;
    }
    return Applied{std::nullopt, moved, false};
  }

  Result<Applied> operator()(const mutation::Favorite& m) const {
    HF_TRY(records::visible(db_, m.id));
    HF_TRY(sql::run(connection_, kSetFavorite, m.value, m.id));
    // SQLite counts the rows an update matches, so setting the flag to its present value still
    // reports 1.
    return Applied{std::nullopt, changed_rows(connection_), false};
  }

  Result<Applied> operator()(const mutation::SaveWeb& m) const {
    if (m.workspace_id) HF_TRY(records::workspace_exists(db_, *m.workspace_id));
    HF_ASSIGN(std::string name, checked_name(m.name));
    HF_ASSIGN(std::string location, web_url(m.url));
    std::string link_id;
    if (m.id) {
      // Needed before the upsert below, which would otherwise overwrite the name and location of a
      // file with this id.
      HF_TRY(web_link_exists(connection_, *m.id));
      link_id = *m.id;
    } else {
      link_id = new_id();
    }
    // Read once so that the resource row and the search entry carry the same time.
    double saved_at = db_.store().now();
    HF_TRY(sql::run(connection_, kSaveWeb, link_id, name, location, saved_at));
    HF_TRY(search::project(connection_, link_id, ResourceKind::web, name, location, saved_at));
    // A view into link_id, which must stay unchanged while the events use it.
    auto link = std::optional<std::string_view>(link_id);
    HF_TRY(records::event(db_, ActivityKind::web_saved, "", link));
    if (m.workspace_id) {
      HF_TRY(sql::run(connection_, kAddMembership, *m.workspace_id, link_id, db_.store().now()));
      // Saving a link again into a workspace it is already in records web_saved but no second
      // linked activity.
      if (changed_rows(connection_) > 0) {
        HF_TRY(records::event(db_, ActivityKind::linked, "", link));
      }
    }
    // A new membership is not counted.
    return Applied{link_id, 1, false};
  }

  Result<Applied> operator()(const mutation::DeleteWeb& m) const {
    HF_TRY(web_link_exists(connection_, m.id));
    // Memberships and activities refer to the link, so they go first; rows hanging on the
    // activities go by their cascades.
    HF_TRY(sql::run(connection_, kDeleteMemberships, m.id));
    HF_TRY(sql::run(connection_, kDeleteActivities, m.id));
    HF_TRY(search::remove(connection_, m.id));
    HF_TRY(sql::run(connection_, kDeleteResource, m.id));
    // The count comes from the resource deletion, which must therefore stay the last statement;
    // memberships and activities removed with it are not included.
    return Applied{std::nullopt, changed_rows(connection_), false};
  }

  Result<Applied> operator()(const mutation::RevokeFile& m) const {
    HF_TRY(sql::run(connection_, kRevokeFile, m.id));
    std::uint32_t rows = changed_rows(connection_);
    // A grant that is unknown or already inactive gives 0 rows and leaves the authorization flag
    // false.
    return Applied{std::nullopt, rows, rows > 0};
  }

  Result<Applied> operator()(const mutation::RevokeRoot& m) const {
    HF_TRY(sql::run(connection_, kRevokeRoot, m.id));
    std::uint32_t rows = changed_rows(connection_);
    return Applied{std::nullopt, rows, rows > 0};
  }

  Result<Applied> operator()(const mutation::SetPaused& m) const {
    HF_TRY(sql::run(connection_, kSetPaused, m.value, m.id));
    // An unknown or inactive location gives 0 here, not an error.
    return Applied{std::nullopt, changed_rows(connection_), false};
  }

  Result<Applied> operator()(const mutation::Exclude& m) const {
    // Kept as written, "a/./b" or "private/" would stop the scan of that folder while the
    // exact-text comparisons of visibility and activity scopes still showed its files.
    auto relative_path = paths::clean_relative(text::trim(m.relative_path));
    // No value means the text could not be turned into a relative path, and nothing has been
    // written yet.
    if (!relative_path) return fail::exclusion_invalid();
    // An unknown location breaks the foreign key (database_error); an inactive one is fine.
    HF_TRY(sql::run(connection_, kAddExclusion, m.root_id, *relative_path));
    HF_TRY(sql::run(connection_, kRestartRoot, m.root_id));
    // Fixed values, not row counts: adding an exclusion that already exists inserts nothing, yet
    // still restarts the location and reports 1 change.
    return Applied{std::nullopt, 1, true};
  }

  Result<Applied> operator()(const mutation::Include& m) const {
    // Exactly the text received: the page sends back the stored exclusion text.
    HF_TRY(sql::run(connection_, kRemoveExclusion, m.root_id, m.relative_path));
    // Read before the restart below, whose update would replace the count with its own.
    std::uint32_t rows = changed_rows(connection_);
    // Removing an exclusion that is not stored leaves the location's generation and scan state
    // alone.
    if (rows > 0) HF_TRY(sql::run(connection_, kRestartRoot, m.root_id));
    return Applied{std::nullopt, rows, rows > 0};
  }

  Result<Applied> operator()(const mutation::RebuildSearch&) const {
    HF_TRY(search::rebuild(connection_));
    return Applied{std::nullopt, 1, false};
  }

 private:
  const Writing& db_;
  sql::Connection& connection_;
};

// The stored response for this operation id, when the receipt holds the same payload.
// Another payload is a conflict; its stored result is never looked at.
Result<std::optional<MutationResponse>> replayed(sql::Connection& connection,
                                                 std::string_view operation_id,
                                                 std::string_view payload) {
  // Three outcomes: no row gives an empty optional and the mutation goes ahead; the same payload
  // gives the stored response; a different payload gives an error.
  HF_ASSIGN(auto statement, sql::prepare_bound(connection, kFindReceipt, operation_id));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return std::optional<MutationResponse>();
  HF_ASSIGN(std::string stored_payload, statement.text(0));
  if (stored_payload != payload) return fail::operation_id_reused();
  HF_ASSIGN(std::string stored_result, statement.text(1));
  auto response = receipt::read_result(stored_result);
  // Text that cannot be read back is an error, not a reason to run the mutation a second time.
  if (!response) return fail::receipt_damaged();
  return response;
}

}  // namespace

// Shared by Link and CreateWorkspace. It does not check the workspace itself: Link does that
// beforehand, and CreateWorkspace has just inserted it. The result counts new memberships only.
Result<std::uint32_t> mutations::link_resources(const Writing& db, std::string_view workspace_id,
                                                const std::vector<std::string>& resource_ids) {
  if (resource_ids.size() > kMaxItems) return fail::too_many_items();
  std::uint32_t created = 0;
  for (const auto& resource_id : resource_ids) {
    // One resource that is not visible fails the whole call; memberships added earlier in the loop
    // are dropped with the uncommitted transaction.
    HF_TRY(records::visible(db, resource_id));
    HF_TRY(sql::run(db.connection(), kAddMembership, workspace_id, resource_id, db.store().now()));
    if (changed_rows(db.connection()) == 0) continue;  // already a member
    HF_TRY(
        records::event(db, ActivityKind::linked, "", std::optional<std::string_view>(resource_id)));
    ++created;
  }
  return created;
}

// Applies a request at most once per operation id. The path is: check the id and payload, open the
// transaction, look for a receipt, run the handler, bump the counters, store the receipt, commit.
// An error on the way returns before the commit, so a failed request leaves no receipt and its id
// can be used again.
Result<MutationResponse> mutations::mutate(const StoreContext& store, MutationRequest request) {
  // The id and the payload are checked before any lock is taken.
  if (!receipt::valid_operation_id(request.operation_id)) return fail::operation_id_invalid();
  auto payload = receipt::payload(request.mutation);
  if (!payload) return fail::operation_invalid();

  // An immediate SQLite transaction takes the write lock at the start, so no other writer can come
  // between the receipt lookup and its insert. Of two requests with the same id, the second waits
  // or fails busy, and once it gets in it finds the first one's receipt.
  HF_ASSIGN(auto frame,
            WriteFrame::begin(store, WriteFrame::Mode::immediate, errors::state_lock_poisoned()));
  sql::Connection& connection = frame.connection();

  HF_ASSIGN(auto stored, replayed(connection, request.operation_id, *payload));
  if (stored) return *stored;  // rolled back: nothing bumped, nothing recorded

  // The visit returns the handler's error unchanged, and nothing below runs in that case.
  HF_ASSIGN(Applied applied, std::visit(Handlers(frame), request.mutation));
  // Every applied mutation bumps revision, also when it changed nothing.
  HF_TRY(bump(frame, applied.authorization));
  // The id is moved out of applied, so applied.id must not be read after this line.
  MutationResponse response{std::move(applied.id), applied.changed};
  auto result = receipt::result(response);
  if (!result) return fail::result_unsaved();
  // Stored in the same transaction as the changes, so both are kept or neither is. A receipt
  // committed apart could claim work that was lost, or let a repeated request apply the work
  // twice.
  HF_TRY(sql::run(connection, kStoreReceipt, request.operation_id, *payload, *result));
  if (auto keeper = ScanMemory::keeper_of(request.mutation)) {
    HF_TRY(frame.commit(*keeper));
  } else {
    HF_TRY(frame.commit());
  }
  // Holds the same values the receipt was made from, so a repeated request gets the same id and
  // count, not the result of a second run.
  return response;
}

}  // namespace hollyfern
