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
  };
}

}  // namespace

const std::vector<LargePage>& large_pages() {
  static const std::vector<LargePage> pages = make_pages();
  return pages;
}

}  // namespace hollyfern::testing
