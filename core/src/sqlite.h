// A thin RAII layer over the SQLite C API: connection, prepared statement with typed binds
// and strict typed getters, and a transaction guard. Failures come back as DbError values
// carrying the SQLite result code (0 for our own checks), which AppError converts.
// SQLite would coerce a NULL or a TEXT column into a number silently; the getters refuse.
#pragma once

#include <sqlite3.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "hollyfern/error.h"

namespace hollyfern::sql {

template <class T>
using DbResult = Result<T, DbError>;

class Statement;

// How the catalog's own database files are opened (the live catalog, a backup being written,
// the staged and safety copies of a restore): read-write, created when missing, URI names
// allowed, and without SQLite's own mutex, since a connection never crosses threads.
inline constexpr int kReadWriteCreate =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// How long a statement waits for another connection's lock before it reports busy.
inline constexpr int kBusyTimeoutMs = 1500;

// One database connection, closed when dropped. Never crosses threads.
class Connection {
 public:
  // `vfs`: the name of the file layer to open it through; SQLite's default one when null.
  static DbResult<Connection> open(const std::string& path, int flags, const char* vfs = nullptr);
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }
  // Runs a batch of statements that return no rows.
  DbResult<void> exec(const char* sql);
  DbResult<Statement> prepare(std::string_view sql);
  // Waits up to kBusyTimeoutMs for another connection's lock before a statement reports busy.
  DbResult<void> wait_when_busy();
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection, and by all of them
  // since it was opened.
  int changes() const;
  std::int64_t total_changes() const;
  bool in_transaction() const;
  // Copies the write-ahead log into the database file and truncates the log to nothing. False
  // when a reader on another connection still used part of it, which then stays in the log.
  DbResult<bool> empty_log();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalized when dropped. Parameters are numbered from 1,
// columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* raw() const { return stmt_; }
  int parameter_count() const;
  // The number of the named parameter (":query", prefix included), or 0 when the text holds
  // none of that name.
  int parameter_index(const char* name) const;
  int column_count() const;

  DbResult<void> bind_text(int index, std::string_view value);
  DbResult<void> bind_int(int index, std::int64_t value);
  DbResult<void> bind_real(int index, double value);
  DbResult<void> bind_blob(int index, const std::vector<std::uint8_t>& value);
  DbResult<void> bind_null(int index);
  DbResult<void> bind_bool(int index, bool value) { return bind_int(index, value ? 1 : 0); }
  DbResult<void> bind_opt_text(int index, const std::optional<std::string>& value);
  DbResult<void> bind_opt_real(int index, const std::optional<double>& value);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  DbResult<bool> step();
  // Steps a statement that must not return rows.
  DbResult<void> run();
  // Resets for another execution with new bindings (bindings are kept until rebound).
  void reset();

  bool is_null(int column) const;
  DbResult<std::string> text(int column) const;
  // The same text without a copy, valid until the statement steps, resets or ends.
  DbResult<std::string_view> text_view(int column) const;
  DbResult<std::optional<std::string>> opt_text(int column) const;
  DbResult<std::int64_t> int64(int column) const;
  DbResult<std::optional<std::int64_t>> opt_int64(int column) const;
  DbResult<std::uint32_t> u32(int column) const;
  // An INTEGER is accepted as well as a REAL: computed values of REAL columns may be either.
  DbResult<double> real(int column) const;
  DbResult<std::optional<double>> opt_real(int column) const;
  // 0 or 1 only.
  DbResult<bool> boolean(int column) const;
  DbResult<std::vector<std::uint8_t>> blob(int column) const;
  DbResult<std::optional<std::vector<std::uint8_t>>> opt_blob(int column) const;
  // Steps to the end and collects the text of column 0 of every row.
  DbResult<std::vector<std::string>> texts();

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  DbResult<void> check_bind(int rc) const;
  sqlite3_stmt* stmt_ = nullptr;
};

// An open transaction: rolled back when dropped without a successful commit, and also
// after a failed COMMIT (SQLite may leave the transaction open then).
class Transaction {
 public:
  enum class Mode { deferred, immediate };
  static DbResult<Transaction> begin(Connection& connection, Mode mode);
  Transaction(Transaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Connection& connection() const { return *connection_; }
  DbResult<void> commit();
  // Ends the transaction without keeping anything (the end of every read).
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// Resets a statement when the scope ends, on every path out of it: a statement left on a row
// keeps its read snapshot open on the connection.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& statement) : statement_(statement) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() { statement_.reset(); }

 private:
  Statement& statement_;
};

// A failure of our own layer: no row where one was required, a wrong column type.
inline DbError layer_error() {
  return DbError{0};
}

// A column holding a text of a closed set, as its value: a text outside the set is a layer
// error, like any other value the column may not hold.
template <class E>
DbResult<E> named(const Statement& row, int column, std::optional<E> (*parse)(std::string_view)) {
  HF_ASSIGN(std::string text, row.text(column));
  std::optional<E> value = parse(text);
  if (!value) return layer_error();
  return *value;
}

// Typed binding of a value list: texts, integers, booleans, reals, null and blobs.
inline DbResult<void> bind_value(Statement& s, int i, std::string_view v) {
  return s.bind_text(i, v);
}
inline DbResult<void> bind_value(Statement& s, int i, const std::string& v) {
  return s.bind_text(i, v);
}
inline DbResult<void> bind_value(Statement& s, int i, const char* v) {
  return s.bind_text(i, v);
}
inline DbResult<void> bind_value(Statement& s, int i, bool v) {
  return s.bind_bool(i, v);
}
template <std::integral I>
requires(!std::is_same_v<I, bool>) DbResult<void> bind_value(Statement& s, int i, I v) {
  return s.bind_int(i, static_cast<std::int64_t>(v));
}
inline DbResult<void> bind_value(Statement& s, int i, double v) {
  return s.bind_real(i, v);
}
inline DbResult<void> bind_value(Statement& s, int i, std::nullptr_t) {
  return s.bind_null(i);
}
inline DbResult<void> bind_value(Statement& s, int i, const std::optional<std::string>& v) {
  return s.bind_opt_text(i, v);
}
inline DbResult<void> bind_value(Statement& s, int i, const std::optional<std::string_view>& v) {
  return v ? s.bind_text(i, *v) : s.bind_null(i);
}
inline DbResult<void> bind_value(Statement& s, int i, const std::optional<double>& v) {
  return s.bind_opt_real(i, v);
}
inline DbResult<void> bind_value(Statement& s, int i, const std::optional<std::int64_t>& v) {
  return v ? s.bind_int(i, *v) : s.bind_null(i);
}
inline DbResult<void> bind_value(Statement& s, int i, const std::vector<std::uint8_t>& v) {
  return s.bind_blob(i, v);
}

// Binds the values to parameters 1, 2, ... in order.
template <class... Values>
DbResult<void> bind_all(Statement& statement, const Values&... values) {
  int index = 0;
  DbResult<void> result;
  ((result.ok() ? (result = bind_value(statement, ++index, values), 0) : 0), ...);
  return result;
}

// Prepares a statement and refuses it unless it takes exactly `parameters` values: a text
// that drifted from its bindings (a piece that gained or lost one) would otherwise run with
// NULLs or shift every later binding.
DbResult<Statement> prepare_counted(Connection& connection, std::string_view sql, int parameters);

// Prepares `sql`, which must have exactly one parameter per value, and binds the values.
template <class... Values>
DbResult<Statement> prepare_bound(Connection& connection, std::string_view sql,
                                  const Values&... values) {
  HF_ASSIGN(Statement statement,
            prepare_counted(connection, sql, static_cast<int>(sizeof...(Values))));
  HF_TRY(bind_all(statement, values...));
  return statement;
}

// ---- named parameters ----

// Binds the value to the parameter of this name (":query", prefix included): a layer error
// when the text holds no parameter of that name, so that a name misspelt or a piece dropped
// fails instead of leaving NULL where the value belongs.
template <class Value>
DbResult<void> bind_named(Statement& statement, const char* name, const Value& value) {
  int index = statement.parameter_index(name);
  if (index == 0) return layer_error();
  return bind_value(statement, index, value);
}

// A value for the parameter of a name, bound by `prepare_named`. It refers to the value, so
// it lives only within the call it is written in.
template <class Value>
struct Param {
  const char* name;
  const Value& value;
  bool required;  // false: left out when the text does not hold the name
};

template <class Value>
Param<Value> param(const char* name, const Value& value) {
  return {name, value, true};
}
// For a parameter of a piece that the statement holds only sometimes (the end of a prefix
// range, a time bound written only when given): bound when the text holds the name.
template <class Value>
Param<Value> param_if_held(const char* name, const Value& value) {
  return {name, value, false};
}

// Binds each value by its name and refuses the statement unless every parameter of its text
// got exactly one value: a text assembled from pieces is bound whatever the order of its
// parameters, and one that gained or lost a parameter fails here.
template <class... Values>
DbResult<void> bind_params(Statement& statement, const Param<Values>&... params) {
  std::vector<bool> bound(static_cast<std::size_t>(statement.parameter_count()) + 1, false);
  int count = 0;
  auto bind = [&](const auto& param) -> DbResult<void> {
    int index = statement.parameter_index(param.name);
    if (index == 0) return param.required ? layer_error() : DbResult<void>();
    if (bound[static_cast<std::size_t>(index)]) return layer_error();  // named twice
    bound[static_cast<std::size_t>(index)] = true;
    ++count;
    return bind_value(statement, index, param.value);
  };
  DbResult<void> result;
  ((result.ok() ? (result = bind(params), 0) : 0), ...);
  if (!result.ok()) return result;
  if (count != statement.parameter_count()) return layer_error();
  return {};
}

// Prepares `sql` and binds the values by name (see `bind_params`).
template <class... Values>
DbResult<Statement> prepare_named(Connection& connection, std::string_view sql,
                                  const Param<Values>&... params) {
  HF_ASSIGN(Statement statement, connection.prepare(sql));
  HF_TRY(bind_params(statement, params...));
  return statement;
}

// Steps a bound statement whose query must return a row: it then stands on that row, or a
// layer error when there is none.
inline DbResult<void> require_row(Statement& statement) {
  HF_ASSIGN(bool row, statement.step());
  if (!row) return layer_error();
  return {};
}

// The boolean first column of a bound query that must return a row ("SELECT EXISTS(...)").
inline DbResult<bool> exists(Statement& statement) {
  HF_TRY(require_row(statement));
  return statement.boolean(0);
}

// A query that must return a row: the statement stands on it, or a layer error when there
// is none.
template <class... Values>
DbResult<Statement> one_row(Connection& connection, std::string_view sql, const Values&... values) {
  HF_ASSIGN(Statement statement, prepare_bound(connection, sql, values...));
  HF_TRY(require_row(statement));
  return statement;
}

// The same with the values bound by name (a text without parameters takes the one above).
template <class First, class... Rest>
DbResult<Statement> one_row(Connection& connection, std::string_view sql, const Param<First>& first,
                            const Param<Rest>&... rest) {
  HF_ASSIGN(Statement statement, prepare_named(connection, sql, first, rest...));
  HF_TRY(require_row(statement));
  return statement;
}

// The text in column 0 of the first row of a query, or none when it returns no row.
template <class... Values>
DbResult<std::optional<std::string>> first_text(Connection& connection, std::string_view sql,
                                                const Values&... values) {
  HF_ASSIGN(Statement statement, prepare_bound(connection, sql, values...));
  HF_ASSIGN(bool row, statement.step());
  if (!row) return std::optional<std::string>();
  HF_ASSIGN(std::string text, statement.text(0));
  return std::optional<std::string>(std::move(text));
}

// `exists(Statement&)` of a query prepared and bound here.
template <class... Values>
DbResult<bool> exists(Connection& connection, std::string_view sql, const Values&... values) {
  HF_ASSIGN(Statement statement, prepare_bound(connection, sql, values...));
  return exists(statement);
}

// Statements prepared once for a batch of work on one connection and reset before each use.
// Slot `i` holds the statement of `texts[i]`; lives no longer than the connection.
template <std::size_t N>
class StatementCache {
 public:
  StatementCache(Connection& connection, std::array<std::string_view, N> texts)
      : connection_(&connection), texts_(texts) {}
  // The statement of the slot, reset, with the values bound.
  template <class... Values>
  DbResult<Statement*> bound(std::size_t slot, const Values&... values) {
    auto& statement = statements_[slot];
    if (!statement) {
      HF_ASSIGN(Statement prepared,
                prepare_counted(*connection_, texts_[slot], static_cast<int>(sizeof...(Values))));
      statement = std::move(prepared);
    }
    statement->reset();
    HF_TRY(bind_all(*statement, values...));
    return &*statement;
  }
  // `bound`, stepped onto the one row its query must return.
  template <class... Values>
  DbResult<Statement*> row(std::size_t slot, const Values&... values) {
    HF_ASSIGN(Statement * statement, bound(slot, values...));
    HF_TRY(require_row(*statement));
    return statement;
  }

 private:
  Connection* connection_;
  std::array<std::string_view, N> texts_;
  std::array<std::optional<Statement>, N> statements_;
};

// Steps to the end and reads every row with `read`, which takes the statement standing on the
// row and returns the row's value (a Result whose error converts from DbError).
template <class Read>
auto collect(Statement& statement, Read read)
    -> Result<std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type>,
              typename std::invoke_result_t<Read&, const Statement&>::error_type> {
  std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type> values;
  for (;;) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    HF_ASSIGN(auto value, read(std::as_const(statement)));
    values.push_back(std::move(value));
  }
  return values;
}

// Prepares, binds and runs a statement that returns no rows.
template <class... Values>
DbResult<void> run(Connection& connection, std::string_view sql, const Values&... values) {
  HF_ASSIGN(Statement statement, prepare_bound(connection, sql, values...));
  return statement.run();
}

// ---- statement text ----

// Joins fixed pieces of SQL into one statement text. Only constant pieces go in: values are
// always bound, never joined into the text.
inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (auto piece : pieces)
    size += piece.size();
  std::string text;
  text.reserve(size);
  for (auto piece : pieces)
    text += piece;
  return text;
}

// The decimal digits of a constant, made by the compiler: a literal of a statement that
// derives from a constant (a LIMIT one row beyond a count) is written from that constant.
template <std::uint64_t Value>
inline constexpr auto kDecimalDigits = [] {
  constexpr std::size_t size = [] {
    std::size_t digits = 1;
    for (std::uint64_t rest = Value; rest >= 10; rest /= 10)
      ++digits;
    return digits;
  }();
  std::array<char, size> digits{};
  std::uint64_t rest = Value;
  for (std::size_t i = size; i-- > 0; rest /= 10)
    digits[i] = static_cast<char>('0' + rest % 10);
  return digits;
}();

template <std::uint64_t Value>
constexpr std::string_view decimal() {
  return std::string_view(kDecimalDigits<Value>.data(), kDecimalDigits<Value>.size());
}

}  // namespace hollyfern::sql
