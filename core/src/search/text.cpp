// Normalization, the one- and two-character tokens and the full-text match expression.
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "hollyfern/text.h"
#include "search.h"

namespace hollyfern::search {
namespace {

// U+0130 is the one scalar value whose full lower-case mapping (two characters) differs from
// the simple mapping utf8proc gives (a plain i).
constexpr char32_t kCapitalIWithDot = 0x130;
constexpr std::string_view kSmallIWithDotAbove = "i\u0307";

std::string compose(const std::string& valid) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t size =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  // Only an allocation failure or a text beyond utf8proc's size limit gets here; the text is
  // then searched as it is rather than not at all.
  if (size < 0 || out == nullptr) return valid;
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
}

// One scalar value as tokens write it: "x" and its lower-case hexadecimal digits without
// leading zeros (at most six), in `room`.
using HexRoom = std::array<char, 8>;
std::string_view hex_of(char32_t c, HexRoom& room) {
  room[0] = 'x';
  auto end =
      std::to_chars(room.data() + 1, room.data() + room.size(), static_cast<std::uint32_t>(c), 16)
          .ptr;
  return {room.data(), static_cast<std::size_t>(end - room.data())};
}

void append_hex(std::string& out, char32_t c) {
  HexRoom room;
  out.append(hex_of(c, room));
}

// A one- or two-character token ("g1x…" or "g2x…x…", at most 16 bytes) held as a fixed-size
// key whose order is the byte order of its text: the bytes big-endian, zero-padded, so that
// a text that is a prefix of another sorts first, as it does as text. Sorting keys instead of
// strings keeps the tokenizing of a long path cheap; the keys are written byte by byte, with
// no text made on the way.
struct TokenKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  auto operator<=>(const TokenKey&) const = default;

  static TokenKey single(char32_t c) {
    TokenKey key;
    std::size_t at = key.put(0, "g1");
    key.put_hex(at, c);
    return key;
  }
  static TokenKey pair(char32_t first, char32_t second) {
    TokenKey key;
    std::size_t at = key.put(0, "g2");
    at = key.put_hex(at, first);
    key.put_hex(at, second);
    return key;
  }

  void append_to(std::string& out) const {
    for (std::size_t i = 0; i < 16; ++i) {
      std::uint64_t half = i < 8 ? high : low;
      char byte = static_cast<char>((half >> (8 * (7 - i % 8))) & 0xff);
      if (byte == 0) return;
      out.push_back(byte);
    }
  }

 private:
  // Byte `at` of the text; the next position.
  std::size_t put(std::size_t at, char byte) {
    std::uint64_t& half = at < 8 ? high : low;
    half |= std::uint64_t{static_cast<unsigned char>(byte)} << (8 * (7 - at % 8));
    return at + 1;
  }
  std::size_t put(std::size_t at, std::string_view bytes) {
    for (char byte : bytes)
      at = put(at, byte);
    return at;
  }
  // A pair takes at most 2 + 2 × 7 = 16 bytes.
  std::size_t put_hex(std::size_t at, char32_t c) {
    HexRoom room;
    return put(at, hex_of(c, room));
  }
};

// Appends the tokens of one text; repeats are removed by the caller.
void add_tokens(std::vector<TokenKey>& tokens, std::string_view normalized) {
  std::u32string chars = text::decode(text::lossy_utf8(normalized)).value_or(U"");
  for (std::size_t i = 0; i < chars.size(); ++i) {
    tokens.push_back(TokenKey::single(chars[i]));
    if (i + 1 < chars.size()) tokens.push_back(TokenKey::pair(chars[i], chars[i + 1]));
  }
}

// Appends the normalized form of a text without slashes.
void append_normalized(std::string& out, std::string_view input) {
  if (std::all_of(input.begin(), input.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : input) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return;
  }
  std::string valid = text::is_valid_utf8(input) ? std::string(input) : text::lossy_utf8(input);
  std::string composed = compose(valid);
  for (char32_t c : text::decode(composed).value_or(U"")) {
    if (c == kCapitalIWithDot) {
      out += kSmallIWithDotAbove;
    } else {
      text::append_utf8(out,
                        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
}

}  // namespace

std::string normalize(std::string_view input) {
  // A slash composes with nothing on either side and lower-cases to itself, so the text is
  // normalized piece by piece between slashes; ASCII pieces (most names in most paths) are
  // their own NFC form and only need their letters lowered.
  std::string out;
  out.reserve(input.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = input.find('/', start);
    std::string_view piece =
        input.substr(start, slash == std::string_view::npos ? slash : slash - start);
    append_normalized(out, piece);
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    start = slash + 1;
  }
}

std::string normalize_joined(std::string_view normalized_folder, std::string_view normalized_name) {
  std::string joined;
  joined.reserve(normalized_folder.size() + 1 + normalized_name.size());
  joined.append(normalized_folder).append("/").append(normalized_name);
  return joined;
}

std::string short_tokens(std::string_view name, std::string_view location) {
  std::vector<TokenKey> tokens;
  tokens.reserve(2 * (name.size() + location.size()));
  add_tokens(tokens, name);
  add_tokens(tokens, location);
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  std::string joined;
  for (const auto& token : tokens) {
    if (!joined.empty()) joined.push_back(' ');
    token.append_to(joined);
  }
  return joined;
}

MatchQuery match_query(std::string_view query) {
  if (text::scalar_count(query) > 2) {
    std::string phrase = "\"";
    for (char c : query) {
      if (c == '"') phrase.push_back('"');
      phrase.push_back(c);
    }
    phrase.push_back('"');
    return {"search_tri", std::move(phrase)};
  }
  std::string token = text::scalar_count(query) == 1 ? "g1" : "g2";
  for (char32_t c : text::decode(text::lossy_utf8(query)).value_or(U""))
    append_hex(token, c);
  return {"search_short", std::move(token)};
}

}  // namespace hollyfern::search
