/*
 * Checks how SQLite and errno failures convert to AppError, and a sample of the code names. The
 * database cases run from a table through one loop, while the I/O cases loop over errno values
 * that must all give the same result.
 */
#include "hollyfern/error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace hollyfern {
namespace {

struct DatabaseCase {
  const char* what;
  int sqlite_code;
  ErrorCode expected;
};

// Extended codes sit beside their primary ones to show that both convert alike; the 0 row covers a
// failure that SQLite did not report.
const DatabaseCase kDatabaseCases[] = {
    {"busy", SQLITE_BUSY, ErrorCode::database_busy},
    {"busy snapshot (extended busy code)", SQLITE_BUSY_SNAPSHOT, ErrorCode::database_busy},
    {"locked", SQLITE_LOCKED, ErrorCode::database_busy},
    {"locked shared cache (extended)", SQLITE_LOCKED_SHAREDCACHE, ErrorCode::database_busy},
    {"disk full", SQLITE_FULL, ErrorCode::storage_full},
    {"constraint", SQLITE_CONSTRAINT_UNIQUE, ErrorCode::database_error},
    {"corrupt", SQLITE_CORRUPT, ErrorCode::database_error},
    {"interrupted", SQLITE_INTERRUPT, ErrorCode::database_error},
    {"our own layer (no SQLite code)", 0, ErrorCode::database_error},
};

TEST(DatabaseConversion, MapsByPrimaryCodeWithOneMessage) {
  for (const auto& c : kDatabaseCases) {
    // Names the table row in a failure message, since every row runs the same assertions.
    SCOPED_TRACE(c.what);
    AppError error(DbError{c.sqlite_code});
    EXPECT_EQ(error.code, c.expected);
    EXPECT_EQ(error.message, "本地数据操作失败，请重试或检查备份");
    EXPECT_EQ(error.message_en, "The local data operation failed. Try again or check your backup.");
  }
}

TEST(IoConversion, EveryKindBecomesResourceUnavailable) {
  // ENOENT is included on purpose: not_found() is true for it, yet the converted code is no
  // different from that for EACCES.
  for (int err : {ENOENT, EACCES, EIO, ELOOP}) {
    AppError error(IoError{err});
    EXPECT_EQ(error.code, ErrorCode::resource_unavailable);
    EXPECT_EQ(error.message, "位置不可访问，请检查权限或磁盘连接");
  }
}

TEST(ErrorCodes, NamesAreTheSnakeCaseWords) {
  EXPECT_EQ(code_name(ErrorCode::invalid_input), "invalid_input");
  EXPECT_EQ(code_name(ErrorCode::merge_confirmation_required), "merge_confirmation_required");
  EXPECT_EQ(code_name(ErrorCode::drop_target_changed), "drop_target_changed");
}

}  // namespace
}  // namespace hollyfern
