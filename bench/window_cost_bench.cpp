// What the window's drawing costs: the processor time of the web process for one reload of the
// page (a "catalog-changed", as every scan pass sends) and for one step of the scroll wheel over
// the list, in the real window on a catalog of N real files (the home view shows its first 100
// rows). Each cost is counted from the event until the web process has gone idle again, so
// whatever the reload sets going (animations, scroll bar fades, repaints) is in it; beside it
// what the window's own process and the X server spent meanwhile, so that drawing work moved
// out of the web process is not taken for work saved. The wheel steps come first one after
// another, 1.5 s apart, the pace at which the overlay scroll bar stays shown; then lone steps,
// each left until its scroll bar has faded out: what one turn of the wheel costs a user who
// then stops. The figures are medians, printed with the machine's load.
//
// With --saves=N it then measures what a real save costs the window: the app's own catalog pass
// and folder watcher take over, and N times one byte is appended to a file of the managed tree
// (an old one, so that the list, newest first, then shows it on top); each save is followed
// along its whole road (the watcher's next tick, the scan pass, "catalog-changed", the reload
// of the overview and the list, the list drawn again with the saved file on top) and counted
// from the append until the web process has gone idle again: the processor time of the web
// process, of this process (in the pass and beside it) and of the X server, the wall time from
// the append to the frame that shows the list again with its parts, and how long the list's
// loading spinner was shown (from the first frame rendered with it to the first without it).
// The bare reloads above are the same run's baseline; their spinner is measured too. A first
// save, left out of the figures, warms the pass. Each save also prints its moments on the
// monotonic clock, to cut a profile taken meanwhile (perf record -k CLOCK_MONOTONIC) into them.
//
// With --shots=DIR it first writes the window's pixels as DIR/<width>x<height>-<language>-
// <place>.png, at 1280 x 840 and 900 x 640, in both languages, at the top of the page and
// scrolled down; the home folder then has a fixed name, so two runs show the same paths. With
// --compare=DIR as well, it counts the pixels that differ from the shots of an earlier run
// (with --files=0 it only compares the shots already in the two folders).
// Run under a display (xvfb-run -a -s "-screen 0 1600x1000x24").
//
// Each --rule=CSS adds a style rule at the end of the page's style sheet before anything is
// measured: a way to see what a rule of the sheet costs by overriding it.
//
//   window_cost_bench [--files=N] [--reloads=N] [--steps=N] [--lone-steps=N] [--saves=N]
//                     [--shots=DIR [--compare=DIR]] [--rule=CSS ...]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "real_window.h"
#include "window_save.h"

namespace hf = hollyfern;
namespace bench = hollyfern::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::size_t files = 100000;
  int reloads = 5;
  int steps = 20;
  int lone_steps = 5;  // each waits for the scroll bar to fade
  int saves = 0;       // measured saves, after one that is left out
  std::string shots;
  std::string compare;
  std::vector<std::string> rules;  // added to the page's style sheet before anything is measured
};

// The prepared catalog is the whole test until the saves: the app's own passes leave it alone
// until then, so every reload measured before is the page's and not a scan's.
bench::TimedPasses& passes() {
  static bench::TimedPasses timed;
  return timed;
}

// Two runs of the same build differ in the shading of glyph and icon edges (up to 76 of 255
// between runs here, the painting is split into tiles differently); a moved or changed element
// differs by more.
constexpr int kEdgeShade = 96;

// Pixels of `file` that differ from the same-named shot in `earlier`, with their bounding box.
void compare_shot(const fs::path& file, const fs::path& earlier) {
  GdkPixbuf* a = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  GdkPixbuf* b = gdk_pixbuf_new_from_file(earlier.c_str(), nullptr);
  if (!a || !b || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
      gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b)) {
    std::printf("%-36s cannot be compared with %s\n", file.filename().c_str(), earlier.c_str());
  } else {
    const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
    const int channels = gdk_pixbuf_get_n_channels(a);
    // The differing pixels in red over a faded copy of the new shot, to see where they are.
    GdkPixbuf* marked = gdk_pixbuf_copy(a);
    long differing = 0, beyond_edges = 0;
    int left = width, top = height, right = -1, bottom = -1, largest = 0;
    for (int y = 0; y < height; ++y) {
      const guchar* row_a = gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
      const guchar* row_b = gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
      for (int x = 0; x < width; ++x) {
        int step = 0;
        for (int c = 0; c < channels; ++c)
          step = std::max(step, std::abs(row_a[x * channels + c] - row_b[x * channels + c]));
        guchar* mark =
            gdk_pixbuf_get_pixels(marked) + y * gdk_pixbuf_get_rowstride(marked) + x * channels;
        for (int c = 0; c < 3; ++c)
          mark[c] = static_cast<guchar>(step ? (c == 0 ? 255 : 0) : 191 + mark[c] / 4);
        if (step == 0) continue;
        ++differing;
        if (step > kEdgeShade) ++beyond_edges;
        largest = std::max(largest, step);
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    if (differing == 0) {
      std::printf("%-36s identical\n", file.filename().c_str());
    } else {
      const fs::path diff = fs::path(file).replace_extension(".diff.png");
      gdk_pixbuf_save(marked, diff.c_str(), "png", nullptr, nullptr);
      std::printf(
          "%-36s %ld pixels differ (at most %d of 255; %ld by more than %d), in x %d-%d, "
          "y %d-%d\n",
          file.filename().c_str(), differing, largest, beyond_edges, kEdgeShade, left, right, top,
          bottom);
    }
    g_object_unref(marked);
  }
  if (a) g_object_unref(a);
  if (b) g_object_unref(b);
}

void take_shots(hf::GtkShell& shell, const Options& options) {
  fs::create_directories(options.shots);
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{1280, 840}, Size{900, 640}}) {
    bench::resize_window(shell.window(), shell.web_view(), size.width, size.height);
    for (const char* lang : {"zh", "en"}) {
      bench::page_script(shell.web_view(),
                         std::string("const button = document.querySelector('.language-button');"
                                     "if ((document.querySelector('.brand-caption').textContent"
                                     "    .startsWith('Your')) !== ('") +
                             lang + "' === 'en')) button.click();" + bench::kPainted);
      for (const char* place : {"top", "scrolled"}) {
        const bool scrolled = std::string_view(place) == "scrolled";
        bench::page_script(shell.web_view(), std::string("window.scrollTo(0, ") +
                                                 (scrolled ? "1000" : "0") + ");" +
                                                 bench::kPainted);
        // The scroll bar shown by the scroll fades out again before the shot (its last frames
        // may be too cheap to tell from idle).
        bench::wait_until_idle(10s);
        bench::pause_in_loop(2500ms);
        char name[64];
        std::snprintf(name, sizeof name, "%dx%d-%s-%s.png", size.width, size.height, lang, place);
        const fs::path file = fs::path(options.shots) / name;
        bench::window_shot(shell.window(), file);
        if (!options.compare.empty()) compare_shot(file, fs::path(options.compare) / name);
      }
    }
  }
  bench::page_script(shell.web_view(), std::string("window.scrollTo(0, 0);") + bench::kPainted);
  bench::resize_window(shell.window(), shell.web_view(), 1280, 840);
}

void report(const char* what, const std::vector<double>& values, const char* unit, double scale) {
  std::printf("%-44s %8.3f %s   (median of %zu; min %.3f, max %.3f)   %s\n", what,
              bench::median(values) * scale, unit, values.size(),
              *std::min_element(values.begin(), values.end()) * scale,
              *std::max_element(values.begin(), values.end()) * scale,
              bench::load_average().c_str());
  std::printf("  each:");
  for (double value : values)
    std::printf(" %.3f", value * scale);
  std::printf("\n");
}

// Median and 95th percentile (nearest rank: below 20 values, the largest).
void report_spread(const std::string& what, const std::vector<double>& values, const char* unit,
                   double scale) {
  if (values.empty()) return;
  std::printf("%-52s %8.3f %s median, %8.3f %s p95   (of %zu; min %.3f)   %s\n", what.c_str(),
              bench::median(values) * scale, unit, bench::percentile(values, 95) * scale, unit,
              values.size(), *std::min_element(values.begin(), values.end()) * scale,
              bench::load_average().c_str());
  std::printf("  each:");
  for (double value : values)
    std::printf(" %.3f", value * scale);
  std::printf("\n");
}

// Longer than the overlay scroll bar stays shown after a scroll (2 s) and fades (about 1 s).
constexpr std::chrono::milliseconds kScrollBarShown{4000};

// The figures of one kind of measure: the processor time of the web process, of this process
// (the window, drawing what the web process sent) and of the X server; the web process's busy
// wall time; the frames the window showed.
struct Measures {
  std::vector<double> web, app, display, busy, frames;

  void add(const bench::WebActivity& activity, long shown) {
    web.push_back(activity.seconds);
    app.push_back(activity.app_seconds);
    display.push_back(activity.display_seconds);
    busy.push_back(activity.busy_seconds);
    frames.push_back(static_cast<double>(shown));
  }

  void report(const std::string& what, const char* unit, double scale) const {
    if (web.empty()) return;
    ::report((what + ": web process processor").c_str(), web, unit, scale);
    ::report((what + ": window process processor").c_str(), app, unit, scale);
    ::report((what + ": X server processor").c_str(), display, unit, scale);
    ::report((what + ": web process busy (wall)").c_str(), busy, unit, scale);
    ::report((what + ": frames shown").c_str(), frames, "  ", 1);
  }
};

// The list's loading spinner in the frames of one reload or save.
struct SpinnerMeasures {
  std::vector<double> seconds, frames, pixels_per_frame;

  void add(const bench::SpinnerShown& shown) {
    seconds.push_back(shown.seconds);
    frames.push_back(static_cast<double>(shown.frames));
    if (shown.frames > 0) pixels_per_frame.push_back(shown.pixels / shown.frames);
  }

  void report(const std::string& what) const {
    report_spread(what + ": list spinner shown", seconds, "ms", 1000);
    report_spread(what + ": frames drawn while it was shown", frames, "  ", 1);
    report_spread(what + ": thousand pixels drawn per such frame", pixels_per_frame, "  ", 0.001);
  }
};

// ---- the saves ----

// The figures of one save, from the append until the web process went idle again.
struct SaveMeasures {
  std::vector<double> web, app, app_in_pass, app_beside_pass, display;
  std::vector<double> to_pass, in_pass, pass_to_drawn, to_drawn, passes;
  SpinnerMeasures spinner;

  void report() const {
    report_spread("save: web process processor", web, "s ", 1);
    report_spread("save: window process processor", app, "s ", 1);
    report_spread("save: window process in the scan pass", app_in_pass, "s ", 1);
    report_spread("save: window process beside the pass", app_beside_pass, "s ", 1);
    report_spread("save: X server processor", display, "s ", 1);
    report_spread("save: append to list drawn (wall)", to_drawn, "s ", 1);
    report_spread("save: append to pass start (watcher tick)", to_pass, "s ", 1);
    report_spread("save: scan pass (wall)", in_pass, "s ", 1);
    report_spread("save: pass end to list drawn (wall)", pass_to_drawn, "s ", 1);
    spinner.report("save");
    report_spread("save: scan passes", passes, "  ", 1);
  }
};

// An old file of the tree: the i-th of its first folder, whose files are the oldest.
fs::path saved_file(const fs::path& home, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "d000/s00/file-%04d.txt", i % 100);
  return home / "tree" / name;
}

// A save as an editor's append makes it: one byte written at the end, the file closed.
void append_byte(const fs::path& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool appended = fd >= 0 && write(fd, "+", 1) == 1;
  if (fd >= 0) close(fd);
  if (!appended) bench::window_failed("cannot append to " + file.string());
}

bool scan_running(const hf::App& app) {
  return app.runtime()->scan_running.load(std::memory_order_acquire);
}

// The catalog holds what the save wrote: the file on top of the newest first, at its new size.
void check_catalog_saw(const hf::App& app, const fs::path& file) {
  hf::ResourceQuery query;
  query.kind = "all";
  query.mode = "modified";
  auto page = app.runtime()->store->resources(query);
  if (!page.ok() || page.value().items.empty()) bench::window_failed("the catalog has no page");
  const hf::Resource& first = page.value().items.front();
  if (first.location != file.string() || first.size != static_cast<double>(fs::file_size(file))) {
    bench::window_failed("the catalog missed the save of " + file.string());
  }
}

double seconds_between(bench::WindowClock::time_point from, bench::WindowClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// One save, followed from the append to the web process idle again.
void measure_save(hf::GtkShell& shell, const hf::App& app, bench::FrameTimes& frames,
                  const fs::path& file, SaveMeasures& measures) {
  WebKitWebView* view = shell.web_view();
  bench::wait_for_state([&] { return !scan_running(app); }, 300s, "the scan pass to end");
  bench::wait_until_idle(30s);
  const bench::PageClock clock = bench::calibrate_page_clock(view);
  bench::start_probe(view, file.string());
  const std::size_t passes_before = passes().records().size();
  frames.start();
  const bench::ActivityStart start;
  const auto appended = bench::WindowClock::now();
  append_byte(file);
  bench::probe_list_drawn(view, 300s);
  bench::wait_for_state([&] { return !scan_running(app); }, 300s, "the scan pass to end");
  const auto activity = bench::web_activity_until_idle(start, 300s);
  frames.stop();
  const bench::ProbeRecord record = bench::stop_probe(view);
  const std::vector<bench::PassRecord> all = passes().records();
  const std::vector<bench::PassRecord> ran(all.begin() + static_cast<long>(passes_before),
                                           all.end());
  if (ran.empty() || !std::all_of(ran.begin(), ran.end(), [](auto& p) { return p.ok; })) {
    bench::window_failed("the save's scan pass failed or never ran");
  }
  check_catalog_saw(app, file);

  const auto listed = clock.to_window(record.list_frame);
  const auto drawn = frames.first_from(listed).value_or(listed);
  double in_pass = 0, app_in_pass = 0;
  for (const bench::PassRecord& pass : ran) {
    in_pass += seconds_between(pass.started, pass.ended);
    app_in_pass += pass.app_seconds;
  }
  measures.web.push_back(activity.seconds);
  measures.app.push_back(activity.app_seconds);
  measures.app_in_pass.push_back(app_in_pass);
  measures.app_beside_pass.push_back(activity.app_seconds - app_in_pass);
  measures.display.push_back(activity.display_seconds);
  measures.to_pass.push_back(seconds_between(appended, ran.front().started));
  measures.in_pass.push_back(in_pass);
  measures.pass_to_drawn.push_back(seconds_between(ran.back().ended, drawn));
  measures.to_drawn.push_back(seconds_between(appended, drawn));
  measures.passes.push_back(static_cast<double>(ran.size()));
  measures.spinner.add(bench::spinner_shown(record, clock, frames));
  std::printf(
      "save %s: list drawn %.3f s after the append, pass %.3f s (window process %.3f s), "
      "web process %.3f s, spinner %.0f ms (page clock within %.1f ms)\n",
      file.filename().c_str(), measures.to_drawn.back(), in_pass, app_in_pass, activity.seconds,
      measures.spinner.seconds.back() * 1000, clock.uncertainty_ms);
  // The same moments on the monotonic clock, the one `perf record -k CLOCK_MONOTONIC` stamps
  // its samples with: a profile of the processes can be cut into the road's parts.
  const auto monotonic = [](bench::WindowClock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
  };
  std::printf("  monotonic s: appended %.3f, pass %.3f-%.3f", monotonic(appended),
              monotonic(ran.front().started), monotonic(ran.back().ended));
  for (const bench::SpinnerStay& stay : record.spinner) {
    std::printf(", spinner %.3f-%.3f", monotonic(clock.to_window(stay.frame)),
                monotonic(clock.to_window(stay.gone_frame)));
  }
  std::printf(", list drawn %.3f, web process busy until %.3f\n", monotonic(drawn),
              monotonic(start.at) + activity.busy_seconds);
}

// The app's own pass and folder watcher take over, the watches are set up, and each save is
// measured; the first one is left out.
SaveMeasures measure_saves(hf::GtkShell& shell, hf::App& app, const fs::path& home,
                           const Options& options) {
  WebKitWebView* view = shell.web_view();
  bench::page_script(view, std::string("window.scrollTo(0, 0);") + bench::kPainted);
  bench::web_activity_until_idle(bench::ActivityStart{}, 20s, kScrollBarShown);
  passes().arm();
  auto clock = std::make_shared<bench::TickCountingClock>();
  hf::start_watcher(app, clock);
  bench::wait_for_state([&] { return clock->ticks_done() >= 1; }, 60s, "the watcher's first tick");
  const bench::WindowProcesses processes = bench::find_window_processes();
  std::printf("processes: window %d, web", getpid());
  for (int pid : processes.web)
    std::printf(" %d", pid);
  std::printf(", X server %d\n", processes.display);

  bench::FrameTimes frames(view);
  SaveMeasures left_out, measures;
  measure_save(shell, app, frames, saved_file(home, 0), left_out);
  for (int i = 1; i <= options.saves; ++i)
    measure_save(shell, app, frames, saved_file(home, i), measures);
  return measures;
}

int drive(hf::GtkShell& shell, hf::App& app, const fs::path& home, const Options& options) {
  WebKitWebView* view = shell.web_view();
  bench::wait_for_loaded_page(view);
  const int rows = std::atoi(bench::page_script(view,
                                                "return String(document.querySelectorAll("
                                                "'.resource-row').length);")
                                 .c_str());
  std::printf("home view painted with %d rows; %s\n", rows, bench::load_average().c_str());
  for (const std::string& rule : options.rules) {
    // Through the style sheet's object model, which the page's security policy allows.
    const std::string quoted =
        bench::page_script(view, "return JSON.stringify(" + std::string("decodeURIComponent('") +
                                     g_uri_escape_string(rule.c_str(), nullptr, TRUE) + "'));");
    bench::page_script(view,
                       "const sheet = document.styleSheets[0];"
                       "sheet.insertRule(" +
                           quoted + ", sheet.cssRules.length);");
    std::printf("rule added: %s\n", rule.c_str());
  }
  bench::wait_until_idle(30s);
  if (!options.shots.empty()) take_shots(shell, options);

  const bench::FrameCounter frames(view);
  Measures reloads;
  SpinnerMeasures reload_spinner;
  {
    bench::FrameTimes frame_times(view);
    for (int i = 0; i < options.reloads; ++i) {
      const bench::PageClock clock = bench::calibrate_page_clock(view);
      bench::start_probe(view, "");
      frame_times.start();
      const bench::ActivityStart start;
      const long first_frame = frames.count();
      shell.emit(hf::Event::catalog_changed, "null");
      const auto activity = bench::web_activity_until_idle(start, 40s);
      reloads.add(activity, frames.count() - first_frame);
      bench::wait_for_loaded_page(view);
      frame_times.stop();
      reload_spinner.add(bench::spinner_shown(bench::stop_probe(view), clock, frame_times));
    }
  }

  // The wheel over the list, from the top of the page down: steps one after another, then
  // lone steps, each left until the scroll bar it showed has faded out again.
  bench::focus_window(shell.window());
  bench::pointer_to(shell.window(), 760, 600);
  bench::wait_until_idle(10s);
  const auto wheel = [&](Measures& measures, std::chrono::milliseconds quiet_for) {
    const bench::ActivityStart start;
    const long first_frame = frames.count();
    bench::press_button(5);
    const auto activity = bench::web_activity_until_idle(start, 20s, quiet_for);
    measures.add(activity, frames.count() - first_frame);
  };
  Measures steps, lone_steps;
  for (int i = 0; i < options.steps; ++i)
    wheel(steps, 1500ms);
  bench::web_activity_until_idle(bench::ActivityStart{}, 20s, kScrollBarShown);
  for (int i = 0; i < options.lone_steps; ++i)
    wheel(lone_steps, kScrollBarShown);
  const std::string scrolled = bench::page_script(view, "return String(window.scrollY);");

  const SaveMeasures saves =
      options.saves > 0 ? measure_saves(shell, app, home, options) : SaveMeasures{};

  std::printf("%zu files, window 1280 x 840\n", options.files);
  reloads.report("reload", "s ", 1);
  reload_spinner.report("reload");
  steps.report("scroll step", "ms", 1000);
  lone_steps.report("lone scroll step (scroll bar shown and faded)", "ms", 1000);
  std::printf("page scrolled to %s px by %d steps\n", scrolled.c_str(),
              options.steps + options.lone_steps);
  if (options.saves > 0) {
    std::printf("%d saves, one byte appended to an old file each, beside the bare reloads above\n",
                options.saves);
    saves.report();
  }
  return rows > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while it runs, also into a file
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view key) { return std::string(arg.substr(key.size())); };
    if (arg.starts_with("--files=")) {
      options.files = std::strtoull(value("--files=").c_str(), nullptr, 10);
    } else if (arg.starts_with("--reloads=")) {
      options.reloads = std::atoi(value("--reloads=").c_str());
    } else if (arg.starts_with("--steps=")) {
      options.steps = std::atoi(value("--steps=").c_str());
    } else if (arg.starts_with("--saves=")) {
      options.saves = std::atoi(value("--saves=").c_str());
    } else if (arg.starts_with("--lone-steps=")) {
      options.lone_steps = std::atoi(value("--lone-steps=").c_str());
    } else if (arg.starts_with("--shots=")) {
      options.shots = fs::absolute(value("--shots=")).string();
    } else if (arg.starts_with("--rule=")) {
      options.rules.push_back(value("--rule="));
    } else if (arg.starts_with("--compare=")) {
      options.compare = fs::absolute(value("--compare=")).string();
    } else {
      std::fprintf(stderr,
                   "usage: window_cost_bench [--files=N] [--reloads=N] [--steps=N] "
                   "[--lone-steps=N] [--saves=N] [--shots=DIR [--compare=DIR]] "
                   "[--rule=CSS ...]\n");
      return 2;
    }
  }
  if (options.reloads < 1 || options.steps < 1 || options.lone_steps < 0 || options.saves < 0 ||
      options.saves > 99) {
    return 2;
  }
  if (options.files == 0 && !options.shots.empty() && !options.compare.empty()) {
    // Only the comparison of two earlier runs' shots.
    for (const auto& entry : fs::directory_iterator(options.shots)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".png") && !name.ends_with(".diff.png")) {
        compare_shot(entry.path(), fs::path(options.compare) / name);
      }
    }
    return 0;
  }
  const fs::path home = bench::make_home("hollyfern-window-cost", !options.shots.empty());
  const auto started = bench::WindowClock::now();
  bench::prepare_scanned_catalog(home, options.files);
  std::printf("catalog of %zu files prepared in %.1f s\n", options.files,
              std::chrono::duration<double>(bench::WindowClock::now() - started).count());
  bench::run_window(home, passes().pass(), [&](hf::GtkShell& shell, hf::App& app) {
    return drive(shell, app, home, options);
  });
}
