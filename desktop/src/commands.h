// The command frame and the catalog commands: a call's arguments read in the order of the
// protocol table, the body run on the blocking pool, the table's after-steps (events, flags,
// scan requests) and the one answer; the bodies of overview, resources, timeline, mutate,
// open_resource and reveal_resource, and rescan. No GTK; the store does the catalog work.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "model.h"
#include "protocol.h"
#include "shell.h"
#include "wire_writers.h"

namespace hollyfern {

// Starts one accepted call of a known command once the Runtime exists: a command not built
// yet is rejected at once; every other one becomes a task on the async workers, which answers
// the call exactly once.
void start_command(App& app, std::shared_ptr<Runtime> runtime, Command command, Call call);

// ---- reading the arguments ----

// One argument's value, by the table's ArgumentType.
using ArgumentValue =
    std::variant<std::string, std::optional<std::string>, bool, std::uint32_t, UiLanguage,
                 std::optional<SuggestedLocation>, SearchLane, MutationRequest, ResourceQuery,
                 TimelineRequest, SearchRequest, SearchPageRequest>;

// The call's arguments in the order of the command's table row. The first one that is
// missing (and not optional) or does not read ends the reading; the error is the shell's
// plain-text argument rejection naming the command and the key.
Result<std::vector<ArgumentValue>, std::string> read_arguments(const CommandSpec& shape,
                                                               const nlohmann::json& args);

// ---- after the work ----

// What the table's conditions look at.
struct Facts {
  bool completed = false;        // the work ran to its end (it did not abort)
  bool success = false;          // and succeeded
  bool result_true = false;      // a boolean result is true
  bool result_present = false;   // an optional result is there
  bool location_change = false;  // mutate: include, exclude or a resume
};

bool holds(When when, const Facts& facts);

// ---- the frame ----

// A call whose arguments were read, on its way to its answer.
struct CommandCall {
  App& app;
  std::shared_ptr<Runtime> runtime;
  const CommandSpec& shape;
  std::vector<ArgumentValue> arguments;
  Reply reply;
};

// Runs the after-steps of the call's table row whose conditions hold, in table order.
// Sending an event never fails the call.
void after_work(const CommandCall& call, const Facts& facts);

// After-steps, then the one answer: the result's JSON, the AppError object, or internal_error
// "后台任务未能完成" when the body aborted (then no after-step runs: every condition of the
// table needs the body to have ended).
template <class T>
void answer(CommandCall call, std::optional<Result<T>> outcome, bool location_change);

// Runs `body` (returning Result<T>) on the blocking pool and answers its outcome on the async
// workers; the calling task waits for nothing.
template <class Body>
void run_body(CommandCall call, Body body, bool location_change = false);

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
// The wording for a command whose work is not part of this build.
AppError command_not_built(std::string_view command);
}  // namespace errors

namespace shell_text {
std::string argument_missing(std::string_view command, std::string_view key);
std::string argument_invalid(std::string_view command, std::string_view key,
                             std::string_view detail);
}  // namespace shell_text

// ---- templates ----

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

template <class T>
void answer(CommandCall call, std::optional<Result<T>> outcome, bool location_change) {
  Facts facts;
  facts.completed = outcome.has_value();
  facts.success = facts.completed && outcome->ok();
  facts.location_change = facts.success && location_change;
  if constexpr (std::is_same_v<T, bool>) {
    facts.result_true = facts.success && outcome->value();
  } else if constexpr (detail::is_optional<T>) {
    facts.result_present = facts.success && outcome->value().has_value();
  }
  after_work(call, facts);
  if (!facts.completed) {
    return std::move(call.reply).reject(wire::error_json(errors::background_task_failed()));
  }
  if (!facts.success) return std::move(call.reply).reject(wire::error_json(outcome->error()));
  if constexpr (std::is_void_v<T>) {
    std::move(call.reply).resolve("null");
  } else {
    std::move(call.reply).resolve(wire::to_json(outcome->value()));
  }
}

template <class Body>
void run_body(CommandCall call, Body body, bool location_change) {
  using Outcome = std::invoke_result_t<Body&>;
  using Value = typename Outcome::value_type;
  Executors& executors = call.app.executors();
  run_blocking(executors, std::move(body),
               [call = std::move(call), location_change](std::optional<Outcome> outcome) mutable {
                 answer<Value>(std::move(call), std::move(outcome), location_change);
               });
}

template <class Catalog>
Result<void> open_resource_body(Shell& shell, const Catalog& store, const std::string& id) {
  auto prepared = store.prepare_open(id);
  if (!prepared) return std::move(prepared).error();
  // The kind decides only how the opener is told: a URL, or a path it turns into one.
  const bool opened = prepared->kind == "web" ? shell.open_url(prepared->target).ok()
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
