#include "search.h"

#include <utf8proc.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "text.h"

namespace hollyfern::search {
namespace {

// U+0130 is the one scalar value whose full lower-case mapping (two characters) differs from
// the simple mapping utf8proc gives (a plain i).
constexpr char32_t kCapitalIWithDot = 0x130;
constexpr std::string_view kSmallIWithDotAbove = "i\u0307";

std::string compose(const std::string& valid) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t size =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  // Only an allocation failure or a text beyond utf8proc's size limit gets here; the text is
  // then searched as it is rather than not at all.
  if (size < 0 || out == nullptr) return valid;
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
}

void append_hex(std::string& out, char32_t c) {
  char digits[8];
  auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16).ptr;
  out.push_back('x');
  out.append(digits, end);
}

std::string single_token(char32_t c) {
  std::string token = "g1";
  append_hex(token, c);
  return token;
}

std::string pair_token(char32_t first, char32_t second) {
  std::string token = "g2";
  append_hex(token, first);
  append_hex(token, second);
  return token;
}

void add_tokens(std::set<std::string>& tokens, std::string_view normalized) {
  std::u32string chars = text::decode(text::lossy_utf8(normalized)).value_or(U"");
  for (std::size_t i = 0; i < chars.size(); ++i) {
    tokens.insert(single_token(chars[i]));
    if (i + 1 < chars.size()) tokens.insert(pair_token(chars[i], chars[i + 1]));
  }
}

// ---- statements ----

constexpr const char* kCompare =
    "SELECT kind=?2 AND name=?3 AND location=?4 AND EXISTS(SELECT 1 FROM search_tri WHERE "
    "rowid=d.rowid) AND EXISTS(SELECT 1 FROM search_short WHERE rowid=d.rowid), modified_at IS "
    "?5 FROM search_documents d WHERE entity_id=?1";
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

constexpr const char* kEmptyIndex =
    "DELETE FROM search_tri; DELETE FROM search_short; DELETE FROM search_documents;";
constexpr const char* kEveryEntity =
    "SELECT id,kind,name,location,modified_at FROM resources UNION ALL SELECT "
    "id,'workspace',name,'',NULL FROM workspaces";

struct Entity {
  std::string id;
  std::string kind;
  std::string name;
  std::string location;
  std::optional<double> modified_at;
};

Result<std::vector<Entity>> every_entity(sql::Connection& connection) {
  HF_ASSIGN(auto statement, connection.prepare(kEveryEntity));
  std::vector<Entity> entities;
  while (true) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) break;
    Entity entity;
    HF_ASSIGN(entity.id, statement.text(0));
    HF_ASSIGN(entity.kind, statement.text(1));
    HF_ASSIGN(entity.name, statement.text(2));
    HF_ASSIGN(entity.location, statement.text(3));
    HF_ASSIGN(entity.modified_at, statement.opt_real(4));
    entities.push_back(std::move(entity));
  }
  return entities;
}

}  // namespace

std::string normalize(std::string_view input) {
  std::string valid = text::is_valid_utf8(input) ? std::string(input) : text::lossy_utf8(input);
  std::string composed = compose(valid);
  std::string lowered;
  lowered.reserve(composed.size());
  for (char32_t c : text::decode(composed).value_or(U"")) {
    if (c == kCapitalIWithDot) {
      lowered += kSmallIWithDotAbove;
    } else {
      text::append_utf8(lowered,
                        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return lowered;
}

std::string short_tokens(std::string_view name, std::string_view location) {
  std::set<std::string> tokens;
  add_tokens(tokens, name);
  add_tokens(tokens, location);
  std::string joined;
  for (const auto& token : tokens) {
    if (!joined.empty()) joined.push_back(' ');
    joined += token;
  }
  return joined;
}

Result<void> project(sql::Connection& connection, std::string_view entity_id, std::string_view kind,
                     std::string_view name, std::string_view location,
                     std::optional<double> modified_at) {
  std::string n = normalize(name);
  std::string l = normalize(location);
  {
    HF_ASSIGN(auto compare,
              sql::prepare_bound(connection, kCompare, entity_id, kind, n, l, modified_at));
    HF_ASSIGN(bool row, compare.step());
    if (row) {
      HF_ASSIGN(bool same_content, compare.boolean(0));
      HF_ASSIGN(bool same_time, compare.boolean(1));
      if (same_content) {
        if (!same_time) HF_TRY(sql::run(connection, kUpdateModified, modified_at, entity_id));
        return {};
      }
    }
  }
  HF_TRY(sql::run(connection, kUpsertDocument, entity_id, kind, n, l, modified_at));
  HF_ASSIGN(auto document, sql::prepare_bound(connection, kDocumentRow, entity_id));
  HF_ASSIGN(bool found, document.step());
  if (!found) return errors::database();
  HF_ASSIGN(std::int64_t rowid, document.int64(0));
  HF_TRY(sql::run(connection, kDeleteTri, rowid));
  HF_TRY(sql::run(connection, kDeleteShort, rowid));
  std::string content = n;
  content.push_back('\n');
  content += l;
  HF_TRY(sql::run(connection, kInsertTri, rowid, content));
  HF_TRY(sql::run(connection, kInsertShort, rowid, short_tokens(n, l)));
  return {};
}

Result<void> remove(sql::Connection& connection, std::string_view entity_id) {
  HF_TRY(sql::run(connection, kRemoveTri, entity_id));
  HF_TRY(sql::run(connection, kRemoveShort, entity_id));
  HF_TRY(sql::run(connection, kRemoveDocument, entity_id));
  return {};
}

Result<void> rebuild(sql::Connection& connection) {
  HF_TRY(connection.exec(kEmptyIndex));
  HF_ASSIGN(auto entities, every_entity(connection));
  for (const auto& e : entities) {
    HF_TRY(project(connection, e.id, e.kind, e.name, e.location, e.modified_at));
  }
  return {};
}

MatchQuery match_query(std::string_view query) {
  if (text::scalar_count(query) > 2) {
    std::string phrase = "\"";
    for (char c : query) {
      if (c == '"') phrase.push_back('"');
      phrase.push_back(c);
    }
    phrase.push_back('"');
    return {"search_tri", std::move(phrase)};
  }
  std::string token = text::scalar_count(query) == 1 ? "g1" : "g2";
  for (char32_t c : text::decode(text::lossy_utf8(query)).value_or(U""))
    append_hex(token, c);
  return {"search_short", std::move(token)};
}

}  // namespace hollyfern::search
