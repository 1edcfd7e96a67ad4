/*
 * Runs the path rules through two routes, the C++ functions and the SQL fragments that paths
 * builds, and expects one answer from both. SqlFragments evaluates a fragment over bound texts in
 * SQLite. The first tests walk tables with known answers; a later one has no such table and takes
 * the SQL result as the expectation for every combination of its inputs. The last tests cover the
 * C++ helpers that clean, join and split paths, without SQL.
 */
#include "hollyfern/paths.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "sqlite.h"

namespace hollyfern {
namespace {

// Evaluates SQL fragments over bound texts (?1, ?2, ... in the fragment).
class SqlFragments {
 public:
  // An in-memory database private to this object; it needs no tables, because the fragments read
  // only bound values.
  SqlFragments() : db_(sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE).value()) {}

  // SQLite has no boolean type: a true comparison reads back as "1" and a false one as "0". NULL
  // reads back as an empty text, so it counts as not holding.
  bool holds(const std::string& fragment, std::initializer_list<std::string_view> values) {
    return value(fragment, values) == "1";
  }
  // The fragment's value as text.
  std::string value(const std::string& fragment, std::initializer_list<std::string_view> values) {
    auto statement =
        sql::prepare_counted(db_, "SELECT " + fragment, static_cast<int>(values.size()));
    EXPECT_TRUE(statement.ok()) << fragment;
    // EXPECT_TRUE records the failure but lets the function go on, so this return keeps the code
    // below from using a statement that does not exist.
    if (!statement.ok()) return {};
    // SQLite numbers parameters from 1, so the index is raised before each bind and the first
    // value lands in ?1.
    int index = 0;
    for (auto v : values)
      EXPECT_TRUE(statement->bind_text(++index, v).ok());
    EXPECT_TRUE(statement->step().ok());
    // The pointer is null for SQL NULL and belongs to the statement, so the text is copied out
    // before the statement goes. The copy ends at the first NUL byte.
    const unsigned char* text = sqlite3_column_text(statement->raw(), 0);
    return text ? reinterpret_cast<const char*>(text) : "";
  }

 private:
  sql::Connection db_;
};

// One table of canonical paths: the C++ predicates and the SQL fragments must give the same
// answers, so a statement never shows what the code would refuse, or the other way round.
struct ContainmentCase {
  const char* base;
  const char* path;
  // Unset means the path is outside base; an empty text means it is base itself.
  std::optional<std::string> relative;  // what lies below base, by whole components
};
// "/data/ab/x" begins with the text "/data/a" but not with that folder. The "%" and "_" rows would
// go wrong if a fragment used LIKE without escaping: "/data/a_" would then match "/data/ab/c". The
// root rows cover a base that already ends in its slash.
const ContainmentCase kContainment[] = {
    {"/data/a", "/data/a", ""},
    {"/data/a", "/data/a/x/y.txt", "x/y.txt"},
    {"/data/a", "/data/ab/x", std::nullopt},
    {"/data/a", "/data", std::nullopt},
    {"/data/a", "/data/a.txt", std::nullopt},
    {"/", "/etc/hosts", "etc/hosts"},
    {"/", "/etc", "etc"},
    {"/data/資料", "/data/資料/報告.txt", "報告.txt"},
    {"/data/a%", "/data/a%/b_c", "b_c"},
    {"/data/a_", "/data/ab/c", std::nullopt},
    {"/data/a b", "/data/a b/c d", "c d"},
};

TEST(PathComponents, ContainmentComparesWholeComponentsInCodeAndSql) {
  SqlFragments sql;
  for (const auto& c : kContainment) {
    SCOPED_TRACE(std::string(c.base) + " | " + c.path);
    EXPECT_EQ(paths::relative_path(c.base, c.path), c.relative);
    EXPECT_EQ(paths::lies_within(c.base, c.path), c.relative.has_value());
    // A file lies strictly below its location's folder; the statements test only that.
    const bool strictly_below = c.relative && !c.relative->empty();
    // The fragments take the path first and the base second, the reverse of the C++ functions.
    EXPECT_EQ(sql.holds(paths::sql_below("?1", "?2"), {c.path, c.base}), strictly_below);
    if (strictly_below) {
      EXPECT_EQ(sql.value(paths::sql_relative("?1", "?2"), {c.path, c.base}), *c.relative);
    }
  }
}

// Repeated and trailing slashes do not count, so "/data/a/x//y/" below "/data//a" gives "x/y". A
// leading slash does count: an absolute and a relative path never contain each other.
TEST(PathComponents, NonCanonicalTextsAreComparedByComponents) {
  struct Case {
    const char* base;
    const char* path;
    std::optional<std::string> relative;
  };
  const Case kCases[] = {
      {"/data/a/", "/data/a/x", "x"},
      {"/data//a", "/data/a/x//y/", "x/y"},
      {"/data/a", "data/a/x", std::nullopt},
      {"data/a", "/data/a/x", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " | " + c.path);
    EXPECT_EQ(paths::relative_path(c.base, c.path), c.relative);
  }
}

struct ExclusionCase {
  const char* exclusion;
  const char* path;
  bool excluded;
};
// An exclusion is relative to "/data/a" and covers whole components: "x/y" covers "/data/a/x/y/z"
// but not its own parent "/data/a/x".
const ExclusionCase kExclusions[] = {
    {"x", "/data/a/x", true},       {"x", "/data/a/x/y", true},
    {"x", "/data/a/xy", false},     {"x/y", "/data/a/x/y/z", true},
    {"x/y", "/data/a/x", false},    {"x", "/data/b/x", false},
    {"x", "/data/a", false},        {"報告", "/data/a/報告/1.txt", true},
    {"x%", "/data/a/xyz", false},   {"x_y", "/data/a/xay", false},
    {"x y", "/data/a/x y/z", true},
};

TEST(PathComponents, ExclusionsCoverTheFolderAndWhatIsBelowItInCodeAndSql) {
  SqlFragments sql;
  for (const auto& c : kExclusions) {
    SCOPED_TRACE(std::string(c.exclusion) + " | " + c.path);
    EXPECT_EQ(paths::excluded("/data/a", c.exclusion, c.path), c.excluded);
    // The statements test the exclusion only for files the location holds: by the absolute
    // path (records) and by the path below the folder (activity scopes).
    const auto relative = paths::relative_path("/data/a", c.path);
    // Leaves out "/data/b/x", which is outside the folder, and "/data/a", which is the folder
    // itself.
    if (!relative || relative->empty()) continue;
    // A trailing slash on the folder must not change the answer.
    for (const char* folder : {"/data/a", "/data/a/"}) {
      EXPECT_EQ(sql.holds(paths::sql_excluded("?1", "?2", "?3"), {c.path, folder, c.exclusion}),
                c.excluded);
    }
    EXPECT_EQ(sql.holds(paths::sql_at_or_below("?1", "?2"), {*relative, c.exclusion}), c.excluded);
  }
  // An empty exclusion covers nothing, rather than the whole folder.
  EXPECT_FALSE(paths::excluded("/data/a", "", "/data/a/x"));
  // Below the root the joined exclusion must be "/x", not "//x".
  EXPECT_TRUE(paths::excluded("/", "x", "/x/y"));
  EXPECT_TRUE(sql.holds(paths::sql_excluded("?1", "?2", "?3"), {"/x/y", "/", "x"}));
}

// The fragments' rules in code must give the statements' answer on every text, canonical or
// not: each combination of these folders, paths and relative texts through both.
TEST(PathComponents, FragmentRulesInCodeAnswerAsTheStatementsOnAnyText) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL; a plain literal would end there. With 10
  // folders, 16 paths and 6 relative texts, the loops try 960 combinations.
  const std::string kFolders[] = {"/data/a", "/data/a/", "/data/a//", "/",     "//",
                                  "",        "data/a",   "/data//a",  "/資料", "/data/a\0b"s};
  const std::string kPaths[] = {"/data/a",       "/data/a/",   "/data/a/x",
                                "/data/a//x",    "/data/ab",   "/data/a/x/y",
                                "/data/a/xy",    "/data//a/x", "/x",
                                "//x",           "",           "/",
                                "/資料/x",       "data/a/x",   "/data/a\0b/x"s,
                                "/data/a/x\0/y"s};
  const std::string kRelatives[] = {"x", "x/", "x/y", "", "/x", "x\0"s};
  SqlFragments sql;
  for (const auto& folder : kFolders) {
    for (const auto& path : kPaths) {
      SCOPED_TRACE("folder \"" + folder + "\", path \"" + path + "\"");
      EXPECT_EQ(paths::below_as_sql(path, folder),
                sql.holds(paths::sql_below("?1", "?2"), {path, folder}));
      for (const auto& relative : kRelatives) {
        SCOPED_TRACE("relative \"" + relative + "\"");
        std::string child = paths::child_as_sql(folder, relative);
        // The comparison is made inside SQLite because value() would cut a child such as
        // "/data/a/x\0" at its NUL and hide a difference.
        EXPECT_TRUE(sql.holds(paths::sql_child("?1", "?2") + "=?3", {folder, relative, child}));
        EXPECT_EQ(paths::at_or_below_as_sql(path, child),
                  sql.holds(paths::sql_excluded("?1", "?2", "?3"), {path, folder, relative}));
      }
    }
  }
}

// The root is its own parent, so a loop that climbs by parent() has to stop there; a bare name has
// an empty parent.
TEST(PathRules, CleanJoinParentAndLastComponent) {
  EXPECT_EQ(paths::clean("a//b/"), "a/b");
  EXPECT_EQ(paths::clean("/"), "");
  EXPECT_EQ(paths::clean_absolute("//a/b/"), "/a/b");
  EXPECT_EQ(paths::clean_absolute(""), "/");
  EXPECT_EQ(paths::join("/a", "b/c"), "/a/b/c");
  EXPECT_EQ(paths::join("/a/", "b"), "/a/b");
  EXPECT_EQ(paths::join("/", "b"), "/b");
  EXPECT_EQ(paths::join("/a", ""), "/a");
  EXPECT_EQ(paths::parent("/a/b"), "/a");
  EXPECT_EQ(paths::parent("/a"), "/");
  EXPECT_EQ(paths::parent("/"), "/");
  EXPECT_EQ(paths::parent("name"), "");
  EXPECT_EQ(paths::last_component("/a/b.txt"), "b.txt");
  EXPECT_EQ(paths::last_component("b.txt"), "b.txt");
  EXPECT_EQ(paths::last_component("/a/"), "");
}

// A "." inside the path is dropped, but a leading one is refused, as is ".." anywhere. Only whole
// components count, so ".hidden" passes.
TEST(PathRules, ExclusionsAreStoredCleanAndRelative) {
  const std::pair<const char*, std::optional<std::string>> kCases[] = {
      {"private", "private"}, {"a/./b", "a/b"},         {"private/", "private"},
      {"a//b", "a/b"},        {"", std::nullopt},       {"/abs", std::nullopt},
      {"./a", std::nullopt},  {"a/../b", std::nullopt}, {"..", std::nullopt},
      {".hidden", ".hidden"},
  };
  for (const auto& [in, out] : kCases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(paths::clean_relative(in), out);
  }
}

}  // namespace
}  // namespace hollyfern
