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

#include "hollyfern/model.h"
#include "hollyfern/mutation_fields.h"
#include "hollyfern/record_fields.h"
#include "protocol.h"

namespace hollyfern::wire {

// The field descriptor is core's (the mutation kinds' field lists are written there, once).
using record::Field;
using record::field;
using record::kMayBeLeftOff;
using record::kOmittedWhenAbsent;

// Specialised once per record: `name` (used in reader messages) and `fields`, a tuple of
// Field in declaration order.
template <class Record>
struct Schema;

// Schema is declared but never defined in general, so for a type with no specialisation this test
// is simply false instead of a compile error. The record overload of write_value is constrained by
// it; a type that has neither a table nor an overload of its own cannot be written at all. A new
// specialisation has to be visible before the first use of the concept on that type.
template <class T>
concept Described = requires {
  Schema<T>::name;
  Schema<T>::fields;
};

// ---- written records ----

template <>
struct Schema<AppError> {
  static constexpr std::string_view name = "AppError";
  // write_field emits these in tuple order, so an error comes out as
  // {"code":...,"message":...,"message_en":...}. Reordering the list changes the bytes sent, even
  // though every key keeps its value.
  static constexpr auto fields =
      std::make_tuple(field("code", &AppError::code), field("message", &AppError::message),
                      field("message_en", &AppError::message_en));
};

// No field carries a flag, so all nine keys are in every resource written. A member that is an
// empty optional shows up as null and its key stays.
template <>
struct Schema<Resource> {
  static constexpr std::string_view name = "Resource";
  static constexpr auto fields = std::make_tuple(
      field("id", &Resource::id), field("kind", &Resource::kind), field("name", &Resource::name),
      field("location", &Resource::location), field("status", &Resource::status),
      field("modified_at", &Resource::modified_at), field("size", &Resource::size),
      field("favorite", &Resource::favorite), field("workspace_ids", &Resource::workspace_ids));
};

// location_status stands first, ahead of id. The order comes from this list alone, not from the
// struct's layout, so it has to be kept here by hand when fields are added.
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
  // Each key is paired with a member pointer, so renaming the C++ member leaves the JSON key as it
  // was; the string is what the page depends on.
  static constexpr auto fields = std::make_tuple(field("id", &MutationResponse::id),
                                                 field("changed", &MutationResponse::changed));
};

// session, permission_version and revision lead this record as they lead Overview and
// TimelinePage. The items member is written by whichever write_value overload fits its type, so
// what it holds needs an overload or a table too.
template <>
struct Schema<ResourcePage> {
  static constexpr std::string_view name = "ResourcePage";
  static constexpr auto fields = std::make_tuple(
      field("session", &ResourcePage::session),
      field("permission_version", &ResourcePage::permission_version),
      field("revision", &ResourcePage::revision), field("items", &ResourcePage::items),
      field("has_more", &ResourcePage::has_more));
};

// A member left out of this list would compile and stay out of the JSON, since nothing compares
// the list with the struct. Adding a member to Activity therefore means adding its field here as
// well.
template <>
struct Schema<Activity> {
  static constexpr std::string_view name = "Activity";
  static constexpr auto fields = std::make_tuple(
      field("id", &Activity::id), field("kind", &Activity::kind), field("name", &Activity::name),
      field("resource_id", &Activity::resource_id), field("at", &Activity::at),
      field("source", &Activity::source), field("file_modified_at", &Activity::file_modified_at));
};

template <>
struct Schema<Workspace> {
  static constexpr std::string_view name = "Workspace";
  static constexpr auto fields =
      std::make_tuple(field("id", &Workspace::id), field("name", &Workspace::name),
                      field("count", &Workspace::count));
};

// Nested members are written by recursion through write_value: the outer record opens its brace,
// and each member then follows its own table or overload. A change to the table of a record nested
// here thus changes this JSON too.
template <>
struct Schema<Overview> {
  static constexpr std::string_view name = "Overview";
  static constexpr auto fields = std::make_tuple(
      field("session", &Overview::session),
      field("permission_version", &Overview::permission_version),
      field("revision", &Overview::revision), field("sqlite_version", &Overview::sqlite_version),
      field("roots", &Overview::roots), field("file_grants", &Overview::file_grants),
      field("workspaces", &Overview::workspaces), field("activities", &Overview::activities));
};

template <>
struct Schema<ImportItem> {
  static constexpr std::string_view name = "ImportItem";
  static constexpr auto fields = std::make_tuple(
      field("path", &ImportItem::path), field("status", &ImportItem::status),
      field("resource_id", &ImportItem::resource_id), field("message", &ImportItem::message),
      field("message_en", &ImportItem::message_en));
};

template <>
struct Schema<ImportResult> {
  static constexpr std::string_view name = "ImportResult";
  // One field still makes an object, {"items":...}, not a bare value. The page reads the key, so
  // the wrapper must stay even though it holds a single member.
  static constexpr auto fields = std::make_tuple(field("items", &ImportResult::items));
};

template <>
struct Schema<WebMetadata> {
  static constexpr std::string_view name = "WebMetadata";
  static constexpr auto fields = std::make_tuple(field("title", &WebMetadata::title),
                                                 field("final_url", &WebMetadata::final_url));
};

// ---- search: the requests are read, the response written, the cursor goes both ways ----

template <>
struct Schema<SearchRequest> {
  static constexpr std::string_view name = "SearchRequest";
  // None of the four is marked kMayBeLeftOff. In the array form the positions are request_id,
  // query, workspace_id, kind, so a new field belongs after kind to leave the existing positions
  // alone.
  static constexpr auto fields = std::make_tuple(
      field("request_id", &SearchRequest::request_id), field("query", &SearchRequest::query),
      field("workspace_id", &SearchRequest::workspace_id), field("kind", &SearchRequest::kind));
};

// The criteria a cursor carries, under the name the page knows them by.
template <>
struct Schema<CursorCriteria> {
  static constexpr std::string_view name = "SearchCriteria";
  static constexpr auto fields = std::make_tuple(
      field("query", &CursorCriteria::query), field("workspace_id", &CursorCriteria::workspace_id),
      field("kind", &CursorCriteria::kind), field("sort", &CursorCriteria::sort),
      field("modified_from", &CursorCriteria::modified_from),
      field("modified_to", &CursorCriteria::modified_to),
      field("path_prefix", &CursorCriteria::path_prefix));
};

// The three position records all end in name and id; SearchRankPosition and SearchModifiedPosition
// each put one more value in front. In the array form name is therefore element 0 here and element
// 1 in the other two.
template <>
struct Schema<SearchNamePosition> {
  static constexpr std::string_view name = "SearchNamePosition";
  static constexpr auto fields = std::make_tuple(field("name", &SearchNamePosition::name),
                                                 field("id", &SearchNamePosition::id));
};

template <>
struct Schema<SearchRankPosition> {
  static constexpr std::string_view name = "SearchRankPosition";
  static constexpr auto fields = std::make_tuple(field("rank", &SearchRankPosition::rank),
                                                 field("name", &SearchRankPosition::name),
                                                 field("id", &SearchRankPosition::id));
};

template <>
struct Schema<SearchModifiedPosition> {
  static constexpr std::string_view name = "SearchModifiedPosition";
  static constexpr auto fields = std::make_tuple(
      field("modified_at", &SearchModifiedPosition::modified_at),
      field("name", &SearchModifiedPosition::name), field("id", &SearchModifiedPosition::id));
};

template <>
struct Schema<SearchCursor> {
  static constexpr std::string_view name = "SearchCursor";
  // The three positions carry both flags because a cursor is written and later read back:
  // kOmittedWhenAbsent drops the key of an absent one, and kMayBeLeftOff lets the reader accept
  // that gap. With only rank_position set, the object ends in
  // "criteria":{...},"rank_position":{...}. Taking away the second flag alone would leave written
  // cursors without keys the reader expects. They stand last because an array can only be
  // shortened from its end.
  static constexpr auto fields = std::make_tuple(
      field("version", &SearchCursor::version), field("session", &SearchCursor::session),
      field("permission_version", &SearchCursor::permission_version),
      field("revision", &SearchCursor::revision), field("next_offset", &SearchCursor::next_offset),
      field("criteria", &SearchCursor::criteria),
      field("name_position", &SearchCursor::name_position, kOmittedWhenAbsent | kMayBeLeftOff),
      field("rank_position", &SearchCursor::rank_position, kOmittedWhenAbsent | kMayBeLeftOff),
      field("modified_position", &SearchCursor::modified_position,
            kOmittedWhenAbsent | kMayBeLeftOff));
};

template <>
struct Schema<SearchPageRequest> {
  static constexpr std::string_view name = "SearchPageRequest";
  // request, offset and sort are expected; the four after them may be missing. Keep the optional
  // ones together at the end: an array has no keys, so leaving off an element in the middle would
  // shift all that follow. kOmittedWhenAbsent is not set, as it matters only to the writer and
  // this record is read.
  static constexpr auto fields = std::make_tuple(
      field("request", &SearchPageRequest::request), field("offset", &SearchPageRequest::offset),
      field("sort", &SearchPageRequest::sort),
      field("cursor", &SearchPageRequest::cursor, kMayBeLeftOff),
      field("modified_from", &SearchPageRequest::modified_from, kMayBeLeftOff),
      field("modified_to", &SearchPageRequest::modified_to, kMayBeLeftOff),
      field("path_prefix", &SearchPageRequest::path_prefix, kMayBeLeftOff));
};

template <>
struct Schema<SearchResponse> {
  static constexpr std::string_view name = "SearchResponse";
  // Without a next cursor the key is missing, not null: {"request_id":...,"page":{...}}. The flag
  // works through is_absent, which is true only for an empty std::optional; on a member of another
  // type it would have no effect.
  static constexpr auto fields = std::make_tuple(
      field("request_id", &SearchResponse::request_id), field("page", &SearchResponse::page),
      field("next_cursor", &SearchResponse::next_cursor, kOmittedWhenAbsent));
};

// ---- resource lists and the timeline ----

// The reader's element order puts the workspace first, as the page's array form has it.
template <>
struct Schema<ResourceQuery> {
  static constexpr std::string_view name = "ResourceQuery";
  // In the array form only the position tells workspace_id from kind, so swapping two lines here
  // could put one value into the other's member.
  static constexpr auto fields = std::make_tuple(
      field("workspace_id", &ResourceQuery::workspace_id), field("kind", &ResourceQuery::kind),
      field("mode", &ResourceQuery::mode), field("offset", &ResourceQuery::offset));
};

// These eight fields are the first eight of TimelineRequest, in the same order. The two lists are
// separate, so a criterion added to one has to be added to the other by hand.
template <>
struct Schema<TimelineCriteria> {
  static constexpr std::string_view name = "TimelineCriteria";
  static constexpr auto fields = std::make_tuple(
      field("from", &TimelineCriteria::from), field("to", &TimelineCriteria::to),
      field("month_from", &TimelineCriteria::month_from),
      field("month_to", &TimelineCriteria::month_to),
      field("day_boundaries", &TimelineCriteria::day_boundaries),
      field("filter", &TimelineCriteria::filter), field("basis", &TimelineCriteria::basis),
      field("workspace_id", &TimelineCriteria::workspace_id));
};

template <>
struct Schema<TimelinePosition> {
  static constexpr std::string_view name = "TimelinePosition";
  static constexpr auto fields =
      std::make_tuple(field("at", &TimelinePosition::at), field("id", &TimelinePosition::id));
};

template <>
struct Schema<TimelineCursor> {
  static constexpr std::string_view name = "TimelineCursor";
  // The first six keys match SearchCursor, from version to criteria. Unlike the positions there,
  // before has no flag: its key is in every cursor written, and the reader is not told that it may
  // be missing.
  static constexpr auto fields = std::make_tuple(
      field("version", &TimelineCursor::version), field("session", &TimelineCursor::session),
      field("permission_version", &TimelineCursor::permission_version),
      field("revision", &TimelineCursor::revision),
      field("next_offset", &TimelineCursor::next_offset),
      field("criteria", &TimelineCursor::criteria), field("before", &TimelineCursor::before));
};

template <>
struct Schema<TimelineRequest> {
  static constexpr std::string_view name = "TimelineRequest";
  // Only cursor may be left off, so the array form has nine elements without it and ten with it.
  // It has to stay last for that to work.
  static constexpr auto fields = std::make_tuple(
      field("from", &TimelineRequest::from), field("to", &TimelineRequest::to),
      field("month_from", &TimelineRequest::month_from),
      field("month_to", &TimelineRequest::month_to),
      field("day_boundaries", &TimelineRequest::day_boundaries),
      field("filter", &TimelineRequest::filter), field("basis", &TimelineRequest::basis),
      field("workspace_id", &TimelineRequest::workspace_id),
      field("offset", &TimelineRequest::offset),
      field("cursor", &TimelineRequest::cursor, kMayBeLeftOff));
};

template <>
struct Schema<TimelineEntry> {
  static constexpr std::string_view name = "TimelineEntry";
  static constexpr auto fields = std::make_tuple(
      field("activity", &TimelineEntry::activity), field("resource", &TimelineEntry::resource),
      field("effective_at", &TimelineEntry::effective_at));
};

template <>
struct Schema<CalendarPoint> {
  static constexpr std::string_view name = "CalendarPoint";
  static constexpr auto fields =
      std::make_tuple(field("at", &CalendarPoint::at), field("count", &CalendarPoint::count));
};

// next_cursor follows the same rule as in SearchResponse: the key is left out when there is none.
// has_more is written in every page, so it is there whether or not a cursor follows.
template <>
struct Schema<TimelinePage> {
  static constexpr std::string_view name = "TimelinePage";
  static constexpr auto fields = std::make_tuple(
      field("session", &TimelinePage::session),
      field("permission_version", &TimelinePage::permission_version),
      field("revision", &TimelinePage::revision), field("events", &TimelinePage::events),
      field("calendar", &TimelinePage::calendar), field("has_more", &TimelinePage::has_more),
      field("next_cursor", &TimelinePage::next_cursor, kOmittedWhenAbsent));
};

// ---- read records: the mutation request and the 16 kinds ----

template <>
struct Schema<MutationRequest> {
  static constexpr std::string_view name = "MutationRequest";
  // operation_id is element 0 and mutation element 1 of the array form; both are expected.
  static constexpr auto fields =
      std::make_tuple(field("operation_id", &MutationRequest::operation_id),
                      field("mutation", &MutationRequest::mutation));
};

// The 16 kinds read by the field lists the receipt payload is written by.
template <class Kind>
requires requires {
  // A type without a core field list fails this test and falls back to the undefined general
  // template, so Described stays false for it. The constraint also makes this specialisation
  // narrower than the general template, without which it would not compile.
  mutation::Fields<Kind>::fields;
}
struct Schema<Kind> {
  static constexpr std::string_view name = mutation::Fields<Kind>::name;
  // The core tuple is taken over whole, flags included. An edit to a kind's list there changes
  // both the receipt payload and what is read here, so the two cannot drift apart.
  static constexpr auto fields = mutation::Fields<Kind>::fields;
};

// ---- enumerations read from the page: their names in declared order ----

template <class E>
struct Names;

// Works as Described does: Names has no general definition, so an enumeration without a table
// makes this false instead of stopping the build.
template <class E>
concept Enumerated = requires {
  Names<E>::values;
};

template <>
struct Names<UiLanguage> {
  // The size is written by hand. Too many entries fail to compile, but a size larger than the list
  // compiles and leaves a pair with an empty name and a zero enumerator, so change both together.
  static constexpr std::array<std::pair<std::string_view, UiLanguage>, 2> values = {
      {{"zh", UiLanguage::zh}, {"en", UiLanguage::en}}};
};

template <>
struct Names<SuggestedLocation> {
  // The texts are separate from the enumerator names, so renaming an enumerator does not alter
  // what the page sends. An enumerator with no entry here has no text form.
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
