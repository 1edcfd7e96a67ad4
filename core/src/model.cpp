// The model's closed sets named and parsed (kinds, states, statuses, sorts), and cursor criteria.
#include "hollyfern/model.h"

#include <initializer_list>

namespace hollyfern {

namespace {

// The value of `values` whose name is `text`.
template <class E>
std::optional<E> named(std::string_view text, std::initializer_list<E> values,
                       std::string_view (*name)(E)) {
  // Walks the list in order and returns the first value whose name equals the text, so a value can
  // be read only when it is in the caller's list. One that is named in a switch but left out of
  // the list would be written yet not read back.
  for (E value : values) {
    // The comparison is exact: case and spaces count, so "File" and "file " do not find
    // ResourceKind::file.
    if (name(value) == text) return value;
  }
  return std::nullopt;
}

}  // namespace

// ---- closed sets ----

std::string_view resource_kind_name(ResourceKind kind) {
  // There is no default label, so a compiler with switch warnings on can report an enumerator
  // added without a name. The other name functions keep the same form.
  switch (kind) {
    case ResourceKind::file:
      return "file";
    case ResourceKind::web:
      return "web";
    case ResourceKind::workspace:
      return "workspace";
  }
  // Reached only when the value is none of the enumerators, for example after a cast from an
  // integer.
  return "file";
}

std::optional<ResourceKind> parse_resource_kind(std::string_view text) {
  // Reading goes through resource_kind_name, so the words are spelled in one place. For "web",
  // file is tried and differs, then web matches; "folder" runs past workspace and gives nullopt.
  return named(text, {ResourceKind::file, ResourceKind::web, ResourceKind::workspace},
               resource_kind_name);
}

std::string_view resource_status_name(ResourceStatus status) {
  switch (status) {
    case ResourceStatus::available:
      return "available";
    case ResourceStatus::missing:
      return "missing";
    case ResourceStatus::identity_unconfirmed:
      return "identity_unconfirmed";
    case ResourceStatus::permission_denied:
      return "permission_denied";
  }
  return "available";
}

std::optional<ResourceStatus> parse_resource_status(std::string_view text) {
  // "unavailable" is refused here although parse_location_status accepts it, while "available"
  // belongs to both sets; the caller has to know which set a text came from.
  return named(text,
               {ResourceStatus::available, ResourceStatus::missing,
                ResourceStatus::identity_unconfirmed, ResourceStatus::permission_denied},
               resource_status_name);
}

std::string_view scan_state_name(ScanState state) {
  switch (state) {
    case ScanState::idle:
      return "idle";
    case ScanState::running:
      return "running";
    case ScanState::paused:
      return "paused";
    case ScanState::completed:
      return "completed";
    case ScanState::partial_failure:
      return "partial_failure";
    case ScanState::cancelled:
      return "cancelled";
  }
  return "idle";
}

std::optional<ScanState> parse_scan_state(std::string_view text) {
  // A new state needs both a case in scan_state_name and an entry here.
  return named(text,
               {ScanState::idle, ScanState::running, ScanState::paused, ScanState::completed,
                ScanState::partial_failure, ScanState::cancelled},
               scan_state_name);
}

std::string_view activity_kind_name(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::workspace_created:
      return "workspace_created";
    case ActivityKind::workspace_renamed:
      return "workspace_renamed";
    case ActivityKind::workspace_deleted:
      return "workspace_deleted";
    case ActivityKind::linked:
      return "linked";
    case ActivityKind::unlinked:
      return "unlinked";
    case ActivityKind::transferred:
      return "transferred";
    case ActivityKind::web_saved:
      return "web_saved";
    case ActivityKind::opened:
      return "opened";
    case ActivityKind::relinked:
      return "relinked";
    case ActivityKind::file_discovered:
      return "file_discovered";
    case ActivityKind::file_modified:
      return "file_modified";
  }
  // The fallback is empty text, unlike the other sets, so a value outside the enumerators does not
  // pass for a real kind. Reading "" still gives nullopt, since no listed value has an empty name.
  return "";
}

std::optional<ActivityKind> parse_activity_kind(std::string_view text) {
  return named(text,
               {ActivityKind::workspace_created, ActivityKind::workspace_renamed,
                ActivityKind::workspace_deleted, ActivityKind::linked, ActivityKind::unlinked,
                ActivityKind::transferred, ActivityKind::web_saved, ActivityKind::opened,
                ActivityKind::relinked, ActivityKind::file_discovered, ActivityKind::file_modified},
               activity_kind_name);
}

std::string_view activity_source_name(ActivitySource source) {
  switch (source) {
    case ActivitySource::app:
      return "app";
    case ActivitySource::filesystem:
      return "filesystem";
  }
  return "app";
}

std::optional<ActivitySource> parse_activity_source(std::string_view text) {
  return named(text, {ActivitySource::app, ActivitySource::filesystem}, activity_source_name);
}

// ---- search ----

std::string_view search_sort_name(SearchSort sort) {
  switch (sort) {
    case SearchSort::name:
      return "name";
    case SearchSort::modified:
      return "modified";
    case SearchSort::relevance:
      return "relevance";
  }
  return "relevance";
}

CursorCriteria cursor_criteria(const SearchCriteria& criteria) {
  // The braces fill CursorCriteria by position, so this order must follow its declaration;
  // swapping modified_from and modified_to would reverse the range. The sort goes in as its word,
  // copied into a string of its own.
  return {criteria.query,         criteria.workspace_id,
          criteria.kind,          std::string(search_sort_name(criteria.sort)),
          criteria.modified_from, criteria.modified_to,
          criteria.path_prefix};
}

// ---- locations and import ----

std::string_view location_status_name(LocationStatus status) {
  switch (status) {
    case LocationStatus::legacy:
      return "legacy";
    case LocationStatus::available:
      return "available";
    case LocationStatus::unavailable:
      return "unavailable";
  }
  // A value outside the set reads as unavailable, so it is not shown as a location that can be
  // used.
  return "unavailable";
}

std::optional<LocationStatus> parse_location_status(std::string_view text) {
  return named(text,
               {LocationStatus::legacy, LocationStatus::available, LocationStatus::unavailable},
               location_status_name);
}

std::string_view import_status_name(ImportStatus status) {
  switch (status) {
    case ImportStatus::added:
      return "added";
    case ImportStatus::already_present:
      return "already_present";
    case ImportStatus::not_authorized:
      return "not_authorized";
    case ImportStatus::failed:
      return "failed";
  }
  // The fallback is the failure word, so an unexpected value is not reported as a successful
  // import.
  return "failed";
}

}  // namespace hollyfern
