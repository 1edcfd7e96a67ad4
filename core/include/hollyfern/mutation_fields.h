// The one field list of each of the 16 mutation kinds: its record name and its JSON keys in
// declared order. It drives both the page's mutation reader and the stored receipt payload,
// so the two cannot drift apart. Data only.
#pragma once

#include <string_view>
#include <tuple>
#include <variant>

#include "hollyfern/model.h"
#include "hollyfern/record_fields.h"

namespace hollyfern::mutation {

// Specialised once per kind: `name` (the record name readers report) and `fields`.
template <class Kind>
struct Fields;

// Both optional lists and links the page may leave off are also left out of the payload.
inline constexpr unsigned kOptional = record::kMayBeLeftOff | record::kOmittedWhenAbsent;

template <>
struct Fields<CreateWorkspace> {
  static constexpr std::string_view name = "CreateWorkspace";
  static constexpr auto fields =
      std::make_tuple(record::field("name", &CreateWorkspace::name),
                      record::field("resource_ids", &CreateWorkspace::resource_ids, kOptional));
};
template <>
struct Fields<ReorderWorkspaces> {
  static constexpr std::string_view name = "ReorderWorkspaces";
  static constexpr auto fields = std::make_tuple(record::field("ids", &ReorderWorkspaces::ids));
};
template <>
struct Fields<RenameWorkspace> {
  static constexpr std::string_view name = "RenameWorkspace";
  static constexpr auto fields = std::make_tuple(record::field("id", &RenameWorkspace::id),
                                                 record::field("name", &RenameWorkspace::name));
};
template <>
struct Fields<DeleteWorkspace> {
  static constexpr std::string_view name = "DeleteWorkspace";
  static constexpr auto fields = std::make_tuple(record::field("id", &DeleteWorkspace::id));
};
template <>
struct Fields<Link> {
  static constexpr std::string_view name = "Link";
  static constexpr auto fields =
      std::make_tuple(record::field("workspace_id", &Link::workspace_id),
                      record::field("resource_ids", &Link::resource_ids));
};
template <>
struct Fields<Unlink> {
  static constexpr std::string_view name = "Unlink";
  static constexpr auto fields =
      std::make_tuple(record::field("workspace_id", &Unlink::workspace_id),
                      record::field("resource_ids", &Unlink::resource_ids));
};
template <>
struct Fields<Transfer> {
  static constexpr std::string_view name = "Transfer";
  static constexpr auto fields = std::make_tuple(
      record::field("source", &Transfer::source), record::field("target", &Transfer::target),
      record::field("resource_ids", &Transfer::resource_ids));
};
template <>
struct Fields<Favorite> {
  static constexpr std::string_view name = "Favorite";
  static constexpr auto fields =
      std::make_tuple(record::field("id", &Favorite::id), record::field("value", &Favorite::value));
};
template <>
struct Fields<SaveWeb> {
  static constexpr std::string_view name = "SaveWeb";
  // An absent `id` (a new link) is written as null.
  static constexpr auto fields =
      std::make_tuple(record::field("id", &SaveWeb::id), record::field("name", &SaveWeb::name),
                      record::field("url", &SaveWeb::url),
                      record::field("workspace_id", &SaveWeb::workspace_id, kOptional));
};
template <>
struct Fields<DeleteWeb> {
  static constexpr std::string_view name = "DeleteWeb";
  static constexpr auto fields = std::make_tuple(record::field("id", &DeleteWeb::id));
};
template <>
struct Fields<RevokeFile> {
  static constexpr std::string_view name = "RevokeFile";
  static constexpr auto fields = std::make_tuple(record::field("id", &RevokeFile::id));
};
template <>
struct Fields<RevokeRoot> {
  static constexpr std::string_view name = "RevokeRoot";
  static constexpr auto fields = std::make_tuple(record::field("id", &RevokeRoot::id));
};
template <>
struct Fields<SetPaused> {
  static constexpr std::string_view name = "SetPaused";
  static constexpr auto fields = std::make_tuple(record::field("id", &SetPaused::id),
                                                 record::field("value", &SetPaused::value));
};
template <>
struct Fields<Exclude> {
  static constexpr std::string_view name = "Exclude";
  static constexpr auto fields =
      std::make_tuple(record::field("root_id", &Exclude::root_id),
                      record::field("relative_path", &Exclude::relative_path));
};
template <>
struct Fields<Include> {
  static constexpr std::string_view name = "Include";
  static constexpr auto fields =
      std::make_tuple(record::field("root_id", &Include::root_id),
                      record::field("relative_path", &Include::relative_path));
};
template <>
struct Fields<RebuildSearch> {
  static constexpr std::string_view name = "RebuildSearch";
  static constexpr auto fields = std::tuple<>();
};

// Every kind of the Mutation variant has its field list.
template <class Variant>
struct AllListed;
template <class... Kinds>
struct AllListed<std::variant<Kinds...>> {
  static constexpr bool value = (requires { Fields<Kinds>::fields; } && ...);
};
static_assert(AllListed<Mutation>::value);

}  // namespace hollyfern::mutation
