// Test fixture: the back end behind a headless shell on a fresh application-data folder
// inside a temporary home, with a timeline of what happened (events, answers, scan passes),
// a helper that runs one call through the bridge checks, a scan pass the test chooses, and
// the failure log's lines (of the executors, the handle and the store alike).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "headless_shell.h"
#include "scan_trigger.h"
#include "startup.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace hollyfern::testing {

// What happened, in order, from any thread: "event catalog-changed null", "answer ok null",
// "scan", or whatever a test adds.
class Timeline {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct HeadlessHarness {
  // Called on the blocking pool for every pass; succeeds and records "scan" by default.
  using FakePass = std::function<Result<void>(const Store& store)>;

  explicit HeadlessHarness(FakePass pass = {}) : pass_(std::move(pass)) {
    auto folders = prepare_app_folders(config.identifier, {home / "data", std::nullopt});
    EXPECT_TRUE(folders.ok());
    shell = std::make_unique<HeadlessShell>(
        config, dispatcher, *folders, [this](Event event, const std::string& payload) {
          if (on_event) on_event(event, payload);
          timeline.add("event " + std::string(event_name(event)) + " " + payload);
        });
    app.attach(*shell);
  }
  // Nothing may still run when the fixture goes: every pool task has ended first.
  ~HeadlessHarness() { executors.wait_idle(); }

  std::string data_folder() const { return *shell->app_data_folder(); }

  // Opens the catalog and registers the Runtime, without the first scan.
  std::shared_ptr<Runtime> start() {
    StoreEnvironment environment = StoreEnvironment::system();
    environment.failure_log = failures;
    auto runtime = open_runtime(*shell, std::move(environment));
    EXPECT_TRUE(runtime.ok()) << (runtime.ok() ? "" : runtime.error());
    if (!runtime.ok()) return nullptr;
    app.set_runtime(*runtime);
    return *runtime;
  }

  // Runs one call through the bridge checks and the dispatcher; returns {ok, answer} and
  // records "answer ok <json>" or "answer error <json>".
  std::pair<bool, nlohmann::json> call(std::string_view command,
                                       const nlohmann::json& args = nlohmann::json::object()) {
    std::promise<std::pair<bool, nlohmann::json>> answered;
    shell->call(command, args, [&](bool ok, std::string text) {
      timeline.add(std::string(ok ? "answer ok " : "answer error ") + text);
      answered.set_value({ok, nlohmann::json::parse(text)});
      shell->quit();
    });
    shell->run();
    return answered.get_future().get();
  }

  TempDir home;
  AppConfig config = build_app_config(embedded_pages());
  Timeline timeline;
  // Called on the emitting thread before the event is recorded.
  std::function<void(Event event, const std::string& payload)> on_event;
  std::shared_ptr<RecordingLog> failures = std::make_shared<RecordingLog>();
  Executors executors{failures};
  App app{executors, [this](const Store& store) -> Result<void> {
            timeline.add("scan");
            return pass_ ? pass_(store) : Result<void>();
          }};
  Dispatcher dispatcher{app};
  std::unique_ptr<HeadlessShell> shell;

 private:
  FakePass pass_;
};

}  // namespace hollyfern::testing
