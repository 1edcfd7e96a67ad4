// The field tables of every record that crosses to or from the page: its JSON keys in
// declaration order (the written key order and the element order of the read array form),
// the keys a writer leaves out when absent and the elements a reader lets the page leave off.
// Both wire_writers and wire_readers are driven by these tables; no JSON work happens here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "model.h"
#include "protocol.h"

namespace hollyfern::wire {

// An absent optional value is written as null unless its field says otherwise.
inline constexpr unsigned kOmittedWhenAbsent = 1;
// In the read array form the field's element may be missing at the end (it reads as none).
inline constexpr unsigned kMayBeLeftOff = 2;

template <class Record, class Value>
struct Field {
  std::string_view key;
  Value Record::*member;
  unsigned flags;
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member,
                                     unsigned flags = 0) {
  return {key, member, flags};
}

// Specialised once per record: `name` (used in reader messages) and `fields`, a tuple of
// Field in declaration order.
template <class Record>
struct Schema;

template <class T>
concept Described = requires {
  Schema<T>::name;
  Schema<T>::fields;
};

// ---- written records ----

template <>
struct Schema<AppError> {
  static constexpr std::string_view name = "AppError";
  static constexpr auto fields =
      std::make_tuple(field("code", &AppError::code), field("message", &AppError::message),
                      field("message_en", &AppError::message_en));
};

template <>
struct Schema<Resource> {
  static constexpr std::string_view name = "Resource";
  static constexpr auto fields = std::make_tuple(
      field("id", &Resource::id), field("kind", &Resource::kind), field("name", &Resource::name),
      field("location", &Resource::location), field("status", &Resource::status),
      field("modified_at", &Resource::modified_at), field("size", &Resource::size),
      field("favorite", &Resource::favorite), field("workspace_ids", &Resource::workspace_ids));
};

template <>
struct Schema<Root> {
  static constexpr std::string_view name = "Root";
  static constexpr auto fields = std::make_tuple(
      field("location_status", &Root::location_status), field("id", &Root::id),
      field("path", &Root::path), field("active", &Root::active), field("paused", &Root::paused),
      field("scan_state", &Root::scan_state), field("scanned", &Root::scanned),
      field("failures", &Root::failures), field("exclusions", &Root::exclusions));
};

template <>
struct Schema<MutationResponse> {
  static constexpr std::string_view name = "MutationResponse";
  static constexpr auto fields = std::make_tuple(field("id", &MutationResponse::id),
                                                 field("changed", &MutationResponse::changed));
};

// ---- read records: the mutation request and the 16 kinds ----

template <>
struct Schema<MutationRequest> {
  static constexpr std::string_view name = "MutationRequest";
  static constexpr auto fields =
      std::make_tuple(field("operation_id", &MutationRequest::operation_id),
                      field("mutation", &MutationRequest::mutation));
};

template <>
struct Schema<mutation::CreateWorkspace> {
  static constexpr std::string_view name = "CreateWorkspace";
  static constexpr auto fields = std::make_tuple(
      field("name", &mutation::CreateWorkspace::name),
      field("resource_ids", &mutation::CreateWorkspace::resource_ids, kMayBeLeftOff));
};

template <>
struct Schema<mutation::ReorderWorkspaces> {
  static constexpr std::string_view name = "ReorderWorkspaces";
  static constexpr auto fields = std::make_tuple(field("ids", &mutation::ReorderWorkspaces::ids));
};

template <>
struct Schema<mutation::RenameWorkspace> {
  static constexpr std::string_view name = "RenameWorkspace";
  static constexpr auto fields = std::make_tuple(field("id", &mutation::RenameWorkspace::id),
                                                 field("name", &mutation::RenameWorkspace::name));
};

template <>
struct Schema<mutation::DeleteWorkspace> {
  static constexpr std::string_view name = "DeleteWorkspace";
  static constexpr auto fields = std::make_tuple(field("id", &mutation::DeleteWorkspace::id));
};

template <>
struct Schema<mutation::Link> {
  static constexpr std::string_view name = "Link";
  static constexpr auto fields =
      std::make_tuple(field("workspace_id", &mutation::Link::workspace_id),
                      field("resource_ids", &mutation::Link::resource_ids));
};

template <>
struct Schema<mutation::Unlink> {
  static constexpr std::string_view name = "Unlink";
  static constexpr auto fields =
      std::make_tuple(field("workspace_id", &mutation::Unlink::workspace_id),
                      field("resource_ids", &mutation::Unlink::resource_ids));
};

template <>
struct Schema<mutation::Transfer> {
  static constexpr std::string_view name = "Transfer";
  static constexpr auto fields = std::make_tuple(
      field("source", &mutation::Transfer::source), field("target", &mutation::Transfer::target),
      field("resource_ids", &mutation::Transfer::resource_ids));
};

template <>
struct Schema<mutation::Favorite> {
  static constexpr std::string_view name = "Favorite";
  static constexpr auto fields = std::make_tuple(field("id", &mutation::Favorite::id),
                                                 field("value", &mutation::Favorite::value));
};

template <>
struct Schema<mutation::SaveWeb> {
  static constexpr std::string_view name = "SaveWeb";
  // `id` may be null but its element must be there; only `workspace_id` may be left off.
  static constexpr auto fields =
      std::make_tuple(field("id", &mutation::SaveWeb::id), field("name", &mutation::SaveWeb::name),
                      field("url", &mutation::SaveWeb::url),
                      field("workspace_id", &mutation::SaveWeb::workspace_id, kMayBeLeftOff));
};

template <>
struct Schema<mutation::DeleteWeb> {
  static constexpr std::string_view name = "DeleteWeb";
  static constexpr auto fields = std::make_tuple(field("id", &mutation::DeleteWeb::id));
};

template <>
struct Schema<mutation::RevokeFile> {
  static constexpr std::string_view name = "RevokeFile";
  static constexpr auto fields = std::make_tuple(field("id", &mutation::RevokeFile::id));
};

template <>
struct Schema<mutation::RevokeRoot> {
  static constexpr std::string_view name = "RevokeRoot";
  static constexpr auto fields = std::make_tuple(field("id", &mutation::RevokeRoot::id));
};

template <>
struct Schema<mutation::SetPaused> {
  static constexpr std::string_view name = "SetPaused";
  static constexpr auto fields = std::make_tuple(field("id", &mutation::SetPaused::id),
                                                 field("value", &mutation::SetPaused::value));
};

template <>
struct Schema<mutation::Exclude> {
  static constexpr std::string_view name = "Exclude";
  static constexpr auto fields =
      std::make_tuple(field("root_id", &mutation::Exclude::root_id),
                      field("relative_path", &mutation::Exclude::relative_path));
};

template <>
struct Schema<mutation::Include> {
  static constexpr std::string_view name = "Include";
  static constexpr auto fields =
      std::make_tuple(field("root_id", &mutation::Include::root_id),
                      field("relative_path", &mutation::Include::relative_path));
};

template <>
struct Schema<mutation::RebuildSearch> {
  static constexpr std::string_view name = "RebuildSearch";
  static constexpr auto fields = std::tuple<>();
};

// ---- enumerations read from the page: their names in declared order ----

template <class E>
struct Names;

template <class E>
concept Enumerated = requires {
  Names<E>::values;
};

template <>
struct Names<UiLanguage> {
  static constexpr std::array<std::pair<std::string_view, UiLanguage>, 2> values = {
      {{"zh", UiLanguage::zh}, {"en", UiLanguage::en}}};
};

template <>
struct Names<SuggestedLocation> {
  static constexpr std::array<std::pair<std::string_view, SuggestedLocation>, 3> values = {
      {{"desktop", SuggestedLocation::desktop},
       {"downloads", SuggestedLocation::downloads},
       {"documents", SuggestedLocation::documents}}};
};

template <>
struct Names<SearchLane> {
  static constexpr std::array<std::pair<std::string_view, SearchLane>, 2> values = {
      {{"quick", SearchLane::quick}, {"page", SearchLane::page}}};
};

}  // namespace hollyfern::wire
