// Schema of the catalog database and its migrations: creates schema 7 in an empty database,
// upgrades any older version one committed step at a time, and makes the indexes every
// version must have. The only writer of the schema.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hollyfern/error.h"
#include "sqlite.h"

namespace hollyfern {

inline constexpr std::uint32_t kSchemaVersion = 7;

// The search index's two full-text tables as the schema creates them. The index rebuild makes
// them anew with the same statements: that empties them in one step, where deleting their rows
// would take each row's tokens out of the index one by one.
inline constexpr std::string_view kCreateSearchTri =
    "CREATE VIRTUAL TABLE search_tri USING fts5(text, tokenize='trigram')";
inline constexpr std::string_view kCreateSearchShort =
    "CREATE VIRTUAL TABLE search_short USING fts5(tokens, detail=none)";

// The indexes of the search documents beside their keys, made on every call of `migrate` when
// missing. The index rebuild drops them while it writes every document and makes them again
// after it, each in one sorted pass rather than one insert at a random place per document.
struct NamedIndex {
  std::string_view name;
  const char* create;
};
inline constexpr std::array<NamedIndex, 4> kSearchDocumentIndexes = {{
    {"search_documents_name",
     "CREATE INDEX IF NOT EXISTS search_documents_name ON search_documents(name,entity_id)"},
    {"search_documents_kind_name",
     "CREATE INDEX IF NOT EXISTS search_documents_kind_name ON "
     "search_documents(kind,name,entity_id)"},
    {"search_documents_modified",
     "CREATE INDEX IF NOT EXISTS search_documents_modified ON "
     "search_documents(modified_at DESC,name,entity_id)"},
    {"search_documents_kind_modified",
     "CREATE INDEX IF NOT EXISTS search_documents_kind_modified ON "
     "search_documents(kind,modified_at DESC,name,entity_id)"},
}};

// Brings the database to version 7 and makes the indexes. No transaction may be open.
Result<void> migrate(sql::Connection& connection);

// Runs the steps up to `target` only, without the indexes: builds fixtures of old versions.
Result<void> migrate_to(sql::Connection& connection, std::uint32_t target);

// One step in its own immediate transaction, run only when the version read inside that
// transaction is still `from`; false when another opener committed it first.
Result<bool> run_step_if_current(sql::Connection& connection, std::uint32_t from);

// PRAGMA user_version as an unsigned 32-bit value (a negative one is a database failure).
Result<std::uint32_t> user_version(sql::Connection& connection);

}  // namespace hollyfern
