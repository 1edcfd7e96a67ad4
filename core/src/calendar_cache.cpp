// The calendar cache: look-up and insert, the least recently used calendar dropped first.
#include "calendar_cache.h"

#include <algorithm>

namespace hollyfern {

std::optional<std::vector<CalendarPoint>> CalendarCache::get(const CalendarKey& key) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == key; });
  if (found == entries_.end()) return std::nullopt;
  // The entry is moved out before the erase, which destroys the element and invalidates `found`.
  // Going to the back keeps the deque in order of use.
  auto entry = std::move(*found);
  entries_.erase(found);
  entries_.push_back(std::move(entry));
  return entries_.back().second;
}

void CalendarCache::insert(CalendarKey key, std::vector<CalendarPoint> points) {
  auto equal = std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == key; });
  // Keeps keys unique, and makes room so that refreshing a held key evicts no other entry.
  if (equal != entries_.end()) entries_.erase(equal);
  entries_.emplace_back(std::move(key), std::move(points));
  // With A, B, C, D held, a `get` of A leaves B, C, D, A; inserting E then drops B.
  while (entries_.size() > kCapacity)
    entries_.pop_front();
}

}  // namespace hollyfern
