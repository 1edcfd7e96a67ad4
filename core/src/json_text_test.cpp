/*
 * Pins the exact bytes that JSON string escaping writes, by a table of inputs with their whole
 * quoted output, and checks that refused text adds nothing to the output.
 */
#include "hollyfern/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hollyfern {
namespace {

// `out` is nullopt where the text has no JSON form.
struct EscapeCase {
  const char* what;
  std::string in;
  std::optional<std::string> out;
};

// The case of the other controls states its length of 4, since a plain literal would end at its
// leading NUL.
const EscapeCase kEscapeCases[] = {
    {"plain text", "Alpha", "\"Alpha\""},
    {"empty text", "", "\"\""},
    {"quotation mark and reverse solidus", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"solidus is not escaped", "a/b", "\"a/b\""},
    {"the five short escapes", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
    {"other controls as lower-case \\u00xx", std::string("\x00\x01\x0b\x1f", 4),
     "\"\\u0000\\u0001\\u000b\\u001f\""},
    {"DEL is written as it is", "\x7f", "\"\x7f\""},
    {"non-ASCII as UTF-8 bytes", "名称 ü 😀", "\"名称 ü 😀\""},
    {"U+2028 is not escaped", "\u2028", "\"\u2028\""},
    {"invalid UTF-8 has no JSON form", "ab\xff", std::nullopt},
    {"a lone surrogate encoding is invalid", "\xed\xa0\x80", std::nullopt},
};

TEST(JsonString, EscapesOnlyQuotesBackslashesAndControls) {
  for (const auto& c : kEscapeCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json_text::string(c.in), c.out);
  }
}

// 0xc3 opens a two-byte sequence that has no second byte. Validity is tested before the opening
// quote is written, so the half-built object can go on with "b".
TEST(JsonString, RefusedTextLeavesTheOutputAsItWas) {
  std::string out = "{\"a\":";
  EXPECT_FALSE(json_text::append_string(out, "\xc3"));
  EXPECT_EQ(out, "{\"a\":");
  EXPECT_TRUE(json_text::append_string(out, "b"));
  EXPECT_EQ(out, "{\"a\":\"b\"");
}

}  // namespace
}  // namespace hollyfern
