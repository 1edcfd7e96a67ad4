// Ids from the kernel's random source, millisecond times, and the rule for names.
#include "hollyfern/store/ids.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstddef>

#include "hollyfern/text.h"

namespace hollyfern {
namespace {

constexpr std::size_t kMaxLabelLength = 200;

AppError name_invalid() {
  return {ErrorCode::invalid_input, "名称须为 1–200 个字符",
          "Use a name between 1 and 200 characters."};
}

// Fills `out` from the kernel's random source, waiting for it only while the system boots;
// false when the kernel offers none.
bool kernel_random(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// The UUID library asks for its random bytes with five more system calls around each (process
// and thread ids it mixes in), a twentieth of a first scan's time: one read of the kernel's
// random source makes the same version 4 UUID. The library stays the way back, and does the
// text.
std::string new_id() {
  uuid_t raw;
  if (kernel_random(raw, sizeof raw)) {
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  } else {
    uuid_generate_random(raw);
  }
  char out[37];
  uuid_unparse_lower(raw, out);
  return std::string(out, 36);
}

double millis_since_epoch(std::chrono::system_clock::time_point at) {
  auto since = at.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Result<std::string> checked_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  std::size_t length = text::scalar_count(trimmed);
  if (length == 0 || length > kMaxLabelLength) return name_invalid();
  return std::string(trimmed);
}

}  // namespace hollyfern
