#include "support/large_pages.h"

namespace hollyfern::testing {
namespace {

// `head`, then `piece` as many times as fit within the body limit with `tail` after them.
std::string filled(const std::string& head, const std::string& piece,
                   const std::string& tail = "") {
  std::string body = head;
  const std::size_t times = (kPageBodyLimit - head.size() - tail.size()) / piece.size();
  body.reserve(kPageBodyLimit);
  for (std::size_t i = 0; i < times; ++i)
    body += piece;
  return body + tail;
}

// The `index`th of a run of distinct attribute names, the shortest first ("a" to "z", then
// "a0" ...), each after a blank.
std::string attribute_name(std::size_t index) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = {' ', static_cast<char>('a' + index % 26)};
  for (std::size_t rest = index / 26; rest > 0; rest /= 36)
    name.push_back(kDigits[rest % 36]);
  return name;
}

// html start tags of 255 attributes each, no name twice in the page: the parser adds every
// one to the html element after checking it against all it already holds.
std::string merged_html_attributes() {
  std::string body = "<title>Merged</title>";
  std::size_t next = 0;
  for (;;) {
    std::string tag = "<html";
    for (int i = 0; i < 255; ++i)
      tag += attribute_name(next++);
    tag += ">";
    if (body.size() + tag.size() > kPageBodyLimit) return body;
    body += tag;
  }
}

// b start tags of 256 attributes, the same 255 then one of their own: the parser compares each
// new formatting element with every like one before it, attribute by attribute, and tells
// them apart only at the last.
std::string compared_formatting_elements() {
  std::string shared;
  for (std::size_t i = 0; i < 255; ++i)
    shared += attribute_name(i);
  std::string body = "<title>Formatting</title>";
  for (std::size_t own = 1000; own < 1256; ++own) {
    const std::string tag = "<b" + shared + attribute_name(own) + ">";
    if (body.size() + tag.size() > kPageBodyLimit) break;
    body += tag;
  }
  return body;
}

std::vector<LargePage> make_pages() {
  const std::string comments = "<title>Comments</title>";
  const std::string titled = "<title>T</title>";
  return {
      {"comments", "21,800 comments hiding a tag", filled(comments, "<!--<div>-->"), "Comments"},
      {"bang-comments", "comments ending with --!>", filled(comments, "<!--<div>--!>"), "Comments"},
      {"short-comments", "comments of one letter", filled(comments, "<!--x-->"), "Comments"},
      {"abrupt-comments", "comments that end at once", filled(comments, "<!--><!--->"), "Comments"},
      {"dashes", "a comment of dashes that never ends", filled(titled + "<!--", "-"), "T"},
      {"bangs", "a comment of --! that never ends", filled(titled + "<!--", "--!"), "T"},
      {"doctypes", "doctypes", filled(titled, "<!DOCTYPE html>"), "T"},
      {"cdata", "CDATA sections outside SVG", filled(titled, "<![CDATA[x]]>"), "T"},
      {"bogus-comments", "bogus comments", filled(titled, "<!x></ x>"), "T"},
      {"instructions", "processing instructions", filled(titled, "<?x?>"), "T"},
      {"textarea", "a textarea of near end tags",
       filled(titled + "<textarea>", "</textare", "</textarea>"), "T"},
      {"second-title", "a second title of near end tags",
       filled(titled + "<title>", "</titl", "</title>"), "T"},
      {"style", "a style of '</'", filled(titled + "<style>", "</", "</style>"), "T"},
      {"script", "a script of near end tags", filled(titled + "<script>", "</scrip", "</script>"),
       "T"},
      {"script-escapes", "a script escaped again and again",
       filled(titled + "<script>", "<!--<script>"), "T"},
      {"script-unescapes", "a script leaving its escapes again and again",
       filled(titled + "<script>", "<!--<script></script>-->", "</script>"), "T"},
      {"script-dashes", "an escaped script of dashes", filled(titled + "<script><!--", "-"), "T"},
      {"end-tags", "end tags", filled(titled, "</p>"), "T"},
      {"void-elements", "void elements", filled(titled, "<br>"), "T"},
      {"lone-brackets", "'<' before no letter", filled(titled, "<1"), "T"},
      {"past-svg", "a title after an SVG of '<'", filled("<svg>", "<", "</svg><title>Late</title>"),
       "Late"},
      {"merged-attributes", "html start tags whose attributes the parser merges",
       merged_html_attributes(), "Merged", false},
      {"formatting", "formatting elements the parser compares attribute by attribute",
       compared_formatting_elements(), "Formatting", false},
  };
}

}  // namespace

const std::vector<LargePage>& large_pages() {
  static const std::vector<LargePage> pages = make_pages();
  return pages;
}

}  // namespace hollyfern::testing
