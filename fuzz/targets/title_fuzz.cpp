// The title extraction on any page: the first line is the Content-Type header, the rest the
// body. A title it returns is valid UTF-8, 1 to 200 characters, with single blanks between
// words and none in front (a blank at the end only where the 200-character cut left one). The
// walk that bounds the parse looks at each byte a bounded number of times, asks the deadline
// at its steps' pace, and gives a range within the page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "hollyfern/text.h"
#include "web_metadata.h"

using hollyfern::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = hollyfern::fuzz::text_of(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string_view content_type = input.substr(0, line_end);
  const std::string_view body =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  namespace wm = hollyfern::web_metadata;
  std::size_t asked = 0;
  const wm::TitleWalk walk = wm::walk_title_range(body, [&asked] {
    ++asked;
    return false;
  });
  require(walk.steps <= wm::kMaxWalkStepsPerByte * body.size(),
          "the walk looks at each byte a bounded number of times");
  require(asked == walk.steps / wm::kStepsBetweenDeadlineChecks + 1,
          "the walk asks the deadline at its steps' pace");
  require(walk.range && walk.range->begin <= walk.range->end && walk.range->end <= body.size(),
          "the parse range lies within the page");
  const auto title = wm::extract_title(body, content_type);
  if (!title || !*title) return 0;
  const std::string& text = **title;
  require(hollyfern::text::is_valid_utf8(text), "a title is valid UTF-8");
  const auto chars = hollyfern::text::decode(text);
  require(chars && !chars->empty() && chars->size() <= 200, "a title has 1 to 200 characters");
  require(text.front() != ' ' && text.find("  ") == std::string::npos,
          "a title's blanks are single and none leads");
  require(text.back() != ' ' || chars->size() == 200, "a blank ends a title only at the cut");
  return 0;
}
