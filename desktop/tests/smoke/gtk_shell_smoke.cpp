// Smoke test of the real window under a virtual X server: the GTK shell with the embedded page,
// a fresh application-data folder and the real dispatcher. It checks, in the page itself, that
// the page renders with its style sheet, that bridge calls answer and reject as the page
// expects and only while the view shows a page file, that events arrive (a background failure
// shows in the page's error banner), that the security policy blocks an injected inline
// script, and that unknown paths, navigation away, the window's size limits and its icon behave,
// and that the view draws by the drawing policy of the machine's renderer.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "executors.h"
#include "gtk_shell.h"
#include "page_files.h"
#include "scan_trigger.h"
#include "startup.h"
#include "support/temp_dir.h"

using namespace hollyfern;
using nlohmann::json;

namespace {

struct Step {
  const char* what;
  // Run on the main thread before the script (may be empty).
  std::function<void()> before;
  // The body of an async JavaScript function that returns a JSON text.
  std::string script;
  // Returns an empty text when the result is right, else what is wrong.
  std::function<std::string(const json& result)> check;
};

struct Smoke {
  GtkShell* shell = nullptr;
  App* app = nullptr;
  std::vector<Step> steps;
  std::size_t next = 0;
  int failures = 0;
  bool started = false;
};

void finish(Smoke& smoke);
void run_next(Smoke& smoke);

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto& smoke = *static_cast<Smoke*>(data);
  const Step& step = smoke.steps[smoke.next];
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string problem;
  if (!value) {
    problem = std::string("script failed: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    json parsed = json::parse(text ? text : "", nullptr, false);
    std::printf("  %s -> %s\n", step.what, text ? text : "(null)");
    g_free(text);
    g_object_unref(value);
    problem = parsed.is_discarded() ? "result is not JSON" : step.check(parsed);
  }
  if (problem.empty()) {
    std::printf("ok   %s\n", step.what);
  } else {
    ++smoke.failures;
    std::printf("FAIL %s: %s\n", step.what, problem.c_str());
  }
  ++smoke.next;
  run_next(smoke);
}

void run_next(Smoke& smoke) {
  if (smoke.next == smoke.steps.size()) return finish(smoke);
  const Step& step = smoke.steps[smoke.next];
  if (step.before) step.before();
  webkit_web_view_call_async_javascript_function(smoke.shell->web_view(), step.script.c_str(), -1,
                                                 nullptr, nullptr, nullptr, nullptr, on_script_done,
                                                 &smoke);
}

std::string expect(bool condition, const std::string& otherwise) {
  return condition ? "" : otherwise;
}

// Whether a settled call {ok, error} was rejected with a plain string containing `part`.
bool rejected_with_error(const json& settled, const std::string& code) {
  return settled.value("ok", true) == false && settled["error"].is_object() &&
         settled["error"].value("code", "") == code && settled["error"].contains("message") &&
         settled["error"].contains("message_en");
}

bool rejected_with_text(const json& settled, const std::string& part) {
  return settled.value("ok", true) == false && settled["error"].is_string() &&
         settled["error"].get<std::string>().find(part) != std::string::npos;
}

void finish(Smoke& smoke) {
  // Navigation away was refused: the view still shows the page.
  const char* uri = webkit_web_view_get_uri(smoke.shell->web_view());
  if (!uri || std::string(uri) != "hollyfern://localhost/index.html") {
    ++smoke.failures;
    std::printf("FAIL the view left the page: %s\n", uri ? uri : "(none)");
  } else {
    std::printf("ok   the view still shows the page\n");
  }

  // The view draws by the policy of the machine's renderer (under Xvfb: the software one),
  // and the web process got its environment.
  const DrawingPolicy drawing = drawing_policy(machine_renderer());
  WebKitSettings* settings = webkit_web_view_get_settings(smoke.shell->web_view());
  bool damage_only = false;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string(webkit_feature_get_identifier(feature)) ==
        "UseDamagingInformationForCompositing") {
      damage_only = webkit_settings_get_feature_enabled(settings, feature);
    }
  }
  webkit_feature_list_unref(features);
  const bool environment_set =
      std::all_of(drawing.environment.begin(), drawing.environment.end(),
                  [](const auto& entry) { return std::getenv(entry.first.c_str()) != nullptr; });
  if (damage_only != drawing.composite_damage_only ||
      static_cast<bool>(webkit_settings_get_enable_smooth_scrolling(settings)) !=
          drawing.smooth_scrolling ||
      !environment_set) {
    ++smoke.failures;
    std::printf("FAIL drawing policy: damage only %d, smooth scrolling %d, environment %d\n",
                damage_only, webkit_settings_get_enable_smooth_scrolling(settings),
                environment_set);
  } else {
    std::printf("ok   the view draws by the %s renderer's policy\n",
                machine_renderer() == Renderer::gpu ? "GPU" : "software");
  }

  GtkWindow* window = smoke.shell->window();
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  if (std::string(gtk_window_get_title(window)) != "Hollyfern" || width != 1280 || height != 840) {
    ++smoke.failures;
    std::printf("FAIL window: \"%s\" %dx%d\n", gtk_window_get_title(window), width, height);
  } else {
    std::printf("ok   window \"Hollyfern\" opens at 1280x840\n");
  }
  // The window icon is the carried 32-pixel image.
  GdkPixbuf* icon = gtk_window_get_icon(window);
  const RgbaImage carried = embedded_window_icon();
  const bool same_pixels =
      icon && gdk_pixbuf_get_width(icon) == 32 && gdk_pixbuf_get_height(icon) == 32 &&
      gdk_pixbuf_get_n_channels(icon) == 4 && gdk_pixbuf_get_has_alpha(icon) &&
      gdk_pixbuf_get_rowstride(icon) == 32 * 4 &&
      std::equal(carried.rgba.begin(), carried.rgba.end(), gdk_pixbuf_read_pixels(icon));
  if (!same_pixels) {
    ++smoke.failures;
    std::printf("FAIL the window icon: %s\n",
                icon ? (std::to_string(gdk_pixbuf_get_width(icon)) + "x" +
                        std::to_string(gdk_pixbuf_get_height(icon)))
                           .c_str()
                     : "none");
  } else {
    std::printf("ok   the window shows the 32x32 RGBA icon\n");
  }

  gtk_window_resize(window, 300, 200);
  g_timeout_add(
      700,
      [](gpointer data) -> gboolean {
        auto& smoke = *static_cast<Smoke*>(data);
        int width = 0, height = 0;
        gtk_window_get_size(smoke.shell->window(), &width, &height);
        if (width < 900 || height < 640) {
          ++smoke.failures;
          std::printf("FAIL the window shrank to %dx%d\n", width, height);
        } else {
          std::printf("ok   the window keeps at least 900x640 (%dx%d)\n", width, height);
        }
        smoke.shell->quit();
        return G_SOURCE_REMOVE;
      },
      &smoke);
}

std::vector<Step> steps(Smoke& smoke) {
  const std::string session = smoke.app->runtime()->store->session();
  std::vector<Step> list;
  list.push_back({
    "the page renders with its style sheet and shows the loaded overview", nullptr,
#if HOLLYFERN_REAL_PAGE
        // The catalog status line leaves its loading text once the overview arrived;
        // a fresh catalog has no managed location yet.
        R"JS(
    const status = () => document.querySelector(".catalog-status:not([aria-busy])");
    const deadline = Date.now() + 20000;
    while (!status()) {
      if (Date.now() > deadline) return JSON.stringify({ text: document.body.innerText });
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return JSON.stringify({
      loaded: status().textContent.includes("尚未添加管理位置"),
      navigation: document.querySelectorAll(".sidebar .nav-item").length,
      background: getComputedStyle(document.body).backgroundColor,
      title: document.title,
    });
  )JS",
        [](const json& r) {
          return expect(r.value("loaded", false) && r.value("navigation", 0) == 6 &&
                            r.value("background", "") == "rgb(248, 250, 253)" &&
                            r.value("title", "") == "Hollyfern · 个人工作台",
                        "the page did not render the loaded overview");
        }
  });
#else
        R"JS(
    const status = () => document.querySelector("#status");
    const deadline = Date.now() + 20000;
    while (!status() || status().dataset.state !== "ready") {
      if (Date.now() > deadline) return JSON.stringify({ text: document.body.innerText });
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return JSON.stringify({
      overview: JSON.parse(document.querySelector("#overview").textContent),
      background: getComputedStyle(document.body).backgroundColor,
      title: document.title,
    });
  )JS",
        [session](const json& r) {
          return expect(r.contains("overview") && r["overview"].value("session", "") == session &&
                            r.value("background", "") == "rgb(248, 250, 253)" &&
                            r.value("title", "") == "Hollyfern · 个人工作台",
                        "the page did not show the overview of this session");
        }
  });
#endif
  list.push_back(
      {"bridge calls resolve and reject with the values unchanged", nullptr, R"JS(
    const bridge = window.__HOLLYFERN__;
    window.smokeEvents = [];
    bridge.listen("catalog-changed", (message) => window.smokeEvents.push(message));
    const settle = (call) => call.then((value) => ({ ok: true, value }),
                                       (error) => ({ ok: false, error }));
    return JSON.stringify({
      frozen: Object.isFrozen(bridge),
      overview: await settle(bridge.invoke("overview")),
      wrongCase: await settle(bridge.invoke("Overview", {})),
      trailingBlank: await settle(bridge.invoke("overview ", {})),
      refused: await settle(bridge.invoke("mutate", { request: { operation_id: "not-an-id",
          mutation: { type: "create_workspace", name: "A" } } })),
      arrayArgs: await settle(bridge.invoke("overview", [1])),
    });
  )JS",
       [session](const json& r) {
         return expect(r.value("frozen", false) && r["overview"].value("ok", false) &&
                           r["overview"]["value"].value("session", "") == session &&
                           rejected_with_text(r["wrongCase"], "\"Overview\" is not allowed") &&
                           rejected_with_text(r["trailingBlank"], "\"overview \" is not allowed") &&
                           rejected_with_error(r["refused"], "invalid_input") &&
                           rejected_with_text(r["arrayArgs"], "must be an object"),
                       "an answer differs");
       }});
  list.push_back({"an event sent by the back end reaches the page's listeners",
                  [&smoke] { smoke.shell->emit(Event::catalog_changed, "null"); }, R"JS(
    const deadline = Date.now() + 10000;
    while (window.smokeEvents.length === 0) {
      if (Date.now() > deadline) return JSON.stringify({ events: [] });
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return JSON.stringify({ events: window.smokeEvents });
  )JS",
                  [](const json& r) {
                    bool all_as_sent = !r["events"].empty();
                    for (const auto& e : r["events"]) {
                      all_as_sent = all_as_sent && e.value("event", "") == "catalog-changed" &&
                                    e["payload"].is_null();
                    }
                    return expect(all_as_sent, "the event did not arrive as sent");
                  }});
#if HOLLYFERN_REAL_PAGE
  // The calendar's month title, month and year in full, in the fonts this window draws with,
  // at the size the window opens at and at its smallest, for every month in both languages.
  // The step at the smallest size resizes the window; the last one brings it back.
  const auto month_titles = [&smoke](const char* what, int width, int height) {
    return Step{
        what, [&smoke, width, height] { gtk_window_resize(smoke.shell->window(), width, height); },
        "const width = " + std::to_string(width) + ", height = " + std::to_string(height) + ";" +
            R"JS(
    const until = async (test) => {
      const deadline = Date.now() + 10000;
      while (!test()) {
        if (Date.now() > deadline) return false;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return true;
    };
    const drawn = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    if (!(await until(() => innerWidth === width && innerHeight === height)))
      return JSON.stringify({ size: [innerWidth, innerHeight] });
    document.querySelector(".sidebar nav .nav-item:nth-child(3)").click();
    const title = () => document.querySelector(".timeline-month-navigation h2");
    if (!(await until(title))) return JSON.stringify({ view: "no calendar" });
    const cut = [];
    for (const lang of ["zh", "en"]) {
      if (lang === "en") document.querySelector(".language-button").click();
      for (let month = 0; month < 12; month += 1) {
        await drawn();
        if (title().scrollWidth > title().clientWidth) cut.push(title().textContent);
        document.querySelector(".timeline-month-navigation button").click();
      }
    }
    const room = title().clientWidth;
    document.querySelector(".language-button").click();
    document.querySelector(".brand").click();
    return JSON.stringify({ cut, room });
  )JS",
        [](const json& r) {
          return expect(r.contains("cut") && r["cut"].empty() && r.value("room", 0) > 0,
                        "a month title is cut");
        }};
  };
  list.push_back(
      month_titles("the calendar's month titles fit at 1280x840 in both languages", 1280, 840));
  list.push_back(
      month_titles("the calendar's month titles fit at 900x640 in both languages", 900, 640));
  list.push_back(month_titles("back at 1280x840, the month titles still fit", 1280, 840));
  list.push_back({"a background failure shows in the page's error banner",
                  [&smoke] {
                    smoke.shell->emit(Event::operation_error,
                                      R"({"code":"watcher_unavailable","message":"监视不可用",)"
                                      R"("message_en":"Watching is unavailable."})");
                  },
                  R"JS(
    const banner = () => document.querySelector(".error-banner");
    const deadline = Date.now() + 10000;
    while (!banner()) {
      if (Date.now() > deadline) return JSON.stringify({ banner: null });
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return JSON.stringify({ banner: banner().textContent, role: banner().getAttribute("role") });
  )JS",
                  [](const json& r) {
                    return expect(
                        r["banner"].is_string() &&
                            r.value("banner", "").find("监视不可用") != std::string::npos &&
                            r.value("role", "") == "alert",
                        "the error banner did not show the failure");
                  }});
#endif
  list.push_back({"the bridge answers only while the view shows a page file", nullptr, R"JS(
    const bridge = window.__HOLLYFERN__;
    const settle = (call) => call.then((value) => ({ ok: true, value }),
                                       (error) => ({ ok: false, error }));
    location.hash = "#/timeline";
    const withFragment = await settle(bridge.invoke("overview"));
    history.pushState({}, "", "/missing.html");
    const elsewhere = await settle(bridge.invoke("overview"));
    history.pushState({}, "", "/index.html");
    const back = await settle(bridge.invoke("overview"));
    return JSON.stringify({ withFragment, elsewhere, back, at: location.href });
  )JS",
                  [](const json& r) {
                    return expect(r["withFragment"].value("ok", false) &&
                                      rejected_with_text(r["elsewhere"], "malformed") &&
                                      r["back"].value("ok", false) &&
                                      r.value("at", "") == "hollyfern://localhost/index.html",
                                  "a document that is no page file was answered");
                  }});
  list.push_back({"the security policy blocks an injected inline script", nullptr, R"JS(
    const violations = [];
    document.addEventListener("securitypolicyviolation",
                              (event) => violations.push(event.violatedDirective));
    const script = document.createElement("script");
    script.textContent = "window.inlineRan = true;";
    document.head.append(script);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return JSON.stringify({ ran: window.inlineRan === true, violations });
  )JS",
                  [](const json& r) {
                    bool reported = false;
                    for (const auto& v : r["violations"]) {
                      reported = reported || v.get<std::string>().starts_with("script-src");
                    }
                    return expect(!r.value("ran", true) && reported,
                                  "the inline script ran or no violation was reported");
                  }});
  list.push_back({"unknown paths fail and navigation away is refused", nullptr, R"JS(
    const load = (src) => new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve("loaded");
      image.onerror = () => resolve("error");
      image.src = src;
    });
    const missing = await load("/missing.png");
    const traversal = await load("/assets/../../etc/hostname");
    const link = document.createElement("a");
    link.href = "https://example.invalid/";
    document.body.append(link);
    link.click();
    location.href = "about:blank";
    await new Promise((resolve) => setTimeout(resolve, 500));
    return JSON.stringify({ missing, traversal, still: location.href });
  )JS",
                  [](const json& r) {
                    return expect(r.value("missing", "") == "error" &&
                                      r.value("traversal", "") == "error" &&
                                      r.value("still", "") == "hollyfern://localhost/index.html",
                                  "a path was served or the page navigated away");
                  }});
  return list;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& smoke = *static_cast<Smoke*>(data);
  if (event != WEBKIT_LOAD_FINISHED || smoke.started) return;
  smoke.started = true;
  smoke.steps = steps(smoke);
  run_next(smoke);
}

}  // namespace

int main() {
  std::optional<hollyfern::testing::TempDir> temporary(std::in_place);
  const hollyfern::testing::TempDir& home = *temporary;
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    setenv(variable, (home / variable).c_str(), 1);
  }

  Executors executors;
  App app(executors, catalog_pass());
  Dispatcher dispatcher(app);
  GtkShell shell(dispatcher, [&app](Shell&) { return set_up(app); });
  app.attach(shell);
  Smoke smoke;
  smoke.shell = &shell;
  smoke.app = &app;
  shell.after_setup([&] {
    g_signal_connect(shell.web_view(), "load-changed", G_CALLBACK(on_load_changed), &smoke);
  });
  g_timeout_add_seconds(
      90,
      [](gpointer data) -> gboolean {
        std::printf("FAIL timed out\n");
        static_cast<Smoke*>(data)->failures += 100;
        static_cast<Smoke*>(data)->shell->quit();
        return G_SOURCE_REMOVE;
      },
      &smoke);

  auto config = build_config_on_thread(embedded_pages());
  if (!config) {
    std::printf("FAIL %s\n", config.error().c_str());
    return 1;
  }
  const auto outcome = shell.run(*config);
  if (outcome.end != GtkShell::End::closed) {
    std::printf("FAIL %s\n", outcome.message.c_str());
    ++smoke.failures;
  }
  const std::string database = home / "XDG_DATA_HOME/app.hollyfern.desktop/hollyfern.sqlite3";
  if (access(database.c_str(), F_OK) != 0) {
    std::printf("FAIL no catalog at %s\n", database.c_str());
    ++smoke.failures;
  }
  std::printf("%s\n", smoke.failures == 0 ? "PASS" : "FAILED");
  std::fflush(nullptr);
  // As the app does: no static destructors while WebKit's and our threads still run.
  temporary.reset();
  _exit(smoke.failures == 0 ? 0 : 1);
}
