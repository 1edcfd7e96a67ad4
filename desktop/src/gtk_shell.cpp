/*
 * Runs the application window on GTK and WebKitGTK: a web view gets its page files through a
 * custom URI scheme, sends calls to the command dispatcher and receives events back. run()
 * prepares the folders, builds the window and enters the main loop; ready() then runs the setup
 * hook and loads the page only if that succeeds. A page message passes through receive() to the
 * dispatcher together with a Reply, whose sink answers later from whichever thread finishes. GTK
 * and WebKit work is moved to the main thread, either queued with run_on_main or queued and waited
 * for with on_main_and_wait.
 */
#include "gtk_shell.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "user_folders.h"

namespace hollyfern {
namespace {

// ---- RAII for GLib values ----

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Takes over the caller's reference and adds none. unique_ptr skips its deleter for null, so the
// holders here may wrap the result of a call that returned nothing.
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
using CharPtr = std::unique_ptr<gchar, Free>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ListFree {
  // The chooser hands over both the list and a reference to each file in it, so both are released.
  void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
};
using FileListPtr = std::unique_ptr<GSList, ListFree>;

ShellError shell_error(const GError* error, std::string_view what) {
  // A null error is allowed and reads as "unknown error" after the given prefix.
  return {std::string(what) + ": " + (error ? error->message : "unknown error")};
}

// Runs `work` on the main thread and waits for its value; runs it at once on the main thread.
// The waiting thread is a blocking worker, so the event loop keeps running meanwhile.
template <class F>
auto on_main_and_wait(GtkShell& shell, std::thread::id main_thread, F work)
    -> std::invoke_result_t<F&> {
  using Value = std::invoke_result_t<F&>;
  // Queueing from the main thread would block the very loop that has to run the task, and the
  // future would never become ready.
  if (std::this_thread::get_id() == main_thread) return work();
  std::promise<Value> promise;
  auto future = promise.get_future();
  shell.run_on_main([&promise, &work] { promise.set_value(work()); });
  return future.get();  // `promise` and `work` live on this stack until the main thread is done
}

// ---- the bridge reply ----

// Holds the WebKit reply until it is answered; the answer hops to the main thread.
class GtkReplySink final : public ReplySink {
 public:
  // The sink takes its own references because the answer usually comes after WebKit's signal
  // handler has returned. They are given back once, through release().
  GtkReplySink(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkReplySink() override {
    // Reply answers before it lets its sink go, so this is reached unanswered only if the
    // answer itself failed. The sink may end on any thread; WebKit objects end on the main one.
    if (!reply_) return;
    // The pointers are copied into the task because the sink itself is gone by the time it runs.
    shell_.run_on_main([reply = reply_, context = context_] { release(reply, context); });
  }

  void deliver(bool ok, std::string json) override {
    // Emptying the members passes both references to the task below, so the destructor finds
    // nothing left to release.
    auto* reply = std::exchange(reply_, nullptr);
    auto* context = std::exchange(context_, nullptr);
    std::string text = envelope(ok, json);
    // The writers produce valid UTF-8; should one fail, the page still gets an answer.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      text = envelope(false, json_string(shell_text::not_answered()));
    }
    shell_.run_on_main([reply, context, text = std::move(text)] {
      ObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
      release(reply, context);
    });
  }

 private:
  // Static, because it runs in queued tasks that may outlive the sink.
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  GtkShell& shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// ---- GLib signal trampolines ----

void on_scheme_request(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->serve(request);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer shell) {
  static_cast<GtkShell*>(shell)->receive(message, reply);
  // TRUE marks the message as handled; the reply itself may follow later, since the sink holds a
  // reference to it.
  return TRUE;
}

// Only the page's own files may be shown: every navigation elsewhere (links, location
// changes, frames), every new window and every download is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && page_path(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // TRUE says the decision has been made, so WebKit does not apply its default, which could
      // let the navigation through.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);  // would become a download
      }
      return TRUE;
  }
  // A decision type that the switch does not name is refused as well.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Null tells WebKit that no view was made, so a script asking for a new window gets none.
  return nullptr;
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

gboolean on_ready(gpointer shell) {
  static_cast<GtkShell*>(shell)->ready();
  return G_SOURCE_REMOVE;
}

void on_destroy(GtkWidget*, gpointer) {
  // Closing the window ends gtk_main in run(), which then returns outcome_.
  gtk_main_quit();
}

// The pixbuf reads the constant pixels in place; the window keeps its own reference.
void set_icon(GtkWindow* window, const RgbaImage& icon) {
  // Four channels of eight bits make rows of width * 4 bytes without padding: an icon 32 pixels
  // wide has 128-byte rows. No release function is given, so the pixels stay with their owner and
  // must live as long as the pixbuf.
  ObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                       8, icon.width, icon.height, icon.width * 4,
                                                       nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

PickedItem picked(GFile* file) {
  // Files without a local path, such as some remote locations, give null here and are passed on as
  // a URI instead.
  if (CharPtr path{g_file_get_path(file)}) return {PickedItem::Kind::path, path.get()};
  CharPtr uri{g_file_get_uri(file)};
  return {PickedItem::Kind::url, uri ? uri.get() : ""};
}

// A button whose label is shown as it is: no mnemonic underscores.
void add_plain_button(GtkWidget* dialog, const std::string& label, gint response) {
  GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), response);
  gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
}

std::optional<PickedItem> first(std::optional<std::vector<PickedItem>> items) {
  // A cancelled dialog and an empty list look the same to the caller: no item.
  if (!items || items->empty()) return std::nullopt;
  return std::move(items->front());
}

// WebKit's compositor draws only the damaged parts of a frame when this feature is on.
constexpr std::string_view kDamageFeature = "UseDamagingInformationForCompositing";

void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  // Features are found by identifier, so the whole list is walked. A WebKit that does not know the
  // identifier leaves the settings unchanged.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

// Chooses by two tests. The environment variable forces software drawing when it holds anything
// but an empty value or "0", so "1" and "false" both do. Otherwise an entry such as renderD128 in
// dri_folder means a GPU can be used.
Renderer machine_renderer(const std::string& dri_folder) {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && *forced && std::string_view(forced) != "0") return Renderer::software;
  std::error_code error;
  // With the error code a missing or unreadable folder yields an empty walk instead of an
  // exception, and the answer is software.
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return Renderer::gpu;
  }
  return Renderer::software;
}

DrawingPolicy drawing_policy(Renderer renderer) {
  switch (renderer) {
    case Renderer::gpu:
      // An empty policy keeps the struct's defaults and exports no environment variables.
      return {};
    case Renderer::software:
      return {.composite_damage_only = true,
              .smooth_scrolling = false,
              .environment = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}, {"LP_NUM_THREADS", "0"}}};
  }
  return {};
}

void apply_drawing_policy(const DrawingPolicy& policy, WebKitSettings* settings) {
  webkit_settings_set_enable_smooth_scrolling(settings, policy.smooth_scrolling);
  // The feature is switched on but never off, so without the flag WebKit's own default stands.
  // Smooth scrolling, in contrast, is written either way.
  if (policy.composite_damage_only) set_feature(settings, kDamageFeature, true);
}

// One token serves the shell for its whole life: build_window puts it into the injected script,
// and receive passes the same one to receive_call with every call it forwards.
GtkShell::GtkShell(CommandDispatcher& dispatcher, SetupHook setup)
    : dispatcher_(dispatcher), setup_(std::move(setup)), token_(new_id()) {}

GtkShell::Outcome GtkShell::run(const AppConfig& config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return {End::startup_failed, startup_failure_message("cannot open the display")};
  }
  g_set_prgname("hollyfern");
  g_set_application_name(config.product_name.c_str());
  // Recorded before the loop starts, because on_main_and_wait compares against it to choose
  // between running work directly and queueing it.
  main_thread_ = std::this_thread::get_id();
  // Just the address is kept, so the caller's config must stay alive until run() returns.
  config_ = &config;
  // The web view keeps its data here, so its writes never land in a managed folder.
  auto folders = prepare_app_folders(config.identifier, UserEnvironment::current());
  if (!folders) return {End::setup_failed, setup_failure_message(folders.error().message)};
  folders_ = std::move(folders).value();
  build_window();
  // Queued before the loop starts, so setup runs inside a live main loop with the window and view
  // already built.
  g_idle_add(on_ready, this);
  gtk_main();
  return outcome_;
}

void GtkShell::quit() {
  gtk_main_quit();
}

void GtkShell::build_window() {
  // The policy is used twice: its variables are exported now, and its settings are applied once
  // the view exists. The final 0 given to setenv keeps any value the user has already set.
  const DrawingPolicy drawing = drawing_policy(machine_renderer());
  // Before the web process exists: it inherits this process's environment.
  for (const auto& [name, value] : drawing.environment)
    setenv(name.c_str(), value.c_str(), 0);
  ObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", folders_->web_data.c_str(), "base-cache-directory",
      folders_->web_cache.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
  // Pages of this scheme count as a secure context, so web features reserved for those stay
  // available to them.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);

  ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string handler(kMessageHandler);
  // The part after "::" limits the signal to our handler's name. It is connected before the
  // handler is registered, so no message can arrive without a listener.
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);
  // Injected at document start, the bridge is in place before the page's own scripts run.
  // Restricting it to the top frame keeps the script, and the token in it, out of embedded frames.
  const std::string script = bridge_script(token_);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  // The content manager holds its own reference to the script.
  webkit_user_script_unref(user_script);

  // Both properties can be set only while the view is constructed, so the context and the content
  // manager have to be complete enough to pass in here.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content.get(), nullptr));
  g_object_unref(context);  // the view holds it
  apply_drawing_policy(drawing, webkit_web_view_get_settings(view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  // on_drag_ is looked up at each event, so a handler set after the window is built still receives
  // drags, and without one they are dropped.
  drop_target_ = std::make_unique<GtkDropTarget>(view_, [this](const DragEvent& event) {
    if (on_drag_) on_drag_(event);
  });

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_->window.title.c_str());
  set_icon(window_, config_->icon);
  gtk_window_set_default_size(window_, config_->window.width, config_->window.height);
  GdkGeometry geometry{};
  geometry.min_width = config_->window.min_width;
  geometry.min_height = config_->window.min_height;
  // The mask names just the minimum size, so GTK ignores the zeroed rest of the geometry.
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), nullptr);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkShell::ready() {
  // No page is loaded yet, so no page call can reach the dispatcher before setup has finished. On
  // failure the outcome is stored first, then the loop is ended, and run() returns it.
  if (auto set_up = setup_(*this); !set_up) {
    outcome_ = {End::setup_failed, setup_failure_message(set_up.error())};
    gtk_main_quit();
    return;
  }
  const std::string uri = std::string(kPageOrigin) + "/" + config_->window.page;
  webkit_web_view_load_uri(view_, uri.c_str());
  // The load has just been started at this point; the hook must not count on a finished page.
  if (after_setup_) after_setup_();
}

bool GtkShell::showing_page() const {
  // False before the view is built and while it has no URI. receive and emit both rely on this
  // check.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && config_->shows_page_file(uri);
}

// Each step runs only if the one before gave a result: URI, path, page file, unpacked bytes. Where
// the chain broke picks the error: no matching file is "not found", while a file that cannot be
// inflated is "damaged page file".
void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = uri ? page_path(uri) : std::nullopt;
  const PageFile* file = path ? config_->find_page(*path) : nullptr;
  std::optional<std::string> bytes = file ? inflate(*file) : std::nullopt;
  if (!bytes) {
    // Never a file-system lookup: what is not a page file does not exist.
    ErrorPtr error(g_error_new_literal(G_IO_ERROR, file ? G_IO_ERROR_FAILED : G_IO_ERROR_NOT_FOUND,
                                       file ? "damaged page file" : "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // Read before the string is moved from on the next line.
  const gsize size = bytes->size();
  // The text moves to the heap and is lent to GBytes without another copy. The free function
  // deletes it when the last reference goes, which may be well after serve() has returned.
  auto* held = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      held);
  ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  // The stream keeps its own reference to the bytes.
  g_bytes_unref(body);
  ObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  const std::string type(content_type(file->role));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());  // nosniff needs it
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The policy is chosen by the file's path; a file without one is sent without this header.
  if (const std::string* policy = config_->policy_for(file->path)) {
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkShell::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Built before any check, so that each early return below can still answer the page. Every path
  // consumes the Reply by moving from it, so it must not be used afterwards.
  Reply answer(std::make_unique<GtkReplySink>(*this, reply, jsc_value_get_context(message)));
  // The handler exists only in our view; the view must show one of our page files, not just
  // any document of our origin (such as the error page of an unknown path).
  if (!showing_page()) return std::move(answer).reject_text(shell_text::malformed_call());
  if (!jsc_value_is_string(message)) {
    return std::move(answer).reject_text(shell_text::malformed_call());
  }
  CharPtr text(jsc_value_to_string(message));
  receive_call(*config_, config_->window.label, token_, text ? text.get() : "", dispatcher_,
               std::move(answer));
}

void GtkShell::emit(Event event, std::string payload_json) {
  // GVariant strings must be valid UTF-8 without NUL; the writers guarantee it, and a payload
  // that breaks the rule is dropped rather than handed to GLib.
  if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    return;
  }
  run_on_main([this, name = std::string(event_name(event)), payload = std::move(payload_json)] {
    // Checked when the task runs, not when emit is called: the view may have changed in between,
    // and it may be asked only on the main thread.
    if (!showing_page()) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // name and payload travel as function arguments and are not pasted into the source, so quotes
    // or line breaks in a payload need no escaping. The page receives the payload as JSON text,
    // still unparsed.
    const std::string body = "window." + std::string(kEventDelivery) + "(name, payload);";
    // No callback: a page that is not ready simply misses the event.
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1,
                                                   g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  });
}

// Can be called from any thread and returns without waiting. Tasks queued at the same priority run
// in the order they were added, so events emitted one after another keep their order.
void GtkShell::run_on_main(Task task) {
  auto* held = new Task(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<Task*>(data); });
}

std::optional<std::vector<PickedItem>> GtkShell::run_file_dialog(GtkFileChooserAction action,
                                                                 const FileDialog& dialog,
                                                                 bool several) {
  // Capturing by reference works because the caller stays blocked until the dialog has closed.
  return on_main_and_wait(*this, main_thread_, [&]() -> std::optional<std::vector<PickedItem>> {
    ObjectPtr<GtkFileChooserNative> native(
        gtk_file_chooser_native_new(dialog.title.c_str(), window_, action, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
    gtk_file_chooser_set_select_multiple(chooser, several);
    if (dialog.start_folder) {
      gtk_file_chooser_set_current_folder(chooser, dialog.start_folder->c_str());
    }
    if (dialog.proposed_name) {
      // No overwrite question of the chooser's own: the store refuses an existing file.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
      gtk_file_chooser_set_current_name(chooser, dialog.proposed_name->c_str());
    }
    // This runs a nested main loop, so other events and queued tasks go on being handled while the
    // dialog is open. Anything but acceptance counts as cancelled.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native.get())) != GTK_RESPONSE_ACCEPT) {
      return std::nullopt;
    }
    FileListPtr files(gtk_file_chooser_get_files(chooser));
    std::vector<PickedItem> items;
    for (GSList* at = files.get(); at; at = at->next)
      items.push_back(picked(G_FILE(at->data)));
    // Keeps one meaning for "nothing chosen": a returned list has at least one item.
    if (items.empty()) return std::nullopt;
    return items;
  });
}

std::optional<PickedItem> GtkShell::pick_folder(const FileDialog& dialog) {
  return first(run_file_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, dialog, false));
}

std::optional<PickedItem> GtkShell::pick_file(const FileDialog& dialog) {
  return first(run_file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, dialog, false));
}

std::optional<std::vector<PickedItem>> GtkShell::pick_files(const FileDialog& dialog) {
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, dialog, true);
}

std::optional<PickedItem> GtkShell::save_file(const FileDialog& dialog) {
  // With a proposed name the chooser asks no overwrite question, so the returned path may name an
  // existing file.
  return first(run_file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, dialog, false));
}

bool GtkShell::confirm(const MessageDialog& dialog) {
  return on_main_and_wait(*this, main_thread_, [&] {
    // "%s": the body is text, never a format or markup (it holds file names).
    GtkWidget* message = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                GTK_BUTTONS_NONE, "%s", dialog.body.c_str());
    gtk_window_set_title(GTK_WINDOW(message), dialog.title.c_str());
    add_plain_button(message, dialog.buttons.cancel_label, GTK_RESPONSE_CANCEL);
    add_plain_button(message, dialog.buttons.confirm_label, GTK_RESPONSE_ACCEPT);
    // Enter then picks the cancel button. Closing the window also gives a response other than
    // ACCEPT, so confirmation takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(message), GTK_RESPONSE_CANCEL);
    const bool confirmed = gtk_dialog_run(GTK_DIALOG(message)) == GTK_RESPONSE_ACCEPT;
    // GTK owns top-level windows, so the dialog has to be destroyed explicitly.
    gtk_widget_destroy(message);
    return confirmed;
  });
}

Result<void, ShellError> GtkShell::open_url(const std::string& url) {
  return on_main_and_wait(*this, main_thread_, [&]() -> Result<void, ShellError> {
    ObjectPtr<GdkAppLaunchContext> launch(
        gdk_display_get_app_launch_context(gdk_display_get_default()));
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), &raw)) {
      // raw is set only on failure, and this takes ownership of it so that it is freed after the
      // message is copied.
      ErrorPtr error(raw);
      return shell_error(error.get(), "cannot open " + url);
    }
    return {};
  });
}

Result<void, ShellError> GtkShell::open_path(const std::string& path) {
  GError* raw = nullptr;
  // Needs an absolute path: a relative one fails here and comes back as an error. Special
  // characters are percent-encoded, so a space becomes %20.
  CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  if (!uri) {
    ErrorPtr error(raw);
    return shell_error(error.get(), "cannot open " + path);
  }
  return open_url(uri.get());
}

Result<void, ShellError> GtkShell::reveal_path(const std::string& path) {
  GError* raw = nullptr;
  CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  if (!uri) {
    ErrorPtr error(raw);
    return shell_error(error.get(), "cannot reveal " + path);
  }
  // The file manager selects the item; without one on the session bus, open the folder.
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) {
    const gchar* uris[] = {uri.get(), nullptr};
    // Blocks the calling thread for at most 5000 milliseconds. A timeout or a missing service
    // gives null, and the code goes on to the folder instead.
    GVariant* shown = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (shown) {
      g_variant_unref(shown);
      return {};
    }
  }
  // For /tmp/a/b.txt this opens /tmp/a.
  CharPtr parent(g_path_get_dirname(path.c_str()));
  return open_path(parent.get());
}

std::optional<std::string> GtkShell::user_folder(SuggestedLocation location) {
  return xdg_user_folder(location);
}

Result<std::string, ShellError> GtkShell::app_data_folder() {
  // Filled by run() before the window is built; a call before that gets the error instead of an
  // empty path.
  if (!folders_)
    return ShellError{"应用数据文件夹尚未就绪 / The application-data folder is not ready."};
  return folders_->data;
}

}  // namespace hollyfern
