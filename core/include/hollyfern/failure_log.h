// The failures the program chooses to go on without (a leftover file it could not remove, a
// copy of the catalog's log back into it that did not happen, a task that threw): each leaves
// one line here, so that a user's report carries what went wrong. It is no record of what the
// user does: no line is written while everything succeeds, and a line holds what was given up,
// the error's code and its English text, never a message of the page, a search, a record or a
// path the user chose (a file of our own is named by its name alone).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "hollyfern/error.h"
#include "hollyfern/result.h"

namespace hollyfern {

// A longer line is cut here, so that a single line never passes the bound of a log's file.
inline constexpr std::size_t kFailureLineLimit = 2048;

// The text as a line of the log holds it: valid printable UTF-8 as it is; a backslash, each
// control character (C0, DEL, C1), bidirectional control and line or paragraph separator
// escaped ("\\", "\n", "\x1b", "\u202e"), and each byte of invalid UTF-8 as "\xff". At most
// `limit` bytes: cut before the first character or escape that would pass it.
std::string loggable(std::string_view text, std::size_t limit);

class FailureLog {
 public:
  virtual ~FailureLog() = default;
  // Keeps one line (given without its newline); any thread. Never fails: a line that cannot be
  // kept where the log keeps its lines goes to standard error instead. Every log keeps the line
  // as `loggable` makes it, so that what it carries from outside (a file's name, a path, an
  // error's text) can neither begin a line of its own nor hide or recolour one.
  void write(std::string_view line) { keep(loggable(line, kFailureLineLimit)); }

 private:
  // Keeps the line that `write` made loggable.
  virtual void keep(std::string_view line) = 0;
};

// Standard error, one whole line per write, each after its time.
std::shared_ptr<FailureLog> standard_error_log();

// The line as a log writes it out: the time in UTC to the millisecond, a space, the line.
std::string timestamped(std::chrono::system_clock::time_point time, std::string_view line);

// "<code>: <English text>" of each kind of error.
std::string failure_text(const AppError& error);  // "database_busy: The catalog is busy. ..."
std::string failure_text(const IoError& error);   // "EACCES: Permission denied"
std::string failure_text(const DbError& error);   // "SQLite 13: database or disk is full"
// The exception being handled, inside a catch block: its type, and for a std::system_error its
// code. Never its what(), which may carry a path or bytes of a request.
std::string current_exception_text();

// One line: what was given up on, then why.
void log_ignored(FailureLog& log, std::string_view what, std::string_view why);

// The line for a result that is dropped, when it failed; nothing when it succeeded.
template <class T, class E>
void log_if_failed(FailureLog& log, std::string_view what, const Result<T, E>& result) {
  if (!result) log_ignored(log, what, failure_text(result.error()));
}

}  // namespace hollyfern
