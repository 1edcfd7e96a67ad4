#include "search/thread_connection.h"

#include <optional>
#include <string>

namespace hollyfern::search {
namespace {

// Up to 2 GiB of the catalog file is read through the mapping rather than copied into the
// page cache; the mapping is only address space, pages stay the kernel's.
constexpr const char* kReadSettings = "PRAGMA query_only=1; PRAGMA mmap_size=2147483648;";

struct Kept {
  std::string session;  // of the store the connection belongs to
  std::uint64_t restore_epoch = 0;
  std::optional<sql::Connection> connection;
};

thread_local Kept kept;

}  // namespace

Result<sql::Connection*> thread_connection(const StoreContext& store) {
  if (kept.connection && kept.session == store.session() &&
      kept.restore_epoch == store.restore_epoch()) {
    return &*kept.connection;
  }
  drop_thread_connection();
  HF_ASSIGN(auto connection, store.connection());
  HF_TRY(connection.exec(kReadSettings));
  kept.session = store.session();
  kept.restore_epoch = store.restore_epoch();
  kept.connection = std::move(connection);
  return &*kept.connection;
}

void drop_thread_connection() {
  kept.connection.reset();
  kept.session.clear();
}

}  // namespace hollyfern::search
