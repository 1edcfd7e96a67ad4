// A shell without a display, for tests and the test host. Its main thread is whichever thread
// calls run(); calls enter through the same checks as the page's bridge; events and answers
// go to callbacks; dialogs take scripted answers in order (none left: cancelled) and report
// what they showed; drag events go to the same window-event handler as the GTK shell's;
// opener calls are recorded (and succeed unless told to refuse).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app_config.h"
#include "app_paths.h"
#include "bridge.h"
#include "hollyfern/sync.h"
#include "shell.h"

namespace hollyfern {

// One scripted answer to the next dialog shown.
struct DialogAnswer {
  enum class Kind {
    paths,    // picked paths: one for the folder, file and save dialogs, one or more for files
    urls,     // picked items given as URLs
    confirm,  // a message dialog's answer
    cancel,   // any dialog
  };
  Kind kind = Kind::cancel;
  std::vector<std::string> items;  // paths or urls
  bool confirm = false;
};

class HeadlessShell final : public Shell {
 public:
  using EventSink = std::function<void(Event event, const std::string& payload_json)>;
  // The shell's own reports, which the page never sees: "host-dialog" for every dialog shown
  // (before it is answered) and "host-dialog-mismatch" for an answer of the wrong kind.
  using HostEventSink = std::function<void(std::string_view name, const std::string& payload)>;
  using AnswerSink = std::function<void(bool ok, std::string json)>;

  HeadlessShell(const AppConfig& config, CommandDispatcher& dispatcher, AppFolders folders,
                EventSink on_event);

  // Runs posted tasks on the calling thread until quit() (which may come from any thread)
  // and nothing is left queued.
  void run();
  void quit();

  // Posts one call of window "main" through the bridge checks; `on_answer` receives the
  // result or rejection JSON once, on any thread.
  void call(std::string_view command, const nlohmann::json& args, AnswerSink on_answer);

  // Later dialogs take these answers first in, first out, one per dialog.
  void queue_answers(std::vector<DialogAnswer> answers);
  void on_host_event(HostEventSink sink) { on_host_event_ = std::move(sink); }
  // The window-event handler; `drag` runs it on the main thread and returns at once.
  void on_drag(DragHandler handler) { on_drag_ = std::move(handler); }
  void drag(DragEvent event);

  // The opener calls so far, as "open_url <url>", "open_path <path>", "reveal_path <path>".
  std::vector<std::string> opener_calls() const;
  // From now on every opener call is recorded and then refused (or accepted again).
  void refuse_opener(bool refuse);

  void emit(Event event, std::string payload_json) override;
  void run_on_main(Task task) override;
  std::optional<PickedItem> pick_folder(const FileDialog& dialog) override;
  std::optional<PickedItem> pick_file(const FileDialog& dialog) override;
  std::optional<std::vector<PickedItem>> pick_files(const FileDialog& dialog) override;
  std::optional<PickedItem> save_file(const FileDialog& dialog) override;
  bool confirm(const MessageDialog& dialog) override;
  Result<void, ShellError> open_url(const std::string& url) override;
  Result<void, ShellError> open_path(const std::string& path) override;
  Result<void, ShellError> reveal_path(const std::string& path) override;
  std::optional<std::string> user_folder(SuggestedLocation location) override;
  Result<std::string, ShellError> app_data_folder() override;

 private:
  // Records the call; false when the opener refuses.
  bool record(std::string call);
  // Reports the dialog and takes the next answer; a wrong kind (per `fits`) cancels.
  std::optional<DialogAnswer> answer(std::string_view kind, const std::string& payload,
                                     bool (*fits)(const DialogAnswer& answer));
  std::optional<std::vector<PickedItem>> picked(std::string_view kind, const FileDialog& dialog,
                                                bool several);

  const AppConfig& config_;
  CommandDispatcher& dispatcher_;
  const AppFolders folders_;
  const EventSink on_event_;
  HostEventSink on_host_event_;
  DragHandler on_drag_;
  const std::string token_;

  // Guards the queue, the quit flag, the opener record and the dialog answers.
  mutable Mutex mutex_;
  CondVar ready_;
  std::deque<Task> tasks_ HF_GUARDED_BY(mutex_);
  bool quitting_ HF_GUARDED_BY(mutex_) = false;
  std::vector<std::string> opener_calls_ HF_GUARDED_BY(mutex_);
  bool refuse_opener_ HF_GUARDED_BY(mutex_) = false;
  std::deque<DialogAnswer> answers_ HF_GUARDED_BY(mutex_);
};

}  // namespace hollyfern
