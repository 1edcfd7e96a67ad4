// Search index: keeps search_documents, search_tri and search_short in step with the catalog,
// and turns a query into a full-text match expression.
// Runs inside the caller's transaction; never takes a store lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model.h"
#include "sqlite.h"

namespace hollyfern::search {

// ---- index ----

// NFC, then each scalar value replaced by its full lower-case mapping (no context rules, so a
// final capital sigma becomes σ). Invalid UTF-8 is first made valid with U+FFFD.
std::string normalize(std::string_view text);

// The encoded one- and two-character tokens of two normalized texts (no pair spans from the
// first text into the second): de-duplicated, sorted by bytes, joined with single spaces.
std::string short_tokens(std::string_view name, std::string_view location);

// Makes the entity's search document and full-text rows match these values. An unchanged
// entity costs one read; a changed modification time alone one update.
Result<void> project(sql::Connection& connection, std::string_view entity_id, std::string_view kind,
                     std::string_view name, std::string_view location,
                     std::optional<double> modified_at);

// Deletes the entity's rows from the three tables; an unknown id changes nothing.
Result<void> remove(sql::Connection& connection, std::string_view entity_id);

// Empties the index and projects every resource, then every workspace.
Result<void> rebuild(sql::Connection& connection);

// The full-text table to search and the expression bound to its MATCH.
struct MatchQuery {
  std::string_view table;  // "search_tri" or "search_short"
  std::string expression;
};

// For a normalized query of at least one character: three or more characters search the
// trigram table as one quoted phrase; one or two characters search the short-token table.
MatchQuery match_query(std::string_view query);

}  // namespace hollyfern::search
