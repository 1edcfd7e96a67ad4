// The frame of every store read that combines several statements: the shared side of the
// state lock, a connection of its own and one deferred transaction, so that every statement
// and the counters returned belong to one snapshot. It never commits: the end is a rollback.
#pragma once

#include <cstdint>
#include <memory>

#include "error.h"
#include "sqlite.h"
#include "store/context.h"
#include "sync.h"

namespace hollyfern {

class ReadFrame {
 public:
  // Takes the shared side of the state lock, then opens the connection, begins the deferred
  // transaction and reads permission_version, then revision (the first read fixes the snapshot).
  static Result<ReadFrame> begin(const StoreContext& store, const AppError& poisoned);
  // The same, for a caller that took the lock itself (to check something between the lock and
  // the connection); the frame keeps the guard until it ends.
  static Result<ReadFrame> begin(const StoreContext& store, SharedLock::Guard held);

  ReadFrame(ReadFrame&&) noexcept = default;
  ReadFrame& operator=(ReadFrame&&) = delete;

  sql::Connection& connection() const { return *connection_; }
  std::uint32_t permission_version() const { return permission_version_; }
  std::uint32_t revision() const { return revision_; }

  // Dropping the frame rolls the transaction back, closes the connection and then releases
  // the lock (members are destroyed in reverse order).

 private:
  ReadFrame(SharedLock::Guard held, std::unique_ptr<sql::Connection> connection,
            sql::Transaction transaction)
      : held_(std::move(held)),
        connection_(std::move(connection)),
        transaction_(std::move(transaction)) {}

  SharedLock::Guard held_;
  std::unique_ptr<sql::Connection> connection_;  // on the heap: the transaction points to it
  sql::Transaction transaction_;
  std::uint32_t permission_version_ = 0;
  std::uint32_t revision_ = 0;
};

}  // namespace hollyfern
