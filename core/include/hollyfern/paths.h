// Path rules, in one place: the components of a path, its clean form, joining, the parent
// folder and the last component, the part of a path below a folder, containment by whole
// components, exclusions, and the SQL fragments that state containment and exclusion inside
// statements. Pure functions over byte strings; nothing here touches the file system.
//
// Paths stored in the catalog are canonical: absolute, single slashes, no "." or ".."
// component, no symbolic link on the way and no trailing slash ("/" itself aside). Every writer
// of a path guarantees it: the folder of a managed location is the file system's canonical
// path of the pick or of a bookmark's resolution; a file's location is the canonical path of
// an imported, relinked or recovered file, or a scan walk's path below a canonical folder
// (single components joined by single slashes); an exclusion is stored in its `clean_relative`
// form. On such texts the C++ predicates below and the SQL fragments agree (one table of cases
// runs through both); on other texts (a crafted backup) the fragments compare bytes and can
// only find less inside a folder, never more.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hollyfern::paths {

// The components of a path in order; empty ones (repeated, leading and trailing slashes)
// are dropped. Views into `path`.
std::vector<std::string_view> components(std::string_view path);

// The components joined by single slashes ("a//b/" gives "a/b", "/" gives "").
std::string clean(std::string_view path);
// "/" followed by the clean form: the clean absolute path ("//a/b/" gives "/a/b").
std::string clean_absolute(std::string_view path);
// A relative folder as an exclusion stores it: the components joined by single slashes, with
// "." components and repeated or trailing slashes gone. Nothing for a text that is empty,
// absolute, starts with a "." component or has a ".." component anywhere.
std::optional<std::string> clean_relative(std::string_view relative);

// `relative` below `folder`, with exactly one slash between them; `folder` when `relative`
// is empty. A folder ending in a slash ("/" itself) gets no second one.
std::string join(std::string_view folder, std::string_view relative);
// The folder that holds the entry: "/" for an entry at the top, empty for a text without a
// slash. Only the last component goes; no cleaning.
std::string parent(std::string_view path);
// The text after the last slash (the whole text without one). Empty when the path ends in a
// slash.
std::string_view last_component(std::string_view path);

// Whether `path` is absolute (begins with a slash).
bool absolute(std::string_view path);
// The part of `path` below `base`, compared byte for byte by whole components and joined by
// single slashes ("" when both name the same folder), or nothing when `path` does not lie at
// or under `base`. Both must be absolute; repeated and trailing slashes separate nothing.
std::optional<std::string> relative_path(std::string_view base, std::string_view path);
// Whether `path` lies at or under `base` (as `relative_path`, without building the rest).
bool lies_within(std::string_view base, std::string_view path);
// Whether `path` lies at or under the exclusion `relative` of the folder `base`. An
// exclusion without any component excludes nothing.
bool excluded(std::string_view base, std::string_view relative, std::string_view path);

// ---- the same rules inside SQL ----
// Each fragment is built from column expressions (constant texts of our own statements, never
// values) and compares bytes, which is exact on canonical paths.

// "instr(P,rtrim(F,'/')||'/')=1": the path expression P lies strictly below the folder F.
std::string sql_below(std::string_view path, std::string_view folder);
// "substr(P,length(rtrim(F,'/'))+2)": the part of the path expression P below the folder F
// (meaningful where `sql_below` holds).
std::string sql_relative(std::string_view path, std::string_view folder);
// "rtrim(F,'/')||'/'||R": the relative path expression R below the folder F.
std::string sql_child(std::string_view folder, std::string_view relative);
// "(P=X OR instr(P,X||'/')=1)": the path expression P is X or lies below it.
std::string sql_at_or_below(std::string_view path, std::string_view prefix);
// P lies at or under the exclusion R of the folder F: `sql_at_or_below(P, sql_child(F, R))`.
std::string sql_excluded(std::string_view path, std::string_view folder, std::string_view relative);

// ---- the fragments' rules in code ----
// What the fragments above compute, byte for byte on any text (canonical or not), for code
// that must decide exactly as a statement would (a verdict in code that stands in for SQL).

// `sql_below`: `path` begins with `folder` without its trailing slashes, then one slash.
bool below_as_sql(std::string_view path, std::string_view folder);
// `sql_child`: `folder` without its trailing slashes, a slash, `relative`.
std::string child_as_sql(std::string_view folder, std::string_view relative);
// `sql_at_or_below`: `path` is `prefix`, or begins with `prefix` and a slash.
bool at_or_below_as_sql(std::string_view path, std::string_view prefix);

}  // namespace hollyfern::paths
