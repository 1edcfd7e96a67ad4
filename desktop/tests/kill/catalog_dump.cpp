/*
 * Turns a catalog's SQLite database into text that can be compared between runs, and copies such a
 * database. check_catalog first builds a Labeller from the open database, then renders the tables
 * as sorted row strings with known ids replaced by labels and run-dependent values left out.
 * first_difference takes two such results and describes the first mismatch. Connections are opened
 * per call and closed on return, so no state is shared between calls.
 */
#include "kill/catalog_dump.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

namespace hollyfern::testing {
namespace {

// One deleter serves both handle types. sqlite3_close refuses to close while statements are
// unfinalized, so a Statement must be destroyed before its Db; declaring the Db first ensures
// that.
struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

// Without SQLITE_OPEN_CREATE a missing file is a failure, not a new empty database.
Db open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before rc is
  // checked and gets closed either way.
  Db db(raw);
  if (rc != SQLITE_OK) return nullptr;
  // Another connection may hold a lock; wait up to 5 seconds for it before giving up with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

// Null when the SQL does not compile, for instance because a table is absent; callers must test
// the result before stepping.
Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return nullptr;
  return Statement(raw);
}

std::string text(sqlite3_stmt* statement, int column) {
  // SQLite's buffer lasts only until the next step or finalize, so the value is copied out. SQL
  // NULL yields a null pointer and becomes an empty string.
  const auto* value = sqlite3_column_text(statement, column);
  return value ? reinterpret_cast<const char*>(value) : "";
}

// Each query gives (id, what it is) for one kind of record.
constexpr const char* kLabels[] = {
    "SELECT id,'location '||path FROM scan_roots",
    "SELECT id,kind||' '||location FROM resources",
    "SELECT id,'workspace '||name FROM workspaces",
    "SELECT a.id,'activity '||a.kind||' '||a.name||' '||ifnull(r.kind||' '||r.location,'-') "
    "FROM activities a LEFT JOIN resources r ON r.id=a.resource_id",
};

// Columns that hold times or pass counters: they differ from run to run by design.
const std::set<std::string> kLeftOut = {"created_at", "added_at", "at", "generation", "rowid"};

// A record id: 8-4-4-4-12 lowercase hexadecimal digits.
constexpr std::size_t kIdLength = 36;
// The text must hold at least kIdLength characters, since the loop indexes without a bounds check;
// relabel's loop condition ensures it.
bool is_id(std::string_view text) {
  for (std::size_t i = 0; i < kIdLength; ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Maps each record id of one database to a description, so that rows from runs with different ids
// can still be equal. A label query that fails to prepare adds no labels.
class Labeller {
 public:
  explicit Labeller(sqlite3* db) {
    for (const char* query : kLabels) {
      auto statement = prepare(db, query);
      while (statement && sqlite3_step(statement.get()) == SQLITE_ROW)
        labels_[text(statement.get(), 0)] = "<" + text(statement.get(), 1) + ">";
    }
  }
  // Every id inside the text replaced by its label; operation ids (made by the page) stay.
  std::string relabel(const std::string& value) const {
    std::string out;
    // Everything before this offset is already in the output. For "x", an id and "y" (38
    // characters), the match at 1 copies "x" and adds the label, then copied becomes 37 and the
    // final append adds "y".
    std::size_t copied = 0;
    for (std::size_t at = 0; at + kIdLength <= value.size(); ++at) {
      if (!is_id(std::string_view(value).substr(at, kIdLength))) continue;
      out.append(value, copied, at - copied);
      const std::string id = value.substr(at, kIdLength);
      auto found = labels_.find(id);
      out += found == labels_.end() ? id : found->second;
      // One less than the id's length, because the loop's own increment takes the last step.
      at += kIdLength - 1;
      copied = at + 1;
    }
    out.append(value, copied);
    return out;
  }

 private:
  std::map<std::string, std::string> labels_;
};

std::string cell(sqlite3_stmt* statement, int column, const Labeller& labels) {
  const std::string name = sqlite3_column_name(statement, column);
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return "null";
    case SQLITE_BLOB:
      return "blob";
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
    case SQLITE_TEXT:
      break;
  }
  // Only the presence of an identity value is compared: NULL has already returned "null" above.
  if (name.find("identity") != std::string::npos) return "set";
  return labels.relabel(text(statement, column));
}

// A web link's modification time is when it was saved: a time of the run, unlike a file's.
bool row_is_web(sqlite3_stmt* statement) {
  for (int column = 0; column < sqlite3_column_count(statement); ++column) {
    if (std::string_view(sqlite3_column_name(statement, column)) == "kind")
      return text(statement, column) == "web";
  }
  return false;
}

std::vector<std::string> rows(sqlite3* db, const std::string& query, const Labeller& labels,
                              const std::string& table) {
  std::vector<std::string> out;
  auto statement = prepare(db, query);
  // A failed query becomes a row of its own, so the error text shows up in the comparison.
  if (!statement) return {"<query failed: " + std::string(sqlite3_errmsg(db)) + ">"};
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    std::string row;
    // These settings keep their key but lose their value: the revision row is rendered as
    // "revision | ".
    const bool counter = table == "settings" && (text(statement.get(), 0) == "revision" ||
                                                 text(statement.get(), 0) == "permission_version");
    const bool web = row_is_web(statement.get());
    for (int column = 0; column < sqlite3_column_count(statement.get()); ++column) {
      const std::string name = sqlite3_column_name(statement.get(), column);
      if (kLeftOut.contains(name) || (web && name == "modified_at")) continue;
      if (counter && column > 0) continue;
      row += cell(statement.get(), column, labels) + " | ";
    }
    out.push_back(std::move(row));
  }
  // Makes the result independent of the order SQLite returns rows in; first_difference also needs
  // sorted input.
  std::sort(out.begin(), out.end());
  return out;
}

// The full-text tables are compared by what they index, not by their segment layout.
constexpr const char* kSearchContent[][2] = {
    {"search_tri (content)", "SELECT text FROM search_tri"},
    {"search_short (content)", "SELECT tokens FROM search_short"},
};

}  // namespace

// Returns nullopt if the database cannot be opened or the integrity check gives no row. Damage
// that the check reports is a result, kept in the integrity field.
std::optional<CatalogCheck> check_catalog(const std::string& database_path) {
  Db db = open(database_path);
  if (!db) return std::nullopt;
  CatalogCheck check;
  {
    auto integrity = prepare(db.get(), "PRAGMA integrity_check");
    if (!integrity || sqlite3_step(integrity.get()) != SQLITE_ROW) return std::nullopt;
    check.integrity = text(integrity.get(), 0);
  }
  const Labeller labels(db.get());
  std::vector<std::string> tables;
  {
    // The search tables and the internal tables behind them are skipped here; their indexed
    // content is added below under separate names.
    auto listed = prepare(db.get(),
                          "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE "
                          "'sqlite%' AND name NOT LIKE 'search_tri%' AND name NOT LIKE "
                          "'search_short%' ORDER BY name");
    while (listed && sqlite3_step(listed.get()) == SQLITE_ROW)
      tables.push_back(text(listed.get(), 0));
  }
  for (const auto& table : tables)
    check.tables[table] = rows(db.get(), "SELECT * FROM \"" + table + "\"", labels, table);
  for (const auto& [name, query] : kSearchContent)
    check.tables[name] = rows(db.get(), query, labels, name);
  return check;
}

// An empty string means no difference. Integrity is compared first, then the tables in name order.
std::string first_difference(const CatalogCheck& expected, const CatalogCheck& actual) {
  if (expected.integrity != actual.integrity)
    return "integrity: " + expected.integrity + " vs " + actual.integrity;
  for (const auto& [table, wanted] : expected.tables) {
    auto found = actual.tables.find(table);
    if (found == actual.tables.end()) return "table " + table + " is missing";
    const auto& got = found->second;
    if (wanted == got) continue;
    std::vector<std::string> only_expected, only_actual;
    // Duplicates count: with two equal rows expected and one found, one is left in only_expected.
    std::set_difference(wanted.begin(), wanted.end(), got.begin(), got.end(),
                        std::back_inserter(only_expected));
    std::set_difference(got.begin(), got.end(), wanted.begin(), wanted.end(),
                        std::back_inserter(only_actual));
    std::string out = table + ": " + std::to_string(wanted.size()) + " rows expected, " +
                      std::to_string(got.size()) + " found";
    if (!only_expected.empty()) out += "; only expected: " + only_expected.front();
    if (!only_actual.empty()) out += "; only found: " + only_actual.front();
    return out;
  }
  // Each expected table was found and equal by now, so a different count means extra tables in
  // actual.
  if (actual.tables.size() != expected.tables.size()) return "the tables differ";
  return {};
}

bool snapshot_catalog(const std::string& database_path, const std::string& destination) {
  Db source = open(database_path);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(destination.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db target(raw);
  if (!source || rc != SQLITE_OK) return false;
  sqlite3_backup* copy = sqlite3_backup_init(target.get(), "main", source.get(), "main");
  if (!copy) return false;
  // -1 copies all remaining pages in a single step.
  const bool done = sqlite3_backup_step(copy, -1) == SQLITE_DONE;
  // The finish call comes first in the condition so that it runs even after a failed step; it
  // releases the backup before the connections close.
  return sqlite3_backup_finish(copy) == SQLITE_OK && done;
}

// Maps location to id for file records. The map is empty both when the database cannot be opened
// and when it holds no files.
std::map<std::string, std::string> file_ids(const std::string& database_path) {
  std::map<std::string, std::string> out;
  Db db = open(database_path);
  if (!db) return out;
  auto statement = prepare(db.get(), "SELECT location,id FROM resources WHERE kind='file'");
  while (statement && sqlite3_step(statement.get()) == SQLITE_ROW)
    out[text(statement.get(), 0)] = text(statement.get(), 1);
  return out;
}

}  // namespace hollyfern::testing
