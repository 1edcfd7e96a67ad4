// Start-up: the fixed configuration built on its own short-lived thread, the setup hook's
// work (open the catalog in the application-data folder, create and register the Runtime,
// start the watcher, request the first scan) and the statuses the process ends with when
// start-up fails. No GTK; main.cpp wires it to the shell.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_config.h"
#include "hollyfern/result.h"
#include "hollyfern/store.h"
#include "runtime.h"
#include "shell.h"

namespace hollyfern {

class App;

inline constexpr std::string_view kDatabaseFile = "hollyfern.sqlite3";
inline constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;
inline constexpr int kFatalStartupStatus = 101;
// A failed setup hook ends the process with this status (a failure of the shell's setup,
// told apart from the fatal start-up failures).
inline constexpr int kSetupFailedStatus = 1;

// Ends the process with `status`, the message (when there is one) on its own line on standard
// error first. No static destructor runs: detached threads (the watcher, a scan pass, the
// workers) may still be running and must not meet them.
[[noreturn]] void leave(int status, const std::string& message);

// Builds the configuration on a thread with an 8 MiB stack and waits for it. The error is the
// one-line text for standard error.
Result<AppConfig, std::string> build_config_on_thread(const EmbeddedPages& pages);

// The setup hook's work: the application-data folder from the shell, the store opened on the
// database file in it, and a new Runtime. The error is the text that follows the shell's
// setup-failure message: the shell's own, or only the Chinese message of the store's error.
Result<std::shared_ptr<Runtime>, std::string> open_runtime(
    Shell& shell, StoreEnvironment environment = StoreEnvironment::system());

// Starts the folder watcher thread (the app's is start_watcher); throws std::system_error
// when the thread cannot be started.
using StartWatcher = std::function<void(App& app)>;

// The setup hook: opens the runtime, registers it with the application handle, starts the
// watcher thread when one is given, and requests the first full scan. The store writes to the
// handle's failure log unless the environment names one. The error is the text that follows
// the shell's setup-failure message; then no scan was requested.
Result<void, std::string> set_up(App& app,
                                 StoreEnvironment environment = StoreEnvironment::system(),
                                 StartWatcher start_watching = {});

// The back end's last step once the window closed, before the process leaves with _exit:
// the catalog's log is copied back into it and emptied, which no closing connection does (the
// searches' read connections stay open while the app runs). Waits for a store operation that
// is under way; without a Runtime, or when the copy fails, the log is left to the next start
// (a failed copy leaves its line in the failure log).
void close_catalog(const App& app);

}  // namespace hollyfern
