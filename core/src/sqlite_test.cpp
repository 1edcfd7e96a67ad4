/*
 * Checks the SQLite layer against in-memory databases: strict getters, binding by position and by
 * name, the row helpers, the statement cache and the transaction guard. Cases take a fresh
 * connection from memory(), pass results that should succeed through unwrap, and test expected
 * refusals with ok(). Statements and guards are declared after their connection, so they are
 * destroyed before it closes. The decimal literals are checked by the compiler, before any case
 * runs.
 */
#include "sqlite.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace hollyfern::sql {
namespace {

using testing::unwrap;

// SQLite gives every ":memory:" connection a private, empty database that vanishes when it closes,
// so cases can reuse the table name t without meeting each other's rows.
Connection memory() {
  return unwrap(Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
}

TEST(Statement, GettersRefuseWhatSqliteWouldCoerce) {
  auto db = memory();
  // One row with a column per case, numbered from 0. Column 2 is 2^32, one above the largest value
  // u32 can hold, and column 3 is just below its smallest.
  auto row = unwrap(db.prepare("SELECT NULL, 'text', 4294967296, -1, 2.5, 7, X'00', 2"));
  ASSERT_TRUE(unwrap(row.step()));

  EXPECT_FALSE(row.text(0).ok()) << "NULL is not a text";
  EXPECT_FALSE(row.int64(0).ok()) << "NULL is not 0";
  EXPECT_FALSE(row.int64(1).ok()) << "a text is not a number";
  EXPECT_FALSE(row.real(1).ok());
  EXPECT_FALSE(row.u32(2).ok()) << "above 2^32-1";
  EXPECT_FALSE(row.u32(3).ok()) << "negative";
  EXPECT_FALSE(row.int64(4).ok()) << "a real is not an integer";
  EXPECT_FALSE(row.text(6).ok()) << "a blob is not a text";
  EXPECT_FALSE(row.boolean(7).ok()) << "a flag is 0 or 1";

  EXPECT_EQ(unwrap(row.opt_text(0)), std::nullopt);
  EXPECT_EQ(unwrap(row.real(4)), 2.5);
  EXPECT_EQ(unwrap(row.real(5)), 7.0) << "an integer reads as a real";
  EXPECT_EQ(unwrap(row.u32(5)), 7u);
  EXPECT_EQ(unwrap(row.blob(6)).size(), 1u);

  AppError error(row.text(0).error());
  EXPECT_EQ(error.code, ErrorCode::database_error);
}

TEST(Statement, TextsCollectTheFirstColumnOfEveryRowAndRefuseAnyOtherType) {
  auto db = memory();
  // The values are listed out of order, so the expected order comes from ORDER BY. The empty text
  // sorts first and must stay an element of its own, not be dropped or taken for NULL.
  auto rows = unwrap(db.prepare("SELECT column1 FROM (VALUES('b'),('a'),('')) ORDER BY 1"));
  EXPECT_EQ(unwrap(rows.texts()), (std::vector<std::string>{"", "a", "b"}));
  auto none = unwrap(db.prepare("SELECT 'x' WHERE 0"));
  EXPECT_TRUE(unwrap(none.texts()).empty());
  auto mixed = unwrap(db.prepare("SELECT column1 FROM (VALUES('a'),(NULL))"));
  // One bad row fails the whole call: the 'a' read before it is not handed back as a partial list.
  EXPECT_FALSE(mixed.texts().ok()) << "a NULL among the texts";
}

TEST(Statement, BindsEachTypeExactly) {
  auto db = memory();
  // typeof reports the storage class SQLite received, so a bind through the wrong overload would
  // show. The bool goes through bind_bool as the integer 1, hence "integer" for ?5.
  auto row =
      unwrap(prepare_bound(db, "SELECT typeof(?1),typeof(?2),typeof(?3),typeof(?4),typeof(?5)",
                           std::string_view("a"), std::int64_t{3}, 2.0, nullptr, true));
  ASSERT_TRUE(unwrap(row.step()));
  EXPECT_EQ(unwrap(row.text(0)), "text");
  EXPECT_EQ(unwrap(row.text(1)), "integer");
  EXPECT_EQ(unwrap(row.text(2)), "real");
  EXPECT_EQ(unwrap(row.text(3)), "null");
  EXPECT_EQ(unwrap(row.text(4)), "integer");
}

TEST(Statement, PrepareCountedRefusesAnotherNumberOfParameters) {
  auto db = memory();
  // The highest parameter number counts: ?4 may go unused when ?5 is there.
  EXPECT_TRUE(prepare_counted(db, "SELECT ?1,?2,?3,?5", 5).ok());
  // 4 is the tempting mistake, since the text writes four parameters, but SQLite counts up to the
  // highest number, 5.
  for (int wrong : {0, 4, 6}) {
    SCOPED_TRACE(wrong);
    auto statement = prepare_counted(db, "SELECT ?1,?2,?3,?5", wrong);
    ASSERT_FALSE(statement.ok());
    EXPECT_EQ(AppError(statement.error()).code, ErrorCode::database_error);
  }
}

// Values bound by name land on their parameter whatever the order of the text, and a text
// and its values that drifted apart are refused before the statement runs.
TEST(Statement, NamedParametersTakeExactlyTheValuesOfTheirNames) {
  auto db = memory();
  // SQLite numbers names by first appearance, so :b is 1 and :a is 2, while the values come in the
  // other order. Binding by position would swap them.
  auto row = unwrap(prepare_named(db, "SELECT :b,:a,:a+1", param(":a", std::int64_t{3}),
                                  param(":b", std::string_view("x"))));
  ASSERT_TRUE(unwrap(row.step()));
  EXPECT_EQ(unwrap(row.text(0)), "x");
  EXPECT_EQ(unwrap(row.int64(1)), 3);
  EXPECT_EQ(unwrap(row.int64(2)), 4) << "a name used twice is one parameter";

  // The lookup of :b gives 0 and the value is not required, so it is skipped without being
  // counted. One value bound then matches the one parameter of the text.
  auto held = unwrap(prepare_named(db, "SELECT :a", param(":a", std::int64_t{1}),
                                   param_if_held(":b", std::int64_t{2})));
  ASSERT_TRUE(unwrap(held.step()));
  EXPECT_EQ(unwrap(held.int64(0)), 1) << "a value of a piece the text lacks is left out";
  auto bound = unwrap(prepare_named(db, "SELECT :b", param_if_held(":b", std::int64_t{2})));
  ASSERT_TRUE(unwrap(bound.step()));
  EXPECT_EQ(unwrap(bound.int64(0)), 2) << "and bound where the text holds it";

  struct Refused {
    const char* what;
    DbResult<Statement> prepared;
  };
  const std::int64_t one = 1;
  // The first two fail because a required name is looked up as 0; names are case-sensitive, so :A
  // is not :a. The repeated name fails when its index is already marked as bound. The other two
  // pass every bind but end with one value counted against two parameters.
  Refused refused[] = {
      {"a name the text lacks", prepare_named(db, "SELECT :a", param(":a", one), param(":b", one))},
      {"a misspelt name", prepare_named(db, "SELECT :a", param(":A", one))},
      {"a parameter left without a value", prepare_named(db, "SELECT :a,:b", param(":a", one))},
      {"one name given twice",
       prepare_named(db, "SELECT :a,:b", param(":a", one), param(":a", one))},
      {"a numbered parameter beside the names",
       prepare_named(db, "SELECT :a,?2", param(":a", one))},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.prepared.ok());
    EXPECT_EQ(AppError(c.prepared.error()).code, ErrorCode::database_error);
  }

  // The value is also the filter: 1 yields a row holding 1, while 0 yields none, which require_row
  // turns into an error.
  EXPECT_EQ(unwrap(unwrap(one_row(db, "SELECT :a WHERE :a", param(":a", one))).int64(0)), 1);
  EXPECT_FALSE(one_row(db, "SELECT :a WHERE :a", param(":a", std::int64_t{0})).ok()) << "no row";

  auto statement = unwrap(db.prepare("SELECT :a"));
  EXPECT_TRUE(bind_named(statement, ":a", one).ok());
  EXPECT_FALSE(bind_named(statement, ":b", one).ok());
  EXPECT_FALSE(bind_named(statement, "a", one).ok()) << "the prefix is part of the name";
}

// Covers the edges of the digit count: 0 still needs one digit, 10 is the first value to need two,
// and the last is the largest 64-bit value.
static_assert(decimal<0>() == "0");
static_assert(decimal<9>() == "9");
static_assert(decimal<10>() == "10");
static_assert(decimal<2049>() == "2049");
static_assert(decimal<18446744073709551615u>() == "18446744073709551615");

// A query that must return a row fails with the database error when it returns none, whether
// prepared on the spot or kept in a batch's cache; a cached statement is reset and bound anew
// at every use, so a second read never sees the first one's row.
TEST(RowHelpers, AMissingRowIsADatabaseErrorAndCachedStatementsRebindEachUse) {
  auto db = memory();
  // 'b' holds 0 so that the checks of exists can tell a row whose value is false from a row that
  // is not there.
  ASSERT_TRUE(db.exec("CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER);"
                      "INSERT INTO t VALUES('a',1),('b',0)")
                  .ok());
  EXPECT_EQ(
      unwrap(unwrap(one_row(db, "SELECT v FROM t WHERE k=?", std::string_view("a"))).int64(0)), 1);
  auto none = one_row(db, "SELECT v FROM t WHERE k=?", std::string_view("z"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(AppError(none.error()).code, ErrorCode::database_error);
  EXPECT_FALSE(one_row(db, "SELECT v FROM t WHERE k=?").ok()) << "a value short";

  // exists returns the value of the first column, not whether a row came back: 'b' is found and
  // gives false, 'z' is not found and gives an error.
  EXPECT_TRUE(unwrap(exists(db, "SELECT v FROM t WHERE k=?", std::string_view("a"))));
  EXPECT_FALSE(unwrap(exists(db, "SELECT v FROM t WHERE k=?", std::string_view("b"))));
  EXPECT_FALSE(exists(db, "SELECT v FROM t WHERE k=?", std::string_view("z")).ok());

  StatementCache<1> cache(db, {"SELECT v FROM t WHERE k=?"});
  // The first pass prepares the statement and the later ones reuse it. Returning to 'a' after 'b'
  // shows that neither the old row nor the old binding lingers.
  for (auto [key, value] : {std::pair{"a", 1}, std::pair{"b", 0}, std::pair{"a", 1}}) {
    SCOPED_TRACE(key);
    // The pointer refers to the statement inside the cache, and the next use of the slot resets
    // it, so the value is read before the loop goes on.
    auto* statement = unwrap(cache.row(0, std::string_view(key)));
    EXPECT_EQ(unwrap(statement->int64(0)), value);
  }
  auto missing = cache.row(0, std::string_view("z"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(AppError(missing.error()).code, ErrorCode::database_error);
  EXPECT_FALSE(cache.row(0).ok()) << "the cache checks the parameter count too";
}

TEST(Connection, RefusesTextsHoldingSeveralStatements) {
  auto db = memory();
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2").ok());
  EXPECT_TRUE(db.prepare("SELECT 1;").ok());
  // The explicit length keeps all three characters; a plain literal would stop at "x". A C string
  // ends at the NUL too, so SQLite would open a file named "x" instead of the path given.
  std::string with_nul("x\0y", 3);
  EXPECT_FALSE(Connection::open(with_nul, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).ok());
}

// Reads through the connection under test, which sees its own uncommitted rows, so callers count
// only once the transaction has ended. EXPECT is used because ASSERT macros need a function
// returning void.
int count(Connection& db) {
  auto row = unwrap(db.prepare("SELECT count(*) FROM t"));
  EXPECT_TRUE(unwrap(row.step()));
  return static_cast<int>(unwrap(row.int64(0)));
}

TEST(Transaction, RollsBackUnlessCommitted) {
  auto db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(x)").ok());
  {
    // The guard is never used by name: leaving the block destroys it, and that is what rolls the
    // insert back.
    auto tx = unwrap(Transaction::begin(db, Transaction::Mode::immediate));
    ASSERT_TRUE(run(db, "INSERT INTO t VALUES(?1)", 1).ok());
  }
  EXPECT_EQ(count(db), 0);
  EXPECT_FALSE(db.in_transaction());
  {
    auto tx = unwrap(Transaction::begin(db, Transaction::Mode::deferred));
    ASSERT_TRUE(run(db, "INSERT INTO t VALUES(?1)", 1).ok());
    ASSERT_TRUE(tx.commit().ok());
  }
  EXPECT_EQ(count(db), 1);
}

TEST(Transaction, RollsBackAfterAFailedCommit) {
  auto db = memory();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON; CREATE TABLE p(id PRIMARY KEY);"
                      "CREATE TABLE t(x REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);")
                  .ok());
  auto tx = unwrap(Transaction::begin(db, Transaction::Mode::immediate));
  ASSERT_TRUE(run(db, "INSERT INTO t VALUES(?1)", 42).ok());  // checked only at COMMIT
  auto committed = tx.commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error().primary(), SQLITE_CONSTRAINT);
  // tx is still alive here, so the rollback must have come from the failed commit itself and not
  // from the destructor.
  EXPECT_FALSE(db.in_transaction()) << "the guard must not leave the transaction open";
  EXPECT_EQ(count(db), 0);
}

}  // namespace
}  // namespace hollyfern::sql
