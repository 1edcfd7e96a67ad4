/*
 * Builds a frame step by step: one overload takes the lock and hands its guard to the other, which
 * opens, begins and reads. A failed step returns its error.
 */
#include "read_frame.h"

#include "store/activities.h"

namespace hollyfern {

Result<ReadFrame> ReadFrame::begin(const StoreContext& store, const AppError& poisoned) {
  HF_ASSIGN(auto held, store.lock_state(Side::shared, poisoned));
  return begin(store, std::move(held));
}

Result<ReadFrame> ReadFrame::begin(const StoreContext& store, SharedLock::Guard held) {
  HF_ASSIGN(auto opened, store.connection());
  auto connection = std::make_unique<sql::Connection>(std::move(opened));
  HF_ASSIGN(auto transaction,
            sql::Transaction::begin(*connection, sql::Transaction::Mode::deferred));
  // Built before the counters are read, so a failed read drops the frame and with it everything
  // acquired.
  ReadFrame frame(std::move(held), std::move(connection), std::move(transaction));
  HF_ASSIGN(frame.permission_version_, version(*frame.connection_, "permission_version"));
  HF_ASSIGN(frame.revision_, version(*frame.connection_, "revision"));
  return frame;
}

}  // namespace hollyfern
