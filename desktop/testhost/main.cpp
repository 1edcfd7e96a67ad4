// hollyfern-testhost: the back end of the app (Runtime, dispatcher, command bodies) behind the
// headless shell, driven by JSON lines for end-to-end tests. Built, never installed.
//
// Start-up is the app's without the window and the watcher: the application-data folder as
// the app finds it ($XDG_DATA_HOME), the catalog opened there, the first full scan requested.
// Then every line of standard input is one call, {"id": N, "cmd": "<command>", "args": {...}},
// answered on standard output as {"id": N, "ok": true, "value": ...} or
// {"id": N, "ok": false, "error": ...} (the error exactly as the page receives it), and every
// event is written as {"event": "<name>", "payload": ...}. Calls run one at a time: the next
// line is read once the answer is written and no pool task (a scan pass it requested) is left,
// so the output of a script is deterministic. The host ends at the end of its input.
//
// A line whose arrays and objects nest deeper than the bridge takes (kMaxMessageDepth) is
// answered {"id": null, "ok": false, "error": "<the bridge's too-deep rejection>"}: the page's
// call would be refused with the same plain string.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app.h"
#include "app_paths.h"
#include "bridge.h"
#include "call_message.h"
#include "dispatcher.h"
#include "executors.h"
#include "headless_shell.h"
#include "page_files.h"
#include "scan_trigger.h"
#include "startup.h"

using namespace hollyfern;

namespace {

[[noreturn]] void leave(int status, const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  // As the app does: detached workers must not meet static destructors.
  _exit(status);
}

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

std::string host_text(std::string_view zh, std::string_view en) {
  return nlohmann::json("测试主机：" + std::string(zh) + " / Test host: " + std::string(en)).dump();
}

// Runs one input line to its answer.
void run_line(const std::string& text, HeadlessShell& shell, Output& output) {
  auto parsed = parse_message(text);
  if (!parsed && parsed.error() == MessageFault::too_deep) {
    // The line cannot be passed on: the page's call would be refused by the bridge alike.
    return output.answer(nullptr, false, json_string(shell_text::call_too_deep()));
  }
  if (!parsed || !parsed->is_object()) {
    return output.answer(nullptr, false,
                         host_text("输入行不是 JSON 对象", "the input line is not a JSON object."));
  }
  const nlohmann::json& line = *parsed;
  const nlohmann::json id = line.value("id", nlohmann::json());
  auto command = line.find("cmd");
  if (command == line.end() || !command->is_string()) {
    return output.answer(id, false,
                         host_text("缺少命令名 cmd", "the command name cmd is missing."));
  }
  const nlohmann::json args = line.value("args", nlohmann::json::object());
  std::promise<void> answered;
  shell.call(command->get<std::string>(), args, [&](bool ok, std::string json) {
    output.answer(id, ok, json);
    answered.set_value();
  });
  answered.get_future().wait();
}

}  // namespace

int main() {
  auto config = build_config_on_thread(embedded_pages());
  if (!config) leave(kFatalStartupStatus, config.error());
  auto folders = prepare_app_folders(config->identifier, UserEnvironment::current());
  if (!folders) leave(kSetupFailedStatus, setup_failure_message(folders.error().message));

  Output output;
  Executors executors;
  App app(executors, catalog_pass());
  Dispatcher dispatcher(app);
  HeadlessShell shell(
      *config, dispatcher, *folders,
      [&output](Event event, const std::string& payload) { output.event(event, payload); });
  app.attach(shell);
  if (auto ready = set_up(app); !ready)
    leave(kSetupFailedStatus, setup_failure_message(ready.error()));
  executors.wait_idle();  // the first scan's events come before any answer

  std::thread input([&] {
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      run_line(text, shell, output);
      executors.wait_idle();
    }
    shell.quit();
  });
  shell.run();  // this thread is the shell's main thread
  input.join();
  leave(0, {});
}
