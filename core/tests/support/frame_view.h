// The frame view of a connection a test holds itself, with no lock taken: the tests of the
// primitives that work inside a frame call them on the connection they set up, the way a
// frame's work would.
#pragma once

#include "frames.h"
#include "store/context.h"

namespace hollyfern::testing {

class OnConnection : public Writing {
 public:
  OnConnection(const StoreContext& store, sql::Connection& connection)
      : Writing(store, connection) {}
  // For primitives that never look at the store (the counters).
  explicit OnConnection(sql::Connection& connection) : Writing(no_store(), connection) {}

 private:
  static const StoreContext& no_store();
};

}  // namespace hollyfern::testing
