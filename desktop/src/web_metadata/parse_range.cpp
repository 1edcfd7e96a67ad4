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
// seconds. A tag with too many is cut off like a start tag too many. The same work grows with
// the attributes of many tags together: every html and body start tag's attributes join those
// of the one element, and a formatting element's are compared with those of each like element
// before it. So the tag that takes the attributes of all tags past a few thousand is cut off
// too. Past the point where the walk stops following the tokenizer it cannot tell tags from
// text, so there it counts every word (a non-blank byte after a blank), which no tag's
// attributes can outnumber, and cuts after a few thousand.
//
// Every construct's end is looked for once, from where the construct starts, so the walk looks
// at each byte a bounded number of times, whatever the page holds. It counts its looks (its
// steps) and asks every so many of them whether the fetch's deadline has passed; once it has,
// the page ends there for the walk, which answers no range.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "web_metadata.h"

namespace hollyfern::web_metadata {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr int kEnd = -1;  // past the last byte, or past the deadline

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

// The longest name the walk looks for ("plaintext"): a name read this far and on is none of
// them.
constexpr std::size_t kLongestName = 9;

bool letter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool blank(int c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool ends_name(int c) {
  return blank(c) || c == '/' || c == '>';
}
// As the tokenizer reads a tag name: ASCII letters lower-cased.
int lower(int c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

template <std::size_t N>
std::optional<std::string_view> one_of(std::string_view name,
                                       const std::array<std::string_view, N>& names) {
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? std::nullopt : std::optional<std::string_view>(*found);
}

class Walk {
 public:
  Walk(std::string_view page, const DeadlinePassed& deadline_passed)
      : page_(page), deadline_passed_(deadline_passed) {}

  std::size_t size() const { return page_.size(); }
  std::size_t steps() const { return steps_; }
  bool stopped() const { return stopped_; }

  // The byte at `i`: one step. kEnd past the last byte, and everywhere once stopped.
  int byte(std::size_t i) {
    if (stopped_ || i >= page_.size()) return kEnd;
    step(1);
    return static_cast<unsigned char>(page_[i]);
  }

  // The first `c` at or after `from`, a step for every byte looked at; npos when there is
  // none, or the walk stopped first.
  std::size_t find(char c, std::size_t from) {
    while (!stopped_ && from < page_.size()) {
      const std::size_t span = std::min(page_.size() - from, until_check_);
      const std::size_t hit = page_.substr(from, span).find(c);
      if (hit != npos) {
        step(hit + 1);
        return from + hit;
      }
      step(span);
      from += span;
    }
    return npos;
  }

  // Past a comment that starts at `at` with "<!--": at the first "-->" or "--!>" inside it,
  // which is also where the earlier of the two would be found. It may end at once ("<!-->",
  // "<!--->").
  std::size_t comment_end(std::size_t at) {
    const std::size_t inside = at + 4;
    const int first = byte(inside);
    if (first == '>') return inside + 1;
    if (first == '-' && byte(inside + 1) == '>') return inside + 2;
    for (std::size_t dash = find('-', inside); dash != npos; dash = find('-', dash + 1)) {
      if (byte(dash + 1) != '-') continue;
      const int after = byte(dash + 2);
      if (after == '>') return dash + 3;
      if (after == '!' && byte(dash + 3) == '>') return dash + 4;
    }
    return size();
  }

  // Past the next '>': a doctype, a bogus comment, "<![CDATA[" outside SVG and MathML. Quotes
  // do not hide a '>' here.
  std::size_t past_gt(std::size_t from) {
    const std::size_t gt = find('>', from);
    return gt == npos ? size() : gt + 1;
  }

  // The end of the tag name that starts at `from`, with the name as the tokenizer reads it in
  // `name` (cut after kLongestName + 1 bytes).
  std::size_t name_end(std::size_t from, std::string& name) {
    name.clear();
    for (int c = byte(from); c != kEnd && !ends_name(c); c = byte(++from)) {
      if (name.size() <= kLongestName) name.push_back(static_cast<char>(lower(c)));
    }
    return from;
  }

  // Past the '>' that ends a tag whose name ends at `i`, with the number of attributes the
  // tag holds (duplicates included): attribute names take any byte but blanks, '/', '>' and
  // '=' (quotes and '<' included), quoted values any byte but their quote, unquoted values any
  // byte but blanks and '>'. A tag cut off by the end of the page is dropped with everything
  // after it.
  std::size_t tag_end(std::size_t i, std::size_t& attributes) {
    attributes = 0;
    for (int c = byte(i);; c = byte(i)) {
      while (blank(c) || c == '/')
        c = byte(++i);
      if (c == kEnd) return size();
      if (c == '>') return i + 1;
      ++attributes;
      c = byte(++i);  // past the name's first byte, which may be '='
      while (c != kEnd && !ends_name(c) && c != '=')
        c = byte(++i);
      while (blank(c))
        c = byte(++i);
      if (c != '=') continue;
      c = byte(++i);
      while (blank(c))
        c = byte(++i);
      if (c == '"' || c == '\'') {
        const std::size_t close = find(static_cast<char>(c), i + 1);
        if (close == npos) return size();
        i = close + 1;
      } else {
        while (c != kEnd && !blank(c) && c != '>')
          c = byte(++i);
      }
    }
  }

  // The "<!" at `lt` opens a comment.
  bool comment_after_bang(std::size_t lt) { return byte(lt + 2) == '-' && byte(lt + 3) == '-'; }
  // The '<' at `lt` begins "</name" followed by a blank, '/' or '>'.
  bool end_tag_at(std::size_t lt, std::string_view name) {
    return byte(lt + 1) == '/' && tag_name_at(lt + 2, name);
  }

  // The '<' of the end tag that closes a text element named `name` whose contents start at
  // `from`; the page's size when none does.
  std::size_t text_end(std::size_t from, std::string_view name) {
    for (std::size_t at = find('<', from); at != npos; at = find('<', at + 1)) {
      if (end_tag_at(at, name)) return at;
    }
    return size();
  }

  // The same for a script, whose contents may hide "</script>" inside "<!--<script>" ...
  // "</script>", as the tokenizer's escaped states read them: "<!--" escapes the script once,
  // "<script" then twice, and "-->" ends either.
  std::size_t script_end(std::size_t from) {
    enum class Escape { none, once, twice };
    Escape escape = Escape::none;
    int dashes = 0;  // the '-' just read inside an escape, counted up to 2
    for (std::size_t i = from;;) {
      int c = '<';
      if (escape == Escape::none) {
        // Unescaped, nothing but a '<' changes anything.
        if ((i = find('<', i)) == npos) return size();
      } else if ((c = byte(i)) == kEnd) {
        return size();
      }
      if (c == '<') {
        dashes = 0;
        const int next = byte(i + 1);
        const bool end_tag = next == '/' && tag_name_at(i + 2, "script");
        switch (escape) {
          case Escape::none:
            if (end_tag) return i;
            if (next == '!' && comment_after_bang(i)) {
              escape = Escape::once;
              dashes = 2;
              i += 4;
              continue;
            }
            break;
          case Escape::once:
            if (end_tag) return i;
            if (tag_name_at(i + 1, "script")) {
              escape = Escape::twice;
              i += 7;
              continue;
            }
            break;
          case Escape::twice:
            if (end_tag) {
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
  }

 private:
  bool tag_name_at(std::size_t at, std::string_view name) {
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (lower(byte(at + k)) != name[k]) return false;
    }
    return ends_name(byte(at + name.size()));
  }

  void step(std::size_t looks) {
    steps_ += looks;
    if (looks < until_check_) {
      until_check_ -= looks;
      return;
    }
    until_check_ = kStepsBetweenDeadlineChecks;
    stopped_ = deadline_passed_();
  }

  std::string_view page_;
  const DeadlinePassed& deadline_passed_;
  std::size_t steps_ = 0;
  std::size_t until_check_ = kStepsBetweenDeadlineChecks;  // steps left before the next check
  bool stopped_ = false;
};

// What the walk learns of a page.
struct Census {
  std::size_t cut = npos;  // the '<' of the first start tag too many, or of a tag too wide
  // Where the walk stopped following the tokenizer, with the start tags counted up to there.
  std::size_t unfollowed = npos;
  std::size_t opened = 0;
  std::size_t attributes = 0;       // of every tag read so far
  std::optional<ParseRange> title;  // the first title element
  bool title_too_wide = false;      // whose start tag holds too many attributes
};

void cut_at(Census& census, std::size_t at) {
  if (census.cut == npos) census.cut = at;
}

void count(Census& census, std::size_t at) {
  if (++census.opened > kMaxParsedStartTags) cut_at(census, at);
}

// Past the tag whose name ends at `name_end`; a tag that holds too many attributes, or takes
// the page's past their bound, is cut off from its '<' at `at`; `too_wide` says the first.
std::size_t past_tag(Walk& walk, Census& census, std::size_t at, std::size_t name_end,
                     bool& too_wide) {
  std::size_t attributes = 0;
  const std::size_t end = walk.tag_end(name_end, attributes);
  census.attributes += attributes;
  too_wide = attributes > kMaxParsedAttributes;
  if (too_wide || census.attributes > kMaxParsedPageAttributes) cut_at(census, at);
  return end;
}
std::size_t past_tag(Walk& walk, Census& census, std::size_t at, std::size_t name_end) {
  bool too_wide = false;
  return past_tag(walk, census, at, name_end, too_wide);
}

// Follows the tokenizer from the start until it knows where to cut and where the first title
// is, or meets a plaintext element, after which all is text.
Census follow(Walk& walk) {
  Census census;
  std::string name;
  std::size_t at = 0;
  while ((at = walk.find('<', at)) != npos) {
    const bool done = census.title && (census.cut != npos || census.unfollowed != npos);
    if (done) break;
    const int next = walk.byte(at + 1);
    if (next == '!') {
      at = walk.comment_after_bang(at) ? walk.comment_end(at) : walk.past_gt(at + 2);
      continue;
    }
    if (next == '?') {
      at = walk.past_gt(at + 2);
      continue;
    }
    if (next == '/') {
      at = letter(walk.byte(at + 2)) ? past_tag(walk, census, at, walk.name_end(at + 2, name))
                                     : walk.past_gt(at + 2);
      continue;
    }
    if (!letter(next)) {
      ++at;
      continue;
    }
    const std::size_t name_end = walk.name_end(at + 1, name);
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
                : past_tag(walk, census, close, walk.name_end(close + 2, name), end_too_wide);
        // An end tag too wide is left out: the text runs to the range's end just as far.
        census.title = ParseRange{at, end_too_wide ? close : end};
        census.title_too_wide = too_wide;
      }
      at = close;
    } else if (name == "script") {
      at = walk.script_end(tag_end);
    } else if (name == "plaintext") {
      break;
    } else {
      at = tag_end;
    }
  }
  return census;
}

// Past the point where the walk knows the tokenizer's state, every '<' before a letter may
// open an element, whatever the walk took it for, and every word may be an attribute: the cut
// falls at the first '<' too many or the first word too many.
void count_unfollowed(Walk& walk, Census& census) {
  std::size_t words = 0;
  bool after_lt = false;  // the byte before is a '<' of the unfollowed part
  int previous = walk.byte(census.unfollowed - 1);
  for (std::size_t at = census.unfollowed; census.cut == npos; ++at) {
    const int c = walk.byte(at);
    if (c == kEnd) break;
    if (after_lt && letter(c)) count(census, at - 1);
    if (!blank(c) && blank(previous) && ++words > kMaxUnfollowedWords) cut_at(census, at);
    after_lt = c == '<';
    previous = c;
  }
}

ParseRange range_of(const Census& census, std::size_t page_size) {
  if (census.cut == npos) return {0, page_size};
  // A title whose start tag is too wide is not read; one that ends past the cut is read alone.
  if (census.title && census.title->end > census.cut && !census.title_too_wide) {
    return *census.title;
  }
  return {0, census.cut};
}

}  // namespace

TitleWalk walk_title_range(std::string_view page, const DeadlinePassed& deadline_passed) {
  Walk walk(page, deadline_passed);
  Census census = follow(walk);
  if (census.cut == npos && census.unfollowed != npos) count_unfollowed(walk, census);
  // Asked once more at the end: a walk shorter than the steps between checks asks only here.
  if (walk.stopped() || deadline_passed()) return {std::nullopt, walk.steps()};
  return {range_of(census, page.size()), walk.steps()};
}

ParseRange title_parse_range(std::string_view page) {
  return *walk_title_range(page, [] { return false; }).range;
}

}  // namespace hollyfern::web_metadata
