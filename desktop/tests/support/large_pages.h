// Pages made to keep the title's pre-parse walk or the parser busy: each fills the fetch's body
// limit with one construct repeated (comments, raw text, script escapes, declarations, tags
// whose attributes the parser compares across tags) and names the title it holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "web_metadata.h"

namespace hollyfern::testing {

inline constexpr std::size_t kPageBodyLimit = web_metadata::kPageLimit;

struct LargePage {
  std::string name;  // one path segment
  std::string what;
  std::string body;  // at most kPageBodyLimit bytes
  std::string title;
  // The walk hands the whole page to the parser (so it has looked at every byte); otherwise
  // the page holds more than the parser is given.
  bool parsed_whole = true;
};

const std::vector<LargePage>& large_pages();

}  // namespace hollyfern::testing
