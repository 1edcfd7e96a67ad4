// Identifiers, times and names: random record ids, the millisecond time stamps stored in the
// catalog (read from the store's clock, store/environment.h), and the rule every workspace or
// link name follows. No database, no lock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "hollyfern/model.h"

namespace hollyfern {

// A random version 4 UUID, lower-case and hyphenated (36 characters).
std::string new_id();
// Whole milliseconds since 1970 as a double; 0 when the clock reads earlier.
double millis_since_epoch(std::chrono::system_clock::time_point at);
// A workspace or link name: trimmed, 1 to 200 scalar values.
Result<std::string> checked_name(std::string_view name);

}  // namespace hollyfern
