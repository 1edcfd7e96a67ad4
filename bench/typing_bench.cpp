// Typing to painted results: queries typed into the real window's search field with the X
// server's test keyboard, one key every 100 ms (a brisk typist; each key outlasts the quick
// search's 40 ms pause, so each sends its search), timed from the press of the last key to the
// first frame the window shows after the page rendered the results. Also where that time goes: the
// results in the page's document (the pause, the search command and the render) and from there to
// the frame. The catalog is the search benchmark's generated one (a quarter of the names Chinese);
// the queries are its rare words and common English words, typed in lower case.
//
// With --database=PATH the generated catalog is kept there and reused by later runs with the
// same document count (the window works on it in place). Run under a display (xvfb-run -a).
//
// --key-gap=MS sets the time between two keys of a query (100 ms by default; under 40 ms a
// query sends one search).
//
//   typing_bench [--documents=N] [--queries=N] [--key-gap=MS] [--database=PATH]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "generated_catalog.h"
#include "hollyfern/platform.h"
#include "real_window.h"
#include "store/context.h"

namespace hf = hollyfern;
namespace bench = hollyfern::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::size_t documents = 100000;
  int queries = 30;
  int key_gap_ms = 100;  // between two keys of a query
  std::string database;
};

hf::Result<void> no_pass(const hf::Store&) {
  return {};
}

double now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The generated managed locations point at folders of another machine, which the store's
// check on opening would mark unreachable (and hide their files): they become real, empty
// folders in the home, with their identities.
void make_locations_real(hf::sql::Connection& db, const fs::path& home) {
  auto roots = bench::must(db.prepare("SELECT id FROM scan_roots"), "prepare");
  std::vector<std::string> ids;
  while (bench::must(roots.step(), "read"))
    ids.push_back(bench::must(roots.text(0), "read"));
  for (const std::string& id : ids) {
    const fs::path folder = home / "locations" / id;
    fs::create_directories(folder);
    auto meta = hf::system_file_system()->metadata(folder.string(), hf::Follow::no_links);
    bench::check(meta.ok(), "location folder");
    const std::string identity = bench::must(hf::identity(folder.string(), meta.value()), "id");
    bench::must(hf::sql::run(db, "UPDATE scan_roots SET path=?2 WHERE id=?1", id, folder.string()),
                "location");
    bench::must(hf::sql::run(db, "UPDATE root_locators SET identity=?2,valid=1 WHERE root_id=?1",
                             id, identity),
                "locator");
  }
}

// The catalog of `documents` in the app's database file of the home.
std::vector<std::string> prepare_catalog(const fs::path& home, const Options& options) {
  const fs::path target = bench::app_folder(home) / "hollyfern.sqlite3";
  fs::create_directories(bench::app_folder(home));
  hf::bench::CatalogOptions catalog_options;
  catalog_options.documents = options.documents;
  const bool reuse = !options.database.empty() && fs::exists(options.database);
  std::vector<std::string> rare;
  {
    const std::string built = options.database.empty() ? target.string() : options.database;
    auto store = bench::must(hf::Store::open(built), "open");
    auto db = bench::must(hf::context_of(*store).connection(), "connection");
    const auto catalog =
        reuse ? hf::bench::load(db, catalog_options) : hf::bench::build(db, catalog_options);
    bench::check(catalog.documents.size() == options.documents,
                 "a kept catalog of this document count (another --database)");
    rare = catalog.rare_words;
    std::printf("catalog of %zu documents %s in %.1f s\n", catalog.documents.size(),
                reuse ? "read" : "built", catalog.seconds_to_build);
  }
  // The kept catalog is used in place (a million documents take 1.8 GB): its locations are
  // made this run's below.
  if (!options.database.empty()) fs::create_symlink(fs::absolute(options.database), target);
  auto store = bench::must(hf::Store::open(target.string()), "open");
  auto db = bench::must(hf::context_of(*store).connection(), "connection");
  make_locations_real(db, home);
  return rare;
}

std::vector<std::string> queries(const std::vector<std::string>& rare, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i / 2);
    out.push_back(i % 2 == 0 ? rare[k % rare.size()] : hf::bench::kEnglish[k % 40]);
  }
  return out;
}

// Resolves once the dropdown shows the results of `query` (the field holds it, the list is
// not busy, and it has an option or its no-match text), then waits for the next animation
// frame: the frame that draws them. Returns both moments on the wall clock.
std::string watch_results(const std::string& query) {
  return "const query = '" + query + "';" + R"JS(
    const input = document.querySelector('.search-field input');
    const now = () => performance.timeOrigin + performance.now();
    // The last key as the page got it, its input event, and the first moment the dropdown
    // waits for the answer to the whole query.
    let keydown = 0, typed = 0, waiting = 0;
    const onKey = () => { keydown = now(); };
    const onInput = () => { typed = now(); };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('input', onInput, true);
    const busy = () => {
      const list = document.getElementById('search-results');
      return input.value === query && list && list.getAttribute('aria-busy') === 'true';
    };
    const shown = () => {
      const list = document.getElementById('search-results');
      return input.value === query && list && list.getAttribute('aria-busy') !== 'true' &&
        (list.querySelector('[role=option]') || list.querySelector('.search-empty'));
    };
    await new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (!waiting && busy()) waiting = now();
        // Results shown before the dropdown waited for this query are an earlier query's.
        if (waiting && shown()) { observer.disconnect(); resolve(); }
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true,
                                        characterData: true });
      window.__typingWatch = true;
    });
    const dom = now();
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('input', onInput, true);
    await new Promise((r) => requestAnimationFrame(r));
    const frame = now();
    const options = document.querySelectorAll('#search-results [role=option]').length;
    return JSON.stringify({ keydown, typed, waiting, dom, frame, options });
  )JS";
}

struct Sample {
  double to_keydown = 0;  // last key pressed to its key event in the page
  double to_input = 0;    // to the field's input event
  double to_waiting = 0;  // to the dropdown waiting for the answer (rendered busy)
  double to_dom = 0;      // to the results in the document
  double to_frame = 0;    // to the first frame shown after their animation frame
  int options = 0;
};

// Frames the window showed, on the wall clock.
std::vector<double>& shown_frames() {
  static std::vector<double> frames;
  return frames;
}

Sample type_query(hf::GtkShell& shell, const std::string& query, int key_gap_ms) {
  WebKitWebView* view = shell.web_view();
  // An empty, focused field with the dropdown open: nothing older can show as the results.
  bench::press_key("Escape");
  bench::page_script(view,
                     "const input = document.querySelector('.search-field input');"
                     "input.focus(); input.select();");
  bench::press_key("BackSpace");
  bench::page_script(view,
                     std::string("while (document.querySelector('.search-field input')"
                                 ".value !== '') await new Promise((r) => setTimeout(r, 5));") +
                         bench::kPainted);
  bench::pause_in_loop(150ms);

  bench::PendingScript watch(view, watch_results(query));
  bench::page_script(view,
                     "while (!window.__typingWatch) await new Promise((r) => setTimeout(r));"
                     "window.__typingWatch = false;");
  double last_key = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (i > 0) bench::pause_in_loop(std::chrono::milliseconds(key_gap_ms));
    if (i + 1 == query.size()) last_key = now_ms();
    bench::press_key(query.substr(i, 1));
  }
  const std::string result = watch.wait();
  double keydown = 0, typed = 0, waiting = 0, dom = 0, frame = 0;
  int options = 0;
  if (std::sscanf(result.c_str(),
                  "{\"keydown\":%lf,\"typed\":%lf,\"waiting\":%lf,\"dom\":%lf,\"frame\":%lf,"
                  "\"options\":%d}",
                  &keydown, &typed, &waiting, &dom, &frame, &options) != 6) {
    bench::window_failed("unexpected watch result " + result);
  }
  bench::pause_in_loop(200ms);  // the frame arrives at the window
  double painted = 0;
  for (double at : shown_frames()) {
    if (at >= frame) {
      painted = at;
      break;
    }
  }
  if (painted == 0) bench::window_failed("no frame after the results of " + query);
  shown_frames().clear();
  return {keydown - last_key, typed - last_key,   waiting - last_key,
          dom - last_key,     painted - last_key, options};
}

void report(const char* what, std::vector<double> values) {
  std::printf("%-40s p50 %6.0f ms   p95 %6.0f ms   worst %6.0f ms   %s\n", what,
              bench::percentile(values, 50), bench::percentile(values, 95),
              bench::percentile(values, 100), bench::load_average().c_str());
}

int drive(hf::GtkShell& shell, const Options& options, const std::vector<std::string>& rare) {
  WebKitWebView* view = shell.web_view();
  bench::wait_for_loaded_page(view);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) {
                           shown_frames().push_back(now_ms());
                           return FALSE;
                         }),
                         nullptr);
  bench::focus_window(shell.window());
  bench::wait_until_idle(30s);
  // One query first, not counted: the first search of a session makes its search session.
  type_query(shell, "report", options.key_gap_ms);
  std::vector<double> to_keydown, to_input, to_waiting, to_dom, to_frame;
  int empty = 0;
  for (const std::string& query : queries(rare, options.queries)) {
    const Sample sample = type_query(shell, query, options.key_gap_ms);
    to_keydown.push_back(sample.to_keydown);
    to_input.push_back(sample.to_input);
    to_waiting.push_back(sample.to_waiting);
    to_dom.push_back(sample.to_dom);
    to_frame.push_back(sample.to_frame);
    if (sample.options == 0) ++empty;
  }
  std::printf("%zu documents, %d queries (%d without results), window 1280 x 840\n",
              options.documents, options.queries, empty);
  report("last key to its key event in the page", to_keydown);
  report("last key to the field's input event", to_input);
  report("last key to the dropdown waiting", to_waiting);
  report("last key to results in the page", to_dom);
  report("last key to the frame showing them", to_frame);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--documents=")) {
      options.documents = std::strtoull(argv[i] + 12, nullptr, 10);
    } else if (arg.starts_with("--queries=")) {
      options.queries = std::atoi(argv[i] + 10);
    } else if (arg.starts_with("--key-gap=")) {
      options.key_gap_ms = std::atoi(argv[i] + 10);
    } else if (arg.starts_with("--database=")) {
      options.database = argv[i] + 11;
    } else {
      std::fprintf(
          stderr,
          "usage: typing_bench [--documents=N] [--queries=N] [--key-gap=MS] [--database=PATH]\n");
      return 2;
    }
  }
  if (options.queries < 1 || options.documents < 100) return 2;
  const fs::path home = bench::make_home("hollyfern-typing");
  const auto rare = prepare_catalog(home, options);
  bench::run_window(home, no_pass,
                    [&](hf::GtkShell& shell) { return drive(shell, options, rare); });
}
