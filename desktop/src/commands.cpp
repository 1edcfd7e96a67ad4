#include "commands.h"

#include "file_commands.h"
#include "open_target.h"
#include "scan_trigger.h"
#include "wire_readers.h"
#include "wire_writers.h"

namespace hollyfern {

namespace errors {

AppError open_refused() {
  return {ErrorCode::resource_unavailable, "系统未接受打开请求",
          "The system did not accept the open request."};
}

AppError web_link_not_local() {
  return {ErrorCode::invalid_input, "网页没有本地原始位置",
          "A web link has no local original location."};
}

AppError reveal_failed() {
  return {ErrorCode::resource_unavailable, "无法显示原始位置",
          "The original location could not be shown."};
}

AppError command_not_built(std::string_view command) {
  const std::string name(command);
  return {ErrorCode::internal_error, "此版本尚未提供命令“" + name + "”",
          "The command \"" + name + "\" is not available in this version."};
}

}  // namespace errors

namespace shell_text {

std::string argument_missing(std::string_view command, std::string_view key) {
  const std::string name(command);
  const std::string argument(key);
  return "命令“" + name + "”缺少参数“" + argument + "” / The command \"" + name +
         "\" is missing the argument \"" + argument + "\".";
}

std::string argument_invalid(std::string_view command, std::string_view key,
                             std::string_view detail) {
  const std::string name(command);
  const std::string argument(key);
  const std::string why(detail);
  return "命令“" + name + "”的参数“" + argument + "”无效：" + why + " / The argument \"" +
         argument + "\" of the command \"" + name + "\" is invalid: " + why;
}

}  // namespace shell_text

namespace {

// ---- arguments ----

template <class T>
Result<ArgumentValue, wire::ReadError> read_as(const nlohmann::json& value) {
  auto read = wire::read<T>(value);
  if (!read) return std::move(read).error();
  return ArgumentValue(std::in_place_type<T>, std::move(read).value());
}

Result<ArgumentValue, wire::ReadError> read_argument(ArgumentType type,
                                                     const nlohmann::json& value) {
  switch (type) {
    case ArgumentType::text:
      return read_as<std::string>(value);
    case ArgumentType::optional_text:
      return read_as<std::optional<std::string>>(value);
    case ArgumentType::boolean:
      return read_as<bool>(value);
    case ArgumentType::count:
      return read_as<std::uint32_t>(value);
    case ArgumentType::ui_language:
      return read_as<UiLanguage>(value);
    case ArgumentType::optional_suggested_location:
      return read_as<std::optional<SuggestedLocation>>(value);
    case ArgumentType::search_lane:
      return read_as<SearchLane>(value);
    case ArgumentType::mutation_request:
      return read_as<MutationRequest>(value);
    case ArgumentType::resource_query:
      return read_as<ResourceQuery>(value);
    case ArgumentType::timeline_request:
      return read_as<TimelineRequest>(value);
    case ArgumentType::search_request:
      return read_as<SearchRequest>(value);
    case ArgumentType::search_page_request:
      return read_as<SearchPageRequest>(value);
  }
  return wire::ReadError{"unknown argument type"};
}

bool optional_argument(ArgumentType type) {
  switch (type) {
    case ArgumentType::optional_text:
    case ArgumentType::optional_suggested_location:
      return true;
    case ArgumentType::text:
    case ArgumentType::boolean:
    case ArgumentType::count:
    case ArgumentType::ui_language:
    case ArgumentType::search_lane:
    case ArgumentType::mutation_request:
    case ArgumentType::resource_query:
    case ArgumentType::timeline_request:
    case ArgumentType::search_request:
    case ArgumentType::search_page_request:
      return false;
  }
  return false;
}

// ---- the commands ----
// Each takes its own handle on the store before the call is moved on: the body keeps the
// store alive for as long as it runs.

void mutate(CommandCall call) {
  auto request = std::get<MutationRequest>(std::move(call.arguments[0]));
  const bool location_change = changes_locations(request.mutation);
  auto body = [store = call.runtime->store, request = std::move(request)]() mutable {
    return store->mutate(std::move(request));
  };
  run_body(std::move(call), std::move(body), location_change);
}

void overview(CommandCall call) {
  auto body = [store = call.runtime->store] { return store->overview(); };
  run_body(std::move(call), std::move(body));
}

void resources(CommandCall call) {
  auto query = std::get<ResourceQuery>(std::move(call.arguments[0]));
  auto body = [store = call.runtime->store, query = std::move(query)]() mutable {
    return store->resources(std::move(query));
  };
  run_body(std::move(call), std::move(body));
}

void timeline(CommandCall call) {
  auto request = std::get<TimelineRequest>(std::move(call.arguments[0]));
  auto body = [store = call.runtime->store, request = std::move(request)]() mutable {
    return store->timeline(std::move(request));
  };
  run_body(std::move(call), std::move(body));
}

void open_resource(CommandCall call) {
  auto id = std::get<std::string>(std::move(call.arguments[0]));
  auto body = [&shell = call.app.shell(), store = call.runtime->store, id = std::move(id)] {
    return open_resource_body(shell, *store, id);
  };
  run_body(std::move(call), std::move(body));
}

void reveal_resource(CommandCall call) {
  auto id = std::get<std::string>(std::move(call.arguments[0]));
  auto body = [&shell = call.app.shell(), store = call.runtime->store, id = std::move(id)] {
    return reveal_resource_body(shell, *store, id);
  };
  run_body(std::move(call), std::move(body));
}

void rescan(CommandCall call) {
  // No body: the flag and the scan request come before the answer.
  after_work(call, Facts{.completed = true, .success = true});
  std::move(call.reply).resolve("null");
}

// Whether this build carries the command's work.
bool built(Command command) {
  switch (command) {
    case Command::mutate:
    case Command::rescan:
    case Command::overview:
    case Command::resources:
    case Command::timeline:
    case Command::open_resource:
    case Command::reveal_resource:
    case Command::pick_root:
    case Command::pick_files:
    case Command::import_drop:
    case Command::cancel_drop:
      return true;
    case Command::search:
    case Command::backup:
    case Command::restore:
    case Command::search_page:
    case Command::pick_relink:
    case Command::cancel_search:
    case Command::fetch_web_metadata:
    case Command::begin_search_session:
      return false;
  }
  return false;
}

void run_task(CommandCall call) {
  switch (call.shape.command) {
    case Command::mutate:
      return mutate(std::move(call));
    case Command::rescan:
      return rescan(std::move(call));
    case Command::overview:
      return overview(std::move(call));
    case Command::resources:
      return resources(std::move(call));
    case Command::timeline:
      return timeline(std::move(call));
    case Command::open_resource:
      return open_resource(std::move(call));
    case Command::reveal_resource:
      return reveal_resource(std::move(call));
    case Command::pick_root:
      return pick_root_command(std::move(call));
    case Command::pick_files:
      return pick_files_command(std::move(call));
    case Command::import_drop:
      return import_drop_command(std::move(call));
    case Command::cancel_drop:
      return cancel_drop_command(std::move(call));
    case Command::search:
    case Command::backup:
    case Command::restore:
    case Command::search_page:
    case Command::pick_relink:
    case Command::cancel_search:
    case Command::fetch_web_metadata:
    case Command::begin_search_session:
      break;
  }
  std::move(call.reply)
      .reject(wire::error_json(errors::command_not_built(command_name(call.shape.command))));
}

}  // namespace

Result<std::vector<ArgumentValue>, std::string> read_arguments(const CommandSpec& shape,
                                                               const nlohmann::json& args) {
  const std::string_view command = command_name(shape.command);
  std::vector<ArgumentValue> values;
  values.reserve(shape.arguments.size());
  for (const Argument& argument : shape.arguments) {
    const std::string key(argument.key);
    auto given = args.find(key);
    if (given == args.end()) {
      if (!optional_argument(argument.type)) return shell_text::argument_missing(command, key);
      // Left out reads as null.
      auto none = read_argument(argument.type, nullptr);
      values.push_back(std::move(none).value());
      continue;
    }
    auto value = read_argument(argument.type, *given);
    if (!value) return shell_text::argument_invalid(command, key, value.error().message);
    values.push_back(std::move(value).value());
  }
  return values;
}

void after_work(const CommandCall& call, const Facts& facts) {
  for (const After& after : call.shape.after) {
    if (!holds(after.when, facts)) continue;
    switch (after.step) {
      case AfterStep::catalog_changed:
        call.app.shell().emit(Event::catalog_changed, "null");
        break;
      case AfterStep::refresh_requested:
        call.runtime->refresh_requested.store(true, std::memory_order_release);
        break;
      case AfterStep::kick_scan:
        kick_scan(call.app);
        break;
    }
  }
}

bool holds(When when, const Facts& facts) {
  switch (when) {
    case When::success:
      return facts.success;
    case When::every_attempt:
      return facts.completed;
    case When::result_true:
      return facts.result_true;
    case When::result_present:
      return facts.result_present;
    case When::location_change:
      return facts.success && facts.location_change;
  }
  return false;
}

bool changes_locations(const Mutation& mutation) {
  return std::visit(
      [](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, mutation::SetPaused>) {
          return !kind.value;
        } else {
          return std::is_same_v<Kind, mutation::Include> || std::is_same_v<Kind, mutation::Exclude>;
        }
      },
      mutation);
}

void start_command(App& app, std::shared_ptr<Runtime> runtime, Command command, Call call) {
  const CommandSpec& shape = command_spec(command);
  if (!built(command)) {
    return std::move(call.reply).reject(wire::error_json(errors::command_not_built(call.command)));
  }
  switch (shape.runs) {
    case Runs::dispatcher:
      // Answered on this thread; no synchronous command is part of this build yet.
      return std::move(call.reply)
          .reject(wire::error_json(errors::command_not_built(call.command)));
    case Runs::blocking_body:
    case Runs::task:
      break;
  }
  app.executors().async.post(
      [&app, &shape, runtime = std::move(runtime), call = std::move(call)]() mutable {
        auto arguments = read_arguments(shape, call.args);
        if (!arguments) return std::move(call.reply).reject_text(arguments.error());
        run_task(CommandCall{app, std::move(runtime), shape, std::move(arguments).value(),
                             std::move(call.reply)});
      });
}

}  // namespace hollyfern
