// JSON text: strings escaped for the hand-written writers, refused when they are not UTF-8.
#include "hollyfern/json_text.h"

#include "hollyfern/text.h"

namespace hollyfern::json_text {

bool append_string(std::string& out, std::string_view text) {
  if (!text::is_valid_utf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // The bytes between two that need escaping go in as one piece.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (text[i]) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    out += "\\u00";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xf]);
  }
  out.append(text.substr(plain));
  out.push_back('"');
  return true;
}

std::optional<std::string> string(std::string_view text) {
  std::string out;
  if (!append_string(out, text)) return std::nullopt;
  return out;
}

}  // namespace hollyfern::json_text
