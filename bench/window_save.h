// What the window benchmark watches along the road of a saved file: the app's own catalog pass,
// timed as it runs; the folder watcher's ticks; the frames the window draws, with their times;
// and, in the page, when the list's loading spinner came and went and when the list showed the
// saved file again. The page is observed from a script world of the benchmark's own (a
// MutationObserver on the document and one animation frame per change it sees), so the page
// runs as it does for a user.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "real_window.h"
#include "watcher.h"

namespace hollyfern::bench {

// Waits inside the event loop until `done` holds, looking every 10 ms: for states that other
// threads change without waking the loop. Fails the run after `give_up`.
inline void wait_for_state(const std::function<bool()>& done, std::chrono::seconds give_up,
                           const char* what) {
  const auto limit = WindowClock::now() + give_up;
  while (!done()) {
    if (WindowClock::now() > limit) window_failed(std::string("gave up waiting for ") + what);
    pause_in_loop(std::chrono::milliseconds(10));
  }
}

// ---- the catalog pass, timed ----

struct PassRecord {
  WindowClock::time_point started, ended;
  double app_seconds = 0;  // this process's processor time while the pass ran
  bool ok = false;
};

// The app's catalog pass, left out (as the prepared catalog needs none) until armed; once
// armed, each pass runs the store's full scan and leaves its record. The pass loop sends
// "catalog-changed" right after a pass returns, so a pass's end is when the event went out.
class TimedPasses {
 public:
  ScanPass pass() {
    return [this](const Store& store) -> Result<void> {
      if (!armed_.load(std::memory_order_acquire)) return {};
      PassRecord record;
      record.started = WindowClock::now();
      const double before = process_seconds(getpid());
      Result<void> outcome = store.scan_all();
      record.app_seconds = process_seconds(getpid()) - before;
      record.ended = WindowClock::now();
      record.ok = outcome.ok();
      {
        const std::lock_guard<std::mutex> guard(mutex_);
        records_.push_back(record);
      }
      return outcome;
    };
  }

  void arm() { armed_.store(true, std::memory_order_release); }

  // The passes that ended so far.
  std::vector<PassRecord> records() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }

 private:
  std::atomic<bool> armed_{false};
  mutable std::mutex mutex_;  // guards records_
  std::vector<PassRecord> records_;
};

// ---- the folder watcher's ticks ----

// The app's clock for the watcher thread (the steady clock, the real sleep), counting the
// thread's sleeps: once the second has begun, the first tick has set up the watches.
class TickCountingClock final : public WatcherClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  bool sleep(std::chrono::milliseconds duration) override {
    sleeps_.fetch_add(1, std::memory_order_acq_rel);
    std::this_thread::sleep_for(duration);
    return true;
  }
  int ticks_done() const { return std::max(0, sleeps_.load(std::memory_order_acquire) - 1); }

 private:
  std::atomic<int> sleeps_{0};
};

// ---- the frames the window draws ----

// The moment of every frame the window shows while it records, with the area it drew: every
// frame the web process composites is drawn by the view's widget once, over the region that
// changed (its clip).
class FrameTimes {
 public:
  struct Frame {
    WindowClock::time_point at;
    double pixels = 0;
  };

  explicit FrameTimes(WebKitWebView* view) : view_(view) {
    handler_ = g_signal_connect_after(view, "draw",
                                      G_CALLBACK(+[](GtkWidget*, cairo_t* cairo, gpointer times) {
                                        static_cast<FrameTimes*>(times)->drawn(cairo);
                                        return FALSE;
                                      }),
                                      this);
  }
  FrameTimes(const FrameTimes&) = delete;
  FrameTimes& operator=(const FrameTimes&) = delete;
  ~FrameTimes() { g_signal_handler_disconnect(view_, handler_); }

  void start() {
    frames_.clear();
    recording_ = true;
  }
  void stop() { recording_ = false; }

  // The first frame drawn at or after `at`, if any.
  std::optional<WindowClock::time_point> first_from(WindowClock::time_point at) const {
    for (const Frame& frame : frames_)
      if (frame.at >= at) return frame.at;
    return std::nullopt;
  }
  // The frames drawn from `from` until before `to`.
  std::vector<Frame> between(WindowClock::time_point from, WindowClock::time_point to) const {
    std::vector<Frame> found;
    for (const Frame& frame : frames_)
      if (frame.at >= from && frame.at < to) found.push_back(frame);
    return found;
  }

 private:
  void drawn(cairo_t* cairo) {
    if (!recording_) return;
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cairo, &left, &top, &right, &bottom);
    frames_.push_back({WindowClock::now(), (right - left) * (bottom - top)});
  }

  WebKitWebView* view_;
  gulong handler_ = 0;
  bool recording_ = false;
  std::vector<Frame> frames_;
};

// ---- the page, observed ----

// The script world the probe runs in.
constexpr const char* kProbeWorld = "hollyfern-bench";

// The page's clock (performance.now(), milliseconds) against this process's: the offset
// from the round trip that took least of a few, with half that trip as its uncertainty.
struct PageClock {
  double offset_ms = 0;  // page time minus this process's time since its clock's epoch
  double uncertainty_ms = 0;

  WindowClock::time_point to_window(double page_ms) const {
    const double ms = page_ms - offset_ms;
    return WindowClock::time_point(std::chrono::duration_cast<WindowClock::duration>(
        std::chrono::duration<double, std::milli>(ms)));
  }
};

inline double window_ms(WindowClock::time_point at) {
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

inline PageClock calibrate_page_clock(WebKitWebView* view) {
  PageClock best{0, 1e9};
  for (int i = 0; i < 5; ++i) {
    const auto before = WindowClock::now();
    const double page =
        std::atof(page_script(view, "return String(performance.now());", kProbeWorld).c_str());
    const auto after = WindowClock::now();
    const double half = std::chrono::duration<double, std::milli>(after - before).count() / 2;
    if (half < best.uncertainty_ms) best = {page - (window_ms(before) + half), half};
  }
  return best;
}

// One stay of the list's loading spinner (the empty list's "spin" loader, shown while a load
// runs with no page at hand), in page time: when the document gained and lost it, and the
// animation frame that followed each, the first frame rendered with it and the first without
// it. A spinner that came and went before any frame has the same frame for both.
struct SpinnerStay {
  double frame = 0;
  double gone_frame = 0;  // 0 while still shown
};

struct ProbeRecord {
  std::vector<SpinnerStay> spinner;
  double list_frame = 0;  // the first frame rendered with the saved file on top; 0 if none
};

// The probe, as the body of an async function after the line that sets `target` (the
// location awaited on top of the list, or null). It looks at the document after every change
// of it: whether the empty list's spinner is there, and whether the first row shows `target`;
// at each change of either it takes the time of the next animation frame.
constexpr const char* kProbeScript = R"js(
const probe = { spinner: [], listFrame: 0, seen: false };
probe.drawn = new Promise((resolve) => { probe.resolveDrawn = resolve; });
const spinning = () => document.querySelector('.empty-state[aria-busy] .spin') !== null;
const firstLocation = () => document.querySelector('.resource-row small[title]')?.title;
const afterFrame = (set) => requestAnimationFrame(() => set(performance.now()));
let shown = false;
const look = () => {
  const now = spinning();
  if (now && !shown) {
    const stay = { frame: 0, goneFrame: 0 };
    probe.spinner.push(stay);
    afterFrame((t) => { stay.frame = t; });
  } else if (!now && shown) {
    const stay = probe.spinner[probe.spinner.length - 1];
    afterFrame((t) => { stay.goneFrame = t; });
  }
  shown = now;
  if (target !== null && !probe.seen && !now && firstLocation() === target) {
    probe.seen = true;
    afterFrame((t) => { probe.listFrame = t; probe.resolveDrawn(); });
  }
};
look();
probe.observer = new MutationObserver(look);
probe.observer.observe(document.body,
                       { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-busy'] });
window.hollyfernProbe = probe;
)js";

// Starts the probe in the page. With a location, it also waits for the list to show that
// location in its first row with no spinner left (probe_list_drawn()).
inline void start_probe(WebKitWebView* view, const std::string& location) {
  std::string target = "null";
  if (!location.empty()) {
    char* escaped = g_uri_escape_string(location.c_str(), nullptr, TRUE);
    target = std::string("decodeURIComponent('") + escaped + "')";
    g_free(escaped);
  }
  page_script(view, "const target = " + target + ";" + kProbeScript, kProbeWorld);
}

// Waits until the probe saw the list drawn with its location on top; fails the run after a
// generous give-up.
inline void probe_list_drawn(WebKitWebView* view, std::chrono::seconds give_up) {
  const std::string outcome = page_script(
      view,
      "const gaveUp = new Promise((resolve) => setTimeout(() => resolve('gave up'), " +
          std::to_string(give_up.count() * 1000) +
          "));"
          "return await Promise.race([window.hollyfernProbe.drawn.then(() => 'drawn'), gaveUp]);",
      kProbeWorld);
  if (outcome != "drawn") window_failed("the list never showed the saved file on top");
}

// Ends the probe and reads what it saw.
inline ProbeRecord stop_probe(WebKitWebView* view) {
  const std::string text = page_script(
      view,
      "const probe = window.hollyfernProbe;"
      "probe.observer.disconnect();"
      "return [probe.listFrame, ...probe.spinner.flatMap((s) => [s.frame, s.goneFrame])]"
      "  .join(' ');",
      kProbeWorld);
  std::istringstream numbers(text);
  ProbeRecord record;
  numbers >> record.list_frame;
  SpinnerStay stay;
  while (numbers >> stay.frame >> stay.gone_frame)
    record.spinner.push_back(stay);
  return record;
}

// How long the spinner was shown: from the first frame rendered with it to the first frame
// rendered without it, summed over its stays (0 when it never reached a frame); and how many
// frames the window drew meanwhile, over how many pixels.
struct SpinnerShown {
  double seconds = 0;
  long frames = 0;
  double pixels = 0;  // drawn in those frames, summed
};

inline SpinnerShown spinner_shown(const ProbeRecord& record, const PageClock& clock,
                                  const FrameTimes& frames) {
  SpinnerShown shown;
  for (const SpinnerStay& stay : record.spinner) {
    if (stay.frame == 0 || stay.gone_frame == 0) window_failed("the spinner never left");
    shown.seconds += (stay.gone_frame - stay.frame) / 1000;
    for (const FrameTimes::Frame& frame :
         frames.between(clock.to_window(stay.frame), clock.to_window(stay.gone_frame))) {
      ++shown.frames;
      shown.pixels += frame.pixels;
    }
  }
  return shown;
}

}  // namespace hollyfern::bench
