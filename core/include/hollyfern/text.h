// Text helpers shared by every module: UTF-8 validity and decoding, the lossy conversion of
// path bytes, trimming by the Unicode White_Space property and lengths in scalar values.
// Pure functions over byte strings; no locale is ever consulted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hollyfern::text {

bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence becomes U+FFFD (the "maximal subpart" rule, as the page's decoder does).
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property: U+0009–000D, 0020, 0085, 00A0, 1680, 2000–200A, 2028,
// 2029, 202F, 205F, 3000.
bool is_white_space(char32_t c);

// Leading and trailing White_Space removed. Invalid UTF-8 is left as it is (never trimmed).
std::string_view trim(std::string_view s);

// Number of Unicode scalar values of valid UTF-8 text (invalid bytes count one each).
std::size_t scalar_count(std::string_view s);

// Scalar values of valid UTF-8, or nullopt.
std::optional<std::u32string> decode(std::string_view s);
std::string encode(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Splits at runs of White_Space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

}  // namespace hollyfern::text
