#include "hollyfern/failure_log.h"

#include <cxxabi.h>
#include <sqlite3.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <typeinfo>

namespace hollyfern {
namespace {

class StandardErrorLog final : public FailureLog {
 private:
  void keep(std::string_view line) override {
    const std::string out = timestamped(std::chrono::system_clock::now(), line) + "\n";
    // One call, so that lines of several threads never interleave.
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
};

// The errno's name and its English text (strerror would answer in the user's language once
// the shell has set the locale).
std::string errno_text(int value) {
  const char* name = strerrorname_np(value);
  const char* text = strerrordesc_np(value);
  if (!name || !text) return "errno " + std::to_string(value);
  return std::string(name) + ": " + text;
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
}

// Characters that a terminal or an editor acts on rather than shows: the C1 controls, the
// bidirectional controls (which reorder what follows them on screen) and the line and paragraph
// separators (at which some viewers break a line).
bool acted_on(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string hex(const char* form, unsigned value) {
  char out[16];  // room for any unsigned value, which the compiler cannot rule out
  std::snprintf(out, sizeof out, form, value);
  return out;
}

// One character of a loggable line: the bytes it stands for, and what the line holds for them.
struct Unit {
  std::size_t length;
  std::optional<std::string> escape;  // none: the bytes stand for themselves
};

Unit ascii_unit(unsigned char byte) {
  switch (byte) {
    case '\\':
      return {1, "\\\\"};
    case '\n':
      return {1, "\\n"};
    case '\r':
      return {1, "\\r"};
    case '\t':
      return {1, "\\t"};
    default:
      if (byte < 0x20 || byte == 0x7F) return {1, hex("\\x%02x", byte)};
      return {1, std::nullopt};
  }
}

Unit unit_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return ascii_unit(byte);
  utf8proc_int32_t c = -1;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                       static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  // Each byte of an invalid sequence on its own, so that the bytes after it are read afresh.
  if (length <= 0 || c < 0) return {1, hex("\\x%02x", byte)};
  const auto size = static_cast<std::size_t>(length);
  if (acted_on(static_cast<char32_t>(c))) return {size, hex("\\u%04x", static_cast<unsigned>(c))};
  return {size, std::nullopt};
}

}  // namespace

std::string loggable(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  for (std::size_t at = 0; at < text.size();) {
    const Unit unit = unit_at(text, at);
    const std::string_view held =
        unit.escape ? std::string_view(*unit.escape) : text.substr(at, unit.length);
    if (out.size() + held.size() > limit) break;
    out += held;
    at += unit.length;
  }
  return out;
}

std::shared_ptr<FailureLog> standard_error_log() {
  static const auto log = std::make_shared<StandardErrorLog>();
  return log;
}

std::string timestamped(std::chrono::system_clock::time_point time, std::string_view line) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
  const std::time_t whole = seconds.count();
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ ", static_cast<int>(millis.count()));
  std::string out(stamp, length);
  out += fraction;
  out += line;
  return out;
}

std::string failure_text(const AppError& error) {
  return std::string(code_name(error.code)) + ": " + error.message_en;
}

std::string failure_text(const IoError& error) {
  return errno_text(error.errno_value);
}

std::string failure_text(const DbError& error) {
  if (error.sqlite_code == 0) return "a failure of our own database layer (no SQLite code)";
  return "SQLite " + std::to_string(error.sqlite_code) + ": " + sqlite3_errstr(error.sqlite_code);
}

std::string current_exception_text() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "no exception";
  std::string text = "an exception of type " + type_name(*type);
  try {
    throw;
  } catch (const std::system_error& error) {
    const std::error_code& code = error.code();
    const bool errno_code =
        code.category() == std::generic_category() || code.category() == std::system_category();
    text +=
        " (" +
        (errno_code ? errno_text(code.value())
                    : std::string(code.category().name()) + " " + std::to_string(code.value())) +
        ")";
  } catch (...) {
    // Any other type says all there is to say by its name.
  }
  return text;
}

void log_ignored(FailureLog& log, std::string_view what, std::string_view why) {
  std::string line(what);
  line += ": ";
  line += why;
  log.write(line);
}

}  // namespace hollyfern
