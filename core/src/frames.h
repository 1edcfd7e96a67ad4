// The frames every catalog operation works in: a held side of the state lock, the operation's
// connection and, for most, one transaction, in one object that ends them in the right order
// (the transaction rolls back unless committed, then the connection closes, then the lock
// goes), and the two change counters that frames read and bump.
//
// Work that must run under the caller's lock takes the frame's view, `Locked` (reads) or
// `Writing` (writes), instead of a bare connection: only a frame makes one, so "inside the
// caller's lock" is a type the compiler checks. Functions that work on any connection (the
// search index writer, the migrations, the staging copy of a restore) keep taking one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "hollyfern/error.h"
#include "hollyfern/sync.h"
#include "sqlite.h"
#include "store/context.h"

namespace hollyfern {

// The store, the operation's connection and the knowledge that a side of the state lock is
// held while they are used. Borrowed from a frame, which outlives every use.
class Locked {
 public:
  const StoreContext& store() const { return *store_; }
  sql::Connection& connection() const { return *connection_; }

 protected:
  Locked(const StoreContext& store, sql::Connection& connection)
      : store_(&store), connection_(&connection) {}

 private:
  const StoreContext* store_;
  sql::Connection* connection_;
};

// `Locked` while the operation may write: the exclusive side, or a scan batch's scan writer
// lock with the shared side.
class Writing : public Locked {
 protected:
  using Locked::Locked;
};

// Reads a counter ("revision" or "permission_version").
Result<std::uint32_t> version(sql::Connection& connection, std::string_view key);
// Adds 1 to `revision`, and to `permission_version` when authorization changed.
Result<void> bump(const Writing& db, bool permission_changed);
// The statement `bump` runs, which takes `permission_changed` as its one value: for a caller
// that bumps commit after commit on one connection and keeps it prepared there.
std::string_view bump_statement();

// The frame of every store read that combines several statements: the shared side of the
// state lock, a connection and one deferred transaction, so that every statement and the
// counters returned belong to one snapshot. It never commits: the end is a rollback.
class ReadFrame : public Locked {
 public:
  // Takes the shared side of the state lock, then opens the connection, begins the deferred
  // transaction and reads permission_version, then revision (the first read fixes the snapshot).
  static Result<ReadFrame> begin(const StoreContext& store, const AppError& poisoned);
  // The same, for a caller that took the lock itself (to check something between the lock and
  // the connection), optionally on a connection it keeps across its operations instead of a
  // new one; the frame keeps the guard until it ends.
  static Result<ReadFrame> begin(const StoreContext& store, SharedLock::Guard held,
                                 sql::Connection* kept = nullptr);

  ReadFrame(ReadFrame&& other) noexcept;
  ReadFrame& operator=(ReadFrame&&) = delete;

  std::uint32_t permission_version() const { return permission_version_; }
  std::uint32_t revision() const { return revision_; }

  // Ends the read (rollback, then the connection closes) and hands back the side of the state
  // lock, for a caller that goes on under it in another frame.
  SharedLock::Guard end() &&;

 private:
  ReadFrame(const StoreContext& store, SharedLock::Guard held, std::unique_ptr<sql::Connection> own,
            sql::Connection& connection);

  // Destroyed in reverse order: the transaction, the connection, then the lock.
  SharedLock::Guard held_;
  std::unique_ptr<sql::Connection> own_;  // on the heap: the transaction points to it
  std::optional<sql::Transaction> transaction_;
  std::uint32_t permission_version_ = 0;
  std::uint32_t revision_ = 0;
};

// A side of the state lock around a step of a few statements that need no transaction of
// their own (each runs on its own), on a new connection or on one the caller keeps.
class LockedStep : public Locked {
 public:
  static Result<LockedStep> begin(const StoreContext& store, Side side, const AppError& poisoned,
                                  sql::Connection* kept = nullptr);
  // The same under a side of the lock the caller already holds (handed over by a frame that
  // ended); the step keeps it until it ends.
  static Result<LockedStep> begin(const StoreContext& store, SharedLock::Guard held);

  LockedStep(LockedStep&& other) noexcept;
  LockedStep& operator=(LockedStep&&) = delete;

 private:
  LockedStep(const StoreContext& store, SharedLock::Guard held,
             std::unique_ptr<sql::Connection> own, sql::Connection& connection);

  SharedLock::Guard held_;
  std::unique_ptr<sql::Connection> own_;
};

// Copies the catalog's write-ahead log back into the catalog and truncates it to nothing,
// under the exclusive side of the state lock: no reader of the store then holds a snapshot in
// the log, and no writer of the store waits behind the copy. On the caller's connection, or on
// a new one without it. False when a connection outside the store kept part of the log.
Result<bool> copy_back_log(const StoreContext& store, const AppError& poisoned,
                           sql::Connection* kept = nullptr);

// The frame of every write: the exclusive side of the state lock (or, for a scan batch, the
// scan writer lock and then the shared side), a connection and one transaction, committed by
// `commit()` and rolled back when the frame ends without it.
class WriteFrame : public Writing {
 public:
  using Mode = sql::Transaction::Mode;

  // Takes the exclusive side, then opens the connection and begins the transaction.
  static Result<WriteFrame> begin(const StoreContext& store, Mode mode, const AppError& poisoned);
  // The same, for a caller that took the exclusive side itself.
  static Result<WriteFrame> begin(const StoreContext& store, SharedLock::Guard exclusive,
                                  Mode mode);
  // A scan batch: the scan writer lock, then the shared side (their order), then an immediate
  // transaction on the scan's own connection, or on a new one without it.
  static Result<WriteFrame> scan_batch(const StoreContext& store, sql::Connection* kept);

  WriteFrame(WriteFrame&& other) noexcept;
  WriteFrame& operator=(WriteFrame&&) = delete;

  Result<void> commit();
  // The commit of a writer that changes none of what the scan memory holds and bumped the
  // revision once (rule 4 of scan_memory.h), under the exclusive side: the memory, when it
  // described the catalog before this commit, describes it after.
  Result<void> commit(ScanMemory::Keeper keeper);

 private:
  WriteFrame(const StoreContext& store, std::optional<PlainPoisonableMutex::Guard> writer,
             SharedLock::Guard held, std::unique_ptr<sql::Connection> own,
             sql::Connection& connection);

  std::optional<PlainPoisonableMutex::Guard> scan_writer_;
  SharedLock::Guard held_;
  std::unique_ptr<sql::Connection> own_;
  std::optional<sql::Transaction> transaction_;
};

}  // namespace hollyfern
