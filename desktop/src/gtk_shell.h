// The GTK 3 + WebKitGTK implementation of the shell: the window "main" with its web view, the
// page files served from memory through the hollyfern: scheme under the page's security
// policy, the script-message bridge, navigation and new-window refusal, native dialogs, the
// GIO opener. Every GTK and WebKit call, and the release of every WebKit object, runs on the
// main thread; other threads hop there. Only thread-safe GLib work runs on the calling worker:
// path-to-URI conversion and the session-bus call that reveals a file.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_config.h"
#include "app_paths.h"
#include "bridge.h"
#include "gtk_drop.h"
#include "shell.h"

namespace hollyfern {

// What rasterises the web process's composited frames on this machine: a GPU, or, where there
// is no render node, Mesa's software renderer on the processor.
enum class Renderer { gpu, software };

// A machine has a GPU renderer when `dri_folder` holds a render node ("renderD128") and the
// environment does not force Mesa's software renderer (LIBGL_ALWAYS_SOFTWARE).
Renderer machine_renderer(const std::string& dri_folder = "/dev/dri");

// How the web view draws for a renderer. With the software renderer every composited frame
// costs processor time for every pixel it covers, so the view composites only the parts of a
// frame that changed, its layers are painted on the processor (not through the software GL),
// the software GL rasterises on the thread that draws (a frame fanned out to one thread per
// core wakes them all for every small change), and a wheel step scrolls in one frame instead of
// an animation of many. With a GPU the view keeps WebKit's defaults. The pixels of a still
// frame are the same either way.
struct DrawingPolicy {
  bool composite_damage_only = false;
  bool smooth_scrolling = true;
  // Set for the web process when the user has not set them.
  std::vector<std::pair<std::string, std::string>> environment;
};
DrawingPolicy drawing_policy(Renderer renderer);

// Applies the policy's settings to a view's settings (its environment is applied to the
// process before the web process starts).
void apply_drawing_policy(const DrawingPolicy& policy, WebKitSettings* settings);

class GtkShell final : public Shell {
 public:
  // Called once on the main thread when the event loop is ready; an error is fatal and its
  // text follows the shell's setup-failure message.
  using SetupHook = std::function<Result<void, std::string>(Shell& shell)>;

  enum class End { closed, startup_failed, setup_failed };
  struct Outcome {
    End end = End::closed;
    std::string message;  // the line for standard error, when the loop did not end normally
  };

  GtkShell(CommandDispatcher& dispatcher, SetupHook setup);
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Builds the window from the configuration and runs the event loop until it ends.
  Outcome run(const AppConfig& config);
  // Ends the event loop (main thread).
  void quit();

  // For the smoke test, valid during run(): the window, the view, and a callback run on the
  // main thread right after the setup hook succeeded and the page started loading.
  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  void after_setup(std::function<void()> callback) { after_setup_ = std::move(callback); }
  // The window-event handler for the drag events (main thread); set before run().
  void on_drag(DragHandler handler) { on_drag_ = std::move(handler); }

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

  // GLib callbacks (main thread).
  void serve(WebKitURISchemeRequest* request);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  void ready();

 private:
  void build_window();
  std::optional<std::vector<PickedItem>> run_file_dialog(GtkFileChooserAction action,
                                                         const FileDialog& dialog, bool several);
  bool showing_page() const;

  CommandDispatcher& dispatcher_;
  SetupHook setup_;
  std::function<void()> after_setup_;
  DragHandler on_drag_;
  const std::string token_;
  std::thread::id main_thread_;
  const AppConfig* config_ = nullptr;
  std::optional<AppFolders> folders_;  // set before any other thread exists
  Outcome outcome_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkDropTarget> drop_target_;
};

}  // namespace hollyfern
