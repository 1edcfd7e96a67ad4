// Shared model of the catalog: the plain records that cross to the page as JSON (the error
// type they carry lives in error.h). Holds data only; no I/O, no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "hollyfern/error.h"

namespace hollyfern {

// The start folder of the folder picker.
enum class SuggestedLocation { desktop, downloads, documents };

// ---- closed sets ----
// Each closed set of texts the catalog stores and the page reads is an enum. Its text is
// converted only where it crosses: `parse_*` where a stored row is read (no value for a text
// outside the set, which the reader reports as a database error), `*_name` where a statement
// binds it or JSON is written.

enum class ResourceKind {
  file,
  web,
  workspace,  // only in search results: workspaces are no resources row
};
std::string_view resource_kind_name(ResourceKind kind);
std::optional<ResourceKind> parse_resource_kind(std::string_view text);

enum class ResourceStatus {
  available,
  missing,
  identity_unconfirmed,
  permission_denied,  // never stored: the status of a redacted record
};
std::string_view resource_status_name(ResourceStatus status);
std::optional<ResourceStatus> parse_resource_status(std::string_view text);

// Where the scan of a managed location stands.
enum class ScanState { idle, running, paused, completed, partial_failure, cancelled };
std::string_view scan_state_name(ScanState state);
std::optional<ScanState> parse_scan_state(std::string_view text);

enum class ActivityKind {
  workspace_created,
  workspace_renamed,
  workspace_deleted,
  linked,
  unlinked,
  transferred,
  web_saved,
  opened,
  relinked,
  file_discovered,
  file_modified,
};
std::string_view activity_kind_name(ActivityKind kind);
std::optional<ActivityKind> parse_activity_kind(std::string_view text);

// Who observed an activity: the app itself or a scan of the file system.
enum class ActivitySource { app, filesystem };
std::string_view activity_source_name(ActivitySource source);
std::optional<ActivitySource> parse_activity_source(std::string_view text);

// ---- resources ----

// One file or web link as the page sees it (search results also carry workspaces in this
// shape). Field order is the JSON key order.
struct Resource {
  std::string id;
  ResourceKind kind = ResourceKind::file;
  std::string name;
  std::string location;  // absolute path or URL; empty when redacted
  ResourceStatus status = ResourceStatus::available;
  double modified_at = 0;
  double size = 0;
  bool favorite = false;
  std::vector<std::string> workspace_ids;

  bool operator==(const Resource&) const = default;
};

// One page of resources: of a resource list and of both searches.
struct ResourcePage {
  std::string session;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;
  std::vector<Resource> items;
  bool has_more = false;
};

// ---- mutations ----

// The 16 kinds of change the page asks of the catalog. Fields are in declared order, which
// is the order of the receipt payload; `type` is the JSON tag of the kind.
namespace mutation {
struct CreateWorkspace {
  static constexpr std::string_view type = "create_workspace";
  std::string name;
  std::optional<std::vector<std::string>> resource_ids;  // absent differs from empty
};
struct ReorderWorkspaces {
  static constexpr std::string_view type = "reorder_workspaces";
  std::vector<std::string> ids;
};
struct RenameWorkspace {
  static constexpr std::string_view type = "rename_workspace";
  std::string id;
  std::string name;
};
struct DeleteWorkspace {
  static constexpr std::string_view type = "delete_workspace";
  std::string id;
};
struct Link {
  static constexpr std::string_view type = "link";
  std::string workspace_id;
  std::vector<std::string> resource_ids;
};
struct Unlink {
  static constexpr std::string_view type = "unlink";
  std::string workspace_id;
  std::vector<std::string> resource_ids;
};
struct Transfer {
  static constexpr std::string_view type = "transfer";
  std::string source;
  std::string target;
  std::vector<std::string> resource_ids;
};
struct Favorite {
  static constexpr std::string_view type = "favorite";
  std::string id;
  bool value = false;
};
struct SaveWeb {
  static constexpr std::string_view type = "save_web";
  std::optional<std::string> id;
  std::string name;
  std::string url;
  std::optional<std::string> workspace_id;
};
struct DeleteWeb {
  static constexpr std::string_view type = "delete_web";
  std::string id;
};
struct RevokeFile {
  static constexpr std::string_view type = "revoke_file";
  std::string id;
};
struct RevokeRoot {
  static constexpr std::string_view type = "revoke_root";
  std::string id;
};
struct SetPaused {
  static constexpr std::string_view type = "set_paused";
  std::string id;
  bool value = false;
};
struct Exclude {
  static constexpr std::string_view type = "exclude";
  std::string root_id;
  std::string relative_path;
};
struct Include {
  static constexpr std::string_view type = "include";
  std::string root_id;
  std::string relative_path;
};
struct RebuildSearch {
  static constexpr std::string_view type = "rebuild_search";
};
}  // namespace mutation

// In declared order: the index of a kind is its number.
using Mutation =
    std::variant<mutation::CreateWorkspace, mutation::ReorderWorkspaces, mutation::RenameWorkspace,
                 mutation::DeleteWorkspace, mutation::Link, mutation::Unlink, mutation::Transfer,
                 mutation::Favorite, mutation::SaveWeb, mutation::DeleteWeb, mutation::RevokeFile,
                 mutation::RevokeRoot, mutation::SetPaused, mutation::Exclude, mutation::Include,
                 mutation::RebuildSearch>;

// The tag of the mutation's kind ("create_workspace", ...).
inline std::string_view mutation_type(const Mutation& mutation) {
  return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::type; }, mutation);
}

struct MutationRequest {
  std::string operation_id;  // made by the page; checked and stored exactly as received
  Mutation mutation;
};

struct MutationResponse {
  std::optional<std::string> id;  // the workspace or link created or saved
  std::uint32_t changed = 0;

  bool operator==(const MutationResponse&) const = default;
};

// ---- search ----

// A quick search as the page asks for it on every keystroke (read from JSON only).
struct SearchRequest {
  std::uint32_t request_id = 0;  // echoed so the page can drop late answers
  std::string query;             // as typed
  std::optional<std::string> workspace_id;
  std::string kind;  // "all", "file", "web" or "workspace"; any other text matches nothing
};

// The orders of a paged search; on the wire "name", "modified" and "relevance".
enum class SearchSort { name, modified, relevance };
std::string_view search_sort_name(SearchSort sort);

// The validated, normalized criteria of a paged search; carried in every cursor.
struct SearchCriteria {
  std::string query;  // trimmed and normalized; 1 to 256 characters
  std::optional<std::string> workspace_id;
  std::string kind;  // "all", "file", "web" or "workspace"
  SearchSort sort = SearchSort::relevance;
  std::optional<double> modified_from;     // inclusive
  std::optional<double> modified_to;       // exclusive
  std::optional<std::string> path_prefix;  // normalized; none when empty

  bool operator==(const SearchCriteria&) const = default;
};

// The sort key of the last record of a page (names are normalized document names).
struct SearchNamePosition {
  std::string name;
  std::string id;
  bool operator==(const SearchNamePosition&) const = default;
};
struct SearchRankPosition {
  std::uint8_t rank = 0;  // 0 exact, 1 prefix, 2 elsewhere in the name, 3 location only
  std::string name;
  std::string id;
  bool operator==(const SearchRankPosition&) const = default;
};
struct SearchModifiedPosition {
  std::optional<double> modified_at;  // none for a document without a time
  std::string name;
  std::string id;
  bool operator==(const SearchModifiedPosition&) const = default;
};

// The criteria as a cursor carries them to the page and back: those the search built, with the
// sort as its name. The page may send back any text there; it is read as it is, and one that
// names no order differs from every criteria the search builds, so the cursor is stale.
struct CursorCriteria {
  std::string query;
  std::optional<std::string> workspace_id;
  std::string kind;
  std::string sort;
  std::optional<double> modified_from;
  std::optional<double> modified_to;
  std::optional<std::string> path_prefix;

  bool operator==(const CursorCriteria&) const = default;
};
CursorCriteria cursor_criteria(const SearchCriteria& criteria);

// Where the next page of a paged search starts; valid only in the session, counters and
// criteria it was issued for. Exactly the position of the criteria's sort is present.
struct SearchCursor {
  std::uint32_t version = 4;
  std::string session;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;
  std::uint32_t next_offset = 0;
  CursorCriteria criteria;
  std::optional<SearchNamePosition> name_position;
  std::optional<SearchRankPosition> rank_position;
  std::optional<SearchModifiedPosition> modified_position;

  bool operator==(const SearchCursor&) const = default;
};

// One page of a paged search (read from JSON only).
struct SearchPageRequest {
  SearchRequest request;
  std::uint32_t offset = 0;  // 0 for the first page, else the cursor's next_offset
  std::string sort;          // as the page sent it: page_criteria refuses an unknown order
  std::optional<SearchCursor> cursor;
  std::optional<double> modified_from;
  std::optional<double> modified_to;
  std::optional<std::string> path_prefix;
};

// The answer of both searches; the quick search never has a next cursor.
struct SearchResponse {
  std::uint32_t request_id = 0;
  ResourcePage page;
  std::optional<SearchCursor> next_cursor;
};

// ---- overview, resource pages and timeline ----

struct Root;  // defined with the locations below; complete before any Overview is used

// One activity as the page sees it. Field order is the JSON key order.
struct Activity {
  std::string id;
  ActivityKind kind = ActivityKind::opened;
  std::string name;  // its own name, or its resource's current name when that is empty
  std::optional<std::string> resource_id;
  double at = 0;  // when it was observed
  ActivitySource source = ActivitySource::app;
  std::optional<double> file_modified_at;

  bool operator==(const Activity&) const = default;
};

// One workspace in the sidebar; `count` counts every member, visible or not.
struct Workspace {
  std::string id;
  std::string name;
  std::uint32_t count = 0;

  bool operator==(const Workspace&) const = default;
};

// Everything the page reloads after a change.
struct Overview {
  std::string session;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;
  std::string sqlite_version;
  std::vector<Root> roots;
  std::vector<Resource> file_grants;
  std::vector<Workspace> workspaces;
  std::vector<Activity> activities;  // the latest 100 visible, newest first
};

// One page of a resource list. The texts are not validated: an unknown kind matches nothing,
// an unknown mode orders by modification time.
struct ResourceQuery {
  std::string kind;  // "all", "file" or "web"
  std::string mode;  // "favorites", "recent", or anything else for "modified"
  std::uint32_t offset = 0;
  std::optional<std::string> workspace_id;
};

// What a timeline walk lists. Numbers compare by value, so a cursor's criteria must come
// back from the page bit for bit (the JSON writer keeps every double exact).
struct TimelineCriteria {
  std::optional<double> from;
  std::optional<double> to;
  double month_from = 0;
  double month_to = 0;
  std::vector<double> day_boundaries;
  std::string filter;  // "all", "opened", "system", "modified", "discovered"
  std::string basis;   // "observed" or "file_modified"
  std::optional<std::string> workspace_id;

  bool operator==(const TimelineCriteria&) const = default;
};

// The last activity of a page: its effective time and id.
struct TimelinePosition {
  double at = 0;
  std::string id;

  bool operator==(const TimelinePosition&) const = default;
};

// The keyset that continues a timeline walk; valid only for the session, counters and
// criteria it carries.
struct TimelineCursor {
  std::uint32_t version = 1;
  std::string session;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;
  std::uint32_t next_offset = 0;
  TimelineCriteria criteria;
  TimelinePosition before;

  bool operator==(const TimelineCursor&) const = default;
};

struct TimelineRequest {
  std::optional<double> from;
  std::optional<double> to;
  double month_from = 0;
  double month_to = 0;
  std::vector<double> day_boundaries;  // the day starts, then the end of the last day
  std::string filter;
  std::string basis;
  std::optional<std::string> workspace_id;
  std::uint32_t offset = 0;  // 0, else the cursor's next_offset
  std::optional<TimelineCursor> cursor;

  TimelineCriteria criteria() const {
    return {from, to, month_from, month_to, day_boundaries, filter, basis, workspace_id};
  }
};

struct TimelineEntry {
  Activity activity;
  std::optional<Resource> resource;  // redacted when no longer visible; none without resource
  double effective_at = 0;

  bool operator==(const TimelineEntry&) const = default;
};

// A day of the calendar that has activities.
struct CalendarPoint {
  double at = 0;  // the day's start
  std::uint32_t count = 0;

  bool operator==(const CalendarPoint&) const = default;
};

struct TimelinePage {
  std::string session;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;
  std::vector<TimelineEntry> events;
  std::vector<CalendarPoint> calendar;  // days without activity left out
  bool has_more = false;
  std::optional<TimelineCursor> next_cursor;  // only when has_more
};

// ---- locations and import ----

// Whether a managed location's folder is where the catalog believes it is.
enum class LocationStatus {
  legacy,       // made before locators existed: no locator row
  available,    // its locator is valid
  unavailable,  // verification found another folder, or none, at its path
};
std::string_view location_status_name(LocationStatus status);
std::optional<LocationStatus> parse_location_status(std::string_view text);

// One managed location as the page sees it. Field order is the JSON key order.
struct Root {
  LocationStatus location_status = LocationStatus::legacy;
  std::string id;
  std::string path;
  bool active = false;
  bool paused = false;
  ScanState scan_state = ScanState::idle;
  std::uint32_t scanned = 0;
  std::uint32_t failures = 0;
  std::vector<std::string> exclusions;  // relative paths, ascending

  bool operator==(const Root&) const = default;
};

// Whether an import may authorize a file that no managed location and no grant covers yet:
// with a grant of its own (picked in the file dialog, or dropped and confirmed), or not (the
// file is refused as not authorized).
enum class ImportAuthorization {
  grant,
  refuse,
};

// One picked or dropped path, captured while access to it is granted. Exactly one of
// `identity` and `error` is present in a selection made by `capture_import_selections`.
struct ImportSelection {
  std::string path;  // exactly as the picker or the drop handed it over
  std::optional<std::string> identity;
  std::optional<AppError> error;

  bool operator==(const ImportSelection&) const = default;
};

enum class ImportStatus { added, already_present, not_authorized, failed };
std::string_view import_status_name(ImportStatus status);

// The outcome of one selection. Field order is the JSON key order; every key is written,
// an absent value as null.
struct ImportItem {
  std::string path;  // the selection's path, unchanged
  ImportStatus status = ImportStatus::failed;
  std::optional<std::string> resource_id;
  std::optional<std::string> message;
  std::optional<std::string> message_en;

  bool operator==(const ImportItem&) const = default;
};

struct ImportResult {
  std::vector<ImportItem> items;  // one per selection, in their order

  bool operator==(const ImportResult&) const = default;
};

// The answer of fetch_web_metadata. Field order is the JSON key order; a missing title is
// written as null.
struct WebMetadata {
  std::optional<std::string> title;  // none: no title element, or only blanks in it
  std::string final_url;             // the page read, after redirects; never a fragment

  bool operator==(const WebMetadata&) const = default;
};

}  // namespace hollyfern
