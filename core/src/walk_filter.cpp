// The scan rules others share: the modification time read, what a walk passes and reaches.
#include "walk_filter.h"

#include "hollyfern/paths.h"

namespace hollyfern::catalog {

double mtime(const Metadata& metadata) {
  if (metadata.modified_seconds < 0) return 0;
  return static_cast<double>(metadata.modified_seconds) * 1000.0 +
         static_cast<double>(metadata.modified_nanoseconds / 1'000'000);
}

WalkFilter::WalkFilter(const Root& root, std::optional<std::string> data_directory)
    : root_path_(paths::clean_absolute(root.path)), data_directory_(std::move(data_directory)) {
  for (const auto& exclusion : root.exclusions) {
    std::string relative = paths::clean(exclusion);
    if (relative.empty()) continue;  // names no entry
    exclusions_.push_back(paths::join(root_path_, relative));
  }
  if (data_directory_) data_directory_ = paths::clean_absolute(*data_directory_);
}

bool WalkFilter::passes(const WalkEntry& entry) const {
  if (entry.type == FileType::symlink) return false;
  if (data_directory_ && paths::lies_within(*data_directory_, entry.path)) return false;
  if (entry.type == FileType::directory) {
    std::string_view name = entry.name();
    if (name == ".git" || name == "node_modules" || name == ".cache") return false;
  }
  for (const auto& excluded : exclusions_) {
    if (paths::lies_within(excluded, entry.path)) return false;
  }
  return true;
}

bool WalkFilter::reaches(std::string_view path) const {
  const auto relative = paths::relative_path(root_path_, path);
  if (!relative) return false;
  // Each folder between the location's folder and the file, then the file; the location's
  // own folder is reached by every walk of it.
  WalkEntry entry;
  entry.path = root_path_;
  const auto below = paths::components(*relative);
  for (std::size_t i = 0; i < below.size(); ++i) {
    entry.path = paths::join(entry.path, below[i]);
    entry.type = i + 1 == below.size() ? FileType::regular : FileType::directory;
    if (!passes(entry)) return false;
  }
  return true;
}

}  // namespace hollyfern::catalog
