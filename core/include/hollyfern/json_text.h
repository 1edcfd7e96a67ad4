// JSON text pieces shared by every hand-written JSON writer (operation receipts, the back
// end's command results and events): one string escaper, so that every writer escapes alike.
// Writes text only; parsing JSON is left to nlohmann-json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hollyfern::json_text {

// Appends `text` as a JSON string, quotes included. Only the quotation mark, the reverse
// solidus and the control characters below U+0020 are escaped (\b \t \n \f \r, the others
// as \u00xx in lower-case hex); "/", U+007F and non-ASCII are written as their UTF-8 bytes.
// Text that is not valid UTF-8 has no JSON form: nothing is appended and false is returned.
[[nodiscard]] bool append_string(std::string& out, std::string_view text);

// The same as a new text; empty when `text` is not valid UTF-8.
std::optional<std::string> string(std::string_view text);

}  // namespace hollyfern::json_text
