// The SQLite layer: connections opened and configured, statements bound, stepped and read.
#include "sqlite.h"

#include <limits>

namespace hollyfern::sql {
namespace {

// Wraps a code that SQLite returned; layer_error() is used instead where SQLite reported no fault
// but a rule of this layer was broken.
DbError failure(int rc) {
  return DbError{rc};
}

}  // namespace

// ---- Connection ----

DbResult<Connection> Connection::open(const std::string& path, int flags, const char* vfs) {
  // c_str() ends at the first NUL for SQLite, so "a.db\0x" would open "a.db", a different file
  // from the one asked for.
  if (path.find('\0') != std::string::npos) return layer_error();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  Connection connection(db);  // closes a half-opened handle on every path
  if (rc != SQLITE_OK) return failure(rc);
  // From here on failures carry the detailed code, such as 517 (SQLITE_BUSY_SNAPSHOT) instead of
  // plain 5 (SQLITE_BUSY); the low byte still holds the primary code.
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

// Closes the handle held so far, then leaves the source null so that its destructor can't close
// the same handle again.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // The v2 close tolerates unfinalized statements: SQLite keeps the connection alive until the
  // last one is finalized, so a Statement may outlive its Connection.
  if (db_) sqlite3_close_v2(db_);
}

// Makes SQLite retry on a locked database until kBusyTimeoutMs has passed before it reports
// SQLITE_BUSY. This replaces any busy handler already set on the connection.
DbResult<void> Connection::wait_when_busy() {
  int rc = sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return failure(rc);
  return {};
}

// Runs every statement in the text in order and stops at the first error; outside a transaction,
// the earlier ones stay applied. Result rows are dropped, as there is no callback.
DbResult<void> Connection::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failure(rc);
  return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  // SQLite takes the length as an int, and a larger size would turn negative or wrap to a shorter
  // text in the cast below.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return layer_error();
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  // Takes ownership before the checks, so a statement rejected for its tail is still finalized.
  Statement statement(stmt);
  if (rc != SQLITE_OK) return failure(rc);
  // A text that holds no statement, or more than one, is a fault of the caller.
  if (stmt == nullptr) return layer_error();
  // The tail starts after the first statement. "SELECT 1; \n" passes, while "SELECT 1; SELECT 2"
  // fails at the second S, and a comment after the semicolon fails too.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') return layer_error();
  }
  return statement;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE, without those changed by triggers; other
// statements leave the number as it was.
int Connection::changes() const {
  return sqlite3_changes(db_);
}

std::int64_t Connection::total_changes() const {
  return sqlite3_total_changes64(db_);
}

// Autocommit is off between BEGIN and its end. SQLite can switch it back on by itself when an
// error such as a full disk rolls the transaction back.
bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

DbResult<bool> Connection::empty_log() {
  HF_ASSIGN(Statement checkpoint, prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  HF_ASSIGN(bool row, checkpoint.step());
  if (!row) return layer_error();
  // The first column is 1 when another connection's reader kept the log from being emptied.
  HF_ASSIGN(std::int64_t busy, checkpoint.int64(0));
  return busy == 0;
}

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// This is the largest parameter index, so a name used twice counts once, but a lone ?5 gives 5.
int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}

// The name includes its prefix, as in ":id". An unknown name gives 0, which no bind accepts
// because indexes start at 1.
int Statement::parameter_index(const char* name) const {
  return sqlite3_bind_parameter_index(stmt_, name);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

DbResult<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return failure(rc);
  return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before step().
DbResult<void> Statement::bind_text(int index, std::string_view value) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbResult<void> Statement::bind_int(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

DbResult<void> Statement::bind_real(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

DbResult<void> Statement::bind_blob(int index, const std::vector<std::uint8_t>& value) {
  // An empty vector would bind NULL through a null data pointer; bind a zero-length blob.
  if (value.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(
      sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

DbResult<void> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

DbResult<void> Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

DbResult<void> Statement::bind_opt_real(int index, const std::optional<double>& value) {
  return value ? bind_real(index, *value) : bind_null(index);
}

// True means a row is ready for the column readers, false that the statement has finished.
DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return failure(rc);
}

// For statements that yield no rows. A row is an error, though by then the statement may already
// have made its changes.
DbResult<void> Statement::run() {
  HF_ASSIGN(bool row, step());
  if (row) return layer_error();
  return {};
}

// The result is ignored because sqlite3_reset only repeats the error of the last step. Bindings
// survive a reset, so unchanged parameters need no new bind.
void Statement::reset() {
  sqlite3_reset(stmt_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

DbResult<std::string> Statement::text(int column) const {
  HF_ASSIGN(std::string_view view, text_view(column));
  return std::string(view);
}

// The view points into SQLite's memory and ends with the next step, reset or finalize; text()
// copies it. Other types are refused instead of converted, so an integer 12 never reads as "12".
DbResult<std::string_view> Statement::text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return layer_error();
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked after the text, so that the size counts the UTF-8 bytes even if the database stores
  // UTF-16.
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data) return std::string_view();
  return std::string_view(data, static_cast<std::size_t>(size));
}

// Steps through the remaining rows and collects column 0. One NULL or non-text value fails the
// whole call.
DbResult<std::vector<std::string>> Statement::texts() {
  std::vector<std::string> values;
  for (;;) {
    HF_ASSIGN(bool row, step());
    if (!row) return values;
    HF_ASSIGN(auto value, text(0));
    values.push_back(std::move(value));
  }
}

DbResult<std::optional<std::string>> Statement::opt_text(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  HF_ASSIGN(auto value, text(column));
  return std::optional<std::string>(std::move(value));
}

DbResult<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return layer_error();
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

DbResult<std::optional<std::int64_t>> Statement::opt_int64(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  HF_ASSIGN(auto value, int64(column));
  return std::optional<std::int64_t>(value);
}

DbResult<std::uint32_t> Statement::u32(int column) const {
  HF_ASSIGN(std::int64_t value, int64(column));
  // 4294967295 passes; -1 and 4294967296 would wrap in the cast and are refused.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return layer_error();
  return static_cast<std::uint32_t>(value);
}

// Integers are accepted because a column without REAL affinity can store 3.0 written as 3; beyond
// 2^53 the conversion may round.
DbResult<double> Statement::real(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, column);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
  return layer_error();
}

DbResult<std::optional<double>> Statement::opt_real(int column) const {
  if (is_null(column)) return std::optional<double>();
  HF_ASSIGN(double value, real(column));
  return std::optional<double>(value);
}

DbResult<bool> Statement::boolean(int column) const {
  HF_ASSIGN(std::int64_t value, int64(column));
  if (value != 0 && value != 1) return layer_error();
  return value == 1;
}

DbResult<std::vector<std::uint8_t>> Statement::blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return layer_error();
  auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob, which becomes an empty vector;
  // opt_blob() keeps that distinct from NULL.
  if (!data) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(data, data + size);
}

DbResult<std::optional<std::vector<std::uint8_t>>> Statement::opt_blob(int column) const {
  if (is_null(column)) return std::optional<std::vector<std::uint8_t>>();
  HF_ASSIGN(auto value, blob(column));
  return std::optional<std::vector<std::uint8_t>>(std::move(value));
}

// Catches SQL whose placeholders no longer match the number of values the caller means to bind.
DbResult<Statement> prepare_counted(Connection& connection, std::string_view sql, int parameters) {
  HF_ASSIGN(Statement statement, connection.prepare(sql));
  if (statement.parameter_count() != parameters) return layer_error();
  return statement;
}

// ---- Transaction ----

DbResult<Transaction> Transaction::begin(Connection& connection, Mode mode) {
  // Immediate takes the write lock now, so contention shows here; deferred takes no lock until the
  // first read or write, which may then fail as busy.
  const char* sql = mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  HF_TRY(connection.exec(sql));
  return Transaction(connection);
}

// Leaving the scope without a commit undoes the work; after commit() the pointer is null and this
// does nothing.
Transaction::~Transaction() {
  rollback();
}

DbResult<void> Transaction::commit() {
  if (!connection_) return layer_error();
  auto committed = connection_->exec("COMMIT");
  // A COMMIT that fails as busy leaves the transaction open, so it is rolled back here, and the
  // caller gets the error of the COMMIT.
  if (!committed) {
    rollback();
    return committed;
  }
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!connection_) return;
  // SQLite may have ended the transaction itself after an error, and a ROLLBACK would then fail
  // for want of one.
  if (connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
  connection_ = nullptr;
}

}  // namespace hollyfern::sql
