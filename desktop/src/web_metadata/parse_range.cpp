// How much of a page the title's parse reads: one linear walk over the bytes that follows the
// HTML tokenizer (comments, tags with their attributes, raw text and script contents) and
// counts the start tags of elements that may stay open. Past a start tag after which the tree
// builder decides what the tokenizer reads (SVG, MathML, select, frameset, template), it counts
// every '<' before a letter instead, whatever the walk took it for. No parser, no I/O.
//
// The count bounds the parser's stack, which the parser's work grows with: every element on it
// came from a counted start tag, is implied by one (a table cell's row and section), or is a
// formatting element rebuilt for one. End tags never lower the count: whether one closes
// anything depends on the tree builder's rules (the </a> of "<a><div></a>" closes nothing).
//
// It also counts the attributes of every tag, start or end: the parser checks each new
// attribute against those the tag already has, so one tag with tens of thousands of them costs
// seconds. A tag with too many is cut off like a start tag too many. Past the point where the
// walk stops following the tokenizer it cannot tell tags from text, so there it counts every
// word (a non-blank byte after a blank), which no tag's attributes can outnumber, and cuts
// after a few thousand.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "web_metadata.h"

namespace hollyfern::web_metadata {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr int kEnd = -1;  // past the last byte

// Words read past the point where the walk stops following the tokenizer: a drawing's path
// data alone holds hundreds, and one tag holding all of them still parses in some 40 ms.
constexpr std::size_t kMaxUnfollowedWords = 4096;

// Elements that never stay open.
constexpr std::array<std::string_view, 18> kVoid = {
    "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
    "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};

// After these the tree builder may read a raw text element's contents as markup (a style in
// SVG or MathML, in a select, in a frameset) or drop its start tag (in a template's column
// group), so the tokenizer's state no longer follows from the bytes alone.
constexpr std::array<std::string_view, 5> kUnfollowable = {"frameset", "math", "select", "svg",
                                                           "template"};

// Elements whose contents the tokenizer reads as text up to their own end tag.
constexpr std::array<std::string_view, 7> kTextContent = {
    "iframe", "noembed", "noframes", "style", "textarea", "title", "xmp"};

bool letter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool blank(int c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool ends_name(int c) {
  return blank(c) || c == '/' || c == '>';
}

// `raw` as the tokenizer reads a tag name (ASCII letters lower-cased) equals `lower`.
bool named(std::string_view raw, std::string_view lower) {
  return raw.size() == lower.size() &&
         std::equal(raw.begin(), raw.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

template <std::size_t N>
std::optional<std::string_view> one_of(std::string_view raw,
                                       const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (named(raw, name)) return name;
  }
  return std::nullopt;
}

class Walk {
 public:
  explicit Walk(std::string_view page) : page_(page) {}

  std::size_t size() const { return page_.size(); }
  int byte(std::size_t i) const {
    return i < page_.size() ? static_cast<unsigned char>(page_[i]) : kEnd;
  }
  std::size_t find(char c, std::size_t from) const { return page_.find(c, from); }
  bool starts(std::size_t at, std::string_view text) const {
    return page_.substr(std::min(at, page_.size())).starts_with(text);
  }
  std::string_view slice(std::size_t begin, std::size_t end) const {
    return page_.substr(begin, end - begin);
  }

  // Past a comment that starts at `at` with "<!--"; it may end at once ("<!-->", "<!--->").
  std::size_t comment_end(std::size_t at) const {
    const std::size_t inside = at + 4;
    if (byte(inside) == '>') return inside + 1;
    if (starts(inside, "->")) return inside + 2;
    const std::size_t dashes = page_.find("-->", inside);
    const std::size_t bang = page_.find("--!>", inside);
    return std::min(dashes == npos ? size() : dashes + 3, bang == npos ? size() : bang + 4);
  }

  // Past the next '>': a doctype, a bogus comment, "<![CDATA[" outside SVG and MathML. Quotes
  // do not hide a '>' here.
  std::size_t past_gt(std::size_t from) const {
    const std::size_t gt = page_.find('>', from);
    return gt == npos ? size() : gt + 1;
  }

  std::size_t name_end(std::size_t from) const {
    while (byte(from) != kEnd && !ends_name(byte(from)))
      ++from;
    return from;
  }

  // Past the '>' that ends a tag whose name ends at `i`: attribute names take any byte but
  // blanks, '/', '>' and '=' (quotes and '<' included), quoted values any byte but their
  // quote, unquoted values any byte but blanks and '>'. A tag cut off by the end of the page
  // is dropped with everything after it.
  std::size_t tag_end(std::size_t i) const {
    std::size_t attributes = 0;
    return tag_end(i, attributes);
  }
  // The same, with the number of attributes the tag holds (duplicates included).
  std::size_t tag_end(std::size_t i, std::size_t& attributes) const {
    attributes = 0;
    for (;;) {
      while (blank(byte(i)) || byte(i) == '/')
        ++i;
      if (byte(i) == kEnd) return size();
      if (byte(i) == '>') return i + 1;
      ++attributes;
      ++i;  // the name's first byte, which may be '='
      while (byte(i) != kEnd && !ends_name(byte(i)) && byte(i) != '=')
        ++i;
      while (blank(byte(i)))
        ++i;
      if (byte(i) != '=') continue;
      ++i;
      while (blank(byte(i)))
        ++i;
      if (byte(i) == '"' || byte(i) == '\'') {
        const std::size_t close = page_.find(static_cast<char>(byte(i)), i + 1);
        if (close == npos) return size();
        i = close + 1;
      } else {
        while (byte(i) != kEnd && !blank(byte(i)) && byte(i) != '>')
          ++i;
      }
    }
  }

  // "</name" followed by a blank, '/' or '>' at `at`.
  bool end_tag_at(std::size_t at, std::string_view name) const {
    return byte(at) == '<' && byte(at + 1) == '/' && tag_name_at(at + 2, name);
  }
  // "<name" followed by a blank, '/' or '>' at `at`.
  bool start_tag_at(std::size_t at, std::string_view name) const {
    return byte(at) == '<' && tag_name_at(at + 1, name);
  }

  // The '<' of the end tag that closes a text element named `name` whose contents start at
  // `from`; the page's size when none does.
  std::size_t text_end(std::size_t from, std::string_view name) const {
    for (std::size_t at = page_.find("</", from); at != npos; at = page_.find("</", at + 2)) {
      if (end_tag_at(at, name)) return at;
    }
    return size();
  }

  // The same for a script, whose contents may hide "</script>" inside "<!--<script>" ...
  // "</script>", as the tokenizer's escaped states read them: "<!--" escapes the script once,
  // "<script" then twice, and "-->" ends either.
  std::size_t script_end(std::size_t from) const {
    enum class Escape { none, once, twice };
    Escape escape = Escape::none;
    int dashes = 0;  // the '-' just read inside an escape, counted up to 2
    for (std::size_t i = from; i < size();) {
      const char c = page_[i];
      if (c == '<') {
        dashes = 0;
        switch (escape) {
          case Escape::none:
            if (end_tag_at(i, "script")) return i;
            if (starts(i, "<!--")) {
              escape = Escape::once;
              dashes = 2;
              i += 4;
              continue;
            }
            break;
          case Escape::once:
            if (end_tag_at(i, "script")) return i;
            if (start_tag_at(i, "script")) {
              escape = Escape::twice;
              i += 7;
              continue;
            }
            break;
          case Escape::twice:
            if (end_tag_at(i, "script")) {
              escape = Escape::once;
              i += 8;
              continue;
            }
            break;
        }
        ++i;
        continue;
      }
      if (escape != Escape::none) {
        if (c == '>' && dashes == 2) escape = Escape::none;
        dashes = c == '-' ? std::min(dashes + 1, 2) : 0;
      }
      ++i;
    }
    return size();
  }

 private:
  bool tag_name_at(std::size_t at, std::string_view name) const {
    return at + name.size() < size() && named(page_.substr(at, name.size()), name) &&
           ends_name(byte(at + name.size()));
  }

  std::string_view page_;
};

// What the walk learns of a page.
struct Census {
  std::size_t cut = npos;  // the '<' of the first start tag too many, or of a tag too wide
  // Where the walk stopped following the tokenizer, with the start tags counted up to there.
  std::size_t unfollowed = npos;
  std::size_t opened = 0;
  std::optional<ParseRange> title;  // the first title element
  bool title_too_wide = false;      // whose start tag holds too many attributes
};

void cut_at(Census& census, std::size_t at) {
  if (census.cut == npos) census.cut = at;
}

void count(Census& census, std::size_t at) {
  if (++census.opened > kMaxParsedStartTags) cut_at(census, at);
}

// Past the tag whose name ends at `name_end`; a tag that holds too many attributes, from its
// '<' at `at`, is cut off, and `too_wide` says so.
std::size_t past_tag(const Walk& walk, Census& census, std::size_t at, std::size_t name_end,
                     bool& too_wide) {
  std::size_t attributes = 0;
  const std::size_t end = walk.tag_end(name_end, attributes);
  too_wide = attributes > kMaxParsedAttributes;
  if (too_wide) cut_at(census, at);
  return end;
}
std::size_t past_tag(const Walk& walk, Census& census, std::size_t at, std::size_t name_end) {
  bool too_wide = false;
  return past_tag(walk, census, at, name_end, too_wide);
}

// Follows the tokenizer from the start until it knows where to cut and where the first title
// is, or meets a plaintext element, after which all is text.
Census follow(const Walk& walk) {
  Census census;
  std::size_t at = 0;
  while ((at = walk.find('<', at)) != npos) {
    const bool done = census.title && (census.cut != npos || census.unfollowed != npos);
    if (done) break;
    const int next = walk.byte(at + 1);
    if (next == '!') {
      at = walk.starts(at, "<!--") ? walk.comment_end(at) : walk.past_gt(at + 2);
      continue;
    }
    if (next == '?') {
      at = walk.past_gt(at + 2);
      continue;
    }
    if (next == '/') {
      at = letter(walk.byte(at + 2)) ? past_tag(walk, census, at, walk.name_end(at + 2))
                                     : walk.past_gt(at + 2);
      continue;
    }
    if (!letter(next)) {
      ++at;
      continue;
    }
    const std::size_t name_end = walk.name_end(at + 1);
    const std::string_view name = walk.slice(at + 1, name_end);
    bool too_wide = false;
    const std::size_t tag_end = past_tag(walk, census, at, name_end, too_wide);
    if (census.unfollowed == npos) {
      if (!one_of(name, kVoid)) count(census, at);
      if (one_of(name, kUnfollowable)) census.unfollowed = tag_end;
    }
    if (auto text_element = one_of(name, kTextContent)) {
      const std::size_t close = walk.text_end(tag_end, *text_element);
      if (!census.title && *text_element == "title") {
        bool end_too_wide = false;
        const std::size_t end =
            close == walk.size()
                ? close
                : past_tag(walk, census, close, walk.name_end(close + 2), end_too_wide);
        // An end tag too wide is left out: the text runs to the range's end just as far.
        census.title = ParseRange{at, end_too_wide ? close : end};
        census.title_too_wide = too_wide;
      }
      at = close;
    } else if (named(name, "script")) {
      at = walk.script_end(tag_end);
    } else if (named(name, "plaintext")) {
      break;
    } else {
      at = tag_end;
    }
  }
  return census;
}

}  // namespace

ParseRange title_parse_range(std::string_view page) {
  const Walk walk(page);
  Census census = follow(walk);
  // Past the point where the walk knows the tokenizer's state, every '<' before a letter may
  // open an element, whatever the walk took it for.
  if (census.cut == npos && census.unfollowed != npos) {
    for (std::size_t at = walk.find('<', census.unfollowed); at != npos && census.cut == npos;
         at = walk.find('<', at + 1)) {
      if (letter(walk.byte(at + 1))) count(census, at);
    }
    std::size_t words = 0;
    for (std::size_t at = census.unfollowed; at < std::min(census.cut, walk.size()); ++at) {
      if (!blank(walk.byte(at)) && blank(walk.byte(at - 1)) && ++words > kMaxUnfollowedWords) {
        census.cut = at;
        break;
      }
    }
  }
  if (census.cut == npos) return {0, page.size()};
  // A title whose start tag is too wide is not read; one that ends past the cut is read alone.
  if (census.title && census.title->end > census.cut && !census.title_too_wide) {
    return *census.title;
  }
  return {0, census.cut};
}

}  // namespace hollyfern::web_metadata
