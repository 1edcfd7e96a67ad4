// The frame every command runs in: a call's arguments read into the typed struct its table
// row names, the handler run on this thread or as a task, the row's after-steps (events,
// flags, scan requests) and the one answer. The rows are the command table's (commands.h);
// each handler lives with its command's module. No GTK.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app.h"
#include "command_arguments.h"
#include "protocol.h"
#include "shell.h"
#include "wire_readers.h"
#include "wire_writers.h"

namespace hollyfern {

// ---- the rows ----

enum class Runs {
  dispatcher,     // answered at once on the event-loop thread
  blocking_body,  // a task whose body runs on the blocking pool
  task,           // a task without a blocking body
};

// What follows the work, in row order, when its condition holds.
enum class AfterStep {
  catalog_changed,    // send "catalog-changed" (payload null)
  refresh_requested,  // set the Runtime's refresh_requested (release store)
  kick_scan,          // request a full scan
};

enum class When {
  success,          // the work succeeded
  every_attempt,    // the work ran to its end, succeeded or failed (not when it aborted)
  result_true,      // the boolean result is true
  result_present,   // an optional result came back (the user did not cancel)
  location_change,  // the work succeeded and the mutation was include, exclude or a resume
};

struct After {
  When when;
  AfterStep step;
};

struct CommandCall;

// One command: what it answers, where it runs, what follows its work, and how a call starts.
struct CommandRow {
  Command command;
  std::string_view result;  // the JSON form of the answer
  Runs runs;
  std::span<const After> after;
  // Reads the call's arguments into the row's struct and runs the handler with them.
  void (*start)(CommandCall call, const nlohmann::json& args);
};

// A call on its way to its answer.
struct CommandCall {
  App& app;
  std::shared_ptr<Runtime> runtime;
  const CommandRow& row;
  Reply reply;
};

// ---- reading the arguments ----

// The call's arguments as the struct `Args`, its keys read in member order. The first one that
// is missing (and not optional) or does not read ends the reading; the error is the shell's
// plain-text argument rejection naming the command and the key.
template <class Args>
Result<Args, std::string> read_arguments(Command command, const nlohmann::json& args);

// The row of a command: its calls are read into `Args` and handed to `Handler`, so a handler
// that takes anything else does not compile.
template <class Args, void (*Handler)(CommandCall, Args)>
constexpr CommandRow row(Command command, std::string_view result, Runs runs,
                         std::span<const After> after);

// ---- after the work ----

// What the rows' conditions look at.
struct Facts {
  bool completed = false;        // the work ran to its end (it did not abort)
  bool success = false;          // and succeeded
  bool result_true = false;      // a boolean result is true
  bool result_present = false;   // an optional result is there
  bool location_change = false;  // mutate: include, exclude or a resume
};

bool holds(When when, const Facts& facts);

// ---- the frame ----

// Runs the after-steps of the call's row whose conditions hold, in row order.
// Sending an event never fails the call.
void after_work(const CommandCall& call, const Facts& facts);

// After-steps, then the one answer: the result's JSON, the AppError object, or internal_error
// "后台任务未能完成" when the body aborted (then no after-step runs: every condition needs the
// body to have ended).
template <class T>
void answer(CommandCall call, std::optional<Result<T>> outcome, bool location_change);

// Runs `body` (returning Result<T>) on the blocking pool and answers its outcome on the async
// workers; the calling task waits for nothing.
template <class Body>
void run_body(CommandCall call, Body body, bool location_change = false);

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

template <class Args, void (*Handler)(CommandCall, Args)>
void read_then_run(CommandCall call, const nlohmann::json& args) {
  auto read = read_arguments<Args>(call.row.command, args);
  if (!read) return std::move(call.reply).reject_text(read.error());
  Handler(std::move(call), std::move(read).value());
}
}  // namespace detail

template <class Args>
Result<Args, std::string> read_arguments(Command command, const nlohmann::json& args) {
  Args out{};
  std::optional<std::string> failure;
  auto read_key = [&](const auto& key) {
    if (failure) return;
    using Value = std::decay_t<decltype(out.*key.member)>;
    auto given = args.find(std::string(key.key));
    if (given == args.end()) {
      // Left out reads as null.
      if (!detail::is_optional<Value>) {
        failure = shell_text::argument_missing(command_name(command), key.key);
      }
      return;
    }
    if (auto status = wire::read_into(*given, out.*key.member); !status) {
      failure =
          shell_text::argument_invalid(command_name(command), key.key, status.error().message);
    }
  };
  std::apply([&](const auto&... keys) { (read_key(keys), ...); }, Args::keys());
  if (failure) return *std::move(failure);
  return out;
}

template <class Args, void (*Handler)(CommandCall, Args)>
constexpr CommandRow row(Command command, std::string_view result, Runs runs,
                         std::span<const After> after) {
  return {command, result, runs, after, &detail::read_then_run<Args, Handler>};
}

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

}  // namespace hollyfern
