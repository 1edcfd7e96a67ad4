// A real file drag onto the real window under a virtual X server. A drag source in a second
// process (this program started with --drag-source: a GTK window offering a text/uri-list of two
// files) and xdotool's pointer drag the files onto a workspace card of the GTK shell, which shows
// the real page over a fresh catalog with one workspace and hands its drag events to the app's
// window-event handler. Checked in the page: "files-dragging" while the files are over the
// window, with the card under the pointer highlighted; "files-drag-left" when the drag leaves;
// on the drop "files-drag-left", "files-drop-started" and "files-dropped" with one token; the
// positions in physical pixels (exactly the pointer's, at the scale factor the run was given);
// the import summary of the first import, with both files waiting for authorization; and after
// the summary's authorize step, with the confirmation answered here, both files in the summary,
// on the card and in the catalog. Every step waits for its condition, never for a fixed time.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "drop_import.h"
#include "executors.h"
#include "gtk_shell.h"
#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "page_files.h"
#include "scan_trigger.h"
#include "startup.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace hollyfern;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded two-core machine starts WebKit and renders the page slowly.
constexpr auto kStepWait = 90s;
constexpr int kStepWaitMs = 90'000;

int failures = 0;

bool check(bool condition, const std::string& what, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", condition ? "ok  " : "FAIL", what.c_str(),
              detail.empty() || condition ? "" : ": ", condition ? "" : detail.c_str());
  if (!condition) ++failures;
  return condition;
}

// ---- the drag source (the second process) ----

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_source_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  // Device pixels, as xdotool moves the pointer.
  GdkWindow* window = gtk_widget_get_window(widget);
  const int scale = gdk_window_get_scale_factor(window);
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  say("ready " + std::to_string(x * scale) + " " + std::to_string(y * scale) + " " +
      std::to_string(gtk_widget_get_allocated_width(widget) * scale) + " " +
      std::to_string(gtk_widget_get_allocated_height(widget) * scale));
}

void on_source_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                    gpointer uris) {
  gtk_selection_data_set_uris(data, static_cast<gchar**>(uris));
}

void on_source_begin(GtkWidget*, GdkDragContext*, gpointer) {
  say("begin");
}

void on_source_end(GtkWidget*, GdkDragContext* context, gpointer) {
  say(std::string("end ") + (gdk_drag_drop_succeeded(context) ? "dropped" : "refused"));
  gtk_main_quit();
}

// A small undecorated window below the app's; the whole of it starts a drag of `uris`.
[[noreturn]] void run_drag_source(char** uris) {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
  gtk_window_move(GTK_WINDOW(window), 40, 900);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("two files"));
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_source_data), uris);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_source_begin), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_source_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_source_mapped), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  std::fflush(nullptr);
  _exit(0);
}

// ---- the test's own helpers ----

// Runs `work` on the main thread and waits for its value (called from the driver thread).
template <class F>
auto on_main(GtkShell& shell, F work) -> std::invoke_result_t<F&> {
  using Value = std::invoke_result_t<F&>;
  std::promise<Value> promise;
  auto future = promise.get_future();
  shell.run_on_main([&promise, &work] { promise.set_value(work()); });
  return future.get();
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto& promise = *static_cast<std::promise<std::string>*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    promise.set_value(json{{"scriptError", error ? error->message : "?"}}.dump());
    if (error) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_string(value);
  promise.set_value(text ? text : "");
  g_free(text);
  g_object_unref(value);
}

// Runs the body of an async JavaScript function in the page, which returns a JSON text, and
// gives its value (or {"scriptError": ...}).
json in_page(GtkShell& shell, const std::string& body) {
  std::promise<std::string> promise;
  auto answer = promise.get_future();
  shell.run_on_main([&shell, &body, &promise] {
    webkit_web_view_call_async_javascript_function(shell.web_view(), body.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, on_script_done,
                                                   &promise);
  });
  json value = json::parse(answer.get(), nullptr, false);
  return value.is_discarded() ? json{{"scriptError", "no JSON"}} : value;
}

// An async function body that waits up to `wait_ms` until `condition` (an expression) holds,
// then returns `result` (an expression) as JSON; on timeout {timedOut: true, state: result}.
std::string wait_in_page(const std::string& condition, const std::string& result,
                         int wait_ms = kStepWaitMs) {
  return "const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));\n"
         "const deadline = Date.now() + " +
         std::to_string(wait_ms) + ";\nwhile (!(" + condition +
         ")) {\n"
         "  if (Date.now() > deadline) return JSON.stringify({ timedOut: true, state: " +
         result +
         " });\n"
         "  await sleep(50);\n"
         "}\n"
         "return JSON.stringify(" +
         result + ");\n";
}

// A text field of a page answer, or "" when it is missing or no text.
std::string text_of(const json& answer, const char* key) {
  return answer.contains(key) && answer[key].is_string() ? answer[key].get<std::string>() : "";
}

bool timed_out(const json& answer) {
  return answer.contains("timedOut") || answer.contains("scriptError");
}

bool xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"xdotool"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Point {
  int x = 0;
  int y = 0;
};

// Pointer moves from `from` to `to` in a few steps, as a hand would drag.
std::vector<std::string> moves(Point from, Point to, int steps) {
  std::vector<std::string> words;
  for (int i = 1; i <= steps; ++i) {
    words.insert(words.end(), {"mousemove", std::to_string(from.x + (to.x - from.x) * i / steps),
                               std::to_string(from.y + (to.y - from.y) * i / steps)});
  }
  return words;
}

// The page answer once `condition` holds while the pointer rests at `at`. A drag source sends
// the next position only after the window answered the last one, and a move made meanwhile
// waits for the pointer's next move: so, as a hand would, nudge the pointer a pixel and back
// whenever the page has not seen the condition for a while.
json wait_at(GtkShell& shell, Point at, const std::string& condition, const std::string& result) {
  const auto deadline = Clock::now() + kStepWait;
  while (true) {
    json answer = in_page(shell, wait_in_page(condition, result, 2000));
    if (!answer.contains("timedOut") || Clock::now() > deadline) return answer;
    xdotool({"mousemove", std::to_string(at.x + 1), std::to_string(at.y), "mousemove",
             std::to_string(at.x), std::to_string(at.y)});
  }
}

// The drag source process and the lines it writes.
struct Source {
  pid_t pid = 0;
  int output = -1;
  std::string buffered;

  // The next line within the step's wait, if any.
  std::optional<std::string> line() {
    const auto deadline = Clock::now() + kStepWait;
    while (true) {
      if (auto end = buffered.find('\n'); end != std::string::npos) {
        std::string text = buffered.substr(0, end);
        buffered.erase(0, end + 1);
        return text;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd ready{output, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(output, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;  // the source ended
      buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
};

Source start_source(const std::vector<std::string>& uris) {
  Source source;
  int fds[2];
  if (pipe(fds) != 0) return source;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> words = {"/proc/self/exe", "--drag-source"};
  words.insert(words.end(), uris.begin(), uris.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  if (posix_spawn(&source.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) {
    source.pid = 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  source.output = fds[0];
  return source;
}

// The visible message dialog, if any (main thread).
GtkWindow* shown_message() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at; at = at->next) {
    if (GTK_IS_MESSAGE_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data))) {
      found = GTK_WINDOW(at->data);
    }
  }
  g_list_free(windows);
  return found;
}

// ---- the drag, step by step (driver thread) ----

struct Scene {
  GtkShell* shell = nullptr;
  App* app = nullptr;
  std::string workspace_id;
  std::vector<std::string> paths;  // the two dropped files
  std::vector<std::string> uris;   // the same as the source offers them
  Source source;
  std::thread driver;
};

const char* const kRecordEvents = R"JS(
  window.dropEvents = [];
  for (const name of ["files-dragging", "files-drag-left", "files-drop-started", "files-dropped",
                      "operation-error"]) {
    window.__HOLLYFERN__.listen(name, (message) => window.dropEvents.push(message));
  }
)JS";

// The drag-over hint shows.
const char* const kDragOverHint =
    "[...document.querySelectorAll('.external-drag-hint')].some((hint) => "
    "hint.textContent.includes('松开添加文件'))";

// The latest drop event the page got.
const char* const kLatest = "window.dropEvents[window.dropEvents.length - 1]";

std::string card_selector(const Scene& scene) {
  return "document.querySelector('.workspace-card[data-workspace-id=\"" + scene.workspace_id +
         "\"]')";
}

// Where the pointer goes on the card, and the event position the page must get for it.
struct Target {
  Point screen;    // device pixels on the screen
  Point expected;  // physical pixels of the view
};

// The card's centre, once the page has settled (the overview loaded and the card still for two
// looks), as whole view pixels at the view's scale factor.
std::optional<Target> find_card(Scene& scene) {
  const std::string card = card_selector(scene);
  const json placed = in_page(
      *scene.shell,
      std::string(kRecordEvents) + "const card = () => " + card +
          ";\nconst box = () => { const r = card()?.getBoundingClientRect(); "
          "return r ? [r.left, r.top, r.width, r.height].join() : ''; };\n"
          "let last = '';\nconst settled = () => { const now = box(); const same = now !== '' && "
          "now === last && document.querySelector('.catalog-status:not([aria-busy])'); "
          "last = now; return same; };\n" +
          wait_in_page("settled()",
                       "{ left: card()?.getBoundingClientRect().left, "
                       "top: card()?.getBoundingClientRect().top, "
                       "width: card()?.getBoundingClientRect().width, "
                       "height: card()?.getBoundingClientRect().height, "
                       "ratio: window.devicePixelRatio }"));
  if (!check(!timed_out(placed), "the page shows the workspace card", placed.dump())) {
    return std::nullopt;
  }
  struct Origin {
    int x = 0, y = 0, scale = 1;
  };
  const Origin origin = on_main(*scene.shell, [&] {
    GtkWidget* view = GTK_WIDGET(scene.shell->web_view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    Origin at;
    gdk_window_get_origin(gtk_widget_get_window(top), &at.x, &at.y);
    int inside_x = 0, inside_y = 0;
    gtk_widget_translate_coordinates(view, top, 0, 0, &inside_x, &inside_y);
    at.x += inside_x;
    at.y += inside_y;
    at.scale = gtk_widget_get_scale_factor(view);
    return at;
  });
  check(placed.value("ratio", 0.0) == origin.scale, "the page's pixel ratio is the scale factor",
        placed.dump());
  // Page pixels are the view's logical pixels; a whole logical pixel keeps the position exact.
  const int x =
      static_cast<int>(std::lround(placed.value("left", 0.0) + placed.value("width", 0.0) / 2));
  const int y =
      static_cast<int>(std::lround(placed.value("top", 0.0) + placed.value("height", 0.0) / 2));
  Target target;
  target.expected = {x * origin.scale, y * origin.scale};
  target.screen = {origin.x * origin.scale + target.expected.x,
                   origin.y * origin.scale + target.expected.y};
  std::printf("  card centre at page (%d, %d), scale %d, screen (%d, %d)\n", x, y, origin.scale,
              target.screen.x, target.screen.y);
  return target;
}

// Waits until the drag is over the card: the latest event is "files-dragging" at the card's
// centre, the card is highlighted and the drag-over hint shows.
bool wait_over_card(Scene& scene, const Target& target, const std::string& what) {
  const std::string card = card_selector(scene);
  const std::string latest = kLatest;
  const json over =
      wait_at(*scene.shell, target.screen,
              latest + "?.event === 'files-dragging' && " + latest +
                  ".payload.x === " + std::to_string(target.expected.x) + " && " + latest +
                  ".payload.y === " + std::to_string(target.expected.y) + " && " + card +
                  "?.classList.contains('native-drop-target') && " + kDragOverHint,
              "{ events: window.dropEvents, hint: document.querySelector("
              "'.external-drag-hint')?.textContent ?? null }");
  return check(!timed_out(over), what, over.dump());
}

// The events of the whole drag, in order: dragging over the card, leaving, dragging over it
// again, and the drop. Every "files-dragging" reports both files; the drop's two events carry
// one token and the pointer's position in physical pixels.
void check_events(const json& events, const Target& target) {
  std::vector<std::string> shape;  // the names, runs of "files-dragging" as one
  bool counts = true;
  for (const json& event : events) {
    const std::string name = event.value("event", "");
    if (name == "files-dragging") counts = counts && event["payload"].value("count", 0) == 2;
    if (name != "files-dragging" || shape.empty() || shape.back() != name) shape.push_back(name);
  }
  const std::vector<std::string> expected = {"files-dragging",     "files-drag-left",
                                             "files-dragging",     "files-drag-left",
                                             "files-drop-started", "files-dropped"};
  check(shape == expected, "the page gets the drag's events in order", events.dump());
  check(counts, "every files-dragging counts the two files");
  if (shape != expected) return;
  const json& started = events[events.size() - 2]["payload"];
  const json& dropped = events[events.size() - 1]["payload"];
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  check(started.value("count", 0) == 2 && std::regex_match(text_of(started, "token"), uuid),
        "files-drop-started carries the count and a new token", started.dump());
  check(started.value("x", -1) == target.expected.x && started.value("y", -1) == target.expected.y,
        "the drop is reported at the pointer, in physical pixels", started.dump());
  check(dropped == started, "files-dropped repeats the drop's count, token and position",
        dropped.dump());
  check(events[events.size() - 3]["payload"].is_null(), "files-drag-left has no payload");
}

const char* const kSummary = "document.querySelector('.import-summary')";

std::string summary_state() {
  return std::string("{ summary: ") + kSummary +
         "?.textContent ?? null, authorize: [...document.querySelectorAll("
         "'.import-summary button')].some((b) => b.textContent.includes('仅授权未加入的文件')), "
         "events: window.dropEvents }";
}

// The files in the workspace, as the catalog holds them.
std::vector<std::string> workspace_files(const Scene& scene) {
  std::vector<std::string> locations;
  auto page = scene.app->runtime()->store->resources({"all", "modified", 0, scene.workspace_id});
  if (!page) return locations;
  for (const Resource& resource : page->items)
    locations.push_back(resource.location);
  std::sort(locations.begin(), locations.end());
  return locations;
}

// Press on the source, drag onto the card, off the window and back onto the card; the button
// stays down.
bool drag_onto_card(Scene& scene, Point source, const Target& target) {
  // The drag starts once the pointer passes the threshold.
  const Point pulled{source.x + 40, source.y - 40};
  std::vector<std::string> press = {"mousemove", std::to_string(source.x), std::to_string(source.y),
                                    "mousedown", "1"};
  auto pull = moves(source, pulled, 4);
  press.insert(press.end(), pull.begin(), pull.end());
  if (!check(xdotool(press), "xdotool presses on the source")) return false;
  auto begun = scene.source.line();
  if (!check(begun == "begin", "the drag begins", begun.value_or("(nothing)"))) return false;

  if (!check(xdotool(moves(pulled, target.screen, 5)), "xdotool drags onto the window") ||
      !wait_over_card(scene, target, "files-dragging over the card highlights it")) {
    return false;
  }
  // Out of the window again, onto the source below it.
  if (!check(xdotool(moves(target.screen, source, 3)), "xdotool drags off the window")) {
    return false;
  }
  const json left =
      wait_at(*scene.shell, source,
              std::string(kLatest) +
                  "?.event === 'files-drag-left' && "
                  "!document.querySelector('.native-drop-target, .external-drag-hint')",
              "{ events: window.dropEvents }");
  if (!check(!timed_out(left), "files-drag-left clears the highlight and the hint", left.dump())) {
    return false;
  }
  return check(xdotool(moves(source, target.screen, 4)), "xdotool drags back onto the card") &&
         wait_over_card(scene, target, "files-dragging again over the card");
}

// Releases the button over the card: the drop's events and the first import's summary, in
// which both files wait for authorization.
bool drop_on_card(Scene& scene, const Target& target) {
  if (!check(xdotool({"mouseup", "1"}), "xdotool drops")) return false;
  const json first = in_page(*scene.shell, wait_in_page(std::string(kSummary) + " && " + kLatest +
                                                            "?.event === 'files-dropped'",
                                                        summary_state()));
  if (!check(!timed_out(first), "the first import shows the summary", first.dump())) return false;
  auto ended = scene.source.line();
  check(ended == "end dropped", "the source sees the drop accepted", ended.value_or("(nothing)"));
  check_events(first["events"], target);
  check(workspace_files(scene).empty(), "nothing is in the catalog before the authorization");
  return check(text_of(first, "summary").find("0 项已加入 · 0 项已存在 · 2 项未授权 · 0 项失败") !=
                       std::string::npos &&
                   first.value("authorize", false),
               "both files wait for authorization", first.dump());
}

// Answers the confirmation that the import_drop body shows, once it is shown.
std::string confirm_when_asked(Scene& scene) {
  std::string question;
  const auto asked_by = Clock::now() + kStepWait;
  while (question.empty() && Clock::now() < asked_by) {
    question = on_main(*scene.shell, [] {
      GtkWindow* dialog = shown_message();
      if (!dialog) return std::string();
      GtkWidget* confirm =
          gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      std::string seen = std::string(gtk_window_get_title(dialog)) + " / " +
                         (confirm ? gtk_button_get_label(GTK_BUTTON(confirm)) : "");
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      return seen;
    });
    if (question.empty()) std::this_thread::sleep_for(100ms);  // the next look
  }
  return question;
}

// The summary's authorize step, confirmed: both files in the summary, on the card and in the
// catalog.
void authorize_both(Scene& scene) {
  in_page(*scene.shell, std::string("[...document.querySelectorAll('.import-summary button')]"
                                    ".find((b) => b.textContent.includes('仅授权未加入的文件'))"
                                    ".click(); return 'null';"));
  const std::string question = confirm_when_asked(scene);
  if (!check(question == "授权所选文件 / 授权文件", "the authorization is asked and confirmed",
             question)) {
    return;
  }
  const json after =
      in_page(*scene.shell,
              wait_in_page(std::string(kSummary) + "?.textContent.includes('2 项已加入') && " +
                               card_selector(scene) + "?.textContent.includes('2 份资料')",
                           summary_state()));
  check(!timed_out(after) &&
            text_of(after, "summary").find("2 项已加入 · 0 项已存在 · 0 项未授权 · 0 项失败") !=
                std::string::npos &&
            !after.value("authorize", true),
        "the summary and the card show both files added", after.dump());
  std::vector<std::string> expected = scene.paths;
  std::sort(expected.begin(), expected.end());
  const auto files = workspace_files(scene);
  check(files == expected, "the catalog holds both files in the workspace", json(files).dump());
}

void drive(Scene& scene) {
  auto ready = scene.source.line();
  int sx = 0, sy = 0, sw = 0, sh = 0;
  if (!check(ready && std::sscanf(ready->c_str(), "ready %d %d %d %d", &sx, &sy, &sw, &sh) == 4,
             "the drag source window is shown", ready.value_or("(nothing)"))) {
    return;
  }
  // The first scan ends with a catalog-changed, and the page's reload after it shows the cards
  // anew: let it pass before aiming at a card.
  const auto scanned_by = Clock::now() + kStepWait;
  while (scene.app->runtime()->scan_running.load() && Clock::now() < scanned_by) {
    std::this_thread::sleep_for(50ms);  // the next look
  }
  if (!check(!scene.app->runtime()->scan_running.load(), "the first scan ends")) return;
  auto target = find_card(scene);
  if (target && drag_onto_card(scene, {sx + sw / 2, sy + sh / 2}, *target) &&
      drop_on_card(scene, *target)) {
    authorize_both(scene);
  }
}

// Once the page has loaded, the driver thread runs the drag; the main loop stays free for the
// window, the page and the drop.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& scene = *static_cast<Scene*>(data);
  if (event != WEBKIT_LOAD_FINISHED || scene.driver.joinable()) return;
  scene.driver = std::thread([&scene] {
    drive(scene);
    xdotool({"mouseup", "1"});  // never leave the button held after a failed step
    scene.source.stop();
    scene.shell->run_on_main([&scene] { scene.shell->quit(); });
  });
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 2 && std::string(argv[1]) == "--drag-source") run_drag_source(argv + 2);

  std::optional<hollyfern::testing::TempDir> temporary(std::in_place);
  const hollyfern::testing::TempDir& home = *temporary;
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    setenv(variable, (home / variable).c_str(), 1);
  }
  // Outside every managed location: the first import leaves them waiting for authorization.
  Scene scene;
  hollyfern::testing::make_dirs(home / "dropped");
  for (const char* name : {"notes one.txt", "plan.md"}) {
    const std::string path = home / ("dropped/" + std::string(name));
    hollyfern::testing::write_file(path, name);
    scene.paths.push_back(std::filesystem::canonical(path).string());
  }

  Executors executors;
  App app(executors, catalog_pass());
  Dispatcher dispatcher(app);
  GtkShell shell(dispatcher, [&](Shell&) -> Result<void, std::string> {
    if (auto ready = set_up(app); !ready) return ready;
    auto created =
        app.runtime()->store->mutate({new_id(), mutation::CreateWorkspace{"拖放测试", {}}});
    if (!created || !created->id) return std::string("cannot create the workspace");
    scene.workspace_id = *created->id;
    return {};
  });
  shell.on_drag([&app](const DragEvent& event) { handle_drag(app, event); });
  app.attach(shell);
  scene.shell = &shell;
  scene.app = &app;

  for (const std::string& path : scene.paths) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    scene.uris.push_back(uri);
    g_free(uri);
  }
  shell.after_setup([&] {
    scene.source = start_source(scene.uris);
    g_signal_connect(shell.web_view(), "load-changed", G_CALLBACK(on_load_changed), &scene);
  });
  g_timeout_add_seconds(
      280,
      [](gpointer data) -> gboolean {
        check(false, "timed out");
        static_cast<Scene*>(data)->source.stop();
        std::fflush(nullptr);
        _exit(1);
      },
      &scene);

  auto config = build_config_on_thread(embedded_pages());
  if (!config) {
    std::printf("FAIL %s\n", config.error().c_str());
    return 1;
  }
  const auto outcome = shell.run(*config);
  check(outcome.end == GtkShell::End::closed, "the loop ends normally", outcome.message);
  if (scene.driver.joinable()) scene.driver.join();
  std::printf("%s\n", failures == 0 ? "PASS" : "FAILED");
  std::fflush(nullptr);
  // As the app does: no static destructors while WebKit's and our threads still run.
  temporary.reset();
  _exit(failures == 0 ? 0 : 1);
}
