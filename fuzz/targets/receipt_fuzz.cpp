// The reader of stored operation receipts on any text (the catalog file may be damaged or
// written by another build): a result it accepts writes back to a text that reads the same.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "receipt.h"

using hollyfern::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace receipt = hollyfern::receipt;
  const std::string_view text = hollyfern::fuzz::text_of(data, size);
  (void)receipt::valid_operation_id(text);
  const auto response = receipt::read_result(text);
  if (!response) return 0;
  const auto written = receipt::result(*response);
  require(written.has_value(), "an accepted result can be written");
  require(receipt::read_result(*written) == response, "a written result reads the same");
  return 0;
}
