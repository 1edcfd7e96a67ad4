// The headless shell: its main-thread queue, scripted dialogs, recorded opener and events.
#include "headless_shell.h"

#include <nlohmann/json.hpp>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "user_folders.h"

namespace hollyfern {
namespace {

// Runs the shell from a queue: work posted from other threads waits in tasks_ until the thread
// inside run() takes it, while dialogs, opener calls and emitted events are handled on the thread
// that makes them. A page call becomes message text, passes through receive_call on the run()
// thread, and its reply returns through a sink wrapping the caller's callback. Dialog methods
// describe themselves as JSON, then answer() reports that and takes the next scripted answer. One
// mutex covers the state the threads share and is released before tasks and callbacks run.
class CallbackSink final : public ReplySink {
 public:
  explicit CallbackSink(HeadlessShell::AnswerSink sink) : sink_(std::move(sink)) {}
  void deliver(bool ok, std::string json) override { sink_(ok, std::move(json)); }

 private:
  HeadlessShell::AnswerSink sink_;
};

// The dump adds the quotes and escapes. The replace handler puts U+FFFD for invalid UTF-8, where
// the default handler would throw.
void append_json_text(std::string& out, std::string_view text) {
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool picks(const DialogAnswer& answer) {
  return answer.kind == DialogAnswer::Kind::paths || answer.kind == DialogAnswer::Kind::urls;
}
// Exactly one item, because the single pickers take front() of the result without looking at its
// size.
bool picks_one(const DialogAnswer& answer) {
  return picks(answer) && answer.items.size() == 1;
}
bool picks_several(const DialogAnswer& answer) {
  return picks(answer) && !answer.items.empty();
}

}  // namespace

// The configuration and dispatcher are held by reference and must outlive the shell. The token is
// drawn once, so the one call() writes into a message matches the one receive_call is given.
HeadlessShell::HeadlessShell(const AppConfig& config, CommandDispatcher& dispatcher,
                             AppFolders folders, EventSink on_event)
    : config_(config),
      dispatcher_(dispatcher),
      folders_(std::move(folders)),
      on_event_(std::move(on_event)),
      token_(new_id()) {}

void HeadlessShell::run() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!quitting_ && tasks_.empty())
      ready_.wait(mutex_);
    // An empty queue here means quit() was called. Tasks queued before or after the quit still run
    // first: with two left, both run before the return.
    if (tasks_.empty()) {
      quitting_ = false;  // the next run() starts afresh
      return;
    }
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    // Tasks run unlocked because they may post more tasks, call quit() or show a dialog, and each
    // of these takes the same mutex.
    lock.unlock();
    task();
    // Destroys the closure and what it captured before locking again, since a captured object's
    // destructor may also call back into the shell.
    task = Task();
    lock.lock();
  }
}

// The flag persists, so a quit() that comes before run() makes that run() drain the queue and
// return without waiting.
void HeadlessShell::quit() {
  MutexLock lock(mutex_);
  quitting_ = true;
  ready_.notify_all();
}

void HeadlessShell::call(std::string_view command, const nlohmann::json& args,
                         AnswerSink on_answer) {
  nlohmann::json message = {{"token", token_}, {"command", std::string(command)}, {"args", args}};
  // The message is serialised here on the calling thread, so `args` need not live until the task
  // runs; the shell itself must. The lambda is mutable because it moves `on_answer` out, which
  // makes it good for one run.
  run_on_main([this, text = message.dump(), on_answer = std::move(on_answer)]() mutable {
    receive_call(config_, config_.window.label, token_, text, dispatcher_,
                 Reply(std::make_unique<CallbackSink>(std::move(on_answer))));
  });
}

std::vector<std::string> HeadlessShell::opener_calls() const {
  MutexLock lock(mutex_);
  return opener_calls_;
}

void HeadlessShell::refuse_opener(bool refuse) {
  MutexLock lock(mutex_);
  refuse_opener_ = refuse;
}

// The call is recorded before the refusal is looked at, so refused calls also appear in
// opener_calls().
bool HeadlessShell::record(std::string call) {
  MutexLock lock(mutex_);
  opener_calls_.push_back(std::move(call));
  return !refuse_opener_;
}

// The sink runs on the emitting thread, not through the queue, so it must cope with whichever
// thread that is.
void HeadlessShell::emit(Event event, std::string payload_json) {
  if (on_event_) on_event_(event, payload_json);
}

void HeadlessShell::run_on_main(Task task) {
  MutexLock lock(mutex_);
  tasks_.push_back(std::move(task));
  ready_.notify_one();
}

void HeadlessShell::queue_answers(std::vector<DialogAnswer> answers) {
  MutexLock lock(mutex_);
  for (auto& answer : answers)
    answers_.push_back(std::move(answer));
}

void HeadlessShell::drag(DragEvent event) {
  run_on_main([this, event = std::move(event)] {
    // The handler is read when the task runs, so one set after drag() but before that moment still
    // gets the event.
    if (on_drag_) on_drag_(event);
  });
}

std::optional<DialogAnswer> HeadlessShell::answer(std::string_view kind, const std::string& payload,
                                                  bool (*fits)(const DialogAnswer& answer)) {
  // Reported before the script is looked at, so a dialog with no answer left is still seen.
  if (on_host_event_) on_host_event_("host-dialog", payload);
  std::optional<DialogAnswer> next;
  {
    MutexLock lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    next = std::move(answers_.front());
    answers_.pop_front();
  }
  // Checked ahead of `fits`, so a scripted cancel is not reported as a mismatch.
  if (next->kind == DialogAnswer::Kind::cancel) return std::nullopt;
  // The unfitting answer has already left the queue, so the next dialog gets the one after it. For
  // a folder dialog the report reads {"kind":"folder"}.
  if (!fits(*next)) {
    std::string report = R"({"kind":)";
    append_json_text(report, kind);
    report += '}';
    if (on_host_event_) on_host_event_("host-dialog-mismatch", report);
    return std::nullopt;
  }
  return next;
}

std::optional<std::vector<PickedItem>> HeadlessShell::picked(std::string_view kind,
                                                             const FileDialog& dialog,
                                                             bool several) {
  // ordered_json keeps the keys in the order they are written here; plain json would sort them by
  // name. The optional fields are left out when unset, not sent as null.
  nlohmann::ordered_json payload = {{"kind", kind}, {"title", dialog.title}};
  if (dialog.start_folder) payload["start_folder"] = *dialog.start_folder;
  if (dialog.proposed_name) payload["proposed_name"] = *dialog.proposed_name;
  auto fits = several ? picks_several : picks_one;
  auto given =
      answer(kind, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), fits);
  if (!given) return std::nullopt;
  // One kind covers the whole answer, so paths and URLs cannot be mixed in one dialog.
  const auto item_kind =
      given->kind == DialogAnswer::Kind::urls ? PickedItem::Kind::url : PickedItem::Kind::path;
  std::vector<PickedItem> items;
  for (auto& text : given->items)
    items.push_back({item_kind, std::move(text)});
  return items;
}

std::optional<PickedItem> HeadlessShell::pick_folder(const FileDialog& dialog) {
  auto items = picked("folder", dialog, false);
  if (!items) return std::nullopt;
  // front() exists because picks_one let through only an answer with a single item.
  return std::move(items->front());
}
std::optional<PickedItem> HeadlessShell::pick_file(const FileDialog& dialog) {
  auto items = picked("file", dialog, false);
  if (!items) return std::nullopt;
  return std::move(items->front());
}
std::optional<std::vector<PickedItem>> HeadlessShell::pick_files(const FileDialog& dialog) {
  return picked("files", dialog, true);
}
std::optional<PickedItem> HeadlessShell::save_file(const FileDialog& dialog) {
  auto items = picked("save", dialog, false);
  if (!items) return std::nullopt;
  return std::move(items->front());
}
bool HeadlessShell::confirm(const MessageDialog& dialog) {
  const nlohmann::ordered_json payload = {{"kind", "message"},
                                          {"title", dialog.title},
                                          {"body", dialog.body},
                                          {"confirm_label", dialog.buttons.confirm_label},
                                          {"cancel_label", dialog.buttons.cancel_label}};
  auto given =
      answer("message", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
             [](const DialogAnswer& answer) { return answer.kind == DialogAnswer::Kind::confirm; });
  // No answer left, a cancel and an answer of the wrong kind all count as not confirmed.
  return given && given->confirm;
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

std::optional<std::string> HeadlessShell::user_folder(SuggestedLocation location) {
  return xdg_user_folder(location);
}

Result<std::string, ShellError> HeadlessShell::app_data_folder() {
  return folders_.data;
}

}  // namespace hollyfern
