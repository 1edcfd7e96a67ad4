// Activities: the writer of one app activity with its origin, and the activity row shape every
// reader of activities selects. Works inside the caller's frame; takes no lock itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frames.h"
#include "hollyfern/model.h"
#include "sqlite.h"

namespace hollyfern {

// The seven columns of the activity row shape, over "activities a LEFT JOIN resources r".
// The name falls back to the resource's current name when the activity's own is empty.
inline constexpr std::string_view kActivityColumns =
    "a.id,a.kind,CASE WHEN a.name<>'' THEN a.name WHEN a.resource_id IS NOT NULL THEN r.name "
    "ELSE a.name END,a.resource_id,a.at,a.source,a.file_modified_at";
inline constexpr std::string_view kActivityFrom =
    " FROM activities a LEFT JOIN resources r ON r.id=a.resource_id";

}  // namespace hollyfern

namespace hollyfern::records {

// Reads one result row of the activity row shape.
sql::DbResult<Activity> row_activity(const sql::Statement& row);

// Records one activity of the app (source "app") and its origin; returns the new id.
// An empty name takes the resource's current name.
Result<std::string> event(const Writing& db, ActivityKind kind, std::string_view name,
                          std::optional<std::string_view> resource_id);

}  // namespace hollyfern::records
