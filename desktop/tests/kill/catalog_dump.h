// The catalog as a comparable value: every table's rows with record ids replaced by what the
// record is (a resource by its kind and location, a workspace by its name, ...), times and
// pass counters left out, file identities and bookmarks reduced to "set". Two catalogs that
// hold the same things dump equal, whatever ids and times their runs gave them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hollyfern::testing {

struct CatalogCheck {
  std::string integrity;  // PRAGMA integrity_check's first row; "ok" when sound
  // Table name to its rows, each row one text, sorted.
  std::map<std::string, std::vector<std::string>> tables;
};

// Opens the catalog as the app would (a journal left by a killed process is recovered),
// checks it and dumps it. Nothing when it does not open.
std::optional<CatalogCheck> check_catalog(const std::string& database_path);

// The first difference between two dumps, or empty when they are equal.
std::string first_difference(const CatalogCheck& expected, const CatalogCheck& actual);

// Copies the catalog at one moment (a read snapshot, through SQLite's online copy) into a new
// file; true when it worked.
bool snapshot_catalog(const std::string& database_path, const std::string& destination);

// The ids of file records by location (for scripts that name files of the catalog).
std::map<std::string, std::string> file_ids(const std::string& database_path);

}  // namespace hollyfern::testing
