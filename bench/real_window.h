// The real window for the benchmarks: the GTK shell with its web view, the embedded page and
// the real back end, on a fresh application-data folder under the temporary folder. A
// benchmark drives it from one function that runs on the main thread once the page has
// started loading, with helpers that wait inside the event loop (scripts in the page,
// conditions, pauses), so the answers, events and frames keep flowing while it waits. Also
// the figures every window benchmark reports beside its own: the processor time of the WebKit
// processes read from /proc, and the machine's load. Run under a display (xvfb-run -a).
#pragma once

#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "executors.h"
#include "gtk_shell.h"
#include "hollyfern/store.h"
#include "page_files.h"
#include "scan_trigger.h"
#include "startup.h"

namespace hollyfern::bench {

namespace fs = std::filesystem;
using WindowClock = std::chrono::steady_clock;

// The run's home, removed also when a run fails.
inline fs::path& current_home() {
  static fs::path home;
  return home;
}

inline void remove_home(const fs::path& home) {
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

[[noreturn]] inline void window_failed(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::fflush(nullptr);
  if (!current_home().empty()) remove_home(current_home());
  _exit(1);
}

// A temporary home: the application-data, cache and configuration folders of the app and its
// web view all lie inside it, so no run sees another's state. Removed by remove_home().
// With `fixed`, the folder has the tag as its name (emptied first), so the paths the page
// shows are the same in every run and screenshots of two runs can be compared.
inline fs::path make_home(const char* tag, bool fixed = false) {
  std::string pattern = (fs::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  if (fixed) {
    pattern = (fs::temp_directory_path() / tag).string();
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    fs::create_directories(pattern);
  } else if (!mkdtemp(pattern.data())) {
    window_failed("cannot make a temporary folder");
  }
  const fs::path home = pattern;
  current_home() = home;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 0);
  return home;
}

inline fs::path app_folder(const fs::path& home) {
  return home / "data/app.hollyfern.desktop";
}

// Folders of 100 files, ten to a parent ("d003/s07/file-0042.txt"), file i modified i seconds
// after a fixed moment: the lists' order and dates are the same in every run, and so are the
// screenshots of a tree at the same path.
inline void generate_tree(const fs::path& tree, std::size_t files) {
  constexpr time_t kFirstModified = 1714557600;  // 2024-05-01 10:00 UTC
  char name[64];
  for (std::size_t i = 0; i < files; ++i) {
    const std::size_t folder = i / 100;
    std::snprintf(name, sizeof name, "d%03zu/s%02zu", folder / 10, folder % 10);
    const fs::path dir = tree / name;
    if (i % 100 == 0) fs::create_directories(dir);
    std::snprintf(name, sizeof name, "file-%04zu.txt", i % 100);
    const fs::path file = dir / name;
    std::ofstream(file) << "document " << i << '\n';
    const timespec times[2] = {{kFirstModified + static_cast<time_t>(i), 0},
                               {kFirstModified + static_cast<time_t>(i), 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
}

// A managed location of `files` real small files, fully scanned, in the home's catalog.
inline void prepare_scanned_catalog(const fs::path& home, std::size_t files) {
  generate_tree(home / "tree", files);
  fs::create_directories(app_folder(home));
  auto store = Store::open((app_folder(home) / "hollyfern.sqlite3").string());
  if (!store.ok() || !store.value()->grant_root((home / "tree").string()).ok() ||
      !store.value()->scan_all().ok()) {
    window_failed("the catalog could not be prepared");
  }
}

// ---- waiting inside the event loop ----

inline void iterate_until(const std::function<bool()>& done) {
  while (!done())
    g_main_context_iteration(nullptr, TRUE);
}

inline void pause_in_loop(std::chrono::milliseconds span) {
  bool over = false;
  g_timeout_add(
      static_cast<guint>(span.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  iterate_until([&] { return over; });
}

// A script running in the page as the body of an async function; its value as text
// (JSON.stringify it in the page for anything else than a string; empty for no string).
// With a world name it runs in that script world of its own: it sees the page's document but
// none of the page's globals, and the page none of its own.
class PendingScript {
 public:
  PendingScript(WebKitWebView* view, const std::string& body, const char* world = nullptr) {
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, world, nullptr,
                                                   nullptr, finished, this);
  }
  PendingScript(const PendingScript&) = delete;
  PendingScript& operator=(const PendingScript&) = delete;
  ~PendingScript() {
    iterate_until([this] { return done_; });
  }

  std::string wait() {
    iterate_until([this] { return done_; });
    if (!error_.empty()) window_failed("script failed: " + error_);
    return value_;
  }

 private:
  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto& call = *static_cast<PendingScript*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
      call.error_ = error ? error->message : "?";
      if (error) g_error_free(error);
    } else {
      if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        call.value_ = text;
        g_free(text);
      }
      g_object_unref(value);
    }
    call.done_ = true;
  }

  bool done_ = false;
  std::string value_;
  std::string error_;
};

inline std::string page_script(WebKitWebView* view, const std::string& body,
                               const char* world = nullptr) {
  return PendingScript(view, body, world).wait();
}

// Two animation frames, so that what was rendered is also painted.
constexpr const char* kPainted =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";

// Waits until the page shows its loaded overview: the catalog status line left its loading
// state and the list is no longer loading, then two frames.
inline void wait_for_loaded_page(WebKitWebView* view) {
  page_script(view, std::string("while (!document.querySelector('.catalog-status:not([aria-busy])')"
                                "    || document.querySelector('.empty-state[aria-busy]'))"
                                "  await new Promise((r) => setTimeout(r, 5));") +
                        kPainted);
}

// The window's pixels as the X server holds them (the composited frame, with the scroll bar
// and the top bar's blur), written as a PNG.
inline void window_shot(GtkWindow* window, const fs::path& file) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const int width = gdk_window_get_width(surface);
  const int height = gdk_window_get_height(surface);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
  if (!pixels) window_failed("cannot read the window's pixels");
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixels, file.c_str(), "png", &error, nullptr)) {
    window_failed(std::string("cannot write ") + file.string());
  }
  g_object_unref(pixels);
  std::printf("wrote %s\n", file.c_str());
}

// Resizes the window's content and waits until the page has the new width and painted it.
inline void resize_window(GtkWindow* window, WebKitWebView* view, int width, int height) {
  gtk_window_resize(window, width, height);
  page_script(view, "while (window.innerWidth !== " + std::to_string(width) +
                        ") await new Promise((r) => setTimeout(r, 10));" + kPainted);
  pause_in_loop(std::chrono::milliseconds(300));
}

// Counts the frames the window shows: every frame the web process composites is drawn by the
// view's widget once.
class FrameCounter {
 public:
  explicit FrameCounter(WebKitWebView* view) {
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
                             ++*static_cast<long*>(count);
                             return FALSE;
                           }),
                           &count_);
  }
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;
  long count() const { return count_; }

 private:
  long count_ = 0;
};

// ---- input through the X server (XTest), as a user's devices give it ----

inline Display* x_display() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// Gives the window the keyboard (there is no window manager under Xvfb to do it).
inline void focus_window(GtkWindow* window) {
  gtk_window_present(window);
  XSetInputFocus(x_display(), GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))),
                 RevertToParent, CurrentTime);
  XFlush(x_display());
}

// Moves the pointer to (x, y) of the window's content.
inline void pointer_to(GtkWindow* window, int x, int y) {
  int left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &left, &top);
  XTestFakeMotionEvent(x_display(), -1, left + x, top + y, CurrentTime);
  XFlush(x_display());
}

// Presses and releases a pointer button: 1 the primary one, 5 one step of the wheel down, 4 up.
inline void press_button(unsigned button) {
  XTestFakeButtonEvent(x_display(), button, True, CurrentTime);
  XTestFakeButtonEvent(x_display(), button, False, CurrentTime);
  XFlush(x_display());
}

// Presses and releases the key of one character of a-z, 0-9 or the blank, or of a key name
// ("BackSpace", "Escape").
inline void press_key(std::string_view key) {
  const std::string name = key == " " ? "space" : std::string(key);
  const KeyCode code = XKeysymToKeycode(x_display(), XStringToKeysym(name.c_str()));
  if (code == 0) window_failed("no key for " + name);
  XTestFakeKeyEvent(x_display(), code, True, CurrentTime);
  XTestFakeKeyEvent(x_display(), code, False, CurrentTime);
  XFlush(x_display());
}

// ---- processor time and load ----

struct ProcessTimes {
  double seconds = 0;  // user and system, all threads
  std::string name;
  int parent = 0;
};

inline bool read_process(int pid, ProcessTimes& out) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return false;
  // The name is in parentheses and may hold blanks; the fields after it are plain numbers.
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  out.name = text.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return false;
  out.parent = std::atoi(fields[1].c_str());
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  out.seconds = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
  return true;
}

// The processes a frame passes through: the web processes (this process's descendants named
// "WebKitWebProcess", cut by the kernel to 15 characters), this one (the window's own process,
// which draws what the web process sends) and the X server started beside it by xvfb-run (none
// without one). A policy that only moved drawing work out of the web process shows up in the
// other two. Found once per measure: reading every process's figures at each look would cost
// this process more than some of what it measures.
struct WindowProcesses {
  std::vector<int> web;
  int display = 0;
};

inline WindowProcesses find_window_processes() {
  std::map<int, ProcessTimes> all;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      ProcessTimes times;
      if (pid > 0 && read_process(pid, times)) all.emplace(pid, times);
    }
    closedir(proc);
  }
  const int self = getpid();
  WindowProcesses found;
  for (const auto& [pid, times] : all) {
    if (times.name == "Xvfb" && times.parent == getppid()) found.display = pid;
    if (!times.name.starts_with("WebKitWebProces")) continue;
    for (int up = times.parent; up > 1;) {
      if (up == self) {
        found.web.push_back(pid);
        break;
      }
      auto parent = all.find(up);
      up = parent == all.end() ? 0 : parent->second.parent;
    }
  }
  return found;
}

inline double process_seconds(int pid) {
  ProcessTimes times;
  return pid > 0 && read_process(pid, times) ? times.seconds : 0;
}

inline double web_process_seconds(const WindowProcesses& processes) {
  double seconds = 0;
  for (int pid : processes.web)
    seconds += process_seconds(pid);
  return seconds;
}

inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  file >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", one, five, fifteen);
  return text;
}

// What the web process spent on something: its processor seconds, and the wall time from the
// start until the last 100 ms step in which it was busy; and what this process and the X
// server spent meanwhile.
struct WebActivity {
  double seconds = 0;
  double busy_seconds = 0;
  double app_seconds = 0;
  double display_seconds = 0;
};

// Where a measure starts: the processes, their processor times, and the moment.
struct ActivityStart {
  WindowProcesses processes = find_window_processes();
  double web = web_process_seconds(processes);
  double app = process_seconds(getpid());
  double display = process_seconds(processes.display);
  WindowClock::time_point at = WindowClock::now();
};

// Waits until the web process has been idle (under 10 ms of processor in each 100 ms step for
// `quiet_for`) or `limit` has passed, and counts from `start`. The default quiet span is shorter
// than the 2 s an overlay scroll bar stays shown after a scroll: steps taken one after another
// at that pace keep it shown, as a user's scrolling does; a longer span sees it fade out too.
inline WebActivity web_activity_until_idle(
    const ActivityStart& start, std::chrono::seconds limit,
    std::chrono::milliseconds quiet_for = std::chrono::milliseconds(1500)) {
  WebActivity activity;
  double last = start.web;
  int quiet = 0;
  while (quiet * 100 < quiet_for.count() && WindowClock::now() < start.at + limit) {
    pause_in_loop(std::chrono::milliseconds(100));
    const double now = web_process_seconds(start.processes);
    if (now - last < 0.010) {
      ++quiet;
    } else {
      quiet = 0;
      activity.busy_seconds = std::chrono::duration<double>(WindowClock::now() - start.at).count();
    }
    last = now;
  }
  activity.seconds = last - start.web;
  activity.app_seconds = process_seconds(getpid()) - start.app;
  activity.display_seconds = process_seconds(start.processes.display) - start.display;
  return activity;
}

// Waits until the web process is idle, from now.
inline void wait_until_idle(std::chrono::seconds limit) {
  web_activity_until_idle(ActivityStart{}, limit);
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Nearest-rank percentile (0 < p <= 100) of the values.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100 * values.size()));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// ---- the window ----

// Builds the app on the home's catalog, shows the window, and calls `drive` on the main thread
// once the page has committed its load; the event loop ends when `drive` returns, and so does
// the process, with `drive`'s status (as the app does: no static destructors while worker
// threads run). `pass` is the app's catalog pass (catalog_pass(), or one that leaves a
// prepared catalog alone). No folder watcher runs unless `drive` starts one on the handle.
[[noreturn]] inline void run_window(const fs::path& home, ScanPass pass,
                                    const std::function<int(GtkShell&, App&)>& drive) {
  Executors executors;
  App app(executors, std::move(pass));
  Dispatcher dispatcher(app);
  GtkShell shell(dispatcher, [&app](Shell&) { return set_up(app); });
  app.attach(shell);
  int status = 0;
  bool started = false;
  struct Start {
    GtkShell* shell;
    App* app;
    const std::function<int(GtkShell&, App&)>* drive;
    int* status;
    bool* started;
  } start{&shell, &app, &drive, &status, &started};
  shell.after_setup([&] {
    g_signal_connect(shell.web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       auto& start = *static_cast<Start*>(data);
                       if (event != WEBKIT_LOAD_COMMITTED || *start.started) return;
                       *start.started = true;
                       // Out of the signal: the drive waits inside the loop.
                       g_idle_add(
                           [](gpointer data) -> gboolean {
                             auto& start = *static_cast<Start*>(data);
                             *start.status = (*start.drive)(*start.shell, *start.app);
                             start.shell->quit();
                             return G_SOURCE_REMOVE;
                           },
                           data);
                     }),
                     &start);
  });
  auto config = build_config_on_thread(embedded_pages());
  if (!config) window_failed(config.error());
  const auto outcome = shell.run(*config);
  if (outcome.end != GtkShell::End::closed) window_failed(outcome.message);
  std::fflush(nullptr);
  remove_home(home);
  _exit(status);
}

[[noreturn]] inline void run_window(const fs::path& home, ScanPass pass,
                                    const std::function<int(GtkShell&)>& drive) {
  run_window(home, std::move(pass), [&drive](GtkShell& shell, App&) { return drive(shell); });
}

}  // namespace hollyfern::bench
