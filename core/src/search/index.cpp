// Index writing: keeps the search document and its two full-text rows in step with an entity.
#include "search.h"

#include <unordered_map>

#include "hollyfern/json_text.h"
#include "migrations.h"

namespace hollyfern::search {
namespace {

// ---- statements ----

constexpr const char* kCompare =
    "SELECT kind=?2 AND name=?3 AND location=?4 AND EXISTS(SELECT 1 FROM search_tri WHERE "
    "rowid=d.rowid) AND EXISTS(SELECT 1 FROM search_short WHERE rowid=d.rowid), modified_at IS "
    "?5 FROM search_documents d WHERE entity_id=?1";
// The documents of many entities, with what `kCompare` compares for each. A full-text row
// exists when its table's row of sizes does: the full-text module writes and deletes that row
// with the content row that answers a look-up by rowid, and it holds a few bytes where the
// content row holds the text. Reading it spares the module's cursor and most of the pages a
// batch that changes nothing would read.
// The list of ids leads the join, as in the scan's read of its records.
constexpr const char* kCompareBatch =
    "SELECT d.entity_id,d.kind,d.name,d.location,d.modified_at,EXISTS(SELECT 1 FROM "
    "search_tri_docsize WHERE id=d.rowid) AND EXISTS(SELECT 1 FROM search_short_docsize WHERE "
    "id=d.rowid) FROM json_each(?1) j CROSS JOIN search_documents d ON d.entity_id=j.value";
constexpr const char* kUpdateModified =
    "UPDATE search_documents SET modified_at=?1 WHERE entity_id=?2";
constexpr const char* kUpsertDocument =
    "INSERT INTO search_documents(entity_id,kind,name,location,modified_at) "
    "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(entity_id) DO UPDATE SET "
    "kind=excluded.kind,name=excluded.name,location=excluded.location,"
    "modified_at=excluded.modified_at";
constexpr const char* kDocumentRow = "SELECT rowid FROM search_documents WHERE entity_id=?";
constexpr const char* kDeleteTri = "DELETE FROM search_tri WHERE rowid=?";
constexpr const char* kDeleteShort = "DELETE FROM search_short WHERE rowid=?";
constexpr const char* kInsertTri = "INSERT INTO search_tri(rowid,text) VALUES(?1,?2)";
constexpr const char* kInsertShort = "INSERT INTO search_short(rowid,tokens) VALUES(?1,?2)";

constexpr const char* kRemoveTri =
    "DELETE FROM search_tri WHERE rowid IN (SELECT rowid FROM search_documents WHERE "
    "entity_id=?)";
constexpr const char* kRemoveShort =
    "DELETE FROM search_short WHERE rowid IN (SELECT rowid FROM search_documents WHERE "
    "entity_id=?)";
constexpr const char* kRemoveDocument = "DELETE FROM search_documents WHERE entity_id=?";

constexpr std::string_view kEmptyIndex =
    "DROP TABLE search_tri; DROP TABLE search_short; DELETE FROM search_documents;";
// In key order: each document then goes in at the next rowid, so that every index of the
// documents and both full-text tables grow at their end.
constexpr const char* kEveryEntity =
    "SELECT id,kind,name,location,modified_at FROM resources UNION ALL SELECT "
    "id,'workspace',name,'',NULL FROM workspaces ORDER BY 1";
constexpr const char* kAppendDocument =
    "INSERT INTO search_documents(rowid,entity_id,kind,name,location,modified_at) "
    "VALUES(?1,?2,?3,?4,?5,?6)";

// Every entity's document and full-text rows, appended at rowids 1, 2, ... of an empty index.
// Streamed: the records are read while their entries are written (other tables, same
// connection), so a catalog of any size costs the memory of one record.
Result<void> append_documents(sql::Connection& connection) {
  HF_ASSIGN(auto entities, connection.prepare(kEveryEntity));
  sql::StatementCache<3> append(connection, {kAppendDocument, kInsertTri, kInsertShort});
  auto run = [&](std::size_t slot, const auto&... values) -> Result<void> {
    HF_ASSIGN(sql::Statement * statement, append.bound(slot, values...));
    HF_TRY(statement->run());
    return {};
  };
  for (std::int64_t rowid = 1;; ++rowid) {
    HF_ASSIGN(bool row, entities.step());
    if (!row) return {};
    HF_ASSIGN(auto id, entities.text(0));
    HF_ASSIGN(auto kind, entities.text(1));
    HF_ASSIGN(auto name, entities.text(2));
    HF_ASSIGN(auto location, entities.text(3));
    HF_ASSIGN(auto modified_at, entities.opt_real(4));
    const std::string n = normalize(name);
    const std::string l = normalize(location);
    HF_TRY(run(0, rowid, id, kind, n, l, modified_at));
    HF_TRY(run(1, rowid, sql::concat({n, "\n", l})));
    HF_TRY(run(2, rowid, short_tokens(n, l)));
  }
}

}  // namespace

Result<void> project(sql::Connection& connection, std::string_view entity_id, ResourceKind kind,
                     std::string_view name, std::string_view location,
                     std::optional<double> modified_at) {
  return Projector(connection).project(entity_id, kind, name, location, modified_at);
}

Projector::Statements Projector::statements(sql::Connection& connection) {
  return Statements(connection, {kCompareBatch, kCompare, kUpdateModified, kUpsertDocument,
                                 kDocumentRow, kDeleteTri, kDeleteShort, kInsertTri, kInsertShort});
}

Projector::Projector(sql::Connection& connection)
    : own_(statements(connection)), statements_(*own_) {}

Projector::Projector(Statements& kept) : statements_(kept) {}

Result<void> Projector::project(std::string_view entity_id, ResourceKind kind,
                                std::string_view name, std::string_view location,
                                std::optional<double> modified_at) {
  // Runs one statement that returns no rows.
  auto run = [this](Slot slot, const auto&... values) -> Result<void> {
    HF_ASSIGN(sql::Statement * statement, statements_.bound(slot, values...));
    HF_TRY(statement->run());
    return {};
  };
  std::string n = normalize(name);
  std::string l = normalize(location);
  {
    HF_ASSIGN(
        sql::Statement * compare,
        statements_.bound(Slot::compare, entity_id, resource_kind_name(kind), n, l, modified_at));
    HF_ASSIGN(bool row, compare->step());
    if (row) {
      HF_ASSIGN(bool same_content, compare->boolean(0));
      HF_ASSIGN(bool same_time, compare->boolean(1));
      compare->reset();
      if (same_content) {
        if (!same_time) HF_TRY(run(Slot::update_modified, modified_at, entity_id));
        return {};
      }
    }
  }
  return rewrite(Normalized{entity_id, kind, n, l, modified_at});
}

Result<void> Projector::rewrite(const Normalized& entity, std::string_view tokens) {
  auto run = [this](Slot slot, const auto&... values) -> Result<void> {
    HF_ASSIGN(sql::Statement * statement, statements_.bound(slot, values...));
    HF_TRY(statement->run());
    return {};
  };
  HF_TRY(run(Slot::upsert_document, entity.entity_id, resource_kind_name(entity.kind), entity.name,
             entity.location, entity.modified_at));
  std::int64_t rowid = 0;
  {
    HF_ASSIGN(sql::Statement * document, statements_.row(Slot::document_row, entity.entity_id));
    HF_ASSIGN(rowid, document->int64(0));
    document->reset();
  }
  HF_TRY(run(Slot::delete_tri, rowid));
  HF_TRY(run(Slot::delete_short, rowid));
  std::string content(entity.name);
  content.push_back('\n');
  content += entity.location;
  HF_TRY(run(Slot::insert_tri, rowid, content));
  if (!tokens.empty()) {
    HF_TRY(run(Slot::insert_short, rowid, tokens));
  } else {
    HF_TRY(run(Slot::insert_short, rowid, short_tokens(entity.name, entity.location)));
  }
  return {};
}

Result<void> Projector::project_normalized(std::span<const Normalized> entities,
                                           std::span<const std::string_view> short_tokens) {
  // What an entity's document holds against the entity. Compared as each row is read, on the
  // row's own texts: a batch that changes nothing copies none of them.
  enum class Held { other, all_but_the_time, all };
  auto against = [](const Normalized& entity, std::string_view kind, std::string_view name,
                    std::string_view location, std::optional<double> modified_at) {
    if (kind != resource_kind_name(entity.kind) || name != entity.name ||
        location != entity.location) {
      return Held::other;
    }
    return modified_at == entity.modified_at ? Held::all : Held::all_but_the_time;
  };
  // The first entity of each id; an id may come twice, and its document then holds what the
  // entity before wrote.
  std::unordered_map<std::string_view, std::size_t> first_of;
  first_of.reserve(entities.size());
  std::vector<std::size_t> first_index(entities.size());  // of each entity, its id's first
  for (std::size_t i = 0; i < entities.size(); ++i)
    first_index[i] = first_of.emplace(entities[i].entity_id, i).first->second;
  std::vector<Held> held(entities.size(), Held::other);  // no document: written anew
  {
    std::string ids = "[";
    for (const auto& entity : entities) {
      if (ids.size() > 1) ids.push_back(',');
      if (!json_text::append_string(ids, entity.entity_id)) return AppError(sql::layer_error());
    }
    ids.push_back(']');
    HF_ASSIGN(sql::Statement * documents, statements_.bound(Slot::compare_batch, ids));
    sql::ResetOnExit done(*documents);
    for (;;) {
      HF_ASSIGN(bool row, documents->step());
      if (!row) break;
      HF_ASSIGN(std::string_view entity_id, documents->text_view(0));
      auto first = first_of.find(entity_id);
      if (first == first_of.end()) continue;
      HF_ASSIGN(std::string_view kind, documents->text_view(1));
      HF_ASSIGN(std::string_view name, documents->text_view(2));
      HF_ASSIGN(std::string_view location, documents->text_view(3));
      HF_ASSIGN(std::optional<double> modified_at, documents->opt_real(4));
      HF_ASSIGN(bool full_text, documents->boolean(5));
      held[first->second] =
          full_text ? against(entities[first->second], kind, name, location, modified_at)
                    : Held::other;
    }
  }
  // Of each first entity, the last entity of its id written so far.
  std::vector<std::size_t> last_of(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const Normalized& entity = entities[i];
    const std::size_t first = first_index[i];
    Held document = held[i];
    if (first != i) {
      const Normalized& before = entities[last_of[first]];
      document = against(entity, resource_kind_name(before.kind), before.name, before.location,
                         before.modified_at);
    }
    last_of[first] = i;
    switch (document) {
      case Held::all:
        continue;
      case Held::all_but_the_time: {
        HF_ASSIGN(sql::Statement * update,
                  statements_.bound(Slot::update_modified, entity.modified_at, entity.entity_id));
        HF_TRY(update->run());
        continue;
      }
      case Held::other:
        HF_TRY(rewrite(entity, short_tokens.empty() ? std::string_view() : short_tokens[i]));
        continue;
    }
  }
  return {};
}

Result<void> remove(sql::Connection& connection, std::string_view entity_id) {
  HF_TRY(sql::run(connection, kRemoveTri, entity_id));
  HF_TRY(sql::run(connection, kRemoveShort, entity_id));
  HF_TRY(sql::run(connection, kRemoveDocument, entity_id));
  return {};
}

// The index made anew, written without comparing or removing anything: the full-text tables
// are dropped and created again (which empties them in one step), and each entity's rows are
// appended in key order, with the documents' other indexes made after the last of them.
Result<void> rebuild(sql::Connection& connection) {
  static const std::string empty =
      sql::concat({kEmptyIndex, kCreateSearchTri, ";", kCreateSearchShort, ";"});
  HF_TRY(connection.exec(empty.c_str()));
  for (const NamedIndex& index : kSearchDocumentIndexes) {
    HF_TRY(connection.exec(sql::concat({"DROP INDEX IF EXISTS ", index.name}).c_str()));
  }
  HF_TRY(append_documents(connection));
  for (const NamedIndex& index : kSearchDocumentIndexes)
    HF_TRY(connection.exec(index.create));
  return {};
}

}  // namespace hollyfern::search
