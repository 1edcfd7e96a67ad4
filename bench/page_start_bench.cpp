// Window start benchmark: the real window (GTK shell, web view, embedded page, real back end)
// on a fresh application-data folder, timed from the start of the process to the page showing
// the loaded overview (its catalog status line has left the loading state). With --files=N the
// catalog first gets a managed location of N small files, fully scanned before the window
// starts. With --shots=DIR it also writes the window's content as DIR/window-zh.png and, after
// pressing the language button, DIR/window-en.png. Run under a display (xvfb-run -a).
//
//   page_start_bench [--files=N] [--shots=DIR]
#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app.h"
#include "dispatcher.h"
#include "executors.h"
#include "gtk_shell.h"
#include "hollyfern/store.h"
#include "page_files.h"
#include "real_window.h"
#include "scan_trigger.h"
#include "startup.h"

namespace hf = hollyfern;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Initialized before main runs, so the times printed from ms_since_start also cover argument
// parsing and, with --files, the preparation of the catalog.
const Clock::time_point kProcessStart = Clock::now();

// State handed through the WebKit callbacks as their gpointer. It lives on main's stack, which
// stays in place until shell.run has returned. A negative rendered_ms means the overview was never
// reached, and main then prints no launch time; status becomes the process's exit code.
struct Run {
  hf::GtkShell* shell = nullptr;
  std::string shots;
  double rendered_ms = -1;
  int status = 0;
};

double ms_since_start() {
  return std::chrono::duration<double, std::milli>(Clock::now() - kProcessStart).count();
}

// Ends the run from inside a callback: quitting the shell lets main go on to its cleanup and exit
// with 1. A caller must start no further step afterwards.
void fail(Run& run, const std::string& what) {
  std::fprintf(stderr, "page_start_bench: %s\n", what.c_str());
  run.status = 1;
  run.shell->quit();
}

// The body runs as the body of an async function, so it may use await, and done is called only
// once its promise has settled. The length -1 marks a null-terminated string.
void evaluate(Run& run, const char* body, GAsyncReadyCallback done) {
  webkit_web_view_call_async_javascript_function(run.shell->web_view(), body, -1, nullptr, nullptr,
                                                 nullptr, nullptr, done, &run);
}

// Completes a script call for both rendered and english_painted. False means the failure is
// already reported and the shell told to quit, so the caller just returns.
bool finished(GObject* view, GAsyncResult* result, Run& run) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    fail(run, std::string("script failed: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    return false;
  }
  // Only the script of on_load_changed returns a string. The language click returns undefined, and
  // so prints no times.
  if (jsc_value_is_string(value)) {
    // Times on the page's clock, from the start of its document.
    char* text = jsc_value_to_string(value);
    double shown = 0, painted = 0;
    // Relies on the key order and the lack of spaces in JSON.stringify's output:
    // {"shown":412.5,"painted":440} fills both numbers and gives 2.
    if (std::sscanf(text, "{\"shown\":%lf,\"painted\":%lf}", &shown, &painted) == 2) {
      std::printf("%-44s %8.0f ms\n", "page: document start to overview in the DOM", shown);
      std::printf("%-44s %8.0f ms\n", "page: document start to overview painted", painted);
    }
    g_free(text);
  }
  g_object_unref(value);
  return true;
}

// Two animation frames, so that what was rendered is also painted.
constexpr const char* kPainted =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";

void shoot(Run& run, const char* name, GAsyncReadyCallback next) {
  struct Shot {
    Run* run;
    std::string path;
    GAsyncReadyCallback next;
  };
  // The snapshot ends after shoot has returned, so its data lives on the heap; the callback
  // deletes it on success and on failure alike.
  auto* shot = new Shot{&run, run.shots + "/" + name, next};
  webkit_web_view_get_snapshot(
      run.shell->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* shot = static_cast<Shot*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!surface) {
          fail(*shot->run, std::string("snapshot failed: ") + (error ? error->message : "?"));
          if (error) g_error_free(error);
        } else {
          cairo_surface_write_to_png(surface, shot->path.c_str());
          cairo_surface_destroy(surface);
          std::printf("wrote %s\n", shot->path.c_str());
          // There is no script result to hand on, so next gets a null result and must not pass it
          // to finished.
          shot->next(view, nullptr, shot->run);
        }
        delete shot;
      },
      shot);
}

void after_english(GObject*, GAsyncResult*, gpointer data) {
  static_cast<Run*>(data)->shell->quit();
}

void english_painted(GObject* view, GAsyncResult* result, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  if (finished(view, result, run)) shoot(run, "window-en.png", after_english);
}

// Runs once the first image is written, so the click cannot change what window-zh.png shows. The
// script then waits for the repaint before the second snapshot.
void after_chinese(GObject*, GAsyncResult*, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  const std::string body =
      std::string("document.querySelector('.language-button').click();") + kPainted;
  webkit_web_view_call_async_javascript_function(run.shell->web_view(), body.c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, english_painted, &run);
}

// Takes the time before any snapshot, so writing images does not count towards the launch. Without
// --shots the run ends here.
void rendered(GObject* view, GAsyncResult* result, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  if (!finished(view, result, run)) return;
  run.rendered_ms = ms_since_start();
  if (run.shots.empty()) return run.shell->quit();
  shoot(run, "window-zh.png", after_chinese);
}

// Waits for the commit, as from then on scripts run in the new document. The script polls about
// every 5 ms, which bounds how finely "shown" is measured, and an absent status line counts as
// still loading.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  std::printf("%-44s %8.0f ms\n", "page committed", ms_since_start());
  const std::string body = std::string(
                               "while (!document.querySelector('.catalog-status:not([aria-busy])'))"
                               "  await new Promise((r) => setTimeout(r, 5));"
                               "const shown = performance.now();") +
                           kPainted +
                           "return JSON.stringify({ shown, painted: performance.now() });";
  evaluate(*static_cast<Run*>(data), body.c_str(), rendered);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 0;
  Run run;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--files=")) {
      files = std::strtoull(argv[i] + 8, nullptr, 10);
    } else if (arg.starts_with("--shots=")) {
      run.shots = argv[i] + 8;
    } else {
      std::fprintf(stderr, "usage: page_start_bench [--files=N] [--shots=DIR]\n");
      return 2;
    }
  }
  std::string pattern = (fs::temp_directory_path() / "hollyfern-start-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path home = pattern;
  // Set before the store, the executors and the shell exist, since GLib keeps the XDG folders it
  // first reads.
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

  if (files > 0) {
    hf::bench::generate_tree(home / "tree", files);
    const fs::path folder = home / "data/app.hollyfern.desktop";
    fs::create_directories(folder);
    // The store is local to this block, so it is closed before the app starts.
    auto store = hf::Store::open((folder / "hollyfern.sqlite3").string());
    if (!store.ok() || !store.value()->grant_root((home / "tree").string()).ok() ||
        !store.value()->scan_all().ok()) {
      std::fprintf(stderr, "page_start_bench: the catalog could not be prepared\n");
      return 1;
    }
    std::printf("catalog of %zu files prepared in %.0f ms\n", files, ms_since_start());
  }

  const Clock::time_point launch = Clock::now();
  hf::Executors executors;
  hf::App app(executors, hf::catalog_pass());
  hf::Dispatcher dispatcher(app);
  hf::GtkShell shell(dispatcher, [&app](hf::Shell&) { return hf::set_up(app); });
  app.attach(shell);
  run.shell = &shell;
  shell.after_setup([&] {
    std::printf("%-44s %8.0f ms\n", "window built, catalog open", ms_since_start());
    g_signal_connect(shell.web_view(), "load-changed", G_CALLBACK(on_load_changed), &run);
  });
  auto config = hf::build_config_on_thread(hf::embedded_pages());
  if (!config) return 1;
  shell.run(*config);
  // Leaves the preparation out of the result: launched at 4,000 ms and painted at 4,650 ms gives
  // 650 ms.
  const double launched_ms =
      std::chrono::duration<double, std::milli>(launch - kProcessStart).count();
  if (run.rendered_ms >= 0) {
    std::printf("%zu files: window launch to overview painted %.0f ms\n", files,
                run.rendered_ms - launched_ms);
  }
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  // With an error code, a failed removal does not throw and leaves the exit status as it was.
  std::error_code ignored;
  fs::remove_all(home, ignored);
  _exit(run.status);  // as the app does: no static destructors while worker threads run
}
