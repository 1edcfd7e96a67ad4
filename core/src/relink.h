// The relink write: points a reviewed file record at the picked file, merging the other
// record that held that file when the user confirmed it, in one transaction under the
// exclusive side of the state lock. Reached only through `Store::relink_reviewed`.
#pragma once

#include <string>
#include <string_view>

#include "hollyfern/model.h"
#include "hollyfern/relink_review.h"

namespace hollyfern {
class StoreContext;
}

namespace hollyfern::relink {

// See `Store::relink_reviewed`: a review without a picked file is refused, else the write.
Result<void> relink_reviewed(const StoreContext& store, const RelinkReview& review,
                             bool merge_confirmed);
// The write itself: checks the file outside the lock, then under the exclusive side checks
// the review again and points the record at the file, all in one transaction.
Result<void> relink_impl(const StoreContext& store, std::string_view resource_id,
                         const std::string& path, bool merge_confirmed,
                         std::string_view expected_identity, const RelinkReview& review);

}  // namespace hollyfern::relink
