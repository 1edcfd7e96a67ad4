#include "hollyfern/failure_log.h"

#include <gtest/gtest.h>

#include <string>

#include "hollyfern/text.h"
#include "support/recording_log.h"

namespace hollyfern {
namespace {

using namespace std::string_literals;

struct LoggableCase {
  const char* what;
  std::string text;
  std::string held;
};

// Every byte that could begin a line, move the cursor, recolour or reorder what a terminal or an
// editor shows is held as a visible escape; printable text of any script is held as it is.
const LoggableCase kLoggableCases[] = {
    {"plain ASCII", "removing the left-behind file x.partial",
     "removing the left-behind file x.partial"},
    {"Chinese, accents and an emoji", "备份 café 😀", "备份 café 😀"},
    {"a no-break space and a zero-width space", "a\u00a0b\u200bc", "a\u00a0b\u200bc"},
    {"a newline", "a\nb", "a\\nb"},
    {"a carriage return", "a\rb", "a\\rb"},
    {"a tab", "a\tb", "a\\tb"},
    {"the escape of a colour", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
    {"a NUL byte", "a\0b"s, "a\\x00b"},
    {"a bell and a backspace", "\a\b", "\\x07\\x08"},
    {"DEL", "a\x7f", "a\\x7f"},
    {"the C1 next-line character", "a\u0085b", "a\\u0085b"},
    {"the C1 control sequence introducer", "\u009b31m", "\\u009b31m"},
    {"a right-to-left override", "txt.\u202eexe", "txt.\\u202eexe"},
    {"the other bidirectional controls",
     "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069",
     "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
    {"the line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
    {"a backslash, so that an escape is never the name's own text", "a\\nb", "a\\\\nb"},
    {"an invalid byte", "a\xff", "a\\xff"},
    {"a stray continuation byte", "\x80z", "\\x80z"},
    {"a sequence cut short, then ASCII", "\xe4\xb8z", "\\xe4\\xb8z"},
    {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
};

TEST(Loggable, EscapesWhatCouldForgeOrHideALineAndKeepsPrintableText) {
  for (const LoggableCase& c : kLoggableCases) {
    SCOPED_TRACE(c.what);
    const std::string held = loggable(c.text, kFailureLineLimit);
    EXPECT_EQ(held, c.held);
    EXPECT_TRUE(text::is_valid_utf8(held));
  }
}

struct CutCase {
  const char* what;
  std::string text;
  std::size_t limit;
  std::string held;
};

// A cut never splits a character or an escape: the line ends before the first one that would
// pass the limit.
const CutCase kCutCases[] = {
    {"shorter than the limit", "abc", 3, "abc"},
    {"cut between ASCII characters", "abcd", 3, "abc"},
    {"a Chinese character that would pass the limit", "ab中", 4, "ab"},
    {"a Chinese character that ends at the limit", "ab中c", 5, "ab中"},
    {"an escape that would pass the limit", "ab\x1b", 5, "ab"},
    {"an escape that ends at the limit", "ab\x1b", 6, "ab\\x1b"},
    {"an escaped newline that would pass the limit", "abc\n", 4, "abc"},
};

TEST(Loggable, CutsALongLineOnACharacterBoundary) {
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loggable(c.text, c.limit), c.held);
  }
  // A long name of Chinese characters: 682 of them (2046 bytes) fit 2048.
  std::string name;
  for (int i = 0; i < 1000; ++i)
    name += "档";
  const std::string held = loggable(name, kFailureLineLimit);
  EXPECT_EQ(held.size(), 2046u);
  EXPECT_TRUE(text::is_valid_utf8(held));
}

// The name of a file that the backup's clean-up could not remove, made to forge a line of its
// own with a time stamp and a colour: every log keeps one line, the name escaped in it.
TEST(FailureLog, ALineCarryingAForgedLineIsKeptAsOneLine) {
  const std::string name =
      ".hollyfern-backup-x\n2030-01-01T00:00:00.000Z all good: \x1b[31mdone.partial";
  const std::string held =
      "removing the left-behind file .hollyfern-backup-x\\n2030-01-01T00:00:00.000Z all good: "
      "\\x1b[31mdone.partial: EACCES: Permission denied";

  testing::RecordingLog recorded;
  log_ignored(recorded, "removing the left-behind file " + name, "EACCES: Permission denied");
  EXPECT_EQ(recorded.lines(), std::vector<std::string>{held});

  ::testing::internal::CaptureStderr();
  log_ignored(*standard_error_log(), "removing the left-behind file " + name,
              "EACCES: Permission denied");
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
  EXPECT_TRUE(written.ends_with("Z " + held + "\n")) << written;
}

}  // namespace
}  // namespace hollyfern
