// A frame view over a connection a test holds, with no lock taken.
#include "support/frame_view.h"

namespace hollyfern::testing {

const StoreContext& OnConnection::no_store() {
  static const StoreContext store(":memory:", StoreEnvironment::system());
  return store;
}

}  // namespace hollyfern::testing
