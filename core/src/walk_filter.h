// The rules of the scan that other modules share: which entries below a managed location's
// folder its walk catalogues or enters (the walk filter, which also decides what a location
// covers), and the modification time every file record stores. No database, no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hollyfern/model.h"
#include "hollyfern/platform.h"

namespace hollyfern::catalog {

// The modification time in whole milliseconds since 1970; 0 before 1970.
double mtime(const Metadata& metadata);

// The scan walk filter: which entries below the location's folder are catalogued or entered.
// Symbolic links, the data directory and everything in it, folders named ".git",
// "node_modules" or ".cache", and the location's exclusions are left out.
class WalkFilter {
 public:
  WalkFilter(const Root& root, std::optional<std::string> data_directory);
  bool passes(const WalkEntry& entry) const;
  // Whether a walk of the location reaches the canonical path of a file below its folder:
  // every folder on the way and the file itself pass. What the walk never visits, the
  // location does not cover.
  bool reaches(std::string_view path) const;

 private:
  std::string root_path_;
  std::vector<std::string> exclusions_;
  std::optional<std::string> data_directory_;
};

}  // namespace hollyfern::catalog
