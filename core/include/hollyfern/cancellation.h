// Cancellation of a running search: one shared flag, set from any thread and never cleared,
// and the frame that lets SQLite stop a running statement when it is set.
// Knows nothing of the searches themselves or of the store's locks.
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>

#include "hollyfern/error.h"

struct sqlite3;

namespace hollyfern {

namespace sql {
class Connection;
}

AppError search_cancelled();

// A shared handle on one cancelled flag; copies share it. Every read and write of the flag is
// sequentially consistent.
class SearchCancellation {
 public:
  SearchCancellation() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  bool cancelled() const { return flag_->load(); }
  // Fails with search_cancelled once the flag is set.
  Result<void> check() const;
  // Sets the flag; safe from any thread, any number of times.
  void cancel() const { flag_->store(true); }

  // Runs `body(connection)` while a progress handler, called every 1000 virtual-machine
  // steps, interrupts the running statement once the flag is set. Whatever the body returns,
  // a flag set by the end turns it into search_cancelled, so an interrupt never surfaces as a
  // database error. The handler is removed on every path out.
  template <class Body>
  auto with_connection(sql::Connection& connection, Body&& body) const
      -> std::invoke_result_t<Body&, sql::Connection&>;

 private:
  // Installs the handler for its lifetime; holds its own copy of the flag.
  class ProgressGuard {
   public:
    ProgressGuard(sql::Connection& connection, std::shared_ptr<std::atomic<bool>> flag);
    ~ProgressGuard();
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;

   private:
    sqlite3* db_;
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  std::shared_ptr<std::atomic<bool>> flag_;
};

template <class Body>
auto SearchCancellation::with_connection(sql::Connection& connection, Body&& body) const
    -> std::invoke_result_t<Body&, sql::Connection&> {
  if (cancelled()) return search_cancelled();
  ProgressGuard handler(connection, flag_);
  auto result = body(connection);
  if (cancelled()) return search_cancelled();
  return result;
}

}  // namespace hollyfern
