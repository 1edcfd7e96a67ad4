// The application shell as the back end sees it: events to the page, answers to command calls,
// the main (event-loop) thread, native dialogs, the opener and the user's folders. Exactly one
// GTK implementation (gtk_shell) and one headless one (headless_shell); nothing here names GTK,
// so the dispatcher and the command bodies are tested without a display.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hollyfern/model.h"
#include "hollyfern/result.h"
#include "protocol.h"
#include "task.h"

namespace hollyfern {

// A failure of the shell itself, in its own bilingual wording.
struct ShellError {
  std::string message;
};

// The line a shell writes to standard error when the setup hook failed; `text` is what the
// hook said.
inline std::string setup_failure_message(std::string_view text) {
  return "Hollyfern: setup failed: " + std::string(text);
}
// The line written when the shell cannot be built.
inline std::string startup_failure_message(std::string_view description) {
  return "Hollyfern startup failed: " + std::string(description);
}

// Where the answer of one call goes. `deliver` is called once, from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // `json` is the result (ok) or the rejection value (not ok) as JSON text.
  virtual void deliver(bool ok, std::string json) = 0;
};

// The answer to one command call. Move-only; answering consumes it, so a call is answered at
// most once by construction, and a reply dropped unanswered (a task that died) rejects with
// the shell's own text, so the page never waits forever.
class Reply {
 public:
  explicit Reply(std::unique_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // The result, as JSON text written by the wire-format writers ("null" for no result).
  void resolve(std::string value_json) &&;
  // The rejection value as JSON text: an AppError object, or a JSON string for the shell's
  // own rejections.
  void reject(std::string error_json) &&;
  // The shell's own plain-string rejection.
  void reject_text(std::string_view text) &&;

  bool pending() const { return sink_ != nullptr; }

 private:
  std::unique_ptr<ReplySink> sink_;
};

// One picked item: a local path (bytes as the file system gives them) or, for an item the
// dialog offered that is not a local file, its URL. The command bodies check which.
struct PickedItem {
  enum class Kind { path, url };
  Kind kind = Kind::path;
  std::string text;
  bool operator==(const PickedItem&) const = default;
};

struct FileDialog {
  std::string title;
  std::optional<std::string> start_folder;   // folder dialog only
  std::optional<std::string> proposed_name;  // save dialog only
  bool operator==(const FileDialog&) const = default;
};

// The two buttons of a message, with custom labels.
struct DialogButtons {
  std::string confirm_label;  // the confirming button: choosing it answers true
  std::string cancel_label;
  bool operator==(const DialogButtons&) const = default;
};

// A message with two buttons bearing custom labels. Every text is shown as plain text.
struct MessageDialog {
  std::string title;
  std::string body;
  DialogButtons buttons;
  bool operator==(const MessageDialog&) const = default;
};

// One drag-and-drop event of the window, as the shells deliver it to the window-event
// handler on the main thread. Positions are physical (device) pixels.
struct DragEvent {
  enum class Kind { enter, over, leave, drop };
  Kind kind = Kind::over;
  std::vector<std::string> paths;  // enter and drop only: the dragged paths as text
  double x = 0;
  double y = 0;
};
using DragHandler = std::function<void(const DragEvent& event)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- events and the main thread (any thread) ----

  // Sends the event with its JSON payload (written by the wire-format writers) to every
  // listener of the page. Never waits for the page; a failed delivery is ignored.
  virtual void emit(Event event, std::string payload_json) = 0;
  // Runs `task` later on the main thread and returns at once.
  virtual void run_on_main(Task task) = 0;

  // ---- native dialogs (blocking workers only: each call waits for the user) ----
  // Empty when the user cancelled.

  virtual std::optional<PickedItem> pick_folder(const FileDialog& dialog) = 0;
  virtual std::optional<PickedItem> pick_file(const FileDialog& dialog) = 0;
  virtual std::optional<std::vector<PickedItem>> pick_files(const FileDialog& dialog) = 0;
  virtual std::optional<PickedItem> save_file(const FileDialog& dialog) = 0;
  // True only when the confirming button was chosen.
  virtual bool confirm(const MessageDialog& dialog) = 0;

  // ---- opener (blocking workers: may wait for the desktop) ----

  // Opens a URL with the system's default handler. The caller has checked the URL.
  virtual Result<void, ShellError> open_url(const std::string& url) = 0;
  // Opens a local file or folder with the system's default handler.
  virtual Result<void, ShellError> open_path(const std::string& path) = 0;
  // Shows the file selected in the file manager, or else opens the folder that holds it.
  virtual Result<void, ShellError> reveal_path(const std::string& path) = 0;

  // ---- folders (any thread) ----

  // The user's desktop, downloads or documents folder when it is known and exists.
  virtual std::optional<std::string> user_folder(SuggestedLocation location) = 0;
  // The canonical application-data folder (created, mode 0700).
  virtual Result<std::string, ShellError> app_data_folder() = 0;
};

}  // namespace hollyfern
