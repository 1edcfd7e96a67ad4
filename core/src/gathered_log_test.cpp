// The write-gathering file layer: what a connection commits through it is what SQLite's own
// layer stores, other connections see each commit as soon as it is made, a process killed at
// any moment leaves every committed transaction whole, and a commit reaches the log in few
// writes.
#include "gathered_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sqlite.h"
#include "support/failing_vfs.h"
#include "support/temp_dir.h"

namespace hollyfern::sql {
namespace {

using testing::TempDir;
using testing::unwrap;

Connection open_catalog(const std::string& path, const char* vfs) {
  auto connection = unwrap(Connection::open(path, kReadWriteCreate, vfs));
  EXPECT_TRUE(connection.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;").ok());
  return connection;
}

void run(Connection& connection, const std::string& sql) {
  auto done = connection.exec(sql.c_str());
  ASSERT_TRUE(done.ok()) << sql << ": " << testing::describe(done.error());
}

std::string text_of(Connection& connection, const char* sql) {
  auto row = unwrap(connection.prepare(sql));
  return unwrap(row.step()) ? unwrap(row.text(0)) : "";
}

// Every row, in key order, as one text.
std::string rows(Connection& connection) {
  return text_of(connection,
                 "SELECT coalesce(group_concat(k||'='||v, ';'), '') FROM (SELECT k, v FROM t "
                 "ORDER BY k)");
}

// Rows of some 900 bytes from `first` on, the same texts on every run.
std::string insert_rows(int first, int count) {
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
         " UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(first + count - 1) +
         ") INSERT INTO t(k,v) SELECT i, i||hex(zeroblob(450)) FROM n";
}

struct Step {
  const char* what;
  std::string sql;  // run on the writing connection
};

TEST(GatheredLog, StoresAndPublishesEachCommitAsSqlitesOwnLayerDoes) {
  const Step kSteps[] = {
      {"the table", "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT NOT NULL)"},
      {"one small row", "INSERT INTO t(k,v) VALUES(0,'a')"},
      {"a transaction of some 1,200 pages, which the log copies back on its way",
       insert_rows(1, 4000)},
      {"pages the cache spills into the log before the commit, then writes again and reads back",
       "PRAGMA cache_size=8; BEGIN; " + insert_rows(5001, 1500) +
           "; UPDATE t SET v=v||'!' WHERE k BETWEEN 6430 AND 6470 OR k BETWEEN 4100 AND 4200;"
           " UPDATE t SET v='b'||v WHERE k%7=0; COMMIT; PRAGMA cache_size=-2000"},
      {"the log begun again once a checkpoint emptied it",
       "PRAGMA wal_checkpoint(TRUNCATE); " + insert_rows(7001, 300)},
      {"a commit that does not sync the log",
       "PRAGMA synchronous=OFF; INSERT INTO t(k,v) VALUES(9001,'c'); PRAGMA synchronous=FULL"},
      {"many rows deleted", "DELETE FROM t WHERE k%3=0"},
      {"a transaction rolled back", "BEGIN; DELETE FROM t; ROLLBACK"},
  };
  TempDir dir;
  std::string expected;
  {
    Connection gathered = open_catalog(dir / "gathered.sqlite3", gathered_log_vfs());
    Connection reader = open_catalog(dir / "gathered.sqlite3", nullptr);
    Connection reference = open_catalog(dir / "reference.sqlite3", nullptr);
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.what);
      run(gathered, step.sql);
      run(reference, step.sql);
      // The other connection reads the commit at once, from the log the layer wrote.
      EXPECT_EQ(rows(reader), rows(reference));
      EXPECT_EQ(text_of(reader, "PRAGMA integrity_check"), "ok");
    }
    expected = rows(reference);
  }
  // The last connection to close copied the log into the database.
  Connection reopened = open_catalog(dir / "gathered.sqlite3", nullptr);
  EXPECT_EQ(rows(reopened), expected);
  EXPECT_EQ(text_of(reopened, "PRAGMA integrity_check"), "ok");
}

// Rows the child commits in transaction n: a few pages to a few hundred.
int rows_of_transaction(int n) {
  return 20 + (n * 97) % 400;
}

// The child: commits transaction after transaction through the layer, telling the parent the
// number of each once its commit returned, until it is killed.
[[noreturn]] void commit_until_killed(const std::string& path, int report) {
  auto connection = Connection::open(path, kReadWriteCreate, gathered_log_vfs());
  if (!connection.ok() || !connection
                               ->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                                      "PRAGMA wal_autocheckpoint=300")
                               .ok()) {
    _exit(2);
  }
  int next = 0;
  for (int n = 1;; ++n) {
    const std::string sql =
        "BEGIN IMMEDIATE; WITH RECURSIVE i(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM i WHERE x<" +
        std::to_string(rows_of_transaction(n)) + ") INSERT INTO t(n,v) SELECT " +
        std::to_string(n) + ", hex(zeroblob(300)) FROM i; COMMIT";
    if (!connection->exec(sql.c_str()).ok()) _exit(3);
    next = n;
    if (write(report, &next, sizeof next) != sizeof next) _exit(4);
  }
}

TEST(GatheredLog, AProcessKilledAtAnyMomentLeavesEveryCommittedTransactionWhole) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string path = dir / "killed.sqlite3";
    {
      Connection setup = open_catalog(path, nullptr);
      run(setup, "CREATE TABLE t(n INTEGER NOT NULL, v TEXT NOT NULL)");
    }
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_ends[0]);
      commit_until_killed(path, pipe_ends[1]);
    }
    close(pipe_ends[1]);
    // A few commits reported, then a kill at a moment of its own: inside a commit, a
    // checkpoint or between them.
    int reported = 0;
    const int wait_for = 1 + static_cast<int>(random() % 6);
    while (reported < wait_for)
      ASSERT_EQ(read(pipe_ends[0], &reported, sizeof reported), ssize_t{sizeof reported});
    usleep(random() % 4000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    for (int n = 0; read(pipe_ends[0], &n, sizeof n) == ssize_t{sizeof n};)
      reported = n;
    close(pipe_ends[0]);

    Connection survivor = open_catalog(path, nullptr);
    EXPECT_EQ(text_of(survivor, "PRAGMA integrity_check"), "ok");
    auto counts = unwrap(survivor.prepare("SELECT n, count(*) FROM t GROUP BY n ORDER BY n"));
    int last = 0;
    while (unwrap(counts.step())) {
      const int n = static_cast<int>(unwrap(counts.int64(0)));
      EXPECT_EQ(n, last + 1) << "the transactions kept are the first ones";
      EXPECT_EQ(unwrap(counts.int64(1)), rows_of_transaction(n)) << "transaction " << n;
      last = n;
    }
    // A commit that returned is in the log, which the kill does not take back; one more may
    // have been written whole before the kill.
    EXPECT_GE(last, reported);
    EXPECT_LE(last, reported + 1);
  }
}

TEST(GatheredLog, ACommitReachesTheLogInFewWrites) {
  auto& vfs = testing::FailingVfs::install();  // counts the writes below either layer
  TempDir dir;
  auto writes_of_commit = [&](const char* layer, const std::string& name) {
    Connection connection = open_catalog(dir / name, layer);
    run(connection, "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    vfs.fail_writes(SQLITE_FULL, std::numeric_limits<int>::max(), testing::FileKinds::wal);
    run(connection, insert_rows(1, 600));  // some 150 pages of 4 KiB
    const int writes = vfs.writes_seen();
    vfs.stop();
    return writes;
  };
  const int own = writes_of_commit(nullptr, "own.sqlite3");
  const int gathered = writes_of_commit(gathered_log_vfs(), "gathered.sqlite3");
  EXPECT_GE(own, 300) << "SQLite's own layer writes each frame's header and page apart";
  EXPECT_LE(gathered, 12) << "about 620 KB in writes of up to 64 KiB";
}

}  // namespace
}  // namespace hollyfern::sql
