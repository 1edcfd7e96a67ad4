// The system's environment: the wall clock, the Linux file system and the bookmark service.
#include "hollyfern/store/environment.h"

#include "bookmark.h"
#include "hollyfern/platform.h"

namespace hollyfern {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

StoreEnvironment StoreEnvironment::system() {
  auto fs = system_file_system();
  return {fs, system_bookmarks(fs), system_clock()};
}

}  // namespace hollyfern
