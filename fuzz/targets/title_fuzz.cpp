// The title extraction on any page: the first line is the Content-Type header, the rest the
// body. A title it returns is valid UTF-8, 1 to 200 characters, with single blanks between
// words and none in front (a blank at the end only where the 200-character cut left one).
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
  const auto title = hollyfern::web_metadata::extract_title(body, content_type);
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
