/*
 * Checks how text becomes searchable and how the index tables follow the catalog. Names, locations
 * and queries are normalized; short_tokens then encodes single letters and adjacent pairs, and
 * match_query picks the table and expression for a query. The table tests write through project,
 * remove and rebuild, then read back with document, count and matches. One rowid ties a document
 * to its entries in search_tri and search_short, so the three tables must change together.
 */
#include "search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalog_rows.h"

namespace hollyfern {
namespace {

using testing::CatalogFixture;
using testing::unwrap;

// ---- normalize, short tokens, match expressions ----

struct TextCase {
  const char* what;
  std::string in;
  std::string out;
};

// Canonical forms are composed and letters lowered, so "Cafe" plus a combining accent equals the
// single-character spelling. Compatibility forms stay apart: the ligature and the full-width
// letters are not turned into ASCII. Lowering can lengthen text, as U+0130 becomes two characters.
// The NUL row passes a length of 3 because a plain C string would end at the NUL.
const TextCase kNormalizeCases[] = {
    {"upper case is lowered", "Report.PDF", "report.pdf"},
    {"decomposed e + acute is composed", "Cafe\u0301", "caf\u00e9"},
    {"decomposed capital is composed, then lowered", "E\u0301t\u00c9", "\u00e9t\u00e9"},
    {"canonical singleton: ohm sign becomes omega", "\u2126", "\u03c9"},
    {"canonical singleton: angstrom sign becomes a ring", "\u212b", "\u00e5"},
    {"Hangul jamo compose to a syllable", "\u1100\u1161", "\uac00"},
    {"final capital sigma becomes the ordinary small sigma", "\u039f\u0394\u039f\u03a3",
     "\u03bf\u03b4\u03bf\u03c3"},
    {"capital I with dot takes its full two-character mapping", "\u0130stanbul", "i\u0307stanbul"},
    {"full-width capital lowers to full-width small, not ASCII", "\uff21\uff22", "\uff41\uff42"},
    {"compatibility ligature is kept", "\ufb01le", "\ufb01le"},
    {"sharp s is already lower case", "Stra\u00dfe", "stra\u00dfe"},
    {"title-case digraph lowers", "\u01c4", "\u01c6"},
    {"Chinese is unchanged", "项目计划书", "项目计划书"},
    {"NUL is kept (callers reject it)", std::string("a\0B", 3), std::string("a\0b", 3)},
    {"invalid bytes become the replacement character", "A\xff", "a\ufffd"},
    {"empty", "", ""},
};

TEST(Normalize, Cases) {
  for (const auto& c : kNormalizeCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(search::normalize(c.in), c.out);
  }
}

struct TokenCase {
  const char* what;
  std::string name;
  std::string location;
  // Space-separated: g1x and a hexadecimal code point for a letter, g2x and two code points for
  // adjacent letters.
  std::string tokens;
};

// "ba" gives g2x62x61 and not g2x61x62, so a pair query respects order. "a" and "b" in separate
// texts give no pair, so a match cannot run from the name into the location. U+0100 comes before
// "a" because the sort compares "g1x100" with "g1x61" as bytes.
const TokenCase kTokenCases[] = {
    {"two letters", "ab", "", "g1x61 g1x62 g2x61x62"},
    {"one Chinese letter", "中", "", "g1x4e2d"},
    {"two empty texts", "", "", ""},
    {"no pair spans from name into location", "a", "b", "g1x61 g1x62"},
    {"repeated tokens appear once", "aa", "a", "g1x61 g2x61x61"},
    {"pairs keep their order; the list is sorted", "ba", "", "g1x61 g1x62 g2x62x61"},
    {"sorted by bytes, not by code point", "a\u0100", "", "g1x100 g1x61 g2x61x100"},
    {"location alone", "", "/x", "g1x2f g1x78 g2x2fx78"},
    {"scalar values beyond the basic plane", "\U0001f600", "", "g1x1f600"},
};

TEST(ShortTokens, Cases) {
  for (const auto& c : kTokenCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(search::short_tokens(c.name, c.location), c.tokens);
  }
}

struct MatchCase {
  const char* what;
  std::string query;
  std::string table;
  std::string expression;
};

// Length is counted in characters, not bytes: two Chinese letters take six bytes in UTF-8 but
// still go to search_short as one pair token. From three letters on, the query becomes a quoted
// phrase for search_tri, and a quote inside it is doubled so that it does not end the phrase.
const MatchCase kMatchCases[] = {
    {"one letter", "a", "search_short", "g1x61"},
    {"two letters", "ab", "search_short", "g2x61x62"},
    {"two Chinese letters", "中文", "search_short", "g2x4e2dx6587"},
    {"three letters", "abc", "search_tri", "\"abc\""},
    {"double quote inside is doubled", "a\"b", "search_tri", "\"a\"\"b\""},
    {"three Chinese letters count as three", "项目书", "search_tri", "\"项目书\""},
};

TEST(MatchQuery, Cases) {
  for (const auto& c : kMatchCases) {
    SCOPED_TRACE(c.what);
    auto match = search::match_query(c.query);
    EXPECT_EQ(match.table, c.table);
    EXPECT_EQ(match.expression, c.expression);
  }
}

// ---- the index tables ----

struct Document {
  std::int64_t rowid = 0;
  std::string kind, name, location;
  std::optional<double> modified_at;
  std::string tri, tokens;
  // Equality includes the rowid, so a document deleted and inserted again under another row counts
  // as changed.
  bool operator==(const Document&) const = default;
};

// Returns nullopt only when the document row is missing. The index texts come from subselects, not
// joins, so a missing index row does not make the document look absent.
std::optional<Document> document(sql::Connection& db, std::string_view entity_id) {
  auto s = unwrap(sql::prepare_bound(
      db,
      "SELECT d.rowid,d.kind,d.name,d.location,d.modified_at,(SELECT text FROM search_tri WHERE "
      "rowid=d.rowid),(SELECT tokens FROM search_short WHERE rowid=d.rowid) FROM "
      "search_documents d WHERE entity_id=?",
      entity_id));
  if (!unwrap(s.step())) return std::nullopt;
  return Document{unwrap(s.int64(0)),    unwrap(s.text(1)), unwrap(s.text(2)), unwrap(s.text(3)),
                  unwrap(s.opt_real(4)), unwrap(s.text(5)), unwrap(s.text(6))};
}

std::int64_t count(sql::Connection& db, const char* table) {
  // A table name cannot be a bound parameter, so it is joined into the SQL. The aggregate yields
  // one row even for an empty table, so the step result needs no check.
  auto s = unwrap(db.prepare(std::string("SELECT count(*) FROM ") + table));
  (void)unwrap(s.step());
  return unwrap(s.int64(0));
}

// Entity ids the index finds for a normalized query, through the expression match_query gives.
std::vector<std::string> matches(sql::Connection& db, const std::string& query) {
  auto match = search::match_query(query);
  // The table name is joined in and the expression is bound. The name left of MATCH is the
  // full-text table's hidden column of the same name, which is why it works beside the alias f.
  // Sorting by id lets callers compare with fixed lists.
  auto s = unwrap(sql::prepare_bound(
      db,
      sql::concat({"SELECT d.entity_id FROM search_documents d JOIN ", match.table,
                   " f ON f.rowid=d.rowid WHERE ", match.table, " MATCH ?1 ORDER BY 1"}),
      match.expression));
  std::vector<std::string> ids;
  while (unwrap(s.step()))
    ids.push_back(unwrap(s.text(0)));
  return ids;
}

TEST(Project, StoresNormalizedTextsInAllThreeTables) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "r1", "file", "Cafe\u0301 Plan.MD", "/Docs/Cafe\u0301", 5.0));
  auto d = document(f.db, "r1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, "file");
  EXPECT_EQ(d->name, "caf\u00e9 plan.md");
  EXPECT_EQ(d->location, "/docs/caf\u00e9");
  EXPECT_EQ(d->modified_at, 5.0);
  // The newline between name and location keeps a phrase from matching across the two.
  EXPECT_EQ(d->tri, "caf\u00e9 plan.md\n/docs/caf\u00e9");
  EXPECT_EQ(d->tokens, search::short_tokens(d->name, d->location));
}

TEST(Project, TwiceWithTheSameValuesChangesNothing) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "r1", "file", "Plan.md", "/d/Plan.md", 5.0));
  // The workspace has no time. In SQL a null never equals a null under plain =, so this case would
  // show a needless update that the file row cannot.
  HF_ASSERT_OK(search::project(f.db, "w1", "workspace", "Work", "", std::nullopt));
  auto before_file = document(f.db, "r1");
  auto before_workspace = document(f.db, "w1");
  // SQLite's counter includes updates that write the same values again, so an equal count proves
  // that nothing was written, not just that the contents match.
  int changes = sqlite3_total_changes(f.db.raw());

  HF_ASSERT_OK(search::project(f.db, "r1", "file", "Plan.md", "/d/Plan.md", 5.0));
  HF_ASSERT_OK(search::project(f.db, "w1", "workspace", "Work", "", std::nullopt));
  EXPECT_EQ(sqlite3_total_changes(f.db.raw()), changes);
  EXPECT_EQ(document(f.db, "r1"), before_file);
  EXPECT_EQ(document(f.db, "w1"), before_workspace);
}

TEST(Project, ChangedTimeAloneUpdatesOnlyTheDocumentTime) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "r1", "file", "Plan.md", "/d/Plan.md", 5.0));
  auto before = *document(f.db, "r1");
  int changes = sqlite3_total_changes(f.db.raw());

  HF_ASSERT_OK(search::project(f.db, "r1", "file", "Plan.md", "/d/Plan.md", 6.0));
  // Exactly one more change means one row was written, so the full-text rows were left alone.
  EXPECT_EQ(sqlite3_total_changes(f.db.raw()), changes + 1);
  before.modified_at = 6.0;
  EXPECT_EQ(document(f.db, "r1"), before);
}

TEST(Project, RenameRewritesTheFullTextUnderTheSameRow) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "w1", "workspace", "Alpha", "", std::nullopt));
  HF_ASSERT_OK(search::project(f.db, "w2", "workspace", "Other", "", std::nullopt));
  auto before = *document(f.db, "w1");

  HF_ASSERT_OK(search::project(f.db, "w1", "workspace", "Beta", "", std::nullopt));
  auto after = *document(f.db, "w1");
  // The full-text rows are joined by rowid, so a new number here would cut them off from their
  // document.
  EXPECT_EQ(after.rowid, before.rowid);
  EXPECT_EQ(after.tri, "beta\n");
  EXPECT_EQ(after.tokens, search::short_tokens("beta", ""));
  EXPECT_EQ(count(f.db, "search_tri"), 2);
  // "alp" comes from the old name and must no longer match. Finding "bet" alone would not show
  // that the old entry had been taken out of the index.
  EXPECT_EQ(matches(f.db, "alp"), std::vector<std::string>{});
  EXPECT_EQ(matches(f.db, "bet"), std::vector<std::string>{"w1"});
}

TEST(Project, MissingFullTextRowIsWrittenAgain) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "r1", "file", "Plan.md", "/d/Plan.md", 5.0));
  // The document row still holds the same values, so comparing it alone would suggest there is
  // nothing to do. The second call must also notice the lost tokens, and must not add a second
  // search_tri row.
  testing::exec(f.db, "DELETE FROM search_short");
  HF_ASSERT_OK(search::project(f.db, "r1", "file", "Plan.md", "/d/Plan.md", 5.0));
  EXPECT_EQ(document(f.db, "r1")->tokens, search::short_tokens("plan.md", "/d/plan.md"));
  EXPECT_EQ(count(f.db, "search_tri"), 1);
}

TEST(Project, QueriesOfEveryLengthFindTheDocument) {
  CatalogFixture f;
  HF_ASSERT_OK(
      search::project(f.db, "cn", "file", "项目计划书.docx", "/文档/项目计划书.docx", 1.0));
  HF_ASSERT_OK(search::project(f.db, "en", "file", "Budget.XLSX", "/Finance/Budget.xlsx", 1.0));
  HF_ASSERT_OK(search::project(f.db, "ws", "workspace", "Finance", "", std::nullopt));
  // The lists are in id order. "finance" finds en through its location and ws through its name.
  // The reversed pair finds nothing because pairs keep their order, and "budget.pdf" finds nothing
  // because the whole phrase has to occur.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"项", {"cn"}}, {"计划", {"cn"}}, {"文档", {"cn"}},   {"项目计划", {"cn"}},
      {"b", {"en"}},  {"dg", {"en"}},   {"xlsx", {"en"}},   {"finance", {"en", "ws"}},
      {"划项", {}},   {"zz", {}},       {"budget.pdf", {}},
  };
  for (const auto& [query, ids] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(matches(f.db, search::normalize(query)), ids);
  }
}

TEST(Remove, DeletesTheRowsOfAllThreeTables) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "r1", "file", "a", "/a", 1.0));
  HF_ASSERT_OK(search::project(f.db, "r2", "file", "b", "/b", 1.0));
  HF_ASSERT_OK(search::remove(f.db, "r1"));
  // Removing an id that has no document succeeds and leaves the other rows alone.
  HF_ASSERT_OK(search::remove(f.db, "unknown"));
  EXPECT_FALSE(document(f.db, "r1"));
  EXPECT_TRUE(document(f.db, "r2"));
  for (const char* table : {"search_documents", "search_tri", "search_short"}) {
    EXPECT_EQ(count(f.db, table), 1) << table;
  }
}

TEST(Rebuild, ProjectsEveryResourceAndWorkspaceAndDropsStaleDocuments) {
  CatalogFixture f;
  testing::add_file(f.db, "r1", "Plan.md", "/d/Plan.md", 7.0);
  testing::add_web(f.db, "l1", "Site", "https://Site.test/", 8.0);
  testing::add_workspace(f.db, "w1", "Work");
  // This document has no catalog row behind it, so the rebuild must drop it.
  HF_ASSERT_OK(search::project(f.db, "gone", "file", "old", "/old", 1.0));

  HF_ASSERT_OK(search::rebuild(f.db));
  EXPECT_FALSE(document(f.db, "gone"));
  EXPECT_EQ(document(f.db, "r1")->tri, "plan.md\n/d/plan.md");
  EXPECT_EQ(document(f.db, "r1")->modified_at, 7.0);
  EXPECT_EQ(document(f.db, "l1")->location, "https://site.test/");
  EXPECT_EQ(document(f.db, "w1")->modified_at, std::nullopt);
  EXPECT_EQ(document(f.db, "w1")->kind, "workspace");
  for (const char* table : {"search_documents", "search_tri", "search_short"}) {
    // Three rows are r1, l1 and w1. A leftover full-text row from the dropped document would make
    // the count four.
    EXPECT_EQ(count(f.db, table), 3) << table;
  }
}

TEST(Rebuild, EmptyCatalogLeavesEmptyTables) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "gone", "file", "old", "/old", 1.0));
  HF_ASSERT_OK(search::rebuild(f.db));
  for (const char* table : {"search_documents", "search_tri", "search_short"}) {
    // With nothing to project, the old rows must still be cleared from each table.
    EXPECT_EQ(count(f.db, table), 0) << table;
  }
}

}  // namespace
}  // namespace hollyfern
