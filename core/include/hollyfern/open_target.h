// The two-phase open: what the first phase captured about a record (`ResolvedOpen`) and the
// wording of a second-phase failure. The store operations prepare_open and
// record_open_checked are declared in store.h. Nothing here opens a file or URL itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hollyfern/error.h"
#include "hollyfern/model.h"

namespace hollyfern {

class StoreContext;

// What an open relied on when it was prepared; handed by value to the second phase, which
// records the open only while all of it still holds. Never serialised.
struct ResolvedOpen {
  std::string resource_id;
  ResourceKind kind = ResourceKind::file;  // a file or a web link
  std::string target;  // the URL as our parser re-serialized it, or the file's canonical path
  std::optional<std::string> identity;  // none for a web link
  std::string name;                     // the name the activity is recorded under
  std::string session;
  std::uint64_t epoch = 0;  // the store's restore epoch
  std::uint32_t permission_version = 0;

  bool operator==(const ResolvedOpen&) const = default;
};

namespace open_target {

// open_record_changed: the record or its authorization changed between the two phases.
AppError record_changed();

// The error the open command reports for a failed second phase: the open itself happened,
// only its activity is missing. open_record_changed says so already; any other failure keeps
// its code and gets both texts prefixed.
AppError unrecorded(AppError error);

// The two phases of an open (see `Store::prepare_open` and `Store::record_open_checked`).
Result<ResolvedOpen> prepare_open(const StoreContext& store, std::string_view resource_id);
Result<void> record_open_checked(const StoreContext& store, ResolvedOpen prepared);

}  // namespace open_target

}  // namespace hollyfern
