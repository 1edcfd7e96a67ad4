// Search cancellation: the error, the check and the progress handler that interrupts a statement.
#include "hollyfern/cancellation.h"

#include "sqlite.h"

namespace hollyfern {
namespace {

constexpr int kProgressSteps = 1000;

// SQLite calls this from inside a running statement; a nonzero return makes that statement fail
// with SQLITE_INTERRUPT.
int interrupt_when_cancelled(void* flag) {
  return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

AppError search_cancelled() {
  return {ErrorCode::search_cancelled, "搜索已取消", "Search cancelled."};
}

Result<void> SearchCancellation::check() const {
  if (cancelled()) return search_cancelled();
  return {};
}

SearchCancellation::ProgressGuard::ProgressGuard(sql::Connection& connection,
                                                 std::shared_ptr<std::atomic<bool>> flag)
    : db_(connection.raw()), flag_(std::move(flag)) {
  // SQLite keeps only the raw flag pointer, so `flag_` shares ownership for as long as the handler
  // is set. A connection has one handler: a second guard on it would replace this one.
  sqlite3_progress_handler(db_, kProgressSteps, &interrupt_when_cancelled, flag_.get());
}

SearchCancellation::ProgressGuard::~ProgressGuard() {
  // Runs before `flag_` is released, so SQLite never holds a dangling pointer.
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

}  // namespace hollyfern
