// Title benchmark: the fetch's last step, read_title (charset and UTF-8 checks, the walk that
// bounds the parse, the parse of that range, the title's text), on large hostile pages, beside
// the parser alone on the whole of each page. Each figure is the fastest of up to three runs
// (one when a run takes more than a second); the answer is read_title's under the fetch's
// own 5-second deadline, counted from the step's start.
//
//   title_bench
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/large_pages.h"
#include "web_metadata.h"

namespace {

namespace wm = hollyfern::web_metadata;
using Clock = std::chrono::steady_clock;

// The fastest of up to three runs of `run`, in seconds.
double fastest(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto started = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - started).count());
    if (best > 1.0) break;
  }
  return best;
}

void parse_whole(const std::string& body) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  gumbo_destroy_output(&options, gumbo_parse_with_options(&options, body.data(), body.size()));
}

std::string answer_of(const std::string& body) {
  auto title = wm::read_title(body, "text/html", Clock::now() + wm::kFetchTime);
  if (!title) return title.error().message_en;
  return title->value_or("(no title)");
}

void print_load(const char* when) {
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  load >> one >> five >> fifteen;
  std::printf("load average %s: %s %s %s on %u cores\n", when, one.c_str(), five.c_str(),
              fifteen.c_str(), std::thread::hardware_concurrency());
}

}  // namespace

int main() {
  std::printf("Title benchmark: read_title against the parser alone on the whole page\n");
  print_load("when started");
  std::printf("%-20s %8s %12s %12s  %s\n", "page", "bytes", "read_title s", "parser s", "answer");
  for (const hollyfern::testing::LargePage& page : hollyfern::testing::large_pages()) {
    std::string answer;
    const double read = fastest([&] { answer = answer_of(page.body); });
    const double parser = fastest([&] { parse_whole(page.body); });
    std::printf("%-20s %8zu %12.4f %12.4f  %s\n", page.name.c_str(), page.body.size(), read, parser,
                answer.c_str());
  }
  print_load("when done");
}
