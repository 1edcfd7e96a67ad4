/*
 * Takes the back end from configuration to first scan, and ends it. The configuration is built on
 * a joined thread that hands its result back through a shared job. set_up then opens the store,
 * registers the Runtime with the App and requests a scan, stopping at the first error, which
 * travels up as text. close_catalog must run before leave, which does not return.
 */
#include "startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "app.h"
#include "scan_trigger.h"

namespace hollyfern {
namespace {

struct ConfigJob {
  const EmbeddedPages* pages;
  std::optional<AppConfig> config;
};

// No exception may leave a thread's start routine, or the process would terminate; an empty config
// is how a failure reaches the waiting thread.
void* build_config(void* argument) {
  auto* job = static_cast<ConfigJob*>(argument);
  try {
    job->config = build_app_config(*job->pages);
  } catch (...) {
    job->config.reset();  // out of memory: reported by the waiting thread
  }
  return nullptr;
}

}  // namespace

Result<AppConfig, std::string> build_config_on_thread(const EmbeddedPages& pages) {
  // Lives on this stack frame while the thread writes to it, so the join below must come before
  // every return once the thread has started.
  ConfigJob job{&pages, std::nullopt};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return "Hollyfern: cannot create the configuration thread with an 8 MiB stack: " +
           std::string(std::strerror(error));
  }
  pthread_t thread;
  // pthread calls return the error number instead of setting errno. A refused stack size skips the
  // creation, and both failures share one exit after the attributes are destroyed.
  int error = pthread_attr_setstacksize(&attributes, kConfigStackSize);
  if (error == 0) error = pthread_create(&thread, &attributes, build_config, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return "Hollyfern: cannot create the configuration thread with an 8 MiB stack: " +
           std::string(std::strerror(error));
  }
  pthread_join(thread, nullptr);
  if (!job.config) return std::string("Hollyfern: building the application configuration failed");
  return std::move(*job.config);
}

Result<std::shared_ptr<Runtime>, std::string> open_runtime(Shell& shell,
                                                           StoreEnvironment environment) {
  auto folder = shell.app_data_folder();
  if (!folder) return std::move(folder).error().message;
  auto store = Store::open(*folder + "/" + std::string(kDatabaseFile), std::move(environment));
  if (!store) return std::move(store).error().message;  // the Chinese text only
  return std::make_shared<Runtime>(std::move(store).value());
}

Result<void, std::string> set_up(App& app, StoreEnvironment environment,
                                 StartWatcher start_watching) {
  // Must precede the move of the environment into open_runtime.
  if (!environment.failure_log) environment.failure_log = app.executors().failure_log();
  HF_ASSIGN(auto runtime, open_runtime(app.shell(), std::move(environment)));
  // The first search finds the catalog's sort order and a read connection ready; a failure
  // here only leaves the searches to read the indexes.
  app.executors().blocking.post([&app, store = runtime->store] {
    log_if_failed(app.failure_log(), "warming the search up at start", store->warm_search());
  });
  // Registered before the scan request: kick_scan returns without effect while the App has no
  // Runtime.
  app.set_runtime(std::move(runtime));
  if (start_watching) {
    try {
      start_watching(app);
    } catch (const std::system_error& error) {
      // The Runtime stays registered and the warm-up stays queued on this path.
      return "Hollyfern: the folder watcher thread could not be started: " +
             std::string(error.what());
    }
  }
  kick_scan(app);
  return {};
}

void leave(int status, const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  // _exit does not flush stdio buffers, so all output streams are flushed here.
  std::fflush(nullptr);
  _exit(status);
}

void close_catalog(const App& app) {
  if (auto runtime = app.runtime()) {
    log_if_failed(app.failure_log(), "copying the catalog's log back at close",
                  runtime->store->copy_back_log());
  }
}

}  // namespace hollyfern
