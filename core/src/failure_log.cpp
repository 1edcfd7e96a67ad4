#include "hollyfern/failure_log.h"

#include <cxxabi.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <system_error>
#include <typeinfo>

namespace hollyfern {
namespace {

class StandardErrorLog final : public FailureLog {
 public:
  void write(std::string_view line) override {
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

}  // namespace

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
