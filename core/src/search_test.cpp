/*
 * Tests the search code bottom up: text normalization and short tokens first, then the three index
 * tables, quick and paged search, and cancellation. The index, search and cancellation tests build
 * a CatalogFixture of their own, fill it with small row helpers and read the index back with SQL
 * or search through its Store. The query plans are checked against a model: build_catalog writes
 * each document to the catalog and to a SearchModel together, and the ids found must equal the
 * order the model computes. Rows must be in place before the sort positions are warmed or a cursor
 * is taken, since a later change of the counters makes both invalid.
 */
#include "search.h"
#include "store/context.h"
#include "support/blocked_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frames.h"
#include "search/thread_connection.h"
#include "support/catalog_rows.h"
#include "support/search_model.h"

namespace hollyfern {
namespace {

using testing::CatalogFixture;
using testing::unwrap;

// ---- normalize, short tokens, match expressions ----

struct TextCase {
  const char* what;
  // Strings rather than C strings, because one case holds a NUL: a C string would end at it and
  // the test would see "a" alone.
  std::string in;
  std::string out;
};

// The expected texts fix canonical composition followed by lower-casing, with no compatibility
// folding: "E" plus a combining acute gives the one small letter, while the full-width "A" stays
// full-width and the "fi" ligature stays one character. Stored texts and queries both pass through
// here, so a change to an expectation changes what old index rows match.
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
    {"every piece of a path is normalized", "/Docs/E\u0301TE\u0301/Read.ME/\u0130",
     "/docs/\u00e9t\u00e9/read.me/i\u0307"},
    {"a combining mark after a slash stays apart", "a/\u0301b", "a/\u0301b"},
    {"empty", "", ""},
};

TEST(Normalize, Cases) {
  for (const auto& c : kNormalizeCases) {
    // Names the case in a failure's output; without it a mismatch inside the loop would not tell
    // which row it came from.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(search::normalize(c.in), c.out);
  }
}

// A location's normalized text made of its folder's and its name's, as a scan makes it, is
// the text normalized whole: also where a piece begins with a combining mark or a jamo that
// would compose with what precedes the slash, or ends in bytes that are not UTF-8.
TEST(Normalize, APathIsItsFolderAndNameNormalizedApart) {
  struct Case {
    const char* what;
    std::string folder;
    std::string name;
  };
  // Each row puts something at the border that would join if the slash were not there. In the row
  // with invalid bytes, the folder's two bytes and the name's first byte would form one UTF-8
  // sequence when adjacent; with the slash between them each side is broken on its own, so both
  // ways of normalizing must replace the same bytes.
  const Case kCases[] = {
      {"plain ASCII", "/Home/Docs", "Report.PDF"},
      {"a combining mark begins the name", "/home/Cafe", "́x.txt"},
      {"jamo on both sides of the slash", "/home/ᄀ", "ᅡ.txt"},
      {"capital I with dot in both", "/İstanbul", "İ.txt"},
      {"invalid bytes end the folder", "/home/a\xe4\xb8", "\xad.txt"},
      {"the folder is the file system's root", "", "Name.TXT"},
      {"Chinese and decomposed letters", "/工作/Été", "会议纪要_É.docx"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The joined form takes pieces that are already normalized, and the right side normalizes the
    // raw path in one go. An empty folder still gets its slash: "" and "Name.TXT" must give
    // "/name.txt".
    EXPECT_EQ(search::normalize_joined(search::normalize(c.folder), search::normalize(c.name)),
              search::normalize(c.folder + "/" + c.name));
  }
}

struct TokenCase {
  const char* what;
  std::string name;
  std::string location;
  std::string tokens;
};

// A token is g1x and the hex value of one character, or g2x and the hex values of two neighbours.
// Name and location are cut apart, so "a" and "b" give no g2x61x62. The list is sorted as text:
// g1x100 precedes g1x61 because "1" is less than "6", although U+0100 is the greater character.
// The longest token is 3 + 6 + 1 + 6 = 16 bytes.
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
    {"the longest token, 16 bytes", "\U0010fffd\U0010fffd", "", "g1x10fffd g2x10fffdx10fffd"},
    {"a token that begins another sorts first", "\u0610a", "", "g1x61 g1x610 g2x610x61"},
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

// The number of characters picks the table, not the number of bytes: two Chinese letters are six
// bytes and still take the short table as one pair token, three take the full-text table. A pair
// is looked up by its g2 token alone, which already implies both letters and their order. The
// quotes make the query one literal phrase, so a quote inside has to be doubled or it would end
// the phrase early.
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
  // Compares the rowid too, so two equal documents are the same row and not a deleted one written
  // again with the same texts.
  bool operator==(const Document&) const = default;
};

// Reads one entity's rows from the three tables, which share a rowid. The full-text columns come
// from scalar subqueries, because an inner join would make the whole document vanish when one of
// its full-text rows is missing.
std::optional<Document> document(sql::Connection& db, std::string_view entity_id) {
  auto s = unwrap(sql::prepare_bound(
      db,
      "SELECT d.rowid,d.kind,d.name,d.location,d.modified_at,(SELECT text FROM search_tri WHERE "
      "rowid=d.rowid),(SELECT tokens FROM search_short WHERE rowid=d.rowid) FROM "
      "search_documents d WHERE entity_id=?",
      entity_id));
  // An entity without a document gives nothing rather than a failure, so tests can ask whether a
  // removed or stale document is gone.
  if (!unwrap(s.step())) return std::nullopt;
  return Document{unwrap(s.int64(0)),    unwrap(s.text(1)), unwrap(s.text(2)), unwrap(s.text(3)),
                  unwrap(s.opt_real(4)), unwrap(s.text(5)), unwrap(s.text(6))};
}

std::int64_t count(sql::Connection& db, const char* table) {
  // A table name cannot be a bound parameter, so it is joined into the statement; the callers here
  // pass literals.
  auto s = unwrap(db.prepare(std::string("SELECT count(*) FROM ") + table));
  (void)unwrap(s.step());
  return unwrap(s.int64(0));
}

// Entity ids the index finds for a normalized query, through the expression match_query gives.
std::vector<std::string> matches(sql::Connection& db, const std::string& query) {
  // The expression can be bound, the table cannot: match_query chooses between two tables, and the
  // chosen name is needed both for the join and on the left of MATCH. Ids come back in ascending
  // order, so expected lists must be written that way.
  auto match = search::match_query(query);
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
  // The name is given in decomposed form and mixed case, so the stored texts below can be right
  // only if project normalizes what it is handed.
  HF_ASSERT_OK(search::project(f.db, "r1", ResourceKind::file, "Cafe\u0301 Plan.MD",
                               "/Docs/Cafe\u0301", 5.0));
  auto d = document(f.db, "r1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, "file");
  EXPECT_EQ(d->name, "caf\u00e9 plan.md");
  EXPECT_EQ(d->location, "/docs/caf\u00e9");
  EXPECT_EQ(d->modified_at, 5.0);
  // The full-text row is one text, name then location, with a newline between them. The newline
  // keeps the end of a name and the start of a location from reading as one run of characters.
  EXPECT_EQ(d->tri, "caf\u00e9 plan.md\n/docs/caf\u00e9");
  EXPECT_EQ(d->tokens, search::short_tokens(d->name, d->location));
}

TEST(Project, TwiceWithTheSameValuesChangesNothing) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "r1", ResourceKind::file, "Plan.md", "/d/Plan.md", 5.0));
  HF_ASSERT_OK(search::project(f.db, "w1", ResourceKind::workspace, "Work", "", std::nullopt));
  auto before_file = document(f.db, "r1");
  auto before_workspace = document(f.db, "w1");
  // SQLite counts the rows changed on this connection since it was opened, and an UPDATE that sets
  // equal values still counts. An unchanged total therefore shows that no row was written, which
  // comparing the texts alone could not.
  int changes = sqlite3_total_changes(f.db.raw());

  HF_ASSERT_OK(search::project(f.db, "r1", ResourceKind::file, "Plan.md", "/d/Plan.md", 5.0));
  HF_ASSERT_OK(search::project(f.db, "w1", ResourceKind::workspace, "Work", "", std::nullopt));
  EXPECT_EQ(sqlite3_total_changes(f.db.raw()), changes);
  EXPECT_EQ(document(f.db, "r1"), before_file);
  EXPECT_EQ(document(f.db, "w1"), before_workspace);
}

TEST(Project, ChangedTimeAloneUpdatesOnlyTheDocumentTime) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "r1", ResourceKind::file, "Plan.md", "/d/Plan.md", 5.0));
  auto before = *document(f.db, "r1");
  int changes = sqlite3_total_changes(f.db.raw());

  HF_ASSERT_OK(search::project(f.db, "r1", ResourceKind::file, "Plan.md", "/d/Plan.md", 6.0));
  // Exactly one row: the time lives in search_documents, and the full-text rows hold only texts
  // and tokens. A higher total would mean that a touched file has its full text rewritten for
  // nothing.
  EXPECT_EQ(sqlite3_total_changes(f.db.raw()), changes + 1);
  before.modified_at = 6.0;
  EXPECT_EQ(document(f.db, "r1"), before);
}

TEST(Project, RenameRewritesTheFullTextUnderTheSameRow) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "w1", ResourceKind::workspace, "Alpha", "", std::nullopt));
  HF_ASSERT_OK(search::project(f.db, "w2", ResourceKind::workspace, "Other", "", std::nullopt));
  auto before = *document(f.db, "w1");

  HF_ASSERT_OK(search::project(f.db, "w1", ResourceKind::workspace, "Beta", "", std::nullopt));
  auto after = *document(f.db, "w1");
  // The full-text rows are found through the document's rowid, so a rename has to keep it; a new
  // one would leave the old texts behind under a number no document has.
  EXPECT_EQ(after.rowid, before.rowid);
  // A workspace has no location, yet the newline stays, so the text has the same form for every
  // kind.
  EXPECT_EQ(after.tri, "beta\n");
  EXPECT_EQ(after.tokens, search::short_tokens("beta", ""));
  // One row each for w1 and w2. A rename that inserted without taking the old row out would leave
  // three.
  EXPECT_EQ(count(f.db, "search_tri"), 2);
  // Three letters are enough to be answered by search_tri, so this asks the index itself whether
  // the old name is gone, not just the stored text.
  EXPECT_EQ(matches(f.db, "alp"), std::vector<std::string>{});
  EXPECT_EQ(matches(f.db, "bet"), std::vector<std::string>{"w1"});
}

TEST(Project, MissingFullTextRowIsWrittenAgain) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "r1", ResourceKind::file, "Plan.md", "/d/Plan.md", 5.0));
  // The document's own row still holds the same values, so a projection that compared only that
  // row would find nothing to do and leave the entity out of one- and two-letter searches.
  testing::exec(f.db, "DELETE FROM search_short");
  HF_ASSERT_OK(search::project(f.db, "r1", ResourceKind::file, "Plan.md", "/d/Plan.md", 5.0));
  EXPECT_EQ(document(f.db, "r1")->tokens, search::short_tokens("plan.md", "/d/plan.md"));
  // The full-text row that was not lost must not be written a second time beside the repaired one.
  EXPECT_EQ(count(f.db, "search_tri"), 1);
}

// Every row of the search index, for comparing two catalogs.
std::vector<std::string> index_rows(sql::Connection& db) {
  // Each row becomes one string, marked d, t or s for its table, so that two catalogs can be
  // compared as plain lists. The time goes through quote() because joining a NULL with || makes
  // the whole string NULL, which would hide the other columns of an undated document. Rowids are
  // part of the strings, so equal lists also mean equal numbering.
  std::vector<std::string> rows;
  for (const char* query :
       {"SELECT 'd'||rowid||'|'||entity_id||'|'||kind||'|'||name||'|'||location||'|'||"
        "quote(modified_at) FROM search_documents",
        "SELECT 't'||rowid||'|'||text FROM search_tri",
        "SELECT 's'||rowid||'|'||tokens FROM search_short"}) {
    auto statement = unwrap(db.prepare(query));
    while (unwrap(statement.step()))
      rows.push_back(unwrap(statement.text(0)));
  }
  // The queries ask for no order, so the rows are sorted here; otherwise two equal indexes could
  // compare as different.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The batch projection against `project` entity by entity, from the same index: the same
// rows, whatever the batch finds stored (nothing, equal texts, other texts or times, a
// full-text row lost).
TEST(ProjectNormalized, WritesWhatProjectWritesEntityByEntity) {
  struct Values {
    ResourceKind kind;
    const char* name;
    const char* location;
    std::optional<double> modified_at;
  };
  struct Entity {
    const char* id;
    std::optional<Values> stored;  // projected before the batch, or nothing
    Values batch;
  };
  // Each entity differs from its stored state in one respect, so a failure points at one decision
  // of the batch. "web-now-file" keeps its texts and time and changes only its kind, which a
  // comparison of texts alone would miss.
  const Entity kEntities[] = {
      {"same",
       Values{ResourceKind::file, "Plan.md", "/d/Plan.md", 5.0},
       {ResourceKind::file, "Plan.md", "/d/Plan.md", 5.0}},
      {"renamed",
       Values{ResourceKind::file, "Old.md", "/d/Old.md", 5.0},
       {ResourceKind::file, "New.md", "/d/New.md", 5.0}},
      {"moved",
       Values{ResourceKind::file, "Notes.txt", "/d/Notes.txt", 5.0},
       {ResourceKind::file, "Notes.txt", "/e/Notes.txt", 5.0}},
      {"touched",
       Values{ResourceKind::file, "Budget.xlsx", "/d/Budget.xlsx", 5.0},
       {ResourceKind::file, "Budget.xlsx", "/d/Budget.xlsx", 7.0}},
      {"lost-tri",
       Values{ResourceKind::file, "报告.docx", "/文档/报告.docx", 5.0},
       {ResourceKind::file, "报告.docx", "/文档/报告.docx", 5.0}},
      {"lost-short",
       Values{ResourceKind::file, "Ｒeport.pdf", "/d/Ｒeport.pdf", 5.0},
       {ResourceKind::file, "Ｒeport.pdf", "/d/Ｒeport.pdf", 5.0}},
      {"lost-both",
       Values{ResourceKind::file, "a.txt", "/d/a.txt", 5.0},
       {ResourceKind::file, "a.txt", "/d/a.txt", 5.0}},
      {"web-now-file",
       Values{ResourceKind::web, "Link", "https://example.org/", 5.0},
       {ResourceKind::file, "Link", "https://example.org/", 5.0}},
      {"new", std::nullopt, {ResourceKind::file, "Fresh.md", "/d/Fresh.md", 1.0}},
  };
  // Brings a catalog to the state the batch has to deal with. It runs once per catalog with the
  // same steps in the same order, so both start with the same rowids, which the comparison before
  // the batch confirms.
  auto prepared = [&](CatalogFixture& f) {
    for (const auto& [id, stored, batch] : kEntities) {
      if (stored) {
        HF_ASSERT_OK(search::project(f.db, id, stored->kind, stored->name, stored->location,
                                     stored->modified_at));
      }
    }
    // The full-text rows are found through search_documents, so the documents must be projected
    // before this and must stay; what is left is a document whose full text is lost.
    testing::exec(f.db,
                  "DELETE FROM search_tri WHERE rowid IN (SELECT rowid FROM search_documents "
                  "WHERE entity_id IN ('lost-tri','lost-both'))");
    testing::exec(f.db,
                  "DELETE FROM search_short WHERE rowid IN (SELECT rowid FROM search_documents "
                  "WHERE entity_id IN ('lost-short','lost-both'))");
  };
  CatalogFixture one_by_one;
  CatalogFixture batched;
  prepared(one_by_one);
  prepared(batched);
  ASSERT_EQ(index_rows(one_by_one.db), index_rows(batched.db));

  std::vector<std::string> names, locations;
  for (const auto& [id, stored, batch] : kEntities) {
    HF_ASSERT_OK(search::project(one_by_one.db, id, batch.kind, batch.name, batch.location,
                                 batch.modified_at));
    names.push_back(search::normalize(batch.name));
    locations.push_back(search::normalize(batch.location));
  }
  std::vector<search::Projector::Normalized> entities;
  // Runs after both vectors are filled: they do not grow from here on and they outlive the call,
  // so a reference into their strings stays valid while the batch works.
  for (std::size_t i = 0; i < std::size(kEntities); ++i) {
    const Values& batch = kEntities[i].batch;
    entities.push_back({kEntities[i].id, batch.kind, names[i], locations[i], batch.modified_at});
  }
  search::Projector projector(batched.db);
  // One call takes the whole mix, so entities that need no write, an update, a repair or an insert
  // meet in the same batch.
  HF_ASSERT_OK(projector.project_normalized(entities));

  EXPECT_EQ(index_rows(batched.db), index_rows(one_by_one.db));
  // Nine entities, nine full-text rows: the lost ones are back and the rewritten ones are not
  // doubled. The comparison above would also pass if both ways made the same mistake; the counts
  // would not.
  EXPECT_EQ(count(batched.db, "search_tri"), static_cast<std::int64_t>(std::size(kEntities)));
  EXPECT_EQ(count(batched.db, "search_short"), static_cast<std::int64_t>(std::size(kEntities)));
}

TEST(Project, QueriesOfEveryLengthFindTheDocument) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "cn", ResourceKind::file, "项目计划书.docx",
                               "/文档/项目计划书.docx", 1.0));
  HF_ASSERT_OK(
      search::project(f.db, "en", ResourceKind::file, "Budget.XLSX", "/Finance/Budget.xlsx", 1.0));
  HF_ASSERT_OK(search::project(f.db, "ws", ResourceKind::workspace, "Finance", "", std::nullopt));
  // The one- and two-character queries go to the short table and the longer ones to search_tri.
  // "finance" finds one document by its folder and the other by its name. The reversed pair finds
  // nothing although both characters occur in the name, because a pair token keeps their order.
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
  HF_ASSERT_OK(search::project(f.db, "r1", ResourceKind::file, "a", "/a", 1.0));
  HF_ASSERT_OK(search::project(f.db, "r2", ResourceKind::file, "b", "/b", 1.0));
  HF_ASSERT_OK(search::remove(f.db, "r1"));
  // Removing an entity that has no document succeeds and must leave the rows of r2 alone.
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
  // This entity exists in the index but has no resource or workspace row, which is what rebuild
  // has to recognize as stale. The three above are the reverse: catalog rows that have never been
  // projected.
  HF_ASSERT_OK(search::project(f.db, "gone", ResourceKind::file, "old", "/old", 1.0));

  HF_ASSERT_OK(search::rebuild(f.db));
  EXPECT_FALSE(document(f.db, "gone"));
  EXPECT_EQ(document(f.db, "r1")->tri, "plan.md\n/d/plan.md");
  EXPECT_EQ(document(f.db, "r1")->modified_at, 7.0);
  EXPECT_EQ(document(f.db, "l1")->location, "https://site.test/");
  EXPECT_EQ(document(f.db, "w1")->modified_at, std::nullopt);
  EXPECT_EQ(document(f.db, "w1")->kind, "workspace");
  for (const char* table : {"search_documents", "search_tri", "search_short"}) {
    // Three in each table: the file, the link and the workspace. Checking all three tables catches
    // a stale full-text row whose document is gone, which document() could not see.
    EXPECT_EQ(count(f.db, table), 3) << table;
  }
}

TEST(Rebuild, EmptyCatalogLeavesEmptyTables) {
  CatalogFixture f;
  HF_ASSERT_OK(search::project(f.db, "gone", ResourceKind::file, "old", "/old", 1.0));
  HF_ASSERT_OK(search::rebuild(f.db));
  for (const char* table : {"search_documents", "search_tri", "search_short"}) {
    EXPECT_EQ(count(f.db, table), 0) << table;
  }
}

// ---- quick search ----

// Visible, indexed entities written straight into the catalog.
void indexed_file(sql::Connection& db, const std::string& id, const std::string& name,
                  const std::string& location, double modified_at = 1, bool granted = true) {
  testing::add_file(db, id, name, location, modified_at);
  // Without a grant the file is in the index and matches like any other, but the visibility rule
  // leaves it out of results. Tests pass false to get a candidate that must not be shown.
  if (granted) testing::add_grant(db, id);
  HF_ASSERT_OK(search::project(db, id, ResourceKind::file, name, location, modified_at));
}
void indexed_web(sql::Connection& db, const std::string& id, const std::string& name,
                 const std::string& url, double modified_at = 1) {
  testing::add_web(db, id, name, url, modified_at);
  HF_ASSERT_OK(search::project(db, id, ResourceKind::web, name, url, modified_at));
}
void indexed_workspace(sql::Connection& db, const std::string& id, const std::string& name) {
  testing::add_workspace(db, id, name);
  HF_ASSERT_OK(search::project(db, id, ResourceKind::workspace, name, "", std::nullopt));
}

SearchRequest quick(std::string query, std::string kind = "all",
                    std::optional<std::string> workspace_id = std::nullopt) {
  // The 7 is an arbitrary request id, which the tests look for in the response. The query goes in
  // as given, neither trimmed nor lowered, so a test can check what the search does to it.
  return {7, std::move(query), std::move(workspace_id), std::move(kind)};
}

std::vector<std::string> ids_of(const std::vector<Resource>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items)
    ids.push_back(item.id);
  return ids;
}

Result<SearchResponse> run_quick(const Store& store, SearchRequest request) {
  // A new handle that nothing else holds, so these searches cannot be cancelled.
  return store.search_with_cancellation(std::move(request), SearchCancellation());
}

TEST(QuickSearch, ReturnsRecordsInRelevanceOrder) {
  CatalogFixture f;
  indexed_file(f.db, "f-contains", "My Plan.md", "/d/My Plan.md");
  indexed_file(f.db, "f-location", "notes.txt", "/plan/notes.txt");
  indexed_file(f.db, "f-prefix-b", "Plan B.md", "/d/Plan B.md");
  indexed_file(f.db, "f-prefix-a", "Plan B.md", "/e/Plan B.md");
  indexed_file(f.db, "f-exact", "PLAN", "/d/PLAN");
  indexed_workspace(f.db, "w-prefix", "Planning");
  indexed_web(f.db, "l-none", "Elsewhere", "https://x.test/");
  // Its name equals the query, so it would rank beside f-exact if it were visible. It tests that
  // the missing grant leaves it out whatever its rank.
  indexed_file(f.db, "f-hidden", "plan", "/d/plan2", 1, false);
  // Raises both counters from 0 to 1, so the response can be seen to report the catalog's values
  // and not zeros.
  testing::bump_counters(f.db, true);

  // Blanks at both ends, the ideographic space included, are trimmed before matching; the search
  // for the bare word below must find the same ids.
  auto response = unwrap(run_quick(*f.store, quick("  plan\u3000")));
  EXPECT_EQ(response.request_id, 7u);
  EXPECT_EQ(response.page.session, f.store->session());
  EXPECT_EQ(response.page.permission_version, 1u);
  EXPECT_EQ(response.page.revision, 1u);
  EXPECT_FALSE(response.page.has_more);
  EXPECT_FALSE(response.next_cursor);
  // Exact name, name prefix, name containing the query, then location only. Within the prefixes
  // the normalized name decides: "plan b.md" precedes "planning" because a space sorts before "n".
  // The two equal names fall back to the id, so f-prefix-a comes first although it was written
  // later.
  EXPECT_EQ(ids_of(response.page.items),
            (std::vector<std::string>{"f-exact", "f-prefix-a", "f-prefix-b", "w-prefix",
                                      "f-contains", "f-location"}));
  // Records carry the stored texts, not the normalized ones; workspaces their own shape.
  EXPECT_EQ(response.page.items[0].name, "PLAN");
  EXPECT_EQ(response.page.items[3], (Resource{"w-prefix",
                                              ResourceKind::workspace,
                                              "Planning",
                                              "",
                                              ResourceStatus::available,
                                              0,
                                              0,
                                              false,
                                              {}}));

  auto again = unwrap(run_quick(*f.store, quick("plan")));
  EXPECT_EQ(ids_of(again.page.items), ids_of(response.page.items));
}

TEST(QuickSearch, KindAllGivesEachKindItsShareWhenMoreMatchThanFit) {
  CatalogFixture f;
  // One transaction around all the inserts, so SQLite commits once instead of once per statement.
  testing::exec(f.db, "BEGIN");
  // The files rank best (name prefixes), so relevance alone would show only files.
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(100 + i);
    indexed_file(f.db, "f" + n, "report " + n, "/r/report " + n);
  }
  for (int i = 0; i < 3; ++i) {
    indexed_workspace(f.db, "w" + std::to_string(i), "team report " + std::to_string(i));
  }
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(100 + i);
    indexed_web(f.db, "l" + n, "Site " + n, "https://x.test/report/" + n);
  }
  testing::exec(f.db, "COMMIT");

  auto response = unwrap(run_quick(*f.store, quick("report")));
  const auto& items = response.page.items;
  ASSERT_EQ(items.size(), 30u);
  EXPECT_TRUE(response.page.has_more);
  auto of_kind = [&](const char* kind) {
    return std::count_if(items.begin(), items.end(),
                         [&](auto& r) { return resource_kind_name(r.kind) == kind; });
  };
  // Thirty places over three kinds are ten each. Only three workspaces match, so all of them show
  // and their seven spare places go to the other kinds; links and files must each still get at
  // least ten.
  EXPECT_EQ(of_kind("workspace"), 3);
  EXPECT_GE(of_kind("web"), 10);
  EXPECT_GE(of_kind("file"), 10);
  auto shown_ids = ids_of(items);
  std::set<std::string> distinct(shown_ids.begin(), shown_ids.end());
  // Filling each kind's share and then the spare places must not show one document twice.
  EXPECT_EQ(distinct.size(), 30u);
  // Still in relevance order: file prefixes, workspace names containing it, link locations.
  std::vector<std::tuple<std::uint8_t, std::string, std::string>> keys;
  // The sort keys are computed again from the returned records, so the order is checked without
  // fixing how many links and files share the spare places.
  for (const auto& r : items) {
    std::string name = search::normalize(r.name);
    keys.emplace_back(search::relevance_rank(name, "report"), name, r.id);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::get<0>(keys.front()), 1);
  EXPECT_EQ(std::get<0>(keys.back()), 3);

  // One kind only: plain relevance order, 30 of them.
  auto files = unwrap(run_quick(*f.store, quick("report", "file")));
  EXPECT_EQ(files.page.items.size(), 30u);
  EXPECT_TRUE(files.page.has_more);
  // A single kind has no shares to keep: files run from "report 100" upward, so the thirtieth is
  // number 129.
  EXPECT_EQ(files.page.items.back().id, "f129");
}

TEST(QuickSearch, WorkspaceFilterKeepsTheWorkspaceAndItsMembers) {
  CatalogFixture f;
  indexed_workspace(f.db, "w1", "Alpha team");
  indexed_workspace(f.db, "w2", "Alpha other");
  indexed_file(f.db, "member", "alpha notes", "/d/alpha notes");
  indexed_file(f.db, "outsider", "alpha draft", "/d/alpha draft");
  indexed_web(f.db, "member-link", "Alpha site", "https://alpha.test/");
  testing::add_member(f.db, "w1", "member");
  testing::add_member(f.db, "w1", "member-link");

  auto response = unwrap(run_quick(*f.store, quick("alpha", "all", "w1")));
  // All three names begin with the query, so the names decide: "alpha notes", "alpha site", "alpha
  // team". The filter keeps the workspace itself as well as its members, and w2, which matches
  // equally well, is out.
  EXPECT_EQ(ids_of(response.page.items), (std::vector<std::string>{"member", "member-link", "w1"}));
  auto files = unwrap(run_quick(*f.store, quick("alpha", "file", "w1")));
  EXPECT_EQ(ids_of(files.page.items), (std::vector<std::string>{"member"}));
  // Quick search answers an unknown kind with an empty page; paged search refuses the same value
  // as invalid input.
  auto unknown_kind = unwrap(run_quick(*f.store, quick("alpha", "folder")));
  EXPECT_TRUE(unknown_kind.page.items.empty());
}

TEST(QuickSearch, QueryTextLimits) {
  CatalogFixture f;
  indexed_file(f.db, "r", "a", "/a");
  // 256 characters of three bytes each, 768 bytes in all, so accepting it shows that the limit
  // counts characters.
  std::string u256;
  for (int i = 0; i < 256; ++i)
    u256 += "项";

  // A blank query is no error in quick search: it gives an empty page that still names the
  // session.
  auto blank = unwrap(run_quick(*f.store, quick(" \t\u3000 ")));
  EXPECT_TRUE(blank.page.items.empty());
  EXPECT_FALSE(blank.page.has_more);
  EXPECT_EQ(blank.page.session, f.store->session());

  HF_ASSERT_OK(run_quick(*f.store, quick(u256)));
  HF_ASSERT_OK(run_quick(*f.store, quick(" " + u256 + " ")));  // trimmed before counting

  auto too_long = run_quick(*f.store, quick(u256 + "a"));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(),
            AppError(ErrorCode::invalid_input, "搜索内容过长", "The search text is too long."));
  auto nul = run_quick(*f.store, quick(std::string("a\0b", 3)));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), AppError(ErrorCode::invalid_input, "搜索内容不能包含空字符",
                                  "Search text cannot contain null characters."));
}

struct SuccessorCase {
  const char* what;
  std::string query;
  std::optional<std::string> successor;
};

// The successor is the least text above every text that begins with the query, so a prefix test
// becomes a range an index can walk: names from "abc" up to, but not including, "abd". A last
// character that cannot be raised is dropped and the one before it raised. The step from U+D7FF to
// U+E000 passes over the surrogates, which are not valid in UTF-8.
const SuccessorCase kSuccessorCases[] = {
    {"last letter raised", "abc", "abd"},
    {"last character U+10FFFF is dropped", "a\U0010FFFF", "b"},
    {"after U+D7FF comes U+E000", "a\uD7FF", "a\uE000"},
    {"Chinese: U+76EE becomes U+76EF", "项目", "项\xE7\x9B\xAF"},
    {"only U+10FFFF has none", "\U0010FFFF\U0010FFFF", std::nullopt},
};

TEST(RankBuckets, SuccessorAndPrefixRange) {
  for (const auto& c : kSuccessorCases) {
    SCOPED_TRACE(c.what);
    auto buckets = search::rank_buckets(c.query);
    EXPECT_EQ(buckets.successor, c.successor);
    // The second bucket holds the names that begin with the query without being equal to it, so an
    // exact match is not counted as a prefix match as well. Without a successor the range has no
    // upper end.
    EXPECT_EQ(buckets.conditions[1],
              c.successor ? "(d.name>=:query AND d.name<:successor) AND d.name<>:query"
                          : "(d.name>=:query) AND d.name<>:query");
  }
}

// ---- both plans against a brute-force reference ----

// A catalog where `matching` documents contain `token` in their name or location (some of
// them invisible files), beside documents that do not.
testing::SearchModel build_catalog(sql::Connection& db, const std::string& token, int matching) {
  // A fixed seed and the bare generator, whose output the C++ standard fixes, give the same
  // catalog on every run and platform; the standard distributions may differ between libraries.
  // Each pick takes the next number, so adding, removing or reordering one changes every document
  // after it.
  std::mt19937 random(20240611);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* words[] = {"Plan", "项目", "report", "Zeta", "notes", "计划书"};
  testing::SearchModel reference;
  testing::exec(db, "BEGIN");
  // This workspace holds the token itself and so is the first of the matching documents. It is
  // also the workspace the filtered searches ask for.
  indexed_workspace(db, "w-000", "Filter " + token);
  reference.documents.push_back(
      {"w-000", "workspace", search::normalize("Filter " + token), "", std::nullopt, true, {}});
  // Numbers 1 to matching - 1 join w-000 to make exactly the number asked for, and the 200 after
  // them do not match. The tests stand on both sides of a threshold, so one document more or less
  // would test the wrong plan.
  for (int i = 1; i < matching + 200; ++i) {
    char id[16];
    // 7919 and 100000 have no common factor, so no two numbers below 100000 give the same id. The
    // first is e-07919, while the thirteenth, 102947 cut to five digits, is e-02947 and sorts
    // before it.
    std::snprintf(id, sizeof id, "e-%05d", (i * 7919) % 100000);  // ids out of insertion order
    int kind = pick(10);
    testing::ModelDocument doc;
    doc.id = id;
    // Of ten values two give a workspace, three a link and five a file.
    doc.kind = kind < 2 ? "workspace" : kind < 5 ? "web" : "file";
    if (doc.kind != "workspace" && pick(9) == 0) doc.workspaces.insert("w-000");
    // About one file in 25 gets no grant. It still counts as a full-text candidate, so a plan has
    // to drop it after the match.
    doc.visible = doc.kind != "file" || pick(25) != 0;

    std::string word = words[pick(6)];
    std::string name;
    std::string folder = "/Data/" + std::string(pick(2) ? "Alpha" : "Beta");
    // Shape 5 is the one without the token. The words and folders contain neither a token nor the
    // query "ab" in any combination used here, so these documents cannot match by accident.
    int shape = i < matching ? pick(5) : 5;
    // Without this a workspace of shape 3 would hold the token nowhere, and the number of matches
    // would fall short.
    if (shape == 3 && doc.kind == "workspace") shape = 4;  // workspaces have no location
    switch (shape) {
      case 0:
        name = token;
        break;  // the exact name: many ties, ordered by id
      case 1:
        name = token + " " + word;
        break;
      case 2:
        name = word + " " + token + std::to_string(i % 7);
        break;
      case 3:
        name = word;
        folder += "/" + token;  // a match in the location only
        break;
      case 4:
        name = word + token;
        break;
      default:
        name = word + " " + std::to_string(i % 13);
        break;  // no match
    }
    doc.name = search::normalize(name);
    if (doc.kind == "workspace") {
      indexed_workspace(db, id, name);
    } else {
      // Only 40 different times for some two thousand documents, so the order by time is decided
      // mostly by its tie-breakers, name and then id, and pages end in the middle of ties.
      doc.modified_at = 1000.0 * pick(40);  // many equal times
      std::string location = (doc.kind == "web" ? "https://site.test" : "") + folder + "/" + name;
      doc.location = search::normalize(location);
      if (doc.kind == "web") {
        indexed_web(db, id, name, location, *doc.modified_at);
      } else {
        indexed_file(db, id, name, location, *doc.modified_at, doc.visible);
      }
      if (doc.workspaces.contains("w-000")) testing::add_member(db, "w-000", id);
    }
    // Hidden files go into the model too, with their flag, so that leaving them out is the model's
    // own decision and not a gap in its data.
    reference.documents.push_back(doc);
  }
  testing::exec(db, "COMMIT");
  return reference;
}

// The full-text matches of the expression, counted up to kCandidateThreshold + 1: how many
// candidates a query of the fixture has, whichever plan then answers it.
Result<std::uint32_t> candidate_count(sql::Connection& connection, std::string_view table,
                                      std::string_view expression) {
  // The limit stands on the inner query, so counting stops at one past the threshold. On the outer
  // query it would limit nothing, since count(*) gives a single row.
  HF_ASSIGN(auto statement,
            sql::one_row(connection,
                         sql::concat({"SELECT count(*) FROM (SELECT rowid FROM ", table, " WHERE ",
                                      table, " MATCH :expression LIMIT ",
                                      std::to_string(search::kCandidateThreshold + 1), ")"}),
                         sql::param(":expression", expression)));
  HF_ASSIGN(std::uint32_t count, statement.u32(0));
  return count;
}

std::vector<std::string> hit_ids(const std::vector<search::SearchHit>& hits) {
  std::vector<std::string> ids;
  for (const auto& hit : hits)
    ids.push_back(hit.entity_id);
  return ids;
}

std::vector<std::string> first(std::vector<std::string> ids, std::size_t n) {
  if (ids.size() > n) ids.resize(n);
  return ids;
}

// Walks every page of a paged search and returns the ids in the order shown.
std::vector<std::string> walk(const Store& store, SearchPageRequest request) {
  std::vector<std::string> ids;
  // A bound against a cursor that does not advance: the largest fixture has 2249 documents, at
  // most 23 pages, so a walk of 100 pages has gone wrong.
  for (int page = 0; page < 100; ++page) {
    auto response = store.search_page_with_cancellation(request, SearchCancellation());
    if (!response.ok()) {
      // Without a response there is no cursor to go on with, so the walk reports the page it
      // failed on and returns what it has.
      ADD_FAILURE() << testing::describe(response.error()) << " on page " << page;
      return ids;
    }
    for (const auto& item : response->page.items)
      ids.push_back(item.id);
    EXPECT_EQ(response->next_cursor.has_value(), response->page.has_more);
    if (!response->page.has_more) return ids;
    // A page that says more follow must be full; a short one in the middle would mean that rows
    // were dropped after the page was cut.
    EXPECT_EQ(response->page.items.size(), 100u);
    // Offset and cursor move on together, since a request whose offset differs from the cursor's
    // next offset is refused as stale.
    request.offset = response->next_cursor->next_offset;
    request.cursor = response->next_cursor;
  }
  ADD_FAILURE() << "the walk does not end";
  return ids;
}

// A token that many documents hold, the queries to run, and how many documents hold it: 2048
// candidates take the full-text plans, 2049 the index walks.
struct PlanCase {
  std::string token;
  // "ab" is asked beside "abc" over the same documents because two letters are answered from the
  // short table and three from search_tri; each has to keep to the threshold and the order.
  std::vector<std::string> queries;
  int matching;
};

class SearchPlans : public ::testing::TestWithParam<PlanCase> {};

INSTANTIATE_TEST_SUITE_P(Threshold, SearchPlans,
                         ::testing::Values(PlanCase{"abc", {"abc", "ab"}, 2048},
                                           PlanCase{"abc", {"abc", "ab"}, 2049},
                                           PlanCase{"\U0010FFFF", {"\U0010FFFF"}, 2048},
                                           PlanCase{"\U0010FFFF", {"\U0010FFFF"}, 2049},
                                           PlanCase{"b/c", {"b/c"}, 2048},
                                           PlanCase{"b/c", {"b/c"}, 2049}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in a test's
                           // name, so the slash and U+10FFFF need words of their own, as in
                           // slash_2049.
                           const std::string& token = info.param.token;
                           return (token == "abc"   ? "abc_"
                                   : token == "b/c" ? "slash_"
                                                    : "max_scalar_") +
                                  std::to_string(info.param.matching);
                         });

TEST_P(SearchPlans, MatchABruteForceReference) {
  const PlanCase& dataset = GetParam();
  int matching = dataset.matching;
  CatalogFixture f;
  testing::SearchModel reference = build_catalog(f.db, dataset.token, matching);
  // First with the indexes alone, then with the sort positions held in memory.
  for (bool in_memory : {false, true}) {
    // The aids below hold a bare pointer into this, so it has to live as long as they do.
    std::shared_ptr<const search::SortPositions> positions;
    if (in_memory) {
      // The pass without positions must come first: once warmed they are held for this store, and
      // the searches that go through the store could use them too.
      ASSERT_TRUE(search::warm_positions(context_of(*f.store)).ok());
      positions =
          search::positions_for(context_of(*f.store), unwrap(version(f.db, "permission_version")),
                                unwrap(version(f.db, "revision")));
      ASSERT_NE(positions, nullptr);
    }
    search::PlanAids aids{positions.get(), nullptr};
    for (const auto& q : dataset.queries) {
      SCOPED_TRACE("query " + q + (in_memory ? " with the sort positions" : ""));
      auto match = search::match_query(q);
      // Guards the fixture itself: 2048 stays 2048 and 2049 is one past the threshold. Hidden
      // files are counted here, because the full-text index knows nothing of visibility.
      EXPECT_EQ(unwrap(candidate_count(f.db, match.table, match.expression)),
                static_cast<std::uint32_t>(std::min(matching, 2049)));

      // Quick search, ranked and grouped.
      for (std::string kind : {"all", "file", "web", "workspace"}) {
        for (std::optional<std::string> ws :
             {std::optional<std::string>(), std::optional<std::string>("w-000")}) {
          SCOPED_TRACE(kind + (ws ? " in w-000" : ""));
          auto ranked = unwrap(search::select_ranked_ids(f.db, q, quick(q, kind, ws), aids));
          // One id more than the 30 a quick search shows; the extra one is how a search can tell
          // that more match.
          EXPECT_EQ(hit_ids(ranked), first(reference.order(q, kind, "relevance", ws), 31));
        }
      }
      auto shown = unwrap(f.store->search_with_cancellation(quick(q), SearchCancellation()));
      EXPECT_EQ(shown.page.items.size(), 30u);

      // Paged search: every page of every sort, with and without filters.
      for (std::string sort : {"relevance", "name", "modified"}) {
        SCOPED_TRACE("sort " + sort);
        SearchPageRequest plain{quick(q),     0,           sort, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt};
        EXPECT_EQ(walk(*f.store, plain), reference.order(q, "all", sort));

        SearchPageRequest files_in_time = plain;
        files_in_time.request.kind = "file";
        // The times are whole thousands, so both bounds fall on times that documents can have, and
        // a plan that treats an end of the range differently from the model gives other ids.
        files_in_time.modified_from = 5000;
        files_in_time.modified_to = 30000;
        EXPECT_EQ(walk(*f.store, files_in_time),
                  reference.order(q, "file", sort, std::nullopt, 5000, 30000));

        SearchPageRequest in_workspace = plain;
        in_workspace.request.workspace_id = "w-000";
        // Given in mixed case while the model gets "/data/alpha", so the prefix must be normalized
        // before it is compared with the stored locations.
        in_workspace.path_prefix = "/DATA/alpha";
        EXPECT_EQ(
            walk(*f.store, in_workspace),
            reference.order(q, "all", sort, "w-000", std::nullopt, std::nullopt, "/data/alpha"));
      }

      // A plan that tests documents one by one stops at the flag, with no page.
      if (in_memory && matching > 2048) {
        SearchCancellation cancelled;
        cancelled.cancel();
        search::PlanAids stopping{positions.get(), &cancelled};
        auto ranked = search::select_ranked_ids(f.db, q, quick(q), stopping);
        ASSERT_FALSE(ranked.ok());
        EXPECT_EQ(ranked.error().code, ErrorCode::search_cancelled);
        for (std::string sort : {"relevance", "name", "modified"}) {
          // The selection takes checked criteria, not a raw request, so the request passes through
          // page_criteria as it does in a paged search.
          auto criteria = unwrap(search::page_criteria(
              {quick(q), 0, sort, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
          auto page = search::select_page_ids(f.db, criteria, {}, stopping);
          ASSERT_FALSE(page.ok()) << sort;
          EXPECT_EQ(page.error().code, ErrorCode::search_cancelled);
        }
      }
    }
  }
}

// The sort positions belong to the catalog they were read from: after a committed change the
// searches read the indexes again, until the positions are read anew.
TEST(SearchPlans, SortPositionsOfAnEarlierCatalogAreNotUsed) {
  CatalogFixture f;
  build_catalog(f.db, "abc", 2049);  // past the threshold: the plans that use the positions
  const StoreContext& store = context_of(*f.store);
  // Reads the counters again on each call, so after a change it asks for positions of the catalog
  // as it is then and not as it was when they were read.
  auto held = [&] {
    return search::positions_for(store, unwrap(version(f.db, "permission_version")),
                                 unwrap(version(f.db, "revision")));
  };
  auto first_by_name = [&] {
    SearchPageRequest request{quick("abc", "workspace"),
                              0,
                              "name",
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
    auto found = unwrap(f.store->search_page_with_cancellation(request, {}));
    return found.page.items.empty() ? std::string() : found.page.items.front().id;
  };
  ASSERT_TRUE(search::warm_positions(store).ok());
  ASSERT_NE(held(), nullptr);
  // Other workspaces carry names such as "abc" itself, which sort before "filter abc". The rename
  // therefore changes which one comes first, and an answer from old positions would show.
  ASSERT_NE(first_by_name(), "w-000");  // its name is "filter abc"

  // "!abc" sorts before every other name that holds the query.
  unwrap(f.store->mutate(
      {"3f0b8f0e-5a1c-4d59-9a51-8c2f3c1e6a01", mutation::RenameWorkspace{"w-000", "!abc"}}));
  // The rename raised the revision, so nothing is held for the new counters. The search below must
  // then find the new order from the indexes, and after warming again from the new positions.
  EXPECT_EQ(held(), nullptr);
  EXPECT_EQ(first_by_name(), "w-000");
  ASSERT_TRUE(search::warm_positions(store).ok());
  EXPECT_NE(held(), nullptr);
  EXPECT_EQ(first_by_name(), "w-000");
}

// ---- cancellation ----

constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";

TEST(SearchCancellation, InterruptsARunningStatementAndRemovesItsHandler) {
  CatalogFixture f;
  SearchCancellation cancellation;
  std::thread canceller([&] {
    // Gives the statement time to start, so the cancel is meant to reach a running statement and
    // not the check before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancellation.cancel();
  });
  auto result = cancellation.with_connection(f.db, [](sql::Connection& db) -> Result<int> {
    HF_ASSIGN(auto statement, db.prepare(kEndless));
    // The recursion has no end, so this step can return only by being interrupted; if cancelling
    // did not work the test would hang rather than fail.
    HF_TRY(statement.step());
    return 1;
  });
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            AppError(ErrorCode::search_cancelled, "搜索已取消", "Search cancelled."));

  // The handler is gone: a long statement on the same connection now runs to its end.
  auto counted = unwrap(f.db.prepare(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<100000) SELECT "
      "count(*) FROM c"));
  // The handle stays cancelled, so a handler left on the connection would interrupt this count as
  // well. Reaching 100000 shows that it was taken off.
  EXPECT_TRUE(unwrap(counted.step()));
  EXPECT_EQ(unwrap(counted.int64(0)), 100000);
}

TEST(SearchCancellation, FlagSetByTheEndDiscardsAnyResult) {
  CatalogFixture f;
  for (bool body_fails : {false, true}) {
    SearchCancellation cancellation;
    int ran = 0;
    auto result = cancellation.with_connection(f.db, [&](sql::Connection&) -> Result<int> {
      ++ran;
      cancellation.cancel();
      // A body that fails after the cancel must also report the cancellation: the caller should
      // not see a database error for a search it stopped itself.
      if (body_fails) return errors::database();
      return 1;
    });
    EXPECT_EQ(ran, 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::search_cancelled);
    // A cancelled handle never runs a body again.
    auto again = cancellation.with_connection(f.db, [&](sql::Connection&) -> Result<int> {
      ++ran;
      return 1;
    });
    // Still 1 from the first call: the flag is checked before the body runs, and a handle has no
    // way back from cancelled here.
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(again.ok());
  }
}

TEST(SearchCancellation, CancelledSearchesStopBeforeTakingTheLock) {
  CatalogFixture f;
  SearchCancellation cancellation;
  cancellation.cancel();
  // A poisoned lock would answer internal_error; the check comes first.
  context_of(*f.store).poison_state_lock();
  auto quick_result = f.store->search_with_cancellation(quick("a"), cancellation);
  auto page_result = f.store->search_page_with_cancellation(
      {quick("a"), 0, "name", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      cancellation);
  for (const auto* result : {&quick_result, &page_result}) {
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().code, ErrorCode::search_cancelled);
  }
  // The control for the two above: a handle that is not cancelled does reach the poisoned lock, so
  // their answer came from the earlier check and not from a lock that was fine.
  auto poisoned = f.store->search_with_cancellation(quick("a"), SearchCancellation());
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), errors::state_lock_poisoned());
}

TEST(SearchCancellation, CancelWhileWaitingForTheLock) {
  CatalogFixture f;
  indexed_file(f.db, "r", "alpha", "/alpha");
  SearchCancellation cancellation;
  std::optional<Result<SearchResponse>> result;
  // Declared outside the block so that it is joined after the writer's lock is released; joining
  // while the lock is held could wait forever for a search that waits for the lock.
  std::thread searcher;
  {
    auto writer = context_of(*f.store).lock_state(Side::exclusive, errors::state_lock_poisoned());
    testing::BlockedThread waiting;
    searcher = std::thread([&] {
      waiting.arrive();
      result.emplace(f.store->search_with_cancellation(quick("alpha"), cancellation));
    });
    // The cancel must come once the searcher is blocked. Earlier, the check before the lock would
    // answer, and the wait itself would go untested.
    waiting.wait_until_blocked();
    cancellation.cancel();
  }
  searcher.join();
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().code, ErrorCode::search_cancelled);
}

// ---- paged search ----

SearchPageRequest paged(std::string query, std::string sort = "name") {
  return {quick(std::move(query)),
          0,
          std::move(sort),
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt};
}

struct CriteriaCase {
  const char* what;
  // Changes one thing in a request that is otherwise accepted, so the outcome belongs to that
  // change.
  std::function<void(SearchPageRequest&)> change;
  std::optional<std::string> error_en;  // none: accepted
};

// Most limits are tried on the last accepted or the first refused value: 256 and 257 characters,
// 8192 bytes and one more for the prefix. The dates end at 8.64e15 on either side; a double holds
// whole numbers of that size exactly, so subtracting 1 really gives a value beyond the end.
const CriteriaCase kCriteriaCases[] = {
    {"white space only", [](auto& r) { r.request.query = " \u3000 "; },
     "Enter between 1 and 256 characters to search."},
    {"empty", [](auto& r) { r.request.query = ""; },
     "Enter between 1 and 256 characters to search."},
    {"257 characters", [](auto& r) { r.request.query = std::string(257, 'a'); },
     "Enter between 1 and 256 characters to search."},
    {"256 characters", [](auto& r) { r.request.query = std::string(256, 'a'); }, std::nullopt},
    {"NUL", [](auto& r) { r.request.query = std::string("a\0", 2); },
     "Search text cannot contain null characters."},
    {"kind folder", [](auto& r) { r.request.kind = "folder"; }, "The resource type is invalid."},
    {"kind is case-sensitive", [](auto& r) { r.request.kind = "File"; },
     "The resource type is invalid."},
    {"sort date", [](auto& r) { r.sort = "date"; }, "The sort order is invalid."},
    {"from equal to to",
     [](auto& r) {
       r.modified_from = 10;
       r.modified_to = 10;
     },
     "Select a valid modification date range."},
    {"from alone", [](auto& r) { r.modified_from = 10; }, std::nullopt},
    {"to not finite", [](auto& r) { r.modified_to = std::nan(""); },
     "Select a valid modification date range."},
    {"from beyond the date range", [](auto& r) { r.modified_from = -8.64e15 - 1; },
     "Select a valid modification date range."},
    {"to at the end of the date range", [](auto& r) { r.modified_to = 8.64e15; }, std::nullopt},
    {"path prefix with NUL", [](auto& r) { r.path_prefix = std::string("/a\0", 3); },
     "The path filter is invalid."},
    {"path prefix over 8192 bytes", [](auto& r) { r.path_prefix = std::string(8193, 'a'); },
     "The path filter is invalid."},
};

TEST(PageCriteria, Cases) {
  for (const auto& c : kCriteriaCases) {
    SCOPED_TRACE(c.what);
    // A new request for each case, since the change is made in place and would carry over to the
    // next.
    auto request = paged("plan");
    c.change(request);
    auto criteria = search::page_criteria(request);
    if (c.error_en) {
      ASSERT_FALSE(criteria.ok());
      EXPECT_EQ(criteria.error().code, ErrorCode::invalid_input);
      EXPECT_EQ(criteria.error().message_en, *c.error_en);
    } else {
      EXPECT_TRUE(criteria.ok());
    }
  }
}

TEST(PageCriteria, HoldsTheNormalizedValues) {
  SearchPageRequest request{
      {1, "  Cafe\u0301 ", "w1", "web"}, 0, "modified", std::nullopt, 5.0, std::nullopt, " /Docs/"};
  // The query is trimmed, composed and lowered. The path prefix is lowered but keeps its leading
  // space and its closing slash, since both can be part of a path. An empty prefix, tried next,
  // becomes no filter at all.
  EXPECT_EQ(unwrap(search::page_criteria(request)),
            (SearchCriteria{"caf\u00e9", "w1", "web", SearchSort::modified, 5.0, std::nullopt,
                            " /docs/"}));
  request.path_prefix = "";
  EXPECT_EQ(unwrap(search::page_criteria(request)).path_prefix, std::nullopt);
}

// A catalog with `n` matching files named "doc 000" and so on.
void matching_files(sql::Connection& db, int n) {
  testing::exec(db, "BEGIN");
  for (int i = 0; i < n; ++i) {
    char id[16], name[16], path[24];
    // Three digits with leading zeros make the order by id, by name and of insertion the same. The
    // time is the number itself, so newest first is the exact reverse, and the last item of a page
    // can be worked out for each sort.
    std::snprintf(id, sizeof id, "f%03d", i);
    std::snprintf(name, sizeof name, "doc %03d", i);
    std::snprintf(path, sizeof path, "/d/doc %03d", i);
    indexed_file(db, id, name, path, i);
  }
  testing::exec(db, "COMMIT");
}

TEST(PagedSearch, HundredMatchesFitOnePage) {
  CatalogFixture f;
  matching_files(f.db, 100);
  auto response = unwrap(f.store->search_page_with_cancellation(paged("doc"), {}));
  EXPECT_EQ(response.request_id, 7u);
  // Exactly one page full: a search that took a full page as a sign of more would hand out a
  // cursor to an empty page.
  EXPECT_EQ(response.page.items.size(), 100u);
  EXPECT_FALSE(response.page.has_more);
  EXPECT_FALSE(response.next_cursor);
}

TEST(PagedSearch, CursorCarriesTheWalkToTheNextPage) {
  CatalogFixture f;
  matching_files(f.db, 101);
  testing::bump_counters(f.db, true);
  // In capitals, so the cursor can be seen to carry the normalized "doc" and not the text as
  // typed.
  auto request = paged("DOC");
  auto first_page = unwrap(f.store->search_page_with_cancellation(request, {}));
  EXPECT_EQ(first_page.page.items.size(), 100u);
  EXPECT_TRUE(first_page.page.has_more);
  ASSERT_TRUE(first_page.next_cursor);
  // The cursor holds all that the next request is checked against: its format version 4, the
  // session, both counters, the next offset and the criteria. The walk goes on after the position,
  // the last item shown, and only the position of the sort in use is filled.
  EXPECT_EQ(*first_page.next_cursor,
            (SearchCursor{4, f.store->session(), 1, 1, 100,
                          CursorCriteria{"doc", std::nullopt, "all", "name", std::nullopt,
                                         std::nullopt, std::nullopt},
                          SearchNamePosition{"doc 099", "f099"}, std::nullopt, std::nullopt}));

  request.offset = 100;
  request.cursor = first_page.next_cursor;
  auto second_page = unwrap(f.store->search_page_with_cancellation(request, {}));
  EXPECT_EQ(ids_of(second_page.page.items), std::vector<std::string>{"f100"});
  EXPECT_FALSE(second_page.page.has_more);
}

TEST(PagedSearch, PositionsOfEachSort) {
  CatalogFixture f;
  matching_files(f.db, 101);
  auto relevance = unwrap(f.store->search_page_with_cancellation(paged("doc", "relevance"), {}));
  // The names begin with "doc" without being equal to it, so the rank is 1, and the hundredth of
  // them in name order is number 099.
  EXPECT_EQ(relevance.next_cursor->rank_position, (SearchRankPosition{1, "doc 099", "f099"}));
  EXPECT_FALSE(relevance.next_cursor->name_position);
  // Newest first runs from time 100 down, so the hundredth item is the file of time 1 and the one
  // left for the second page is the file of time 0.
  auto modified = unwrap(f.store->search_page_with_cancellation(paged("doc", "modified"), {}));
  EXPECT_EQ(modified.next_cursor->modified_position,
            (SearchModifiedPosition{1.0, "doc 001", "f001"}));
  EXPECT_FALSE(modified.next_cursor->rank_position);
}

struct StaleCase {
  const char* what;
  // Receives the request for the second page, cursor included, and the database, so a case can
  // spoil either one.
  std::function<void(SearchPageRequest&, sql::Connection&)> change;
};

// Each case breaks one thing about a request that would be accepted. A cursor comes back from the
// caller, so its parts are checked against the request, the catalog and each other before a
// position from it is used.
const StaleCase kStaleCases[] = {
    {"offset 100 without a cursor", [](auto& r, auto&) { r.cursor.reset(); }},
    {"offset 0 with a cursor", [](auto& r, auto&) { r.offset = 0; }},
    {"a change committed since", [](auto&, auto& db) { testing::bump_counters(db); }},
    {"an authorization change since", [](auto&, auto& db) { testing::bump_counters(db, true); }},
    {"another session", [](auto& r, auto&) { r.cursor->session = "other"; }},
    {"another version", [](auto& r, auto&) { r.cursor->version = 3; }},
    {"criteria differ in sort", [](auto& r, auto&) { r.sort = "relevance"; }},
    {"criteria whose sort names no order",
     [](auto& r, auto&) { r.cursor->criteria.sort = "date"; }},
    {"criteria differ in the query", [](auto& r, auto&) { r.request.query = "doc 0"; }},
    {"criteria differ in a time bound", [](auto& r, auto&) { r.modified_from = 0; }},
    {"offset other than the cursor's next offset", [](auto& r, auto&) { r.offset = 200; }},
    {"offset not a multiple of 100",
     [](auto& r, auto&) {
       r.offset = 150;
       // Changed along with the request's offset so that the two agree; what is left to refuse is
       // that 150 is not a page boundary.
       r.cursor->next_offset = 150;
     }},
    {"position of another sort",
     [](auto& r, auto&) {
       r.cursor->rank_position = SearchRankPosition{1, "doc 099", "f099"};
       r.cursor->name_position.reset();
     }},
    {"two positions",
     [](auto& r, auto&) {
       r.cursor->rank_position = SearchRankPosition{1, "doc 099", "f099"};
     }},
    {"no position", [](auto& r, auto&) { r.cursor->name_position.reset(); }},
    {"empty id", [](auto& r, auto&) { r.cursor->name_position->id = ""; }},
    {"name over 32768 bytes",
     [](auto& r, auto&) { r.cursor->name_position->name = std::string(32769, 'a'); }},
};

TEST(PagedSearch, CursorThatDoesNotBelongToTheWalkIsStale) {
  CatalogFixture f;
  matching_files(f.db, 101);
  auto request = paged("doc");
  auto first_page = unwrap(f.store->search_page_with_cancellation(request, {}));
  request.offset = 100;
  request.cursor = first_page.next_cursor;
  // The unspoiled request is accepted, so the refusals below come from the changes and not from a
  // mistake in how the second page is asked for.
  HF_ASSERT_OK(f.store->search_page_with_cancellation(request, {}));

  for (const auto& c : kStaleCases) {
    SCOPED_TRACE(c.what);
    CatalogFixture g;  // a fresh catalog: some cases commit a change
    matching_files(g.db, 101);
    auto r = paged("doc");
    auto page = unwrap(g.store->search_page_with_cancellation(r, {}));
    r.offset = 100;
    r.cursor = page.next_cursor;
    // Runs after the first page is read, so a change committed here is newer than the counters in
    // the cursor.
    c.change(r, g.db);
    auto result = g.store->search_page_with_cancellation(r, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              AppError(ErrorCode::stale_cursor, "搜索结果或条件已变化，请从第一页重新加载",
                       "The search results or criteria have changed. Reload from the first page."));
  }
}

TEST(PagedSearch, RankAndTimeOfAPositionAreChecked) {
  CatalogFixture f;
  matching_files(f.db, 101);
  for (const char* sort : {"relevance", "modified"}) {
    SCOPED_TRACE(sort);
    auto request = paged("doc", sort);
    auto page = unwrap(f.store->search_page_with_cancellation(request, {}));
    request.offset = 100;
    request.cursor = page.next_cursor;
    // Ranks run from 0 for the exact name to 3 for a match in the location alone, so 4 names no
    // place in the order. The time below lies beyond the end of the date range, 8.64e15.
    if (request.cursor->rank_position) request.cursor->rank_position->rank = 4;
    if (request.cursor->modified_position) request.cursor->modified_position->modified_at = 9e15;
    auto result = f.store->search_page_with_cancellation(request, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::stale_cursor);
  }
}

TEST(PagedSearch, NextOffsetBeyondThirtyTwoBitsIsRefused) {
  CatalogFixture f;
  matching_files(f.db, 102);
  auto request = paged("doc");
  // A multiple of 100, so the page rule holds, but the next offset would be 4294967300, above the
  // greatest 32-bit value, 4294967295.
  request.offset = 4294967200u;
  // Built by hand, since walking this far is out of reach, and right in every other part: a
  // catalog just written has both counters at 0. After "doc 000" come 101 more files, a full page
  // and one over, so a next cursor is needed and its offset is what cannot be given.
  request.cursor = SearchCursor{4,
                                f.store->session(),
                                0,
                                0,
                                4294967200u,
                                cursor_criteria(unwrap(search::page_criteria(request))),
                                SearchNamePosition{"doc 000", "f000"},
                                std::nullopt,
                                std::nullopt};
  auto result = f.store->search_page_with_cancellation(request, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError(ErrorCode::invalid_input, "搜索分页范围过大",
                                     "The requested search page is too far ahead."));
}

}  // namespace
}  // namespace hollyfern
