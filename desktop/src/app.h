// The application handle: how command tasks, the scan trigger and other background work reach
// the shell (events, dialogs, opener), the executors, the Runtime and the catalog pass. Made
// once by the process entry (or the test host) before the event loop and kept until the
// process ends; it owns no thread and starts no work itself.
#pragma once

#include <functional>
#include <memory>

#include "executors.h"
#include "runtime.h"
#include "shell.h"
#include "web_metadata.h"

namespace hollyfern {

// One full catalog pass over the store: the catalog scan in the app, a fake in tests.
using ScanPass = std::function<Result<void>(const Store& store)>;

class App {
 public:
  App(Executors& executors, ScanPass scan_pass)
      : executors_(executors), scan_pass_(std::move(scan_pass)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Called once, before the event loop starts and before any other thread uses the handle.
  void attach(Shell& shell) { shell_ = &shell; }

  Shell& shell() const { return *shell_; }
  Executors& executors() const { return executors_; }
  // Where a failure the back end goes on without leaves its line (failure_log.h): the log the
  // executors were made with, whose threads write to it from before the handle exists; the
  // setup hook gives it to the store too.
  FailureLog& failure_log() const { return *executors_.failure_log(); }
  // Empty until the setup hook has registered the Runtime; never replaced afterwards.
  std::shared_ptr<Runtime> runtime() const { return runtime_.get(); }
  void set_runtime(std::shared_ptr<Runtime> runtime) { runtime_.set(std::move(runtime)); }
  // Runs one catalog pass on the calling thread.
  Result<void> scan(const Store& store) const { return scan_pass_(store); }
  // The title fetch's fixed values: the app's own, unless the test host gives others before
  // the event loop starts.
  const web_metadata::FetchSettings& fetch_settings() const { return fetch_settings_; }
  void set_fetch_settings(web_metadata::FetchSettings settings) {
    fetch_settings_ = std::move(settings);
  }

 private:
  Executors& executors_;
  const ScanPass scan_pass_;
  Shell* shell_ = nullptr;
  RuntimeSlot runtime_;
  web_metadata::FetchSettings fetch_settings_ = web_metadata::app_settings();
};

}  // namespace hollyfern
