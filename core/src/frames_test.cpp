/*
 * Checks what the frames promise about snapshots, rollback, locks and errors on a catalog made
 * anew for each test. Rows and counters are changed through a frame or through the fixture's own
 * connection, f.db, which also shows what a frame left behind once its scope has closed. The lock
 * tests start a thread that asks for a conflicting lock, wait until it is blocked, check that its
 * flag is still false, and join it only after the frame is gone.
 */
#include "frames.h"
#include "store/context.h"
#include "support/blocked_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/catalog_rows.h"

namespace hollyfern {
namespace {

using testing::CatalogFixture;
using testing::unwrap;

const AppError kPoisoned{ErrorCode::permission_changed, "锁", "Lock."};

// Counts what the given connection can see, its own uncommitted rows included, so the choice of
// connection decides what a test proves. The count gives one row even for an empty table.
std::int64_t resource_count(sql::Connection& db) {
  auto s = unwrap(db.prepare("SELECT count(*) FROM resources"));
  (void)unwrap(s.step());
  return unwrap(s.int64(0));
}

TEST(ReadFrame, EveryStatementAndTheCountersSeeOneSnapshot) {
  CatalogFixture f;
  // The first bump moves both counters to 1, the second only revision, to 2; different values show
  // that the frame does not mix them up.
  testing::bump_counters(f.db, true);
  testing::bump_counters(f.db);
  auto frame = unwrap(ReadFrame::begin(context_of(*f.store), kPoisoned));
  EXPECT_EQ(frame.permission_version(), 1u);
  EXPECT_EQ(frame.revision(), 2u);

  // Another connection commits while the frame is open (WAL lets it).
  testing::add_web(f.db, "l1", "Site", "https://x.test/");
  testing::bump_counters(f.db, true);
  EXPECT_EQ(resource_count(frame.connection()), 0);
  EXPECT_EQ(unwrap(version(frame.connection(), "revision")), 2u);

  // Opened while the first frame is still alive, so the old and the new snapshot stand side by
  // side under the shared lock.
  auto later = unwrap(ReadFrame::begin(context_of(*f.store), kPoisoned));
  EXPECT_EQ(later.permission_version(), 2u);
  EXPECT_EQ(later.revision(), 3u);
  EXPECT_EQ(resource_count(later.connection()), 1);
}

TEST(ReadFrame, EndsWithARollback) {
  CatalogFixture f;
  {
    auto frame = unwrap(ReadFrame::begin(context_of(*f.store), kPoisoned));
    EXPECT_TRUE(frame.connection().in_transaction());
    // The insert joins the frame's deferred transaction instead of committing by itself, which is
    // why the end of the scope undoes it.
    testing::add_web(frame.connection(), "l1", "Site", "https://x.test/");
  }
  EXPECT_EQ(resource_count(f.db), 0);
}

TEST(ReadFrame, HoldsTheSharedSideUntilItEnds) {
  CatalogFixture f;
  std::atomic<bool> writer_in{false};
  testing::BlockedThread waiting;
  std::thread writer;
  {
    auto frame = unwrap(ReadFrame::begin(context_of(*f.store), kPoisoned));
    // Another reader gets in beside it...
    std::thread([&] {
      EXPECT_TRUE(ReadFrame::begin(context_of(*f.store), kPoisoned).ok());
    }).join();
    // ...but a writer waits for it.
    writer = std::thread([&] {
      waiting.arrive();
      auto exclusive =
          context_of(*f.store).lock_state(Side::exclusive, errors::state_lock_poisoned());
      writer_in = exclusive.ok();
    });
    // Without this wait, a false flag could just mean that the thread had not yet reached the
    // lock.
    waiting.wait_until_blocked();
    EXPECT_FALSE(writer_in);
  }
  // Joining inside the scope would never return, since the writer waits for the lock the frame
  // holds.
  writer.join();
  EXPECT_TRUE(writer_in);
}

TEST(ReadFrame, PoisonedLockGivesTheCallersError) {
  CatalogFixture f;
  context_of(*f.store).poison_state_lock();
  auto frame = ReadFrame::begin(context_of(*f.store), kPoisoned);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), kPoisoned);
  // The same poisoned lock gives each caller the error it passed in, and the first refusal does
  // not clear the poison.
  EXPECT_EQ(context_of(*f.store).lock_state(Side::shared, errors::state_lock_poisoned()).error(),
            errors::state_lock_poisoned());
}

TEST(WriteFrame, KeepsWhatItCommitsAndRollsBackWhatItDoesNot) {
  CatalogFixture f;
  {
    auto frame =
        unwrap(WriteFrame::begin(context_of(*f.store), WriteFrame::Mode::immediate, kPoisoned));
    testing::add_web(frame.connection(), "dropped", "Site", "https://x.test/");
    // The bump is left uncommitted too, so revision must read 0 below, as if the frame had never
    // run.
    HF_ASSERT_OK(bump(frame, true));
  }
  EXPECT_EQ(resource_count(f.db), 0);
  EXPECT_EQ(unwrap(version(f.db, "revision")), 0u);
  {
    auto frame =
        unwrap(WriteFrame::begin(context_of(*f.store), WriteFrame::Mode::deferred, kPoisoned));
    testing::add_web(frame.connection(), "kept", "Site", "https://x.test/");
    HF_ASSERT_OK(bump(frame, true));
    HF_ASSERT_OK(frame.commit());
  }
  EXPECT_EQ(resource_count(f.db), 1);
  EXPECT_EQ(unwrap(version(f.db, "revision")), 1u);
  EXPECT_EQ(unwrap(version(f.db, "permission_version")), 1u);
}

TEST(WriteFrame, HoldsTheExclusiveSideUntilItEnds) {
  CatalogFixture f;
  std::atomic<bool> reader_in{false};
  testing::BlockedThread waiting;
  std::thread reader;
  {
    // A deferred transaction without a statement holds no SQLite lock, so what stops the reader is
    // the state lock.
    auto frame =
        unwrap(WriteFrame::begin(context_of(*f.store), WriteFrame::Mode::deferred, kPoisoned));
    reader = std::thread([&] {
      waiting.arrive();
      reader_in = ReadFrame::begin(context_of(*f.store), kPoisoned).ok();
    });
    waiting.wait_until_blocked();
    EXPECT_FALSE(reader_in);
  }
  reader.join();
  EXPECT_TRUE(reader_in);
}

// A scan batch takes the scan writer lock, then the shared side: readers get in beside it, a
// second batch and an exclusive writer wait.
TEST(WriteFrame, AScanBatchHoldsTheScanWriterAndTheSharedSide) {
  CatalogFixture f;
  const StoreContext& store = context_of(*f.store);
  std::atomic<bool> second_batch_in{false};
  std::atomic<bool> writer_in{false};
  testing::BlockedThread batch_waiting;
  testing::BlockedThread writer_waiting;
  std::thread second_batch, writer;
  {
    auto batch = unwrap(WriteFrame::scan_batch(store, nullptr));
    std::thread([&] { EXPECT_TRUE(ReadFrame::begin(store, kPoisoned).ok()); }).join();
    second_batch = std::thread([&] {
      batch_waiting.arrive();
      // The frame is a temporary that ends with this statement, uncommitted, so its locks are free
      // for the other waiting thread whichever gets in first.
      second_batch_in = WriteFrame::scan_batch(store, nullptr).ok();
    });
    writer = std::thread([&] {
      writer_waiting.arrive();
      writer_in = WriteFrame::begin(store, WriteFrame::Mode::deferred, kPoisoned).ok();
    });
    batch_waiting.wait_until_blocked();
    writer_waiting.wait_until_blocked();
    EXPECT_FALSE(second_batch_in);
    EXPECT_FALSE(writer_in);
    testing::add_web(batch.connection(), "l1", "Site", "https://x.test/");
    // The commit releases neither lock; both waiting threads get in only once the scope closes.
    HF_ASSERT_OK(batch.commit());
  }
  second_batch.join();
  writer.join();
  EXPECT_TRUE(second_batch_in);
  EXPECT_TRUE(writer_in);
  EXPECT_EQ(resource_count(f.db), 1);
}

TEST(WriteFrame, PoisonedLocksGiveTheCallersError) {
  CatalogFixture f;
  context_of(*f.store).poison_state_lock();
  auto frame = WriteFrame::begin(context_of(*f.store), WriteFrame::Mode::immediate, kPoisoned);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), kPoisoned);
  auto step = LockedStep::begin(context_of(*f.store), Side::shared, kPoisoned);
  ASSERT_FALSE(step.ok());
  EXPECT_EQ(step.error(), kPoisoned);
  // The scan writer lock is not poisoned here, so the batch gets past it and fails at the shared
  // side, with the error scan_batch itself chooses.
  EXPECT_EQ(WriteFrame::scan_batch(context_of(*f.store), nullptr).error(),
            errors::state_lock_poisoned());
}

}  // namespace
}  // namespace hollyfern
