// The calendar cache: the last few timeline calendars, keyed by everything a calendar depends
// on. Plain data; the store's context holds one behind its own lock, the timeline reads and
// fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hollyfern/model.h"

namespace hollyfern {

// What a calendar depends on: the days, the filter, the basis, the workspace and the state of
// the catalog. The list range, the offset and the cursor are left out.
struct CalendarKey {
  std::vector<double> day_boundaries;
  std::string filter;
  std::string basis;
  std::optional<std::string> workspace_id;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;

  bool operator==(const CalendarKey&) const = default;
};

// The last few calendars, least recently used first. Entries of older counters are never
// found again and age out as new ones arrive.
class CalendarCache {
 public:
  static constexpr std::size_t kCapacity = 4;

  // A hit becomes the most recently used entry.
  std::optional<std::vector<CalendarPoint>> get(const CalendarKey& key);
  // Replaces an entry with an equal key, then drops the oldest beyond the capacity.
  void insert(CalendarKey key, std::vector<CalendarPoint> points);

 private:
  std::deque<std::pair<CalendarKey, std::vector<CalendarPoint>>> entries_;
};

}  // namespace hollyfern
