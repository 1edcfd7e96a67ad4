/*
 * Checks that the words of six closed sets and their enum values convert into each other without
 * loss. Each set is described by a table of word and value pairs, a list of texts that must be
 * refused, and the two conversion functions under test. One template runs the same checks over
 * each table, so a set is covered by adding data, not code. The words are spelled out here instead
 * of being taken from the name functions, so a changed spelling fails the test even when writing
 * and reading still agree with each other.
 */
#include "hollyfern/model.h"

#include <gtest/gtest.h>

#include <vector>

namespace hollyfern {
namespace {

// Every text of a closed set as it is stored and written, with its value, read in both
// directions; then texts that name no value.
template <class E>
struct ClosedSetCase {
  // Must list the whole set by hand: an enumerator missing from this table is not noticed by the
  // test.
  std::vector<std::pair<std::string_view, E>> texts;
  std::vector<std::string_view> unknown;
  // Plain function pointers, so the functions' signatures must match these exactly.
  std::string_view (*name)(E);
  std::optional<E> (*parse)(std::string_view);
};

template <class E>
void check(const ClosedSetCase<E>& c) {
  for (const auto& [text, value] : c.texts) {
    // Adds the word to the failure output, since all rows fail at the same source line.
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(c.name(value), text);
    // The optional is compared with a bare value, so an empty result fails as well as a wrong
    // value.
    EXPECT_EQ(c.parse(text), value);
  }
  for (auto text : c.unknown) {
    SCOPED_TRACE(std::string(text));
    // The refused texts are near misses, such as a capital letter, a trailing space or a word from
    // another set.
    EXPECT_EQ(c.parse(text), std::nullopt);
  }
}

TEST(ClosedSets, EachTextNamesOneValueAndNoOtherTextIsRead) {
  // The enum is given explicitly because a braced list alone does not let the compiler deduce E.
  check<ResourceKind>({{{"file", ResourceKind::file},
                        {"web", ResourceKind::web},
                        {"workspace", ResourceKind::workspace}},
                       {"", "File", "folder", "all", "file "},
                       resource_kind_name,
                       parse_resource_kind});
  check<ResourceStatus>({{{"available", ResourceStatus::available},
                          {"missing", ResourceStatus::missing},
                          {"identity_unconfirmed", ResourceStatus::identity_unconfirmed},
                          {"permission_denied", ResourceStatus::permission_denied}},
                         {"", "Available", "unavailable", "lost"},
                         resource_status_name,
                         parse_resource_status});
  // "canceled" and "partial-failure" pin the spelling with two l's and the underscore.
  check<ScanState>({{{"idle", ScanState::idle},
                     {"running", ScanState::running},
                     {"paused", ScanState::paused},
                     {"completed", ScanState::completed},
                     {"partial_failure", ScanState::partial_failure},
                     {"cancelled", ScanState::cancelled}},
                    {"", "Idle", "canceled", "partial-failure"},
                    scan_state_name,
                    parse_scan_state});
  check<ActivityKind>({{{"workspace_created", ActivityKind::workspace_created},
                        {"workspace_renamed", ActivityKind::workspace_renamed},
                        {"workspace_deleted", ActivityKind::workspace_deleted},
                        {"linked", ActivityKind::linked},
                        {"unlinked", ActivityKind::unlinked},
                        {"transferred", ActivityKind::transferred},
                        {"web_saved", ActivityKind::web_saved},
                        {"opened", ActivityKind::opened},
                        {"relinked", ActivityKind::relinked},
                        {"file_discovered", ActivityKind::file_discovered},
                        {"file_modified", ActivityKind::file_modified}},
                       {"", "Opened", "system", "modified", "discovered"},
                       activity_kind_name,
                       parse_activity_kind});
  check<ActivitySource>({{{"app", ActivitySource::app}, {"filesystem", ActivitySource::filesystem}},
                         {"", "App", "scan"},
                         activity_source_name,
                         parse_activity_source});
  // "missing" is a valid resource status but must not be read as a location status.
  check<LocationStatus>({{{"legacy", LocationStatus::legacy},
                          {"available", LocationStatus::available},
                          {"unavailable", LocationStatus::unavailable}},
                         {"", "missing", "Legacy"},
                         location_status_name,
                         parse_location_status});
}

}  // namespace
}  // namespace hollyfern
