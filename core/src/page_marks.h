// Page marks: where the later pages of a resource list resume. For each list read in one
// state of the catalog, the sort key of the last row of each page handed out, so that the
// next page reads on from there instead of walking every row before it again. Plain data;
// the store's context holds one behind its own lock, the resource pages read and fill it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace hollyfern {

// The state of the catalog a mark belongs to. Every commit raises `revision` and a restore
// the epoch, so two reads of one state see the same rows in the same order.
struct CatalogState {
  std::uint64_t restore_epoch = 0;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;

  bool operator==(const CatalogState&) const = default;
};

// Which list: the order it is walked in and the kind it keeps ("all" or one kind).
enum class ListOrder {
  modified,   // modification time, newest first
  favorites,  // favourites by modification time, newest first
  recent,     // latest opening, newest first
};

struct ListKey {
  ListOrder order = ListOrder::modified;
  std::string kind;

  auto operator<=>(const ListKey&) const = default;
};

// The row that ends the list's first `offset` rows: its sort time and its id.
struct PageMark {
  std::uint32_t offset = 0;
  double time = 0;
  std::string id;
};

class PageMarks {
 public:
  // Marks kept at most, over all lists of the state held: a list read page after page to
  // offset 100,000 holds 1,000.
  static constexpr std::size_t kCapacity = 4096;

  // The mark of the list in that state with the largest offset not beyond `offset`.
  std::optional<PageMark> at_or_before(const CatalogState& state, const ListKey& list,
                                       std::uint32_t offset) const;
  // Keeps the mark. A mark of another state than the one held replaces every mark: only
  // the newest state is read page after page.
  void remember(const CatalogState& state, const ListKey& list, PageMark mark);

 private:
  CatalogState state_;
  std::map<ListKey, std::map<std::uint32_t, PageMark>> marks_;
  std::size_t count_ = 0;
};

}  // namespace hollyfern
