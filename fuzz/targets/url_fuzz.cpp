// The URL parser on any bytes: it never fails unsafely, and a URL it accepts serializes to a
// text that parses back to the same URL and the same text.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "hollyfern/url.h"

using hollyfern::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace url = hollyfern::url;
  const auto first = url::parse(hollyfern::fuzz::text_of(data, size));
  if (!first) return 0;
  const std::string href = first->href();
  const auto again = url::parse(href);
  require(again.has_value(), "a serialized URL parses");
  require(*again == *first, "a serialized URL parses to the same URL");
  require(again->href() == href, "serializing is stable");
  require(href.starts_with(first->href_without_fragment()), "the fragment comes last");
  return 0;
}
