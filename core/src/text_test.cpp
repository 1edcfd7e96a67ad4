/*
 * Runs the text functions over tables of named cases and a few single examples. The tables pair an
 * input with its expected output, and the UTF-8 table puts each input through validation, lossy
 * conversion and decoding, so the three must agree on what is valid. The remaining tests cover
 * counting, the round trip through encode, and splitting.
 */
#include "hollyfern/text.h"

#include <gtest/gtest.h>

namespace hollyfern::text {
namespace {

struct TrimCase {
  const char* what;
  std::string in;
  std::string out;
};

const TrimCase kTrimCases[] = {
    {"ASCII spaces and tabs", " \t Alpha \n", "Alpha"},
    {"inner white space stays", "  a  b  ", "a  b"},
    {"ideographic space U+3000", "\u3000名称\u3000", "名称"},
    {"no-break space and next line U+0085", "\u00a0x\u0085", "x"},
    {"line and paragraph separators", "\u2028x\u2029", "x"},
    {"narrow no-break and medium math space", "\u202fx\u205f", "x"},
    {"en quad to hair space", "\u2000\u200ax\u2005", "x"},
    {"zero width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
    {"byte order mark is not white space", "\ufeffx", "\ufeffx"},
    {"only white space", " \u3000 ", ""},
    {"invalid bytes are kept", " \xff ", "\xff"},
};

TEST(Trim, UsesTheWhiteSpaceProperty) {
  for (const auto& c : kTrimCases) {
    // Names the row in a failure message, since all rows share one assertion.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

TEST(ScalarCount, CountsScalarValuesNotBytes) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("abc"), 3u);
  EXPECT_EQ(scalar_count("中文"), 2u);
  EXPECT_EQ(scalar_count("\U0010FFFF"), 1u);
  EXPECT_EQ(scalar_count("e\u0301"), 2u);  // no normalisation
}

struct Utf8Case {
  const char* what;
  std::string bytes;
  bool valid;
  // Equal to `bytes` in the valid rows, because valid text must pass through unchanged.
  std::string lossy;
};

// The number of U+FFFD shows where decoding restarts. ED A0 80 gives three, because A0 is not
// allowed after ED and each byte then fails alone, while E6 8A gives one as the start of a valid
// sequence. The NUL row passes its length, since a plain literal would end at the NUL.
const Utf8Case kUtf8Cases[] = {
    {"ASCII", "plain.txt", true, "plain.txt"},
    {"Chinese", "报告.pdf", true, "报告.pdf"},
    {"stray continuation byte", "a\x80z", false, "a\uFFFDz"},
    {"truncated sequence before ASCII", "\xe4\xb8z", false, "\uFFFDz"},
    {"overlong encoding of '/'", "\xc0\xaf", false, "\uFFFD\uFFFD"},
    {"UTF-16 surrogate encoded", "\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"Latin-1 name", "caf\xe9", false, "caf\uFFFD"},
    {"NUL and DEL are ASCII", std::string("a\0\x7f", 3), true, std::string("a\0\x7f", 3)},
    {"truncated sequence at the end of an ASCII run", "notes\xe6\x8a", false, "notes\uFFFD"},
    {"ASCII between sequences", "报a告", true, "报a告"},
};

TEST(Utf8, ValidityAndLossyConversion) {
  for (const auto& c : kUtf8Cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
    EXPECT_EQ(decode(c.bytes).has_value(), c.valid);
  }
}

TEST(Utf8, EncodeReversesDecode) {
  std::string s = "a中\U0001F600\u00e9";
  auto decoded = decode(s);
  ASSERT_TRUE(decoded);
  // The four scalars take 1, 3, 4 and 2 bytes, so each length that append_utf8 can write is
  // covered.
  EXPECT_EQ(decoded->size(), 4u);
  EXPECT_EQ(encode(*decoded), s);
}

TEST(SplitWhiteSpace, DropsEmptyPieces) {
  auto pieces = split_white_space("  a\u3000\u3000b \n c  ");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "a");
  EXPECT_EQ(pieces[1], "b");
  EXPECT_EQ(pieces[2], "c");
  EXPECT_TRUE(split_white_space(" \t ").empty());
}

}  // namespace
}  // namespace hollyfern::text
