// Page marks: the last row of each page handed out, per list, for one state of the catalog.
#include "page_marks.h"

#include <utility>

namespace hollyfern {

std::optional<PageMark> PageMarks::at_or_before(const CatalogState& state, const ListKey& list,
                                                std::uint32_t offset) const {
  if (state != state_) return std::nullopt;
  auto found = marks_.find(list);
  if (found == marks_.end()) return std::nullopt;
  const auto& by_offset = found->second;
  auto after = by_offset.upper_bound(offset);
  if (after == by_offset.begin()) return std::nullopt;
  return std::prev(after)->second;
}

void PageMarks::remember(const CatalogState& state, const ListKey& list, PageMark mark) {
  if (state != state_ || count_ >= kCapacity) {
    marks_.clear();
    count_ = 0;
    state_ = state;
  }
  auto [at, added] = marks_[list].insert_or_assign(mark.offset, std::move(mark));
  if (added) ++count_;
}

}  // namespace hollyfern
