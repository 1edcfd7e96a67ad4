// The frames: the read frame, the locked step and the write frame, and the change counters.
#include "frames.h"

namespace hollyfern {
namespace {

// The connection a frame works on: the caller's, or a new one the frame owns.
Result<std::unique_ptr<sql::Connection>> own_unless_kept(const StoreContext& store,
                                                         sql::Connection* kept) {
  // Null stands for the caller's connection, which the frame then leaves open at its end.
  if (kept) return std::unique_ptr<sql::Connection>();
  HF_ASSIGN(auto opened, store.connection());
  return std::make_unique<sql::Connection>(std::move(opened));
}

// Needs one of the two to be set. The reference is to the connection itself, so it stays good once
// own has moved into a frame.
sql::Connection& used(const std::unique_ptr<sql::Connection>& own, sql::Connection* kept) {
  return own ? *own : *kept;
}

}  // namespace

Result<std::uint32_t> version(sql::Connection& connection, std::string_view key) {
  HF_ASSIGN(auto statement,
            sql::one_row(connection, "SELECT value FROM settings WHERE key=?", key));
  HF_ASSIGN(std::uint32_t value, statement.u32(0));
  return value;
}

std::string_view bump_statement() {
  // One statement moves both counters: from revision 4 and permission_version 2, a false ?1 gives
  // 5 and 2, a true one 5 and 3.
  return "UPDATE settings SET value=value+1 WHERE key='revision' OR (?1 AND "
         "key='permission_version')";
}

Result<void> bump(const Writing& db, bool permission_changed) {
  // Runs in the frame's open transaction, so a rollback takes the bump back together with the rows
  // it announces.
  HF_TRY(sql::run(db.connection(), bump_statement(), permission_changed));
  return {};
}

// ---- ReadFrame ----

ReadFrame::ReadFrame(const StoreContext& store, SharedLock::Guard held,
                     std::unique_ptr<sql::Connection> own, sql::Connection& connection)
    : Locked(store, connection), held_(std::move(held)), own_(std::move(own)) {}

// Moving member by member is enough: own_ hands over its pointer while the connection stays put,
// so the address copied in Locked still holds.
ReadFrame::ReadFrame(ReadFrame&& other) noexcept = default;

Result<ReadFrame> ReadFrame::begin(const StoreContext& store, const AppError& poisoned) {
  HF_ASSIGN(auto held, store.lock_state(Side::shared, poisoned));
  return begin(store, std::move(held));
}

Result<ReadFrame> ReadFrame::begin(const StoreContext& store, SharedLock::Guard held,
                                   sql::Connection* kept) {
  HF_ASSIGN(auto own, own_unless_kept(store, kept));
  sql::Connection& connection = used(own, kept);
  // The frame takes over lock and connection before the transaction begins, so that each failure
  // below returns through its destructor and lets them go in the right order.
  ReadFrame frame(store, std::move(held), std::move(own), connection);
  HF_ASSIGN(auto transaction,
            sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
  frame.transaction_.emplace(std::move(transaction));
  HF_ASSIGN(frame.permission_version_, version(connection, "permission_version"));
  HF_ASSIGN(frame.revision_, version(connection, "revision"));
  return frame;
}

SharedLock::Guard ReadFrame::end() && {
  // The transaction rolls back through the connection, so it must go first. A kept connection
  // leaves own_ empty and stays open; one of the frame's own is gone afterwards, and connection()
  // with it.
  transaction_.reset();
  own_.reset();
  return std::move(held_);
}

// ---- LockedStep ----

LockedStep::LockedStep(const StoreContext& store, SharedLock::Guard held,
                       std::unique_ptr<sql::Connection> own, sql::Connection& connection)
    : Locked(store, connection), held_(std::move(held)), own_(std::move(own)) {}

LockedStep::LockedStep(LockedStep&& other) noexcept = default;

Result<LockedStep> LockedStep::begin(const StoreContext& store, Side side, const AppError& poisoned,
                                     sql::Connection* kept) {
  HF_ASSIGN(auto held, store.lock_state(side, poisoned));
  HF_ASSIGN(auto own, own_unless_kept(store, kept));
  sql::Connection& connection = used(own, kept);
  return LockedStep(store, std::move(held), std::move(own), connection);
}

Result<LockedStep> LockedStep::begin(const StoreContext& store, SharedLock::Guard held) {
  HF_ASSIGN(auto own, own_unless_kept(store, nullptr));
  // Bound before the return: the order in which call arguments are set up is not fixed, so own
  // could already be empty there.
  sql::Connection& connection = *own;
  return LockedStep(store, std::move(held), std::move(own), connection);
}

Result<bool> copy_back_log(const StoreContext& store, const AppError& poisoned,
                           sql::Connection* kept) {
  // A step rather than a write frame, because SQLite refuses to checkpoint the log on a connection
  // that has a transaction open.
  HF_ASSIGN(auto step, LockedStep::begin(store, Side::exclusive, poisoned, kept));
  HF_ASSIGN(bool emptied, step.connection().empty_log());
  return emptied;
}

// ---- WriteFrame ----

WriteFrame::WriteFrame(const StoreContext& store, std::optional<PlainPoisonableMutex::Guard> writer,
                       SharedLock::Guard held, std::unique_ptr<sql::Connection> own,
                       sql::Connection& connection)
    : Writing(store, connection),
      scan_writer_(std::move(writer)),
      held_(std::move(held)),
      own_(std::move(own)) {}

WriteFrame::WriteFrame(WriteFrame&& other) noexcept = default;

Result<WriteFrame> WriteFrame::begin(const StoreContext& store, Mode mode,
                                     const AppError& poisoned) {
  HF_ASSIGN(auto held, store.lock_state(Side::exclusive, poisoned));
  return begin(store, std::move(held), mode);
}

Result<WriteFrame> WriteFrame::begin(const StoreContext& store, SharedLock::Guard exclusive,
                                     Mode mode) {
  HF_ASSIGN(auto own, own_unless_kept(store, nullptr));
  sql::Connection& connection = *own;
  // No scan writer lock is needed: a scan batch holds the shared side, which the exclusive side
  // already shuts out.
  WriteFrame frame(store, std::nullopt, std::move(exclusive), std::move(own), connection);
  HF_ASSIGN(auto transaction, sql::Transaction::begin(connection, mode));
  frame.transaction_.emplace(std::move(transaction));
  return frame;
}

Result<WriteFrame> WriteFrame::scan_batch(const StoreContext& store, sql::Connection* kept) {
  HF_ASSIGN(auto writer, store.lock_scan_writer(errors::scan_writer_poisoned()));
  HF_ASSIGN(auto held, store.lock_state(Side::shared, errors::state_lock_poisoned()));
  HF_ASSIGN(auto own, own_unless_kept(store, kept));
  sql::Connection& connection = used(own, kept);
  WriteFrame frame(store, std::move(writer), std::move(held), std::move(own), connection);
  // Immediate takes SQLite's write lock at the start. A deferred transaction that reads first and
  // writes later can fail as busy when another connection has committed in between.
  HF_ASSIGN(auto transaction, sql::Transaction::begin(connection, Mode::immediate));
  frame.transaction_.emplace(std::move(transaction));
  return frame;
}

Result<void> WriteFrame::commit() {
  HF_TRY(transaction_->commit());
  return {};
}

Result<void> WriteFrame::commit(ScanMemory::Keeper keeper) {
  // Read in the writer's own transaction after its one bump; told to the memory before the
  // frame lets the lock go, so no scan batch runs between the commit and the memory's move.
  HF_ASSIGN(const std::uint32_t after, version(connection(), "revision"));
  // A failed commit returns here, before the memory hears of a revision that was never stored.
  HF_TRY(commit());
  // One bump from 7 tells the memory 7 to 8; a second would make it 8 to 9 and misname the state
  // before the commit. When the memory cannot be locked it is not told, and the commit still
  // counts.
  if (auto memory = store().scan_memory().lock())
    (*memory)->passed(keeper, after - 1, after, store().restore_epoch());
  return {};
}

}  // namespace hollyfern
