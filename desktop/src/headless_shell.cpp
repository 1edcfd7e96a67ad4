#include "headless_shell.h"

#include "store.h"
#include "store/ids.h"

namespace hollyfern {
namespace {

class CallbackSink final : public ReplySink {
 public:
  explicit CallbackSink(HeadlessShell::AnswerSink sink) : sink_(std::move(sink)) {}
  void deliver(bool ok, std::string json) override { sink_(ok, std::move(json)); }

 private:
  HeadlessShell::AnswerSink sink_;
};

}  // namespace

HeadlessShell::HeadlessShell(const AppConfig& config, CommandDispatcher& dispatcher,
                             AppFolders folders, EventSink on_event)
    : config_(config),
      dispatcher_(dispatcher),
      folders_(std::move(folders)),
      on_event_(std::move(on_event)),
      token_(id()) {}

void HeadlessShell::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return quitting_ || !tasks_.empty(); });
    if (tasks_.empty()) {
      quitting_ = false;  // the next run() starts afresh
      return;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = Task();
    lock.lock();
  }
}

void HeadlessShell::quit() {
  std::lock_guard lock(mutex_);
  quitting_ = true;
  ready_.notify_all();
}

void HeadlessShell::call(std::string_view command, const nlohmann::json& args,
                         AnswerSink on_answer) {
  nlohmann::json message = {{"token", token_}, {"command", std::string(command)}, {"args", args}};
  run_on_main([this, text = message.dump(), on_answer = std::move(on_answer)]() mutable {
    receive_call(config_, config_.window.label, token_, text, dispatcher_,
                 Reply(std::make_unique<CallbackSink>(std::move(on_answer))));
  });
}

std::vector<std::string> HeadlessShell::opener_calls() const {
  std::lock_guard lock(mutex_);
  return opener_calls_;
}

void HeadlessShell::refuse_opener(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_opener_ = refuse;
}

bool HeadlessShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  opener_calls_.push_back(std::move(call));
  return !refuse_opener_;
}

void HeadlessShell::emit(Event event, std::string payload_json) {
  if (on_event_) on_event_(event, payload_json);
}

void HeadlessShell::run_on_main(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  ready_.notify_one();
}

std::optional<PickedItem> HeadlessShell::pick_folder(const FileDialog&) {
  return std::nullopt;
}
std::optional<PickedItem> HeadlessShell::pick_file(const FileDialog&) {
  return std::nullopt;
}
std::optional<std::vector<PickedItem>> HeadlessShell::pick_files(const FileDialog&) {
  return std::nullopt;
}
std::optional<PickedItem> HeadlessShell::save_file(const FileDialog&) {
  return std::nullopt;
}
bool HeadlessShell::confirm(const MessageDialog&) {
  return false;
}

Result<void, ShellError> HeadlessShell::open_url(const std::string& url) {
  if (!record("open_url " + url)) return ShellError{"the opener refused the URL"};
  return {};
}
Result<void, ShellError> HeadlessShell::open_path(const std::string& path) {
  if (!record("open_path " + path)) return ShellError{"the opener refused the path"};
  return {};
}
Result<void, ShellError> HeadlessShell::reveal_path(const std::string& path) {
  if (!record("reveal_path " + path)) return ShellError{"the file manager refused the path"};
  return {};
}

std::optional<std::string> HeadlessShell::user_folder(SuggestedLocation) {
  return std::nullopt;
}

Result<std::string, ShellError> HeadlessShell::app_data_folder() {
  return folders_.data;
}

}  // namespace hollyfern
