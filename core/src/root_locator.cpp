#include "root_locator.h"

#include <vector>

#include "store.h"

namespace hollyfern::root_locator {
namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

bool absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// Whether `parts` begins with `prefix`.
bool starts_with(const std::vector<std::string_view>& parts,
                 const std::vector<std::string_view>& prefix) {
  if (prefix.size() > parts.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (parts[i] != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_root_error(const AppError& error) {
  switch (error.code) {
    case ErrorCode::root_unavailable:
    case ErrorCode::bookmark_create_failed:
    case ErrorCode::bookmark_resolve_failed:
      return true;
    default:
      return false;
  }
}

bool matches_directory(const FileSystem& fs, const std::string& path, std::string_view identity) {
  auto canonical = fs.canonical(path);
  if (!canonical || !absolute(path) || components(*canonical) != components(path)) return false;
  auto meta = fs.metadata(path, Follow::no_links);
  if (!meta || meta->type != FileType::directory) return false;
  auto found = hollyfern::identity(path, *meta);
  return found && *found == identity;
}

std::optional<std::string> relative_path(std::string_view base, std::string_view path) {
  if (!absolute(base) || !absolute(path)) return std::nullopt;
  auto base_parts = components(base);
  auto path_parts = components(path);
  if (!starts_with(path_parts, base_parts)) return std::nullopt;
  std::string rest;
  for (std::size_t i = base_parts.size(); i < path_parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += path_parts[i];
  }
  return rest;
}

bool lies_within(std::string_view base, std::string_view path) {
  return relative_path(base, path).has_value();
}

bool excluded(std::string_view base, std::string_view relative, std::string_view path) {
  auto inside = relative_path(base, path);
  if (!inside) return false;
  auto excluded_parts = components(relative);
  return !excluded_parts.empty() && starts_with(components(*inside), excluded_parts);
}

}  // namespace hollyfern::root_locator

namespace hollyfern {

// Folder identity checks arrive with the managed locations; until then there is nothing to
// verify.
Result<void> Store::verify_root_locations() const {
  return {};
}

}  // namespace hollyfern
