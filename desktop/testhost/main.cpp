// hollyfern-testhost: the back end of the app (Runtime, dispatcher, command bodies) behind the
// headless shell, driven by JSON lines for end-to-end tests. Built, never installed.
//
// Start-up is the app's without the window (and without the watcher unless --watch): the
// application-data folder as the app finds it ($XDG_DATA_HOME), the catalog opened there, the
// first full scan requested.
// Then every line of standard input is one call, {"id": N, "cmd": "<command>", "args": {...}},
// answered on standard output as {"id": N, "ok": true, "value": ...} or
// {"id": N, "ok": false, "error": ...} (the error exactly as the page receives it), and every
// event is written as {"event": "<name>", "payload": ...}. Calls run one at a time: the next
// line is read once the answer is written and no pool task (a scan pass it requested) is left,
// so the output of a script is deterministic. The host ends at the end of its input, with the
// app's last step once its window closed (the catalog's log copied back into it).
// A failure the back end goes on without (failure_log.h) leaves its line on standard error,
// never on standard output, which holds only the lines described here.
//
// Options:
//   --watch       also starts the folder watcher thread, as the app does (ticks every 2 s), so
//                 changes on disk lead to scans; without it no watcher runs and the output
//                 stays deterministic.
//   --concurrent  reads each line as it arrives and does not wait for earlier answers: answers
//                 come in completion order, matched by "id", so that superseding and cancelling
//                 searches can be driven from outside. At the end of input the host still waits
//                 for every answer and pool task before it ends.
//   --no-first-scan  opens the catalog without requesting the first full scan, for tests that
//                 start the host again and again on a catalog whose scan is not what they test
//                 (a later `rescan` call scans as usual).
// The title fetch (fetch_web_metadata) uses the app's fixed values, unless one of three
// environment variables names a local stand-in, each in place of its own value only (the app
// reads none of them):
//   HOLLYFERN_TEST_RESOLVER  the resolver's https URL, its host an address, e.g.
//                            https://127.0.0.1:8443/dns-query (nothing is pinned);
//   HOLLYFERN_TEST_CA        a PEM file that verifies the resolver and HTTPS pages, in place
//                            of the system's trust store;
//   HOLLYFERN_TEST_PUBLIC    comma-separated IP addresses counted as public besides the
//                            public ones, e.g. 127.0.0.1.
// A value that does not read (or a CA file that cannot be read) ends the host at start with
// status 2 and the line "hollyfern-testhost: <what is wrong>" on standard error.
// A line whose arrays and objects nest deeper than the bridge takes (kMaxMessageDepth) is
// answered {"id": null, "ok": false, "error": "<the bridge's too-deep rejection>"}: the page's
// call would be refused with the same plain string.
// Host lines drive the headless shell itself: a line with the key "host" in place of "cmd" is
// answered like a call, {"id": N, "ok": true, "value": ...}, or {"id": N, "ok": false,
// "error": "<text>"} when the line is malformed, and waits, like a call, until no pool task it
// started is left.
//   {"id":N,"host":"dialogs","args":{"answers":[A, ...]}}  queues dialog answers, consumed
//       first in, first out, one per dialog shown. A is {"paths":["/abs/path", ...]} (the
//       folder, file and save dialogs take exactly one, the several-files dialog one or more),
//       {"urls":["file:///...", ...]} (items given as URLs), {"confirm":true|false} (message
//       dialogs) or {"cancel":true} (any dialog). A dialog shown with no queued answer is
//       cancelled; an answer of the wrong kind cancels it and writes the event
//       {"event":"host-dialog-mismatch","payload":{"kind":K}}. Value: null.
//   Every dialog shown writes, before it is answered, {"event":"host-dialog","payload":
//       {"kind":K, ...}}, K one of "folder", "file", "files", "save", "message", with the keys
//       it has among "title", "body", "confirm_label", "cancel_label", "start_folder",
//       "proposed_name".
//   {"id":N,"host":"drag","args":{"event":"enter"|"over"|"leave"|"drop","paths":[...],
//       "x":X,"y":Y}}  delivers one window drag event to the window-event handler ("paths"
//       for enter and drop only; x and y default to 0). Value: null.
//   {"id":N,"host":"opener"}  value: the opener calls so far, as strings "open_url <url>",
//       "open_path <path>", "reveal_path <path>".
//   {"id":N,"host":"refuse_opener","args":{"refuse":true|false}}  makes later opener calls
//       fail (or succeed again). Value: null.

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app.h"
#include "app_paths.h"
#include "bridge.h"
#include "call_message.h"
#include "dispatcher.h"
#include "drop_import.h"
#include "executors.h"
#include "headless_shell.h"
#include "page_files.h"
#include "scan_trigger.h"
#include "startup.h"
#include "watcher.h"
#include "web_metadata.h"

using namespace hollyfern;

namespace {

// Standard output, one whole line at a time from any thread.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void event(Event event, const std::string& payload_json) {
    line(R"({"event":)" + nlohmann::json(std::string(event_name(event))).dump() + R"(,"payload":)" +
         payload_json + "}");
  }
  // `json` is embedded unchanged: the page's own bytes, float forms included.
  void answer(const nlohmann::json& id, bool ok, const std::string& json) {
    line(R"({"id":)" + id.dump() + (ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)") +
         json + "}");
  }

 private:
  std::mutex mutex_;
};

inline constexpr int kBadTestValueStatus = 2;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The title fetch's settings: the app's, with the local values the environment names.
web_metadata::FetchSettings fetch_settings() {
  const web_metadata::LocalValues values{variable("HOLLYFERN_TEST_RESOLVER"),
                                         variable("HOLLYFERN_TEST_CA"),
                                         variable("HOLLYFERN_TEST_PUBLIC")};
  if (values.ca_file && access(values.ca_file->c_str(), R_OK) != 0) {
    leave(kBadTestValueStatus,
          "hollyfern-testhost: the CA file cannot be read: " + *values.ca_file);
  }
  auto settings = web_metadata::local_settings(values);
  if (!settings) leave(kBadTestValueStatus, "hollyfern-testhost: " + settings.error());
  return std::move(settings).value();
}

std::string host_text(std::string_view zh, std::string_view en) {
  return nlohmann::json("测试主机：" + std::string(zh) + " / Test host: " + std::string(en)).dump();
}

// ---- host lines: the headless shell's dialogs, drags and opener ----

using HostReply = Result<nlohmann::json, std::string>;

std::string host_error(std::string_view zh, std::string_view en) {
  return "测试主机：" + std::string(zh) + " / Test host: " + std::string(en);
}

std::optional<std::vector<std::string>> strings(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<DialogAnswer> dialog_answer(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const std::string& key = value.begin().key();
  const nlohmann::json& given = value.begin().value();
  DialogAnswer answer;
  if (key == "paths" || key == "urls") {
    auto items = strings(given);
    if (!items) return std::nullopt;
    answer.kind = key == "paths" ? DialogAnswer::Kind::paths : DialogAnswer::Kind::urls;
    answer.items = std::move(*items);
  } else if (key == "confirm" && given.is_boolean()) {
    answer.kind = DialogAnswer::Kind::confirm;
    answer.confirm = given.get<bool>();
  } else if (key == "cancel" && given == true) {
    answer.kind = DialogAnswer::Kind::cancel;
  } else {
    return std::nullopt;
  }
  return answer;
}

HostReply queue_dialog_answers(const nlohmann::json& args, HeadlessShell& shell) {
  auto listed = args.find("answers");
  if (listed == args.end() || !listed->is_array()) {
    return host_error("dialogs 需要 answers 列表", "dialogs needs an answers list.");
  }
  std::vector<DialogAnswer> answers;
  for (const auto& value : *listed) {
    auto answer = dialog_answer(value);
    if (!answer) return host_error("无法读取对话框答复", "a dialog answer cannot be read.");
    answers.push_back(std::move(*answer));
  }
  shell.queue_answers(std::move(answers));
  return nlohmann::json();
}

std::optional<DragEvent::Kind> drag_kind(const nlohmann::json& value) {
  if (value == "enter") return DragEvent::Kind::enter;
  if (value == "over") return DragEvent::Kind::over;
  if (value == "leave") return DragEvent::Kind::leave;
  if (value == "drop") return DragEvent::Kind::drop;
  return std::nullopt;
}

HostReply deliver_drag(const nlohmann::json& args, HeadlessShell& shell) {
  const std::string malformed_zh = "无法读取拖放事件";
  const std::string malformed_en = "the drag event cannot be read.";
  auto kind = drag_kind(args.value("event", nlohmann::json()));
  if (!kind) return host_error(malformed_zh, malformed_en);
  DragEvent event;
  event.kind = *kind;
  const bool carries_paths = *kind == DragEvent::Kind::enter || *kind == DragEvent::Kind::drop;
  if (carries_paths) {
    auto paths = strings(args.value("paths", nlohmann::json::array()));
    if (!paths) return host_error(malformed_zh, malformed_en);
    event.paths = std::move(*paths);
  }
  for (auto [key, at] : {std::pair{"x", &event.x}, std::pair{"y", &event.y}}) {
    const nlohmann::json value = args.value(key, nlohmann::json(0));
    if (!value.is_number()) return host_error(malformed_zh, malformed_en);
    *at = value.get<double>();
  }
  std::promise<void> handled;
  shell.drag(std::move(event));
  shell.run_on_main([&handled] { handled.set_value(); });  // after the handler, in order
  handled.get_future().wait();
  return nlohmann::json();
}

HostReply run_host(std::string_view name, const nlohmann::json& args, HeadlessShell& shell) {
  if (!args.is_object()) return host_error("args 须为对象", "args must be an object.");
  if (name == "dialogs") return queue_dialog_answers(args, shell);
  if (name == "drag") return deliver_drag(args, shell);
  if (name == "opener") return nlohmann::json(shell.opener_calls());
  if (name == "refuse_opener") {
    auto refuse = args.find("refuse");
    if (refuse == args.end() || !refuse->is_boolean()) {
      return host_error("refuse_opener 需要布尔值 refuse", "refuse_opener needs a boolean refuse.");
    }
    shell.refuse_opener(refuse->get<bool>());
    return nlohmann::json();
  }
  return host_error("未知的 host 行", "unknown host line.");
}

void run_host_line(const nlohmann::json& id, const nlohmann::json& line, HeadlessShell& shell,
                   Output& output) {
  const nlohmann::json& name = line["host"];
  HostReply reply =
      name.is_string()
          ? run_host(name.get<std::string>(), line.value("args", nlohmann::json::object()), shell)
          : HostReply(host_error("host 须为字符串", "host must be a string."));
  const auto dumped = [](const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (!reply) return output.answer(id, false, dumped(reply.error()));
  output.answer(id, true, dumped(reply.value()));
}

// Starts one input line; `answered` runs once its answer is written.
void start_line(const std::string& text, HeadlessShell& shell, Output& output,
                std::function<void()> answered) {
  auto parsed = parse_message(text);
  if (!parsed && parsed.error() == MessageFault::too_deep) {
    // The line cannot be passed on: the page's call would be refused by the bridge alike.
    output.answer(nullptr, false, json_string(shell_text::call_too_deep()));
    return answered();
  }
  if (!parsed || !parsed->is_object()) {
    output.answer(nullptr, false,
                  host_text("输入行不是 JSON 对象", "the input line is not a JSON object."));
    return answered();
  }
  const nlohmann::json& line = *parsed;
  const nlohmann::json id = line.value("id", nlohmann::json());
  if (line.contains("host")) {
    run_host_line(id, line, shell, output);
    return answered();
  }
  auto command = line.find("cmd");
  if (command == line.end() || !command->is_string()) {
    output.answer(id, false, host_text("缺少命令名 cmd", "the command name cmd is missing."));
    return answered();
  }
  const nlohmann::json args = line.value("args", nlohmann::json::object());
  shell.call(command->get<std::string>(), args,
             [&output, id, answered = std::move(answered)](bool ok, std::string json) {
               output.answer(id, ok, json);
               answered();
             });
}

// Runs one input line to its answer.
void run_line(const std::string& text, HeadlessShell& shell, Output& output) {
  std::promise<void> done;
  start_line(text, shell, output, [&done] { done.set_value(); });
  done.get_future().wait();
}

// The calls started and not answered yet (--concurrent).
class Outstanding {
 public:
  std::function<void()> start() {
    std::lock_guard lock(mutex_);
    ++count_;
    return [this] {
      std::lock_guard lock(mutex_);
      if (--count_ == 0) none_.notify_all();
    };
  }
  void wait_none() {
    std::unique_lock lock(mutex_);
    none_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  int count_ = 0;
};

struct HostOptions {
  bool watch = false;
  bool concurrent = false;
  bool first_scan = true;
};

HostOptions host_options(int argc, char** argv) {
  HostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--watch") {
      options.watch = true;
    } else if (arg == "--concurrent") {
      options.concurrent = true;
    } else if (arg == "--no-first-scan") {
      options.first_scan = false;
    } else {
      leave(2, "usage: hollyfern-testhost [--watch] [--concurrent] [--no-first-scan]");
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const HostOptions options = host_options(argc, argv);
  auto config = build_config_on_thread(embedded_pages());
  if (!config) leave(kFatalStartupStatus, config.error());
  auto folders = prepare_app_folders(config->identifier, UserEnvironment::current());
  if (!folders) leave(kSetupFailedStatus, setup_failure_message(folders.error().message));

  Output output;
  Executors executors;
  App app(executors, catalog_pass());
  app.set_fetch_settings(fetch_settings());
  Dispatcher dispatcher(app);
  HeadlessShell shell(
      *config, dispatcher, *folders,
      [&output](Event event, const std::string& payload) { output.event(event, payload); });
  shell.on_host_event([&output](std::string_view name, const std::string& payload) {
    output.line(R"({"event":)" + nlohmann::json(std::string(name)).dump() + R"(,"payload":)" +
                payload + "}");
  });
  shell.on_drag([&app](const DragEvent& event) { handle_drag(app, event); });
  app.attach(shell);
  StartWatcher watching;
  if (options.watch) watching = [](App& started) { start_watcher(started); };
  if (!options.first_scan) {
    // The setup hook without its scan request.
    auto runtime = open_runtime(shell);
    if (!runtime) leave(kSetupFailedStatus, setup_failure_message(runtime.error()));
    app.set_runtime(std::move(runtime).value());
    if (watching) watching(app);
  } else if (auto ready = set_up(app, StoreEnvironment::system(), watching); !ready) {
    leave(kSetupFailedStatus, setup_failure_message(ready.error()));
  }
  executors.wait_idle();  // the first scan's events come before any answer

  Outstanding outstanding;
  std::thread input([&] {
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (options.concurrent) {
        start_line(text, shell, output, outstanding.start());
        continue;
      }
      run_line(text, shell, output);
      executors.wait_idle();
    }
    outstanding.wait_none();
    executors.wait_idle();
    shell.quit();
  });
  shell.run();  // this thread is the shell's main thread
  input.join();
  close_catalog(app);  // as the app does once its window closed
  leave(0, {});
}
