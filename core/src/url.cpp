// URLs: the basic URL parser for absolute URLs, hosts (IDNA, IPv4, IPv6), the serializer.
#include "hollyfern/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>

#include "hollyfern/text.h"

namespace hollyfern::url {
namespace {

// Stands for the end of the input; never a code point.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_ascii_hex first. OR-ing 0x20 lower-cases the letter, so 'F'
// (0x46) becomes 'f' (0x66) and gives 15.
unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char32_t ascii_lower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended when
           // it widens to char32_t. Such bytes are compared exactly, as ascii_lower changes A to Z
           // alone.
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}

// ---- percent-encoding ----

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// No set contains '%', so an escape already in the input, such as "%41", passes through unchanged
// and is not encoded twice.
bool in_encode_set(char32_t c, EncodeSet set) {
  // Control characters, DEL and everything beyond ASCII belong to all the sets. This also
  // guarantees that a code point outside the set fits in one char, which append_encoded depends
  // on.
  if (c < 0x20 || c > 0x7E) return true;
  auto any_of = [c](std::u32string_view chars) { return chars.find(c) != chars.npos; };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return any_of(U" \"<>`");
    case EncodeSet::query:
      return any_of(U" \"#<>");
    case EncodeSet::special_query:
      return any_of(U" \"#<>'");
    case EncodeSet::path:
      return any_of(U" \"#<>?`{}");
    case EncodeSet::userinfo:
      return any_of(U" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

// UTF-8 percent-encodes one code point: as it is outside the set, else each UTF-8 byte as %XX.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // One code point can give several escapes: U+00E9 is the UTF-8 bytes C3 A9 and comes out as
  // "%C3%A9".
  std::string bytes;
  text::append_utf8(bytes, c);
  for (unsigned char byte : bytes)
    append_percent_encoded_byte(out, byte);
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A '%' without two hex digits
// after it is copied as it stands. The result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---- hosts ----

bool is_forbidden_host_code_point(char32_t c) {
  // NUL is tested on its own because the view is built from a literal and ends at the first NUL,
  // so it could not list that character.
  return std::u32string_view(U"\t\n\r #/:<>?@[\\]^|").find(c) != std::u32string_view::npos ||
         c == 0;
}

// Stricter than the host set in that it also refuses '%' and the remaining controls. It is applied
// after percent-decoding, so a '%' still present comes from a malformed or doubly encoded escape.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Empty parts are kept: "a..b" gives three parts and "" gives one empty part. The result is
// therefore never empty, and callers may use back() unchecked. The parts are views into s and must
// not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == s.npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address in decimal, octal ("017") or hexadecimal ("0x1f"). Values past
// 2^32 saturate: every caller refuses them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix is removed before the digits are read, so "0x" alone has no digits left and counts
  // as 0. A lone "0" is too short for either prefix and is read as decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Capping at 2^40 keeps value * 16 + 15 far inside 64 bits however many digits follow, while
  // staying above 2^32, the largest limit parse_ipv4 compares against.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : part) {
    bool digit = radix == 16 ? is_ascii_hex(ch) : ch >= '0' && ch < static_cast<char>('0' + radix);
    if (!digit) return std::nullopt;
    value = std::min(value * radix + hex_value(ch), kSaturated);
  }
  return value;
}

// Whether the last label is a number, which makes the whole host an IPv4 address (or a
// failure): "example.0x1" is refused, not looked up as a name.
bool ends_in_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number. A domain that is a single
  // empty label does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // All-digit labels are accepted before parse_ipv4_number is tried because "09" is not valid
  // octal. It still counts as a number here, so parse_ipv4 goes on to refuse the host instead of
  // it passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char ch) {
        return is_ascii_digit(static_cast<unsigned char>(ch));
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts and packs them with the first part in the top byte. "192.168.257"
// gives 192 << 24, plus 168 << 16, plus 257, which is 192.168.1.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // Every part but the last is one byte; the last fills the remaining bytes ("1.65536" is
  // 1.1.0.0).
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last one has 5 - n bytes to fill: a single part must be below 2^32, the
  // fourth of four below 2^8. Without this limit it would spill into the bytes of the earlier
  // parts.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Takes the text between the brackets. Pieces are written from the front as they are read, and
// compress remembers the index just after the "::"; once the input ends, the pieces behind that
// index are moved to the back. This relies on the pieces starting out as zero.
std::optional<Ipv6> parse_ipv6(std::u32string_view in) {
  Ipv6 result;
  auto& address = result.pieces;
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto c = [&] { return p < in.size() ? in[p] : kEof; };

  if (c() == ':') {
    // A leading colon is valid only as the first half of "::".
    if (p + 1 >= in.size() || in[p + 1] != ':') return std::nullopt;
    p += 2;
    // The "::" uses up one piece, which stays zero, so it stands for at least one zero piece.
    compress = ++piece;
  }
  while (c() != kEof) {
    // Checked before anything is stored, which keeps address[piece] within the eight pieces.
    if (piece == 8) return std::nullopt;
    // The single colon after a piece has been consumed further down, so a colon here is the second
    // of a "::". Only one is allowed, since two would leave the length of each gap undecided.
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(c())) {
      value = value * 16 + hex_value(c());
      ++p;
      ++length;
    }
    if (c() == '.') {
      // An embedded IPv4 address fills the last two pieces ("::ffff:1.2.3.4").
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are really the first decimal number, so the pointer
      // goes back to read them again.
      p -= length;
      // Four bytes need two free pieces, so the address may begin at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_ascii_digit(c())) return std::nullopt;
        while (is_ascii_digit(c())) {
          unsigned number = c() - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          // Checked after each digit, so the number cannot overflow on a long run of digits.
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two bytes share a piece, the first moving up by eight bits when the second arrives: 1
        // then 2 gives 0x0102. The piece index therefore advances after the second and the fourth
        // number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++p;
      // A single trailing colon, as in "1:", is refused. "1::" passes, because its second colon is
      // still waiting here.
      if (c() == kEof) return std::nullopt;
    } else if (c() != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // For "::1" the 1 was stored in piece 1 with compress at 1 and piece at 2, so one swap moves
    // it to piece 7. The swaps run from the back, exchanging each piece read after the "::" with a
    // zero or with a slot already vacated.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return result;
}

std::string serialize_ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0)
      ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // After an earlier piece its own trailing colon is already written, so one more completes
      // the "::". At the start there is none yet. 1:0:0:2:0:0:0:3 comes out as "[1:0:0:2::3]".
      out += i == 0 ? "::" : ":";
      // The loop's own increment supplies the last step past the run.
      i += best - 1;
      continue;
    }
    std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped, but the lowest digit is always written, so a zero piece gives
      // "0".
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 with the options the URL Standard's domain to ASCII sets (CheckBidi, CheckJoiners,
// nontransitional processing, no STD3 rules). ICU's instance is immutable and may be shared
// by every thread. Null when ICU cannot build it, and then every non-ASCII domain fails.
const UIDNA* uts46() {
  // The initializer runs once, even when several threads arrive together, and a failure is
  // remembered too: later calls get null without another try.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) {
      if (idna != nullptr) uidna_close(idna);
      idna = nullptr;
    }
    return std::unique_ptr<UIDNA, IdnaCloser>(idna);
  }();
  return instance.get();
}

// ICU always checks hyphens and DNS lengths; the URL Standard turns both checks off
// (CheckHyphens and VerifyDnsLength false), so those errors do not fail a domain.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool has_ace_label(std::string_view domain) {
  for (std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && equals_ignoring_ascii_case(label.substr(0, 4), "xn--")) return true;
  }
  return false;
}

using IdnaConversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                   UErrorCode*);

// ICU reports problems with the name itself as bits in errors, apart from the status code of the
// call. Keeping them lets the caller decide which ones matter.
struct IdnaAnswer {
  std::string name;
  std::uint32_t errors = 0;
};

// Runs one of ICU's UTF-8 name conversions, growing the output once when it does not fit.
std::optional<IdnaAnswer> convert_name(IdnaConversion conversion, const std::string& name) {
  const UIDNA* idna = uts46();
  // ICU takes int32_t lengths. The limit keeps both the name and the first buffer, four times its
  // size plus 16, within that range.
  if (idna == nullptr || name.size() > INT32_MAX / 8) return std::nullopt;
  std::string out(name.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = conversion(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt has room for the whole
      // name and a terminating NUL.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return IdnaAnswer{std::move(out), info.errors};
  }
  return std::nullopt;
}

std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  auto ascii = convert_name(uidna_nameToASCII_UTF8, domain);
  if (!ascii || (ascii->errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
  // Without CheckHyphens a label must not begin with "xn--" once its punycode is decoded
  // ("xn--xn--a--gua" is refused). The ICU of Debian 12 predates that rule, so it is checked
  // here on the Unicode form of ICU's answer.
  if (has_ace_label(ascii->name)) {
    auto unicode = convert_name(uidna_nameToUnicodeUTF8, ascii->name);
    if (!unicode || has_ace_label(unicode->name)) return std::nullopt;
  }
  return std::move(ascii->name);
}

// Domain to ASCII with beStrict false. Plain ASCII names skip ICU: for them the mapping is
// only lower-casing.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // An ASCII name with an "xn--" label still goes through ICU, because its punycode has to be
  // decoded and validated.
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  std::string result;
  if (ascii && !has_ace_label(domain)) {
    result = domain;
    std::transform(result.begin(), result.end(), result.begin(), [](char ch) {
      return static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
    });
  } else {
    auto mapped = uts46_to_ascii(domain);
    if (!mapped) return std::nullopt;
    result = std::move(*mapped);
  }
  // The mapping can remove every character, for example when the domain is a lone soft hyphen.
  if (result.empty()) return std::nullopt;
  // Runs on the final name, because decoding and mapping can produce delimiters that were not
  // visible before: "a%2Fb" reaches this point as "a/b" and is refused.
  for (unsigned char ch : result) {
    if (ch >= 0x80 || is_forbidden_domain_code_point(ch)) return std::nullopt;
  }
  return result;
}

// Opaque hosts are neither decoded nor lower-cased; the code points are checked, then controls and
// non-ASCII are encoded. An empty host is valid here.
std::optional<Host> parse_opaque_host(std::u32string_view in) {
  if (in.empty()) return EmptyHost{};
  std::string text;
  for (char32_t c : in) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_encoded(text, c, EncodeSet::c0_control);
  }
  return OpaqueHost{std::move(text)};
}

// The host parser. `in` is never empty for a special scheme: the callers refuse that first.
std::optional<Host> parse_host(std::u32string_view in, bool is_opaque) {
  // Brackets are tested before is_opaque, so IPv6 addresses work for special and other schemes
  // alike.
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return *address;
  }
  if (is_opaque) return parse_opaque_host(in);
  // The order matters: escapes are decoded first so that "%41.com" is mapped like "A.com". The
  // decoded bytes may be invalid UTF-8, so they are repaired before the IDNA step sees them.
  std::string domain = text::lossy_utf8(percent_decode(text::encode(in)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Tested on the mapped name, so digits that were escaped or written in full-width form also
  // count as an address.
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Ipv4{*address};
  }
  return Domain{std::move(*ascii)};
}

// ---- paths ----

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Segments keep their escapes, so a dot written as "%2e" has to be recognized here or it would be
// stored as an ordinary segment.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// ---- the state machine ----

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The basic URL parser without a base URL, an encoding override or a state override. The
// states and their order of checks follow the standard's algorithm one to one, so that a
// reader can hold the two side by side.
class Parser {
 public:
  explicit Parser(std::u32string input) : in_(std::move(input)) {}

  // Feeds one code point at a time to step, ending with kEof. A state that steps pointer_ back
  // hands the same code point to the next state, and at the end of the input this keeps the loop
  // going until that state has seen kEof too. The result is moved out, so a Parser runs once.
  std::optional<Url> run() {
    for (;;) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(in_.size())) return std::move(url_);
      ++pointer_;
    }
  }

 private:
  // Returning kEof out of range lets states look at pointer_ + 1 without a bounds check.
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? in_[i] : kEof;
  }
  // Meaningful once the scheme state has stored url_.scheme.
  bool special() const { return is_special_scheme(url_.scheme); }
  // Throws if the path is an opaque string. The scheme state stores one just before entering
  // opaque_path, and that state never leads to the path states.
  std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(url_.path); }
  // The end of an authority, host or port: EOF, "/", "?", "#", or "\" for special schemes.
  bool ends_authority(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  bool step(char32_t c) {
    switch (state_) {
      case State::scheme_start:
        return scheme_start(c);
      case State::scheme:
        return scheme(c);
      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        // Two slashes are consumed together. With anything else the code point is read again, so
        // "http:example.org" is accepted as well.
        if (c == '/' && at(pointer_ + 1) == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        return true;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        return true;
      case State::path_or_authority:
        // The scheme state has already skipped the first slash, so a slash here is the second one
        // and starts an authority.
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return true;
      case State::authority:
        return authority(c);
      case State::host:
        return host(c);
      case State::port:
        return port(c);
      case State::file:
        url_.host = EmptyHost{};
        state_ = c == '/' || c == '\\' ? State::file_slash : State::path;
        if (state_ == State::path) --pointer_;
        return true;
      case State::file_slash:
        state_ = c == '/' || c == '\\' ? State::file_host : State::path;
        if (state_ == State::path) --pointer_;
        return true;
      case State::file_host:
        return file_host(c);
      case State::path_start:
        path_start(c);
        return true;
      case State::path:
        path(c);
        return true;
      case State::opaque_path:
        if (!start_query_or_fragment(c) && c != kEof) {
          append_encoded(std::get<std::string>(url_.path), c, EncodeSet::c0_control);
        }
        return true;
      case State::query:
        if (c == '#') {
          url_.fragment.emplace();
          state_ = State::fragment;
        } else if (c != kEof) {
          // The special set also encodes the apostrophe, as "%27".
          append_encoded(*url_.query, c, special() ? EncodeSet::special_query : EncodeSet::query);
        }
        return true;
      case State::fragment:
        if (c != kEof) append_encoded(*url_.fragment, c, EncodeSet::fragment);
        return true;
    }
    return false;
  }

  bool scheme_start(char32_t c) {
    // Without a base a text that does not start with a scheme is no URL at all.
    if (!is_ascii_alpha(c)) return false;
    // Lower-casing here and in the scheme state is what allows the exact comparisons in
    // is_special_scheme and default_port.
    buffer_.push_back(ascii_lower(c));
    state_ = State::scheme;
    return true;
  }

  bool scheme(char32_t c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(c));
      return true;
    }
    if (c != ':') return false;  // no scheme, and no base to fall back on
    url_.scheme = text::encode(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (at(pointer_ + 1) == '/') {
      state_ = State::path_or_authority;
      // Skips the slash just seen ahead; the increment in run then moves to the code point after
      // it.
      ++pointer_;
    } else {
      url_.path = std::string();
      state_ = State::opaque_path;
    }
    return true;
  }

  bool authority(char32_t c) {
    // Reads ahead to find where the user info ends. For "a@b@h" the first "@" stores "a" as the
    // user name, and the second turns the buffer into "%40b", giving "a%40b".
    if (c == '@') {
      // Only the last "@" ends the user info; earlier ones belong to it.
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t code_point : buffer_) {
        // The first colon separates name and password and is dropped. Later ones belong to the
        // password and are encoded as "%3A".
        if (code_point == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, code_point,
                       EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;  // "http://user@/"
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_.push_back(c);
    }
    return true;
  }

  bool host(char32_t c) {
    // Colons inside brackets belong to an IPv6 address and do not start a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      if (!set_host()) return false;
      state_ = State::port;
    } else if (ends_authority(c)) {
      --pointer_;
      // A special scheme needs a host, while for others an empty one is stored as EmptyHost.
      if (special() && buffer_.empty()) return false;
      if (!set_host()) return false;
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(c);
    }
    return true;
  }

  // Clears the buffer on success, because the port state collects its digits in it next.
  bool set_host() {
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return false;
    url_.host = std::move(*parsed);
    buffer_.clear();
    return true;
  }

  bool port(char32_t c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(c);
      return true;
    }
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char32_t digit : buffer_) {
        value = value * 10 + (digit - '0');
        // Testing after each digit keeps value from overflowing, and leading zeros do no harm:
        // "00080" is 80.
        if (value > 65535) return false;
      }
      auto number = static_cast<std::uint16_t>(value);
      if (number == default_port(url_.scheme))
        url_.port.reset();
      else
        url_.port = number;
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return true;
  }

  bool file_host(char32_t c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_.push_back(c);
      return true;
    }
    // Each outcome below needs the terminator again in the next state.
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C|/x": the drive letter is the first path segment, not a host.
      segment_ = text::encode(buffer_);
      buffer_.clear();
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host = EmptyHost{};
      state_ = State::path_start;
    } else {
      auto parsed = parse_host(buffer_, false);
      if (!parsed) return false;
      const auto* domain = std::get_if<Domain>(&*parsed);
      if (domain != nullptr && domain->name == "localhost")
        url_.host = EmptyHost{};
      else
        url_.host = std::move(*parsed);
      buffer_.clear();
      state_ = State::path_start;
    }
    return true;
  }

  void path_start(char32_t c) {
    if (special()) {
      state_ = State::path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?' || c == '#') {
      start_query_or_fragment(c);
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') --pointer_;
    }
  }

  // Collects a segment until a delimiter or the end of the input, then resolves it against the
  // list at once, so dot segments are never stored.
  void path(char32_t c) {
    bool slash = c == '/' || (special() && c == '\\');
    if (c != kEof && !slash && c != '?' && c != '#') {
      append_encoded(segment_, c, EncodeSet::path);
      return;
    }
    auto& list = segments();
    if (is_double_dot_segment(segment_)) {
      shorten_path();
      // A dot segment in last place leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/", while in "/a/../b" the slash follows and nothing is added.
      if (!slash) list.emplace_back();
    } else if (is_single_dot_segment(segment_)) {
      if (!slash) list.emplace_back();
    } else {
      // Only the first segment of a file URL can be a drive letter. Storing it with ':' is what
      // lets shorten_path recognize it later.
      if (url_.scheme == "file" && list.empty() && is_windows_drive_letter(segment_)) {
        segment_[1] = ':';
      }
      list.push_back(std::move(segment_));
    }
    // The segment may have been moved from, so clearing gives it a known state before the next one
    // is collected.
    segment_.clear();
    start_query_or_fragment(c);
  }

  void shorten_path() {
    auto& list = segments();
    // A file URL keeps its drive letter: "file:///C:/.." stays at "C:".
    if (url_.scheme == "file" && list.size() == 1 && is_normalized_windows_drive_letter(list[0])) {
      return;
    }
    // Surplus ".." segments at the root have no effect.
    if (!list.empty()) list.pop_back();
  }

  bool start_query_or_fragment(char32_t c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::query;
      return true;
    }
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
      return true;
    }
    return false;
  }

  std::u32string in_;
  // Signed, because states move it backwards and run advances it after each step.
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::scheme_start;
  // Raw code points shared by the scheme, authority, host, port and file host states; each clears
  // it before the next one relies on it.
  std::u32string buffer_;
  std::string segment_;  // the path state's buffer, already percent-encoded
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};

bool is_c0_control_or_space(char32_t c) {
  return c <= 0x20;
}
bool is_ascii_tab_or_newline(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<Url> parse(std::string_view input) {
  // If decoding fails the text is taken as empty, which the parser refuses because it has no
  // scheme.
  std::u32string code_points = text::decode(text::lossy_utf8(input)).value_or(std::u32string());
  auto begin = std::find_if_not(code_points.begin(), code_points.end(), is_c0_control_or_space);
  // The backward search stops at begin, so input made up entirely of spaces and controls gives an
  // empty range and not a reversed one.
  auto end = std::find_if_not(code_points.rbegin(), std::make_reverse_iterator(begin),
                              is_c0_control_or_space)
                 .base();
  std::u32string cleaned;
  cleaned.reserve(static_cast<std::size_t>(end - begin));
  std::copy_if(begin, end, std::back_inserter(cleaned),
               [](char32_t c) { return !is_ascii_tab_or_newline(c); });
  return Parser(std::move(cleaned)).run();
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// "file" is special but has no default port, so it gives nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string serialize(const Host& host) {
  // The visitor needs an overload for each kind of host; without one for a newly added alternative
  // std::visit does not compile.
  struct Visitor {
    std::string operator()(const Domain& domain) const { return domain.name; }
    std::string operator()(const Ipv4& ipv4) const { return serialize_ipv4(ipv4.address); }
    std::string operator()(const Ipv6& ipv6) const { return serialize_ipv6(ipv6.pieces); }
    std::string operator()(const OpaqueHost& opaque) const { return opaque.text; }
    std::string operator()(const EmptyHost&) const { return {}; }
  };
  return std::visit(Visitor{}, host);
}

bool Url::has_opaque_path() const {
  return std::holds_alternative<std::string>(path);
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port ? port : default_port(scheme);
}

// A missing host and an empty one look the same here; check host itself to tell them apart.
std::string Url::hostname() const {
  return host ? serialize(*host) : std::string();
}

// Each segment brings its own leading slash: an empty list gives "", and a list with one empty
// segment gives "/".
std::string Url::pathname() const {
  if (const auto* opaque = std::get_if<std::string>(&path)) return *opaque;
  std::string out;
  for (const auto& segment : std::get<std::vector<std::string>>(path)) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// Aims at text that parses back to the same parts. With no host, the segments "" and "x" are
// written as "a:/.//x"; on reading, the "." segment is dropped and the same two segments return.
std::string Url::href_without_fragment() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out.push_back('@');
    }
    out += serialize(*host);
    if (port) out += ':' + std::to_string(*port);
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&path);
             list != nullptr && list->size() > 1 && list->front().empty()) {
    // Without "/." the path "//x" would read back as a host.
    out += "/.";
  }
  out += pathname();
  if (query) out += '?' + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += '#' + *fragment;
  return out;
}

}  // namespace hollyfern::url
