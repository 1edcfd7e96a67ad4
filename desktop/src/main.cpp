// The process entry: assembles the shell (dispatcher, setup hook), builds the fixed
// configuration on its own thread, runs the event loop and leaves with _exit. Once the window
// closed, the catalog's log is copied back into it; nothing else is shut down: detached
// workers and a running scan are never waited for, and every committed change is already on
// disk.
#include "app.h"
#include "dispatcher.h"
#include "drop_import.h"
#include "executors.h"
#include "failure_log_file.h"
#include "gtk_shell.h"
#include "page_files.h"
#include "scan_trigger.h"
#include "startup.h"
#include "watcher.h"

using namespace hollyfern;

int main() {
  // The failures the back end goes on without, for a user's report (failure_log_file.h).
  Executors executors(app_failure_log(UserEnvironment::current()));
  App app(executors, catalog_pass());
  Dispatcher dispatcher(app);
  GtkShell shell(dispatcher, [&app](Shell&) {
    return set_up(app, StoreEnvironment::system(), [](App& started) { start_watcher(started); });
  });
  shell.on_drag([&app](const DragEvent& event) { handle_drag(app, event); });
  app.attach(shell);

  auto config = build_config_on_thread(embedded_pages());
  if (!config) leave(kFatalStartupStatus, config.error());

  const GtkShell::Outcome outcome = shell.run(*config);
  switch (outcome.end) {
    case GtkShell::End::closed:
      close_catalog(app);
      leave(0, {});
    case GtkShell::End::startup_failed:
      leave(kFatalStartupStatus, outcome.message);
    case GtkShell::End::setup_failed:
      leave(kSetupFailedStatus, outcome.message);
  }
  leave(kFatalStartupStatus, outcome.message);
}
