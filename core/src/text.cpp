// Text: UTF-8 validity and decoding, lossy conversion, white space, trimming, scalar counts.
#include "hollyfern/text.h"

#include <utf8proc.h>

namespace hollyfern::text {
namespace {

// One decoded scalar value at `pos`, with its byte length, or -1 for an invalid sequence
// (then `len` is the length of the maximal invalid subpart, at least 1).
struct Decoded {
  // U+FFFD when `valid` is false. The same character can also stand in the text itself, so callers
  // must test `valid` and not the value.
  char32_t value;
  std::size_t len;
  bool valid;
};

// Needs pos < s.size(), since the lead byte is read without a check. The length is never 0, so a
// loop that adds it to its position always ends.
Decoded decode_at(std::string_view s, std::size_t pos) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n > 0 && cp >= 0) return {static_cast<char32_t>(cp), static_cast<std::size_t>(n), true};
  // Maximal subpart: a lead byte followed by as many valid continuation bytes as it allows.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(pos);
  std::size_t need = 0;
  // Bounds for the second byte. They are narrower after four leads: E0 and F0 would otherwise
  // admit overlong forms, ED surrogates, and F4 values beyond U+10FFFF. A byte that cannot lead a
  // sequence leaves `need` at 0 and stands alone.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    need = 1;
  else if (lead == 0xE0)
    need = 2, lo = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC)
    need = 2;
  else if (lead == 0xED)
    need = 2, hi = 0x9F;
  else if (lead >= 0xEE && lead <= 0xEF)
    need = 2;
  else if (lead == 0xF0)
    need = 3, lo = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3)
    need = 3;
  else if (lead == 0xF4)
    need = 3, hi = 0x8F;
  std::size_t len = 1;
  // For E4 B8 'z', `need` is 2: B8 is accepted, 'z' is out of range, and the length is 2, so the
  // 'z' is decoded afresh by the next call.
  for (std::size_t k = 0; k < need && pos + len < s.size(); ++k) {
    unsigned char b = byte(pos + len);
    if (b < lo || b > hi) break;
    // Only the second byte has special bounds; later ones take the full continuation range.
    lo = 0x80, hi = 0xBF;
    ++len;
  }
  return {0xFFFD, len, false};
}

// An ASCII byte is a valid sequence of its own: the runs of them that make up most of most
// names and paths are passed over without a decode each.
bool is_ascii(char byte) {
  return static_cast<unsigned char>(byte) < 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (is_ascii(bytes[pos])) {
      ++pos;
      continue;
    }
    auto d = decode_at(bytes, pos);
    if (!d.valid) return false;
    pos += d.len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // A starting size only: a single invalid byte grows to the three bytes of U+FFFD, so "caf\xe9"
  // goes from 4 bytes to 6.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (is_ascii(bytes[pos])) {
      out.push_back(bytes[pos++]);
      continue;
    }
    auto d = decode_at(bytes, pos);
    if (d.valid)
      out.append(bytes.substr(pos, d.len));
    else
      append_utf8(out, 0xFFFD);
    pos += d.len;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns a view into `s`, so the caller must keep those bytes alive. An invalid byte counts as
// text and stops the trimming.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_at(s, begin);
    if (!d.valid || !is_white_space(d.value)) break;
    begin += d.len;
  }
  // Scans forward and moves `end` past each scalar that is not white space, so only the trailing
  // run stays outside. For "  a  b  ", begin is 2 and end goes to 3, then 6, which gives "a  b".
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    auto d = decode_at(s, pos);
    pos += d.len;
    if (!d.valid || !is_white_space(d.value)) end = pos;
  }
  return s.substr(begin, end - begin);
}

// Each invalid subpart counts as one, just as lossy_utf8 would replace it by one character.
std::size_t scalar_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count)
    pos += decode_at(s, pos).len;
  return count;
}

std::optional<std::u32string> decode(std::string_view s) {
  std::u32string out;
  // Enough for any input, as a scalar takes at least one byte.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    auto d = decode_at(s, pos);
    if (!d.valid) return std::nullopt;
    out.push_back(d.value);
    pos += d.len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+4E2D, for example, splits into 4, 38 and 2D (hex) and becomes E4 B8 AD.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s)
    append_utf8(out, c);
  return out;
}

// The pieces are views into `s`. `start` is npos between pieces, so a run of several spaces closes
// one piece and adds no empty ones.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < s.size();) {
    auto d = decode_at(s, pos);
    bool space = d.valid && is_white_space(d.value);
    if (space && start != std::string_view::npos) {
      pieces.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += d.len;
  }
  // Text that does not end in white space still has its last piece open here.
  if (start != std::string_view::npos) pieces.push_back(s.substr(start));
  return pieces;
}

}  // namespace hollyfern::text
