// Resource resolution: where a record is now, searched through its grant or its location.
#include "hollyfern/store/resolution.h"

#include "file_locator.h"
#include "frames.h"
#include "hollyfern/text.h"
#include "hollyfern/url.h"
#include "ingest.h"
#include "root_locator.h"
#include "store/locations.h"
#include "store/resources.h"

namespace hollyfern {

namespace {

AppError url_invalid() {
  return {ErrorCode::invalid_input, "网址无效", "The URL is invalid."};
}
AppError url_refused() {
  return {ErrorCode::invalid_input, "仅支持不含登录凭据的 http/https 网址",
          "Only HTTP/HTTPS URLs without login credentials are supported."};
}
AppError url_scheme_invalid() {
  return {ErrorCode::invalid_input, "网址协议无效", "The URL scheme is invalid."};
}
AppError moved_out_of_scope() {
  return {ErrorCode::not_authorized, "原件已移出授权范围",
          "The original has moved outside the authorized scope."};
}
AppError identity_changed() {
  return {ErrorCode::identity_unconfirmed, "原件身份已变化，请重新指向确认",
          "The original file identity has changed. Relink it to confirm."};
}
AppError identity_not_confirmed() {
  return {ErrorCode::identity_unconfirmed, "原件身份无法确认，请重新指向",
          "The original file identity could not be confirmed. Relink it."};
}

constexpr const char* kStoredRecord = "SELECT kind,location,identity FROM resources WHERE id=?";
constexpr const char* kListedByLocation =
    "SELECT EXISTS(SELECT 1 FROM file_roots f JOIN scan_roots s ON s.id=f.root_id JOIN "
    "root_locators l ON l.root_id=s.id WHERE f.resource_id=? AND s.active=1)";

// The link as the opener receives it: re-serialized by our parser after the checks the save
// applies, so that a stored text the save would refuse (a row from a restored backup) is
// never handed on as it stands.
Result<ResolvedResource> web_target(std::string_view location) {
  auto parsed = url::parse(location);
  if (!parsed) return url_invalid();
  if (parsed->scheme != "http" && parsed->scheme != "https") return url_scheme_invalid();
  if (!parsed->host || parsed->has_credentials()) return url_refused();
  return ResolvedResource{parsed->href(), true};
}

// The failures of the stored location after which a search for the file may help.
bool worth_a_search(const AppError& error) {
  switch (error.code) {
    case ErrorCode::not_authorized:
    case ErrorCode::resource_unavailable:
    case ErrorCode::identity_unconfirmed:
      return true;
    default:
      return false;
  }
}

// The import failures after which the managed location may still find the file.
bool leaves_the_location_to_try(const AppError& error) {
  switch (error.code) {
    case ErrorCode::identity_unconfirmed:
    case ErrorCode::bookmark_resolve_failed:
    case ErrorCode::bookmark_create_failed:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<ResolvedResource> records::resolve_resource_db(const Locked& db,
                                                      std::string_view resource_id) {
  sql::Connection& connection = db.connection();
  HF_TRY(records::visible(db, resource_id));
  ResourceKind kind = ResourceKind::file;
  std::string location;
  std::optional<std::string> stored_identity;
  {
    HF_ASSIGN(auto statement, sql::one_row(connection, kStoredRecord, resource_id));
    HF_ASSIGN(kind, sql::named(statement, 0, parse_resource_kind));
    HF_ASSIGN(location, statement.text(1));
    HF_ASSIGN(stored_identity, statement.opt_text(2));
  }
  if (kind == ResourceKind::web) return web_target(location);

  const FileSystem& fs = db.store().file_system();
  auto canonical = fs.canonical(location);
  if (!canonical) return errors::io();
  HF_ASSIGN(bool in_location, records::path_allowed(db, *canonical));
  if (!in_location) {
    HF_ASSIGN(bool granted, records::has_active_grant(db, resource_id));
    if (!granted) return moved_out_of_scope();
  }
  HF_ASSIGN(auto meta, fs.metadata(*canonical, Follow::links));
  HF_ASSIGN(auto found_identity, identity(*canonical, meta));
  // A record without identity was never confirmed: nothing can match it.
  if (!stored_identity || *stored_identity != found_identity) return identity_changed();
  return ResolvedResource{text::lossy_utf8(*canonical), false};
}

Result<ResolvedResource> records::resolve_resource_current(const StoreContext& store,
                                                           std::string_view resource_id) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  return records::resolve_resource_db(frame, resource_id);
}

namespace {

// What a search came to: the answer of the whole resolution, or a failure to remember while
// the next way is tried.
struct Search {
  std::optional<Result<ResolvedResource>> answer;
  std::optional<AppError> failure;
};

Search answered(Result<ResolvedResource> answer) {
  return Search{std::move(answer), std::nullopt};
}
Search failed(AppError failure) {
  return Search{std::nullopt, std::move(failure)};
}

// Through the single-file grant: its bookmark leads to where the file is now, and the file
// is imported there under a guard that refuses the write if anything changed meanwhile.
Result<Search> search_through_grant(const StoreContext& store, std::string_view resource_id) {
  std::optional<FileRecovery> guard;
  {
    HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
    HF_ASSIGN(guard, FileRecovery::read(frame, resource_id));
  }
  if (!guard) return Search{};
  // Outside every lock: the bookmark service and the file system.
  auto resolved = store.bookmarks().resolve(guard->bookmark);
  if (!resolved) return failed(std::move(resolved).error());
  const FileSystem& fs = store.file_system();
  auto canonical = fs.canonical(resolved->path);
  if (!canonical) return errors::io();
  auto meta = fs.metadata(*canonical, Follow::links);
  if (!meta) return errors::io();
  HF_ASSIGN(auto found_identity, identity(*canonical, *meta));
  if (meta->type != FileType::regular || found_identity != guard->file_identity) {
    return failed(identity_not_confirmed());
  }
  if (resolved->stale) {
    auto fresh = store.bookmarks().create(*canonical);
    if (!fresh) return failed(std::move(fresh).error());
    guard->fresh_bookmark = std::move(*fresh);
  }
  auto imported = ingest::import_one_checked(
      store, *canonical, {.expected_identity = guard->file_identity, .guard = &*guard});
  if (imported) return answered(records::resolve_resource_current(store, resource_id));
  if (!leaves_the_location_to_try(imported.error())) return std::move(imported).error();
  return failed(std::move(imported).error());
}

// Through the managed location that lists the file: the location is followed if it moved,
// then the recorded location is mapped onto its current path. A failure of the refresh is
// the one to remember: the location itself is out of reach.
Result<Search> search_through_location(const StoreContext& store, std::string_view resource_id) {
  {
    HF_ASSIGN(auto step, LockedStep::begin(store, Side::shared, root_locator::location_changed()));
    HF_ASSIGN(bool listed, sql::exists(step.connection(), kListedByLocation, resource_id));
    if (!listed) return Search{};
  }
  std::optional<AppError> refresh_failure;
  if (auto refreshed = root_locator::refresh_root_locations(store); !refreshed) {
    if (!root_locator::is_root_error(refreshed.error())) return std::move(refreshed).error();
    refresh_failure = std::move(refreshed).error();
  }
  HF_ASSIGN(bool recovered,
            root_locator::recover_root_file_current(store, resource_id, std::nullopt));
  if (recovered) return answered(records::resolve_resource_current(store, resource_id));

  bool valid_again = false;
  {
    HF_ASSIGN(auto frame, ReadFrame::begin(store, root_locator::location_changed()));
    // Its failure says nothing new: the answer stays the failure that led here.
    valid_again = records::resolve_resource_db(frame, resource_id).ok();
  }
  if (valid_again) return answered(records::resolve_resource_current(store, resource_id));
  return Search{std::nullopt, std::move(refresh_failure)};
}

}  // namespace

Result<ResolvedResource> records::resolve_resource(const StoreContext& store,
                                                   std::string_view resource_id) {
  auto first = records::resolve_resource_current(store, resource_id);
  if (first || !worth_a_search(first.error())) return first;

  HF_ASSIGN(auto by_grant, search_through_grant(store, resource_id));
  if (by_grant.answer) return std::move(*by_grant.answer);
  HF_ASSIGN(auto by_location, search_through_location(store, resource_id));
  if (by_location.answer) return std::move(*by_location.answer);
  // The most telling failure: the unreachable location, else what the grant's bookmark led
  // to, else the stored location's own failure.
  if (by_location.failure) return std::move(*by_location.failure);
  if (by_grant.failure) return std::move(*by_grant.failure);
  return first;
}

}  // namespace hollyfern
