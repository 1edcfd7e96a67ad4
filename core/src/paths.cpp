// Path rules: components, clean forms, joins, containment and exclusion, and their SQL twins.
#include "hollyfern/paths.h"

namespace hollyfern::paths {
namespace {

// Steps through the components of a path without allocating: each call gives the next
// non-empty component, or an empty view at the end.
class ComponentReader {
 public:
  // Keeps only a view, so the string behind path must outlive the reader and every component it
  // returns.
  explicit ComponentReader(std::string_view path) : rest_(path) {}
  std::string_view next() {
    // Skipping runs of slashes means an empty result can only be the end: "//a//b/" gives a, then
    // b, then empty.
    while (!rest_.empty() && rest_.front() == '/')
      rest_.remove_prefix(1);
    // Without a further slash, find returns npos, and the minimum turns that into the end of the
    // path.
    const std::size_t end = std::min(rest_.find('/'), rest_.size());
    std::string_view component = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return component;
  }

 private:
  std::string_view rest_;
};

// The reader of `path` standing just below `base`, or nothing when `path` does not lie at or
// under `base` by whole components.
std::optional<ComponentReader> below(std::string_view base, std::string_view path) {
  if (!absolute(base) || !absolute(path)) return std::nullopt;
  ComponentReader base_reader(base);
  ComponentReader path_reader(path);
  for (;;) {
    std::string_view want = base_reader.next();
    // The base is used up, so path_reader stands at the first component below it. The base "/" has
    // no components and so contains every absolute path.
    if (want.empty()) return path_reader;
    // A path shorter than the base yields an empty component here and fails too. Comparing whole
    // components keeps "/ab" out of "/a".
    if (path_reader.next() != want) return std::nullopt;
  }
}

void append_rest(ComponentReader& reader, std::string& out) {
  for (std::string_view component = reader.next(); !component.empty(); component = reader.next()) {
    if (!out.empty()) out.push_back('/');
    out.append(component);
  }
}

}  // namespace

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  ComponentReader reader(path);
  for (std::string_view component = reader.next(); !component.empty(); component = reader.next()) {
    parts.push_back(component);
  }
  return parts;
}

// Drops leading, trailing and doubled slashes, so "//a//b/" becomes "a/b". Components "." and ".."
// are kept as they are.
std::string clean(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  ComponentReader reader(path);
  append_rest(reader, out);
  return out;
}

// The result is absolute even for relative input: "a/b" gives "/a/b", and an empty path gives "/".
std::string clean_absolute(std::string_view path) {
  return "/" + clean(path);
}

// Refuses ".." anywhere instead of folding it, and "." only in first place; a later "." is
// dropped, so "a/./b//c" becomes "a/b/c".
std::optional<std::string> clean_relative(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  std::string cleaned;
  bool first = true;
  std::size_t start = 0;
  // The bound includes the size, so a trailing slash gives one last empty component, which is
  // skipped. After the final component start is size plus one, which ends the loop.
  while (start <= relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    std::string_view component = relative.substr(start, slash - start);
    if (component == "..") return std::nullopt;
    if (component == ".") {
      if (first) return std::nullopt;
    } else if (!component.empty()) {
      if (!cleaned.empty()) cleaned.push_back('/');
      cleaned.append(component);
    }
    first = false;
    start = slash + 1;
  }
  return cleaned;
}

std::string join(std::string_view folder, std::string_view relative) {
  std::string out(folder);
  // An empty relative part returns the folder unchanged, with no slash added.
  if (relative.empty()) return out;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

// Works on the text alone: "/a" gives "/", "a" gives an empty string, and "/a/b/" gives "/a/b"
// because the trailing slash counts.
std::string parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// An empty string means the path is the base itself; nothing means it lies outside.
std::optional<std::string> relative_path(std::string_view base, std::string_view path) {
  auto rest = below(base, path);
  if (!rest) return std::nullopt;
  std::string out;
  append_rest(*rest, out);
  return out;
}

bool lies_within(std::string_view base, std::string_view path) {
  return below(base, path).has_value();
}

bool excluded(std::string_view base, std::string_view relative, std::string_view path) {
  auto rest = below(base, path);
  if (!rest) return false;
  ComponentReader exclusion(relative);
  std::string_view want = exclusion.next();
  if (want.empty()) return false;  // names no folder
  // With base "/r" and relative "a/b", "/r/a/b/c" is excluded, while "/r/a" runs out of components
  // and is not.
  for (; !want.empty(); want = exclusion.next()) {
    if (rest->next() != want) return false;
  }
  return true;
}

// The arguments are SQL expressions pasted in as they stand, not values. Using instr instead of
// LIKE makes "%" and "_" in a folder name match literally. The folder itself does not count as
// below.
std::string sql_below(std::string_view path, std::string_view folder) {
  std::string out = "instr(";
  out.append(path).append(",rtrim(").append(folder).append(",'/')||'/')=1");
  return out;
}

// SQL counts characters from 1: for folder "/a/b" the length is 4, so "/a/b/c" is cut from
// position 6, giving "c".
std::string sql_relative(std::string_view path, std::string_view folder) {
  std::string out = "substr(";
  out.append(path).append(",length(rtrim(").append(folder).append(",'/'))+2)");
  return out;
}

std::string sql_child(std::string_view folder, std::string_view relative) {
  std::string out = "rtrim(";
  out.append(folder).append(",'/')||'/'||").append(relative);
  return out;
}

// Both arguments appear twice in the result, so a bare "?" would become two parameters.
std::string sql_at_or_below(std::string_view path, std::string_view prefix) {
  std::string out = "(";
  out.append(path).append("=").append(prefix);
  out.append(" OR instr(").append(path).append(",").append(prefix).append("||'/')=1)");
  return out;
}

std::string sql_excluded(std::string_view path, std::string_view folder,
                         std::string_view relative) {
  return sql_at_or_below(path, sql_child(folder, relative));
}

namespace {
// rtrim(folder,'/')
std::string_view without_trailing_slashes(std::string_view folder) {
  // The root "/" becomes empty here, and the callers add the one slash back.
  while (!folder.empty() && folder.back() == '/')
    folder.remove_suffix(1);
  return folder;
}
}  // namespace

bool below_as_sql(std::string_view path, std::string_view folder) {
  std::string_view kept = without_trailing_slashes(folder);
  // The size test comes first and keeps the index within the path.
  return path.size() > kept.size() && path.starts_with(kept) && path[kept.size()] == '/';
}

std::string child_as_sql(std::string_view folder, std::string_view relative) {
  std::string out(without_trailing_slashes(folder));
  out.push_back('/');
  out.append(relative);
  return out;
}

// The prefix is not trimmed: "/a/b" takes in "/a/b" and "/a/b/c" but not "/a/bc".
bool at_or_below_as_sql(std::string_view path, std::string_view prefix) {
  return path == prefix ||
         (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
}

}  // namespace hollyfern::paths
