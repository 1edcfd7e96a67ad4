// The bookmark decoder on any bytes (bookmarks come back from backups): it never reads past
// its input, and what it accepts is exactly the encoding of the record it returns.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bookmark.h"
#include "fuzz_check.h"

using hollyfern::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bookmark = hollyfern::bookmark;
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto record = bookmark::decode(bytes);
  if (!record) return 0;
  require(bookmark::encode(*record) == bytes, "an accepted bookmark is its record's encoding");
  return 0;
}
