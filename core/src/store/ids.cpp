#include "store/ids.h"

#include <uuid/uuid.h>

#include "text.h"

namespace hollyfern {
namespace {

constexpr std::size_t kMaxLabelLength = 200;

AppError name_invalid() {
  return {ErrorCode::invalid_input, "名称须为 1–200 个字符",
          "Use a name between 1 and 200 characters."};
}

}  // namespace

std::string id() {
  uuid_t raw;
  uuid_generate_random(raw);
  char out[37];
  uuid_unparse_lower(raw, out);
  return std::string(out, 36);
}

double millis_since_epoch(std::chrono::system_clock::time_point at) {
  auto since = at.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Result<std::string> label(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  std::size_t length = text::scalar_count(trimmed);
  if (length == 0 || length > kMaxLabelLength) return name_invalid();
  return std::string(trimmed);
}

}  // namespace hollyfern
