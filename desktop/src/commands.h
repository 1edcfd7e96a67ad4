// The command table: one row per command, in the order of `Command`, naming its argument
// struct, its handler, its result, where it runs and its after-steps, and the start of every
// accepted call through its row. With it, the handlers of the commands that are one body each
// and have no module of their own: overview, resources, timeline, mutate, rescan, open and
// reveal, and the title fetch. The search and file commands' handlers are in their modules.
#pragma once

#include <memory>
#include <string>

#include "app.h"
#include "call.h"
#include "command_frame.h"
#include "hollyfern/model.h"
#include "protocol.h"
#include "shell.h"

namespace hollyfern {

// The row of the command.
const CommandRow& command_row(Command command);

// Starts one accepted call of a known command once the Runtime exists: one that runs on the
// dispatcher is answered on this thread; every other one becomes a task on the async workers,
// which answers the call exactly once.
void start_command(App& app, std::shared_ptr<Runtime> runtime, Command command, Call call);

// Whether a mutation asks the watcher to refresh the locations and a scan to follow:
// include, exclude, and set_paused with value false (a resume).
bool changes_locations(const Mutation& mutation);

// ---- the bodies that hand a resource to the system ----
// Written over what they use of the store, so their rules are also tested on a scripted one.

// Two-phase open: prepare (the store resolves and checks the resource), hand the URL of a web
// link or the path of a file to the opener, then record the opened activity only if nothing
// changed in between. A refused open records nothing.
template <class Catalog>
Result<void> open_resource_body(Shell& shell, const Catalog& store, const std::string& id);

// Shows the file in the file manager; a web link has no local original.
template <class Catalog>
Result<void> reveal_resource_body(Shell& shell, const Catalog& store, const std::string& id);

namespace errors {
AppError open_refused();
AppError web_link_not_local();
AppError reveal_failed();
}  // namespace errors

template <class Catalog>
Result<void> open_resource_body(Shell& shell, const Catalog& store, const std::string& id) {
  auto prepared = store.prepare_open(id);
  if (!prepared) return std::move(prepared).error();
  // The kind decides only how the opener is told: a URL, or a path it turns into one.
  const bool opened = prepared->kind == ResourceKind::web ? shell.open_url(prepared->target).ok()
                                                          : shell.open_path(prepared->target).ok();
  if (!opened) return errors::open_refused();  // the opener's own text is never shown
  return store.record_open_checked(std::move(prepared).value());
}

template <class Catalog>
Result<void> reveal_resource_body(Shell& shell, const Catalog& store, const std::string& id) {
  auto resolved = store.resolve_resource(id);
  if (!resolved) return std::move(resolved).error();
  if (resolved->web) return errors::web_link_not_local();
  if (!shell.reveal_path(resolved->target)) return errors::reveal_failed();
  return {};
}

}  // namespace hollyfern
