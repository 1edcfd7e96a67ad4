// The local-path check of picked items (file URLs included) and the capture of picked files.
#include "picked_files.h"

#include <variant>

#include "hollyfern/text.h"
#include "hollyfern/url.h"

namespace hollyfern {

namespace errors {

// Turns what a dialog returned into local path texts, or into a refusal worded for the command
// that asked. Plain paths are only checked, while file URLs are parsed, tested for a local host
// and decoded segment by segment. Both kinds end as lossy UTF-8, and picked_files applies the same
// check to a whole list.
AppError not_local(FilePurpose purpose) {
  switch (purpose) {
    case FilePurpose::pick_root:
      return {ErrorCode::invalid_input, "请选择本地目录", "Select a local folder."};
    case FilePurpose::pick_files:
      return {ErrorCode::invalid_input, "请选择本地文件", "Select a local file."};
    case FilePurpose::pick_relink:
      return {ErrorCode::invalid_input, "请选择本地原件", "Select a local original file."};
    case FilePurpose::backup:
      return {ErrorCode::invalid_input, "请选择本地备份位置", "Select a local backup destination."};
    case FilePurpose::restore:
      return {ErrorCode::invalid_input, "请选择本地备份文件", "Select a local backup file."};
  }
  return {ErrorCode::invalid_input, "请选择本地文件", "Select a local file."};
}

}  // namespace errors

namespace {

// -1 marks a character that is no hex digit, so the caller can keep the text as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // Both digits must lie inside the segment, so a trailing "%4" is copied unchanged. "%41" gives
    // 4 * 16 + 1 = 65, the letter A.
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const int high = hex_value(segment[i + 1]);
      const int low = hex_value(segment[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Together with the loop's own step this passes the whole escape, so a decoded percent
        // sign is not decoded again: "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(segment[i]);
  }
  return out;
}

// Only a file URL names a local file; its host must be absent, empty or "localhost".
bool local_host(const url::Url& parsed) {
  if (!parsed.host) return true;
  if (std::holds_alternative<url::EmptyHost>(*parsed.host)) return true;
  const auto* domain = std::get_if<url::Domain>(&*parsed.host);
  return domain && domain->name == "localhost";
}

std::optional<std::string> file_path_of(std::string_view text) {
  auto parsed = url::parse(text);
  // The opaque-path test must come before the std::get below, which throws if the path is not a
  // list of segments.
  if (!parsed || parsed->scheme != "file" || parsed->has_opaque_path() || !local_host(*parsed)) {
    return std::nullopt;
  }
  std::string path;
  for (const std::string& segment : std::get<std::vector<std::string>>(parsed->path)) {
    path.push_back('/');
    path += percent_decoded(segment);
  }
  // A NUL byte would cut the path short in every system call.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

Result<std::string> local_path(const PickedItem& item, FilePurpose purpose) {
  switch (item.kind) {
    case PickedItem::Kind::path:
      // Leaving the switch leads to the refusal at the end, as it does for a URL that names no
      // local file.
      if (item.text.empty() || item.text.find('\0') != std::string::npos) break;
      return text::lossy_utf8(item.text);
    case PickedItem::Kind::url:
      if (auto path = file_path_of(item.text)) return text::lossy_utf8(*path);
      break;
  }
  return errors::not_local(purpose);
}

Result<PickedFiles> picked_files(const std::vector<PickedItem>& items) {
  PickedFiles picked;
  picked.paths.reserve(items.size());
  for (const PickedItem& item : items) {
    auto path = local_path(item, FilePurpose::pick_files);
    // Paths gathered so far are dropped with the error, so a caller never gets a partial list. An
    // empty input succeeds with no paths.
    if (!path) return std::move(path).error();
    picked.paths.push_back(std::move(path).value());
  }
  return picked;
}

}  // namespace hollyfern
