// Schema of the catalog database and its migrations: creates schema 7 in an empty database,
// upgrades any older version one committed step at a time, and makes the indexes every
// version must have. The only writer of the schema.
#pragma once

#include <cstdint>

#include "error.h"
#include "sqlite.h"

namespace hollyfern {

inline constexpr std::uint32_t kSchemaVersion = 7;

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
