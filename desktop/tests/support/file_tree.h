// Trees of user files for the end-to-end tests: a large tree with fixed contents and times,
// a deterministic round of changes to part of it, and a manifest of every entry (bytes, size,
// mode and modification time) to prove the app left the files as they were.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace hollyfern::testing {

// Writes `files` files in folders of 100 under `root`, each with its own contents and
// modification time; the last `kChurned` of them lie under root/churn.
inline constexpr int kChurned = 1000;
void write_tree(const std::string& root, int files);
// Changes root/churn as a user would: deletes, rewrites and moves some files, adds new ones.
// The same every time, times included.
void churn_tree(const std::string& root);

struct ManifestEntry {
  char type = '?';  // 'f' file, 'd' folder, 'l' symbolic link, '?' other
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t digest = 0;  // of the bytes (a file) or the target (a link)
  bool operator==(const ManifestEntry&) const = default;
};
// Every entry under `root` (not followed through links), by path relative to it.
using Manifest = std::map<std::string, ManifestEntry>;
Manifest take_manifest(const std::string& root);
// The first difference, or empty when equal.
std::string manifest_difference(const Manifest& before, const Manifest& after);

}  // namespace hollyfern::testing
