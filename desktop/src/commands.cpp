// The command table with its look-up and the start of a call, and the handlers of the
// commands that are one body each.
#include "commands.h"

#include "file_commands.h"
#include "hollyfern/open_target.h"
#include "search_commands.h"

namespace hollyfern {

namespace errors {

// One error serves a refused URL and a refused path, since open_resource_body keeps only whether
// the opener accepted.
AppError open_refused() {
  return {ErrorCode::resource_unavailable, "系统未接受打开请求",
          "The system did not accept the open request."};
}

// The code is invalid_input, unlike the two errors beside it, because the kind of the resource
// rules the request out before the shell is asked.
AppError web_link_not_local() {
  return {ErrorCode::invalid_input, "网页没有本地原始位置",
          "A web link has no local original location."};
}

AppError reveal_failed() {
  return {ErrorCode::resource_unavailable, "无法显示原始位置",
          "The original location could not be shown."};
}

}  // namespace errors

namespace {

// ---- the handlers ----
// Each takes its own handle on the store before the call is moved on: the body keeps the
// store alive for as long as it runs.

void mutate_command(CommandCall call, arguments::Mutate arguments) {
  // Has to be read before the next statement moves the request away, since the mutation inside
  // would then be in a moved-from state. Only the answer's after-steps use it.
  const bool location_change = changes_locations(arguments.request.mutation);
  // The lambda is mutable because it moves its own request into the store, so the body is good for
  // one run.
  auto body = [store = call.runtime->store, request = std::move(arguments.request)]() mutable {
    return store->mutate(std::move(request));
  };
  run_body(std::move(call), std::move(body), location_change);
}

// An argument struct without use is still taken, because the row's template hands every handler
// its Args.
void overview_command(CommandCall call, arguments::None) {
  auto body = [store = call.runtime->store] { return store->overview(); };
  run_body(std::move(call), std::move(body));
}

// Works like mutate but passes no location_change, which then defaults to false; its row has no
// after-steps either.
void resources_command(CommandCall call, arguments::Resources arguments) {
  auto body = [store = call.runtime->store, query = std::move(arguments.query)]() mutable {
    return store->resources(std::move(query));
  };
  run_body(std::move(call), std::move(body));
}

// The request is moved twice, into the body here and into the store when the body runs, so a page
// request is not copied on the way.
void timeline_command(CommandCall call, arguments::Timeline arguments) {
  auto body = [store = call.runtime->store, request = std::move(arguments.request)]() mutable {
    return store->timeline(std::move(request));
  };
  run_body(std::move(call), std::move(body));
}

// The shell is captured by reference and has to outlive the body, while the store is shared and
// kept alive by it. The id is owned by the lambda because the arguments end with this function,
// long before the blocking pool may get to the body.
void open_resource_command(CommandCall call, arguments::Id arguments) {
  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               id = std::move(arguments.id)] { return open_resource_body(shell, *store, id); };
  run_body(std::move(call), std::move(body));
}

// Captures as open_resource_command does. The body returns no value, so a success is answered with
// null, and the row announces a catalog change even when the reveal fails.
void reveal_resource_command(CommandCall call, arguments::Id arguments) {
  auto body = [&shell = call.app.shell(), store = call.runtime->store,
               id = std::move(arguments.id)] { return reveal_resource_body(shell, *store, id); };
  run_body(std::move(call), std::move(body));
}

void fetch_web_metadata_command(CommandCall call, arguments::Url arguments) {
  // No store, no event, no flag. The fetch holds its thread for up to 5 s of network waits,
  // so it runs on the blocking pool, never on the async workers.
  auto body = [&settings = call.app.fetch_settings(), url = std::move(arguments.url)] {
    return web_metadata::fetch_metadata(url, settings);
  };
  run_body(std::move(call), std::move(body));
}

// The facts are filled in by hand because this handler does not go through answer(). Completed is
// what both steps of kRescanAfter test.
void rescan_command(CommandCall call, arguments::None) {
  // No body: the flag and the scan request come before the answer.
  after_work(call, Facts{.completed = true, .success = true});
  // after_work only borrows the call, so the reply can still be moved out here. Resolving first
  // would leave it a call whose reply is already spent.
  std::move(call.reply).resolve("null");
}

// ---- the table ----

constexpr std::span<const After> nothing{};
// The rows hold spans over these arrays, not copies, so the arrays need static storage for as long
// as the table is used.
constexpr After kChangedOnSuccess[] = {{When::success, AfterStep::catalog_changed}};
// For commands whose false means cancelled: restore and pick_relink answer false without having
// changed anything, and then no event is sent.
constexpr After kChangedWhenTrue[] = {{When::result_true, AfterStep::catalog_changed}};
// A cancelled pick succeeds with an empty optional, so testing success would announce a change
// that did not happen.
constexpr After kChangedWhenPresent[] = {{When::result_present, AfterStep::catalog_changed}};
// Open and reveal send the event after an error too, for example when the opener refuses; only an
// aborted body sends none.
constexpr After kChangedAfterEveryAttempt[] = {{When::every_attempt, AfterStep::catalog_changed}};
// A successful include runs all three steps, a successful pause only the first, and a failed
// mutation none. The refresh flag is set before the scan is requested, so the scan request never
// precedes it.
constexpr After kMutateAfter[] = {{When::success, AfterStep::catalog_changed},
                                  {When::location_change, AfterStep::refresh_requested},
                                  {When::location_change, AfterStep::kick_scan}};
// Tests every_attempt because the command has no outcome of its own; the handler reports it as
// completed, and both steps run on each call.
constexpr After kRescanAfter[] = {{When::every_attempt, AfterStep::refresh_requested},
                                  {When::every_attempt, AfterStep::kick_scan}};
// Only a granted folder gives a present result. The flag again comes before the scan request, here
// with the event between them.
constexpr After kPickRootAfter[] = {{When::result_present, AfterStep::refresh_requested},
                                    {When::result_present, AfterStep::catalog_changed},
                                    {When::result_present, AfterStep::kick_scan}};

namespace a = arguments;
using R = Runs;

// In the order of `Command`, one row for each; `row` takes the handler, so none is left out.
constexpr CommandRow kTable[] = {
    row<a::Search, search_command>(Command::search, "SearchResponse", R::blocking_body, nothing),
    row<a::Mutate, mutate_command>(Command::mutate, "MutationResponse", R::blocking_body,
                                   kMutateAfter),
    row<a::None, rescan_command>(Command::rescan, "null", R::task, kRescanAfter),
    row<a::Language, backup_command>(Command::backup, "boolean (false: cancelled)",
                                     R::blocking_body, nothing),
    row<a::Language, restore_command>(Command::restore, "boolean (false: cancelled)",
                                      R::blocking_body, kChangedWhenTrue),
    row<a::Timeline, timeline_command>(Command::timeline, "TimelinePage", R::blocking_body,
                                       nothing),
    row<a::None, overview_command>(Command::overview, "Overview", R::blocking_body, nothing),
    row<a::Resources, resources_command>(Command::resources, "ResourcePage", R::blocking_body,
                                         nothing),
    row<a::PickRoot, pick_root_command>(Command::pick_root,
                                        "string (the location id) or null (cancelled)",
                                        R::blocking_body, kPickRootAfter),
    row<a::PickFiles, pick_files_command>(Command::pick_files, "ImportResult or null (cancelled)",
                                          R::blocking_body, kChangedWhenPresent),
    row<a::SearchPage, search_page_command>(Command::search_page, "SearchResponse",
                                            R::blocking_body, nothing),
    row<a::ImportDrop, import_drop_command>(Command::import_drop, "ImportResult", R::blocking_body,
                                            kChangedOnSuccess),
    row<a::Token, cancel_drop_command>(
        Command::cancel_drop, "boolean (true: the pending drop was discarded)", R::task, nothing),
    row<a::PickRelink, pick_relink_command>(Command::pick_relink, "boolean (false: cancelled)",
                                            R::blocking_body, kChangedWhenTrue),
    row<a::CancelSearch, cancel_search_command>(Command::cancel_search, "boolean", R::dispatcher,
                                                nothing),
    row<a::Id, open_resource_command>(Command::open_resource, "null", R::blocking_body,
                                      kChangedAfterEveryAttempt),
    row<a::Id, reveal_resource_command>(Command::reveal_resource, "null", R::blocking_body,
                                        kChangedAfterEveryAttempt),
    row<a::Url, fetch_web_metadata_command>(Command::fetch_web_metadata, "WebMetadata",
                                            R::blocking_body, nothing),
    row<a::None, begin_search_session_command>(
        Command::begin_search_session, "string (the new session id)", R::dispatcher, nothing),
};

// Evaluated at compile time. The sizes are compared first because the loop takes its bound from
// kCommands and would otherwise index past a shorter table or leave the extra rows of a longer one
// untested.
constexpr bool in_command_order() {
  if (std::size(kTable) != kCommands.size()) return false;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kTable[i].command != kCommands[i]) return false;
  }
  return true;
}
// A row moved or left out stops the build here instead of sending a command to another command's
// handler. The comparison is with kCommands, so that list has to stand in the enum's numeric order
// too.
static_assert(in_command_order(), "command_row indexes the table by the command's number");

}  // namespace

// The number is used without a range check, so the command must be one of the enumerators. The
// reference is to a static row and stays valid in a CommandCall that waits in a task.
const CommandRow& command_row(Command command) {
  return kTable[static_cast<std::size_t>(command)];
}

// set_paused with true gives false and with false gives true. Include and exclude give true
// whatever they hold, and any other kind gives false, so a new mutation that touches locations has
// to be added here.
bool changes_locations(const Mutation& mutation) {
  return std::visit(
      [](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        // The test is made at compile time because the other kinds need not have a member called
        // value.
        if constexpr (std::is_same_v<Kind, mutation::SetPaused>) {
          return !kind.value;
        } else {
          return std::is_same_v<Kind, mutation::Include> || std::is_same_v<Kind, mutation::Exclude>;
        }
      },
      mutation);
}

// Both ways end in the row's start function, which reads the arguments and either rejects the call
// or gives it to the handler. They differ only in the thread and in who owns the arguments.
void start_command(App& app, std::shared_ptr<Runtime> runtime, Command command, Call call) {
  const CommandRow& row = command_row(command);
  // The reply moves into the frame here, so from this point the frame alone can answer; of the
  // call only the arguments are still used.
  CommandCall frame{app, std::move(runtime), row, std::move(call.reply)};
  switch (row.runs) {
    case Runs::dispatcher:
      // Runs to its end before returning, so lending the arguments from the local call is enough.
      return row.start(std::move(frame), call.args);
    // Both kinds are posted alike. What sets them apart is the handler, which for a blocking body
    // goes on to the blocking pool through run_body.
    case Runs::blocking_body:
    case Runs::task:
      break;
  }
  // The task may run after this function has returned, so it owns the frame and the arguments. It
  // is mutable because start takes the frame by move.
  app.executors().async.post([frame = std::move(frame), args = std::move(call.args)]() mutable {
    frame.row.start(std::move(frame), args);
  });
}

}  // namespace hollyfern
