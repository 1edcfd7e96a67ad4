// A failure log that keeps its lines in memory, for tests that check what a failure the code
// goes on without left behind (and that nothing is left while everything succeeds).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hollyfern/failure_log.h"

namespace hollyfern::testing {

// The lines as every log keeps them, made loggable by `FailureLog::write`.
class RecordingLog final : public FailureLog {
 public:
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  void keep(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace hollyfern::testing
