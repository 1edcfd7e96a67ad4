/*
 * Keeps the search index in step with the catalog and answers the quick search and the paged
 * search from it. Names and locations are normalized once when written and queries are normalized
 * the same way, so matching is a plain comparison of text. A query first becomes a full-text
 * expression whose candidates are counted: few are read and sorted directly, many are avoided by
 * walking an ordinary index already in the wanted order. Plans ask for one hit more than is shown,
 * and that extra hit is how the caller learns of further results. The store's two operations take
 * the shared state lock, open a read frame and turn hits into records under cancellation.
 */
#include "search.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "read_frame.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/ids.h"
#include "store/locations.h"
#include "store/resources.h"
#include "text.h"

namespace hollyfern::search {
namespace {

// U+0130 is the one scalar value whose full lower-case mapping (two characters) differs from
// the simple mapping utf8proc gives (a plain i).
constexpr char32_t kCapitalIWithDot = 0x130;
constexpr std::string_view kSmallIWithDotAbove = "i\u0307";

// Gives the composed form of a text, so that an e followed by a combining accent and the single
// accented letter are stored and found as one. The length is passed and no null-terminated option
// is set, so a null character inside the text does not end it.
std::string compose(const std::string& valid) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t size =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Takes over the buffer that utf8proc allocated with malloc before the size is looked at, so the
  // early return below frees it too.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  // Only an allocation failure or a text beyond utf8proc's size limit gets here; the text is
  // then searched as it is rather than not at all.
  if (size < 0 || out == nullptr) return valid;
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
}

// Writes a character as x and its hexadecimal number: a (0x61) becomes `x61`. The x is no
// hexadecimal digit, so it also marks where the second character of a pair begins. Eight digits
// hold any 32-bit number, so the conversion cannot run out of room.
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

// For a and b the token is `g2x61x62`. The longest one has two six-digit characters, 2 + 7 + 7 =
// 16 bytes, which is exactly what TokenKey can hold.
std::string pair_token(char32_t first, char32_t second) {
  std::string token = "g2";
  append_hex(token, first);
  append_hex(token, second);
  return token;
}

// A one- or two-character token ("g1x…" or "g2x…x…", at most 16 bytes) held as a fixed-size
// key whose order is the byte order of its text: the bytes big-endian, zero-padded, so that
// a text that is a prefix of another sorts first, as it does as text. Sorting keys instead of
// strings keeps the tokenizing of a long path cheap.
struct TokenKey {
  // The defaulted comparison goes through the members in the order they are declared, so this half
  // must stay first for the keys to sort as their texts.
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  auto operator<=>(const TokenKey&) const = default;

  // Shifts each byte in from the right, so the first character ends in the top byte. `g1x61` fills
  // five bytes of the high half, followed by three zero bytes, and leaves the low half 0. Bytes
  // past the sixteenth would be dropped.
  static TokenKey of(const std::string& text) {
    TokenKey key;
    for (std::size_t i = 0; i < 16; ++i) {
      std::uint64_t byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
      std::uint64_t& half = i < 8 ? key.high : key.low;
      half = (half << 8) | byte;
    }
    return key;
  }
  // The way back from key to text. The first zero byte is padding and ends the token, which holds
  // because tokens are made of g, x and hexadecimal digits and never contain a null.
  void append_to(std::string& out) const {
    for (std::size_t i = 0; i < 16; ++i) {
      std::uint64_t half = i < 8 ? high : low;
      // Byte 0 is shifted down by 56 bits and byte 7 by none; byte 8 starts again at 56 in the
      // other half.
      char byte = static_cast<char>((half >> (8 * (7 - i % 8))) & 0xff);
      if (byte == 0) return;
      out.push_back(byte);
    }
  }
};

// Appends the tokens of one text; repeats are removed by the caller.
void add_tokens(std::vector<TokenKey>& tokens, std::string_view normalized) {
  // A text of n characters gives n single tokens and n - 1 pairs: `ab` gives `g1x61`, `g2x61x62`
  // and `g1x62`. A text that cannot be decoded gives none.
  std::u32string chars = text::decode(text::lossy_utf8(normalized)).value_or(U"");
  for (std::size_t i = 0; i < chars.size(); ++i) {
    tokens.push_back(TokenKey::of(single_token(chars[i])));
    if (i + 1 < chars.size()) tokens.push_back(TokenKey::of(pair_token(chars[i], chars[i + 1])));
  }
}

// ---- statements ----

constexpr const char* kCompare =
    "SELECT kind=?2 AND name=?3 AND location=?4 AND EXISTS(SELECT 1 FROM search_tri WHERE "
    "rowid=d.rowid) AND EXISTS(SELECT 1 FROM search_short WHERE rowid=d.rowid), modified_at IS "
    "?5 FROM search_documents d WHERE entity_id=?1";
constexpr const char* kUpdateModified =
    "UPDATE search_documents SET modified_at=?1 WHERE entity_id=?2";
// The conflict clause updates the row in place and so keeps its rowid. Both full-text tables are
// tied to the document by that rowid, and replacing the row could give it another.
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

// Finds the full-text row through the document, so it must run while the document still exists.
constexpr const char* kRemoveTri =
    "DELETE FROM search_tri WHERE rowid IN (SELECT rowid FROM search_documents WHERE "
    "entity_id=?)";
constexpr const char* kRemoveShort =
    "DELETE FROM search_short WHERE rowid IN (SELECT rowid FROM search_documents WHERE "
    "entity_id=?)";
constexpr const char* kRemoveDocument = "DELETE FROM search_documents WHERE entity_id=?";

constexpr const char* kEmptyIndex =
    "DELETE FROM search_tri; DELETE FROM search_short; DELETE FROM search_documents;";
// Workspaces are not in `resources`, so they are added with an empty location and no modification
// time, in the same five columns.
constexpr const char* kEveryEntity =
    "SELECT id,kind,name,location,modified_at FROM resources UNION ALL SELECT "
    "id,'workspace',name,'',NULL FROM workspaces";

// Appends the normalized form of a text without slashes.
void append_normalized(std::string& out, std::string_view input) {
  // The short way for plain ASCII, which is already composed and needs no decoding. An empty piece
  // also passes this test and appends nothing.
  if (std::all_of(input.begin(), input.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : input) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return;
  }
  // Broken bytes are replaced before composing, since the composing step expects valid UTF-8.
  std::string valid = text::is_valid_utf8(input) ? std::string(input) : text::lossy_utf8(input);
  std::string composed = compose(valid);
  for (char32_t c : text::decode(composed).value_or(U"")) {
    // Taken before the general mapping, which would give a plain i and lose the dot that the full
    // mapping keeps as a second character.
    if (c == kCapitalIWithDot) {
      out += kSmallIWithDotAbove;
    } else {
      text::append_utf8(out,
                        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
}

}  // namespace

// `Docs/A.TXT` becomes `docs/a.txt`. Stored text and queries must both pass through here: a change
// to the rules makes stored documents differ from new queries until the index is rebuilt.
std::string normalize(std::string_view input) {
  // A slash composes with nothing on either side and lower-cases to itself, so the text is
  // normalized piece by piece between slashes; ASCII pieces (most names in most paths) are
  // their own NFC form and only need their letters lowered.
  std::string out;
  out.reserve(input.size());
  std::size_t start = 0;
  for (;;) {
    // A leading, trailing or doubled slash gives an empty piece, so each slash of the input is
    // copied and none are merged.
    std::size_t slash = input.find('/', start);
    std::string_view piece =
        input.substr(start, slash == std::string_view::npos ? slash : slash - start);
    append_normalized(out, piece);
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    start = slash + 1;
  }
}

// Makes the text that answers queries of one or two characters. The name and the location are
// split separately, so no pair joins the end of one to the start of the other. The name `ab` with
// the location `a` gives `g1x61 g1x62 g2x61x62`, each token once.
std::string short_tokens(std::string_view name, std::string_view location) {
  std::vector<TokenKey> tokens;
  tokens.reserve(2 * (name.size() + location.size()));
  add_tokens(tokens, name);
  add_tokens(tokens, location);
  std::sort(tokens.begin(), tokens.end());
  // `unique` drops equal neighbours only, so the sort before it is needed for the repeats to go.
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  std::string joined;
  for (const auto& token : tokens) {
    if (!joined.empty()) joined.push_back(' ');
    token.append_to(joined);
  }
  return joined;
}

// For a single entity; a caller with many keeps one Projector, as `rebuild` does, and reuses its
// statements.
Result<void> project(sql::Connection& connection, std::string_view entity_id, std::string_view kind,
                     std::string_view name, std::string_view location,
                     std::optional<double> modified_at) {
  return Projector(connection).project(entity_id, kind, name, location, modified_at);
}

Projector::Projector(sql::Connection& connection)
    : statements_(connection, {kCompare, kUpdateModified, kUpsertDocument, kDocumentRow, kDeleteTri,
                               kDeleteShort, kInsertTri, kInsertShort}) {}

// Brings the index entry of one entity up to date with as few writes as possible. With nothing
// changed it writes nothing, with a new time it updates one column, and otherwise it writes the
// document and replaces both full-text rows.
Result<void> Projector::project(std::string_view entity_id, std::string_view kind,
                                std::string_view name, std::string_view location,
                                std::optional<double> modified_at) {
  // Runs one statement that returns no rows.
  auto run = [this](Slot slot, const auto&... values) -> Result<void> {
    HF_ASSIGN(sql::Statement * statement, statements_.bound(slot, values...));
    HF_TRY(statement->run());
    return {};
  };
  // The stored columns are normalized, so comparing them with the raw name would report a change
  // for each name with a capital letter.
  std::string n = normalize(name);
  std::string l = normalize(location);
  {
    // Content counts as the same only if both full-text rows exist too, so an entry that lost one
    // of them is written again. The time is compared with IS, under which two missing times are
    // equal; with an equals sign the result would be null.
    HF_ASSIGN(sql::Statement * compare,
              statements_.bound(Slot::compare, entity_id, kind, n, l, modified_at));
    HF_ASSIGN(bool row, compare->step());
    if (row) {
      HF_ASSIGN(bool same_content, compare->boolean(0));
      HF_ASSIGN(bool same_time, compare->boolean(1));
      // Both answers are read by now, and the reset ends this read of the document before the
      // statements below write to its table.
      compare->reset();
      if (same_content) {
        // The time is in neither full-text table, so the document's own column is all that has to
        // change.
        if (!same_time) HF_TRY(run(Slot::update_modified, modified_at, entity_id));
        return {};
      }
    }
  }
  // Reached when there is no document yet, when its kind, name or location differs, or when a
  // full-text row is missing.
  HF_TRY(run(Slot::upsert_document, entity_id, kind, n, l, modified_at));
  std::int64_t rowid = 0;
  {
    // Asked for after the upsert, because a new document has no rowid before it. SQLite's last
    // inserted rowid would not do, as the updating branch of an upsert does not set it.
    HF_ASSIGN(sql::Statement * document, statements_.row(Slot::document_row, entity_id));
    HF_ASSIGN(rowid, document->int64(0));
    document->reset();
  }
  // The old rows go before the new ones are inserted under the same rowid. For a new document
  // these deletes match nothing, which is no error.
  HF_TRY(run(Slot::delete_tri, rowid));
  HF_TRY(run(Slot::delete_short, rowid));
  std::string content = n;
  // The line break stands between name and location, so the end of one and the start of the other
  // do not read as one run of text.
  content.push_back('\n');
  content += l;
  HF_TRY(run(Slot::insert_tri, rowid, content));
  HF_TRY(run(Slot::insert_short, rowid, short_tokens(n, l)));
  return {};
}

// The document goes last, since the first two statements look up its rowid. An id without a
// document deletes nothing and succeeds.
Result<void> remove(sql::Connection& connection, std::string_view entity_id) {
  HF_TRY(sql::run(connection, kRemoveTri, entity_id));
  HF_TRY(sql::run(connection, kRemoveShort, entity_id));
  HF_TRY(sql::run(connection, kRemoveDocument, entity_id));
  return {};
}

// Empties the three tables and projects each resource and workspace again. It begins no
// transaction of its own, and an error part way leaves the loop at once, so keeping the former
// index after a failure is up to the caller's transaction.
Result<void> rebuild(sql::Connection& connection) {
  HF_TRY(connection.exec(kEmptyIndex));
  // Streamed: the records are read while their entries are written (other tables, same
  // connection), so a catalog of any size costs the memory of one record.
  HF_ASSIGN(auto entities, connection.prepare(kEveryEntity));
  // One projector serves the whole loop, so its statements are not set up again for each record.
  Projector projector(connection);
  for (;;) {
    HF_ASSIGN(bool row, entities.step());
    if (!row) return {};
    HF_ASSIGN(auto id, entities.text(0));
    HF_ASSIGN(auto kind, entities.text(1));
    HF_ASSIGN(auto name, entities.text(2));
    HF_ASSIGN(auto location, entities.text(3));
    // Null for workspaces, and passed on as no time.
    HF_ASSIGN(auto modified_at, entities.opt_real(4));
    HF_TRY(projector.project(id, kind, name, location, modified_at));
  }
}

// Chooses the table and the expression by length. `abc` becomes a quoted phrase for `search_tri`;
// `a` becomes `g1x61` and `ab` becomes `g2x61x62` for `search_short`. The query must be normalized
// already, as the index holds normalized text. Both searches deal with an empty query before
// calling this, because it would give a bare `g2`, which is no token of the index.
MatchQuery match_query(std::string_view query) {
  if (text::scalar_count(query) > 2) {
    std::string phrase = "\"";
    for (char c : query) {
      // A quote inside a quoted phrase is written twice, so `a"bc` becomes `"a""bc"` and cannot
      // end the phrase early. Other operators of the full-text syntax are plain text inside the
      // quotes.
      if (c == '"') phrase.push_back('"');
      phrase.push_back(c);
    }
    phrase.push_back('"');
    return {"search_tri", std::move(phrase)};
  }
  // The tokens must be spelled as `single_token` and `pair_token` spell them, or short queries
  // find nothing.
  std::string token = text::scalar_count(query) == 1 ? "g1" : "g2";
  for (char32_t c : text::decode(text::lossy_utf8(query)).value_or(U""))
    append_hex(token, c);
  return {"search_short", std::move(token)};
}

// ---- errors of the searches ----

namespace {

AppError query_has_nul() {
  return {ErrorCode::invalid_input, "搜索内容不能包含空字符",
          "Search text cannot contain null characters."};
}
AppError quick_query_too_long() {
  return {ErrorCode::invalid_input, "搜索内容过长", "The search text is too long."};
}
AppError page_query_length() {
  return {ErrorCode::invalid_input, "请输入 1–256 字搜索内容",
          "Enter between 1 and 256 characters to search."};
}
AppError kind_invalid() {
  return {ErrorCode::invalid_input, "资料类型无效", "The resource type is invalid."};
}
AppError sort_invalid() {
  return {ErrorCode::invalid_input, "排序条件无效", "The sort order is invalid."};
}
AppError time_range_invalid() {
  return {ErrorCode::invalid_input, "请选择有效的修改时间范围",
          "Select a valid modification date range."};
}
AppError path_filter_invalid() {
  return {ErrorCode::invalid_input, "路径筛选内容无效", "The path filter is invalid."};
}
AppError page_too_far() {
  return {ErrorCode::invalid_input, "搜索分页范围过大",
          "The requested search page is too far ahead."};
}
AppError stale_cursor() {
  return {ErrorCode::stale_cursor, "搜索结果或条件已变化，请从第一页重新加载",
          "The search results or criteria have changed. Reload from the first page."};
}

// ---- statement pieces shared by both searches ----

constexpr std::size_t kMaxQueryLength = 256;  // scalar values
// Counts the bytes of the normalized prefix, unlike the query's limit, which counts characters.
constexpr std::size_t kMaxPathFilterBytes = 8192;
constexpr std::size_t kMaxPositionNameBytes = 32768;
constexpr double kMaxTime = 8.64e15;  // the farthest time a JavaScript date can hold
// The largest offset to which one more page can be added without passing 32 bits.
constexpr std::uint32_t kLastPageOffset = std::numeric_limits<std::uint32_t>::max() - kPageLimit;

// Names ?2 although it chooses nothing, so the bound kind has the same place in both forms of the
// condition.
constexpr std::string_view kKindAny = "?2='all'";
constexpr std::string_view kKindOne = "d.kind=?2";
// The pieces close each other's parentheses: the kind, then the visibility rule, then the
// workspace filter, joined by AND. They make sense only in the order in which `scope_condition`
// puts them together.
constexpr std::string_view kScopeOpen = "(";
constexpr std::string_view kScopeVisible = ") AND (d.kind='workspace' OR ";
constexpr std::string_view kScopeWorkspace =
    ") AND (?3 IS NULL OR (d.kind='workspace' AND d.entity_id=?3) OR EXISTS(SELECT 1 FROM "
    "workspace_resources wr WHERE wr.workspace_id=?3 AND wr.resource_id=d.entity_id))";

// The scope condition C: the kind, the visibility rule (never for workspaces) and the
// workspace filter, which keeps the workspace's own document beside its members.
std::string scope_condition(std::string_view kind) {
  return sql::concat({kScopeOpen, kind == "all" ? kKindAny : kKindOne, kScopeVisible,
                      kVisibilityRule, kScopeWorkspace});
}

// The statements name the index with INDEXED BY, and SQLite then refuses to prepare a statement
// that cannot use it, instead of quietly choosing a slower plan. The choice must therefore fit the
// kind condition that `scope_condition` writes.
std::string_view name_index(std::string_view kind) {
  return kind == "all" ? "search_documents_name" : "search_documents_kind_name";
}
std::string_view modified_index(std::string_view kind) {
  return kind == "all" ? "search_documents_modified" : "search_documents_kind_modified";
}

// The same four ranks are worked out in `relevance_rank`, in the conditions of `rank_buckets` and
// in `set_position`. They must agree, or a page would resume at the wrong place.
constexpr std::string_view kRank =
    "CASE WHEN d.name=?4 THEN 0 WHEN substr(d.name,1,length(?4))=?4 THEN 1 WHEN "
    "instr(d.name,?4)>0 THEN 2 ELSE 3 END";

// Appends to what is already there, so the plans that run several statements gather their hits in
// one list, in the order of the statements.
Result<void> collect(sql::Statement& statement, std::vector<SearchHit>& hits) {
  while (true) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) return {};
    SearchHit hit;
    HF_ASSIGN(hit.entity_id, statement.text(0));
    HF_ASSIGN(hit.kind, statement.text(1));
    hits.push_back(std::move(hit));
  }
}

// The smallest text after all those that begin with the query, used as the open end of a prefix
// range: `ab` gives `ac`. A last character that is already the highest is dropped and the one
// before it raised. With nothing left to raise there is no end, and the result is empty.
std::optional<std::string> successor(std::string_view query) {
  std::u32string chars = text::decode(query).value_or(U"");
  while (!chars.empty()) {
    char32_t last = chars.back();
    chars.pop_back();
    if (last == 0x10FFFF) continue;
    // Steps over the surrogates, which UTF-8 cannot encode: after U+D7FF comes U+E000.
    chars.push_back(last == 0xD7FF ? char32_t{0xE000} : last + 1);
    return text::encode(chars);
  }
  return std::nullopt;
}

// How many rows the next statement may add, counting the extra one: with a limit of 100 and 40
// collected it is 61. Collected must not exceed limit + 1, as the subtraction is unsigned; the
// loops that call this stop once they pass the limit.
std::int64_t remaining(std::size_t limit, std::size_t collected) {
  return static_cast<std::int64_t>(limit + 1 - collected);
}

}  // namespace

// ---- quick search ----

Result<std::uint32_t> candidate_count(sql::Connection& connection, std::string_view table,
                                      std::string_view expression) {
  // Stops at 2049 rows, so a very common query costs no full count. The result is exact below that
  // and otherwise means many; the cap has to stay above kCandidateThreshold, or no query would
  // count as having many. The table name is put into the text because SQL cannot bind it, and it
  // comes from the fixed names in `match_query`.
  HF_ASSIGN(auto statement,
            sql::one_row(connection,
                         sql::concat({"SELECT count(*) FROM (SELECT rowid FROM ", table, " WHERE ",
                                      table, " MATCH ?1 LIMIT 2049)"}),
                         expression));
  HF_ASSIGN(std::uint32_t count, statement.u32(0));
  return count;
}

// Tests from the closest match down, since an equal name also starts with the query. For `plan`,
// the names `plan`, `plan.txt` and `my plan` give 0, 1 and 2; a match in the location alone gives
// 3.
std::uint8_t relevance_rank(std::string_view name, std::string_view query) {
  if (name == query) return 0;
  if (name.starts_with(query)) return 1;
  if (name.find(query) != std::string_view::npos) return 2;
  return 3;
}

// Splits the matches into four conditions that do not overlap, so that each can be read in name
// order and the results put one after another. The place of a condition in the array is its rank,
// and `bucket_plan` relies on that. For `ab`, names from `ab` up to but not including `ac` hold
// ranks 0 and 1.
RankBuckets rank_buckets(std::string_view query) {
  RankBuckets buckets;
  buckets.successor = successor(query);
  // The range says the same as starting with the query, but as comparisons on the name that an
  // index can serve. Without a successor the range has no upper end and ?5 is not mentioned.
  std::string_view range = buckets.successor ? "d.name>=?4 AND d.name<?5" : "d.name>=?4";
  buckets.conditions = {
      "d.name=?4",
      sql::concat({"(", range, ") AND d.name<>?4"}),
      sql::concat({"NOT (", range, ") AND instr(d.name,?4)>0"}),
      "instr(d.name,?4)=0 AND instr(d.location,?4)>0",
  };
  return buckets;
}

// The best matches of one scope in order of rank, name and id, with one more than the quick search
// shows when there are that many. Both ways below must give the same order, because the number of
// candidates alone decides between them.
Result<std::vector<SearchHit>> select_ranked_ids(sql::Connection& connection,
                                                 std::string_view query,
                                                 const SearchRequest& request) {
  auto [table, expression] = match_query(query);
  HF_ASSIGN(std::uint32_t candidates, candidate_count(connection, table, expression));
  std::string scope = scope_condition(request.kind);
  std::vector<SearchHit> hits;
  if (candidates <= kCandidateThreshold) {
    // The full-text table narrows the rows down and the `instr` test then confirms that the query
    // really stands in the name or the location. All the candidates are ranked and sorted, which
    // is why this way is kept for few of them.
    std::string text = sql::concat(
        {"SELECT d.entity_id,d.kind FROM search_documents d JOIN ", table,
         " f ON f.rowid=d.rowid LEFT JOIN resources r ON r.id=d.entity_id WHERE ", table,
         " MATCH ?1 AND ", scope, " AND (instr(d.name,?4)>0 OR instr(d.location,?4)>0) ORDER BY ",
         kRank, ",d.name,d.entity_id LIMIT 31"});
    HF_ASSIGN(auto statement, sql::prepare_bound(connection, text, expression, request.kind,
                                                 request.workspace_id, query));
    HF_TRY(collect(statement, hits));
    return hits;
  }
  // Thousands of candidates: walk the name index bucket by bucket, already in rank order.
  RankBuckets buckets = rank_buckets(query);
  for (const auto& bucket : buckets.conditions) {
    std::string text =
        sql::concat({"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ",
                     name_index(request.kind), " LEFT JOIN resources r ON r.id=d.entity_id WHERE ",
                     scope, " AND ", bucket, " ORDER BY d.name,d.entity_id LIMIT ?6"});
    // ?1 is bound to null because this text has no MATCH; the later numbers then mean the same as
    // in the other statement. The limit shrinks by what earlier buckets gave.
    HF_ASSIGN(auto statement,
              sql::prepare_bound(connection, text, nullptr, request.kind, request.workspace_id,
                                 query, buckets.successor, remaining(kQuickLimit, hits.size())));
    HF_TRY(collect(statement, hits));
    // A fuller bucket of better rank makes the later ones needless, since nothing in them could
    // come before what is already held.
    if (hits.size() > kQuickLimit) break;
  }
  return hits;
}

// Quick results with room for each kind. When all kinds are asked for and there are more matches
// than fit, workspaces, files and web links each get up to ten places, the rest goes to the best
// remaining matches, and the whole is sorted again.
Result<std::vector<SearchHit>> select_ids(sql::Connection& connection, std::string_view query,
                                          const SearchRequest& request) {
  constexpr std::size_t kPerKind = 10;
  HF_ASSIGN(auto ranked, select_ranked_ids(connection, query, request));
  if (request.kind != "all" || ranked.size() <= kQuickLimit) return ranked;

  // More matches than fit: give each kind with matches up to 10 places, whatever the ranks
  // of the others, then fill with the best of the rest.
  std::vector<SearchHit> grouped;
  std::set<std::string> taken;
  for (std::string_view kind : {"workspace", "file", "web"}) {
    std::vector<SearchHit> of_kind;
    for (const auto& hit : ranked) {
      if (hit.kind == kind && of_kind.size() < kPerKind) of_kind.push_back(hit);
    }
    // The ranked list is cut off, so finding few of a kind in it does not mean that few exist.
    // With 31 better files a matching web link would not appear there at all; asking again for
    // that kind alone finds it.
    if (of_kind.size() < kPerKind) {
      SearchRequest narrowed = request;
      narrowed.kind = std::string(kind);
      HF_ASSIGN(of_kind, select_ranked_ids(connection, query, narrowed));
      if (of_kind.size() > kPerKind) of_kind.resize(kPerKind);
    }
    for (auto& hit : of_kind) {
      // The set remembers which ids have a place, so the filling loop below does not add them a
      // second time.
      if (taken.insert(hit.entity_id).second) grouped.push_back(std::move(hit));
    }
  }
  for (const auto& hit : ranked) {
    if (grouped.size() >= kQuickLimit) break;
    if (taken.insert(hit.entity_id).second) grouped.push_back(hit);
  }

  struct Ordered {
    std::uint8_t rank;
    std::string name;
    SearchHit hit;
  };
  std::vector<Ordered> ordered;
  // Hits carry no name or rank, so the normalized name is read back from the document, and the
  // rank is worked out from it.
  HF_ASSIGN(auto name_of,
            connection.prepare("SELECT name FROM search_documents WHERE entity_id=?"));
  for (auto& hit : grouped) {
    name_of.reset();
    HF_TRY(sql::bind_all(name_of, hit.entity_id));
    HF_TRY(sql::require_row(name_of));
    HF_ASSIGN(std::string name, name_of.text(0));
    std::uint8_t rank = relevance_rank(name, query);
    ordered.push_back({rank, std::move(name), std::move(hit)});
  }
  // The groups were put together kind by kind, so they are sorted again by the keys the statements
  // use: rank, name, then id to settle equal names.
  std::sort(ordered.begin(), ordered.end(), [](const Ordered& a, const Ordered& b) {
    return std::tie(a.rank, a.name, a.hit.entity_id) < std::tie(b.rank, b.name, b.hit.entity_id);
  });
  std::vector<SearchHit> shown;
  for (auto& entry : ordered)
    shown.push_back(std::move(entry.hit));
  // The list had more than kQuickLimit hits, so when no more than that many have a place, at least
  // one is left over. Putting it last lifts the size above the limit, by which the caller knows
  // there is more, and it is cut off before records are read.
  for (const auto& hit : ranked) {
    if (!taken.contains(hit.entity_id)) {
      shown.push_back(hit);  // the marker of further results
      break;
    }
  }
  return shown;
}

// ---- paged search ----

namespace {

// No bound is valid. Infinity and values that are not numbers are refused, as are times too far on
// either side of zero.
bool valid_bound(const std::optional<double>& time) {
  return !time || (std::isfinite(*time) && std::fabs(*time) <= kMaxTime);
}

// True for a statement that starts at the beginning. It still names both parameters, and a
// position bound by mistake makes it false instead of being ignored.
constexpr std::string_view kNoKeyset = "?10 IS NULL AND ?11 IS NULL";
// Compares the pair as a whole: a later name, or the same name with a later id. It is strict, so
// the record the last page ended with does not appear again.
constexpr std::string_view kAfterNameAndId = "(d.name,d.entity_id)>(?10,?11)";
// The start is included and the end is not, so two ranges that touch share no record. With either
// bound set, a row without a time fails the comparison, and so do workspaces, which have no row in
// `resources`.
constexpr std::string_view kTimeRange =
    " AND (?7 IS NULL OR r.modified_at>=?7) AND (?8 IS NULL OR r.modified_at<?8)";
// Compares the leading characters instead of using LIKE, so percent signs and underscores in a
// path stand for themselves. Workspaces have no location and drop out when a prefix is given.
constexpr std::string_view kPathPrefix =
    " AND (?9 IS NULL OR (d.kind<>'workspace' AND substr(d.location,1,length(?9))=?9))";
// Confirms a full-text candidate against the actual text. In a plan that walks an ordinary index
// over all names or times, it is the whole match.
constexpr std::string_view kContainsQuery = " AND (instr(d.name,?4)>0 OR instr(d.location,?4)>0)";

// The values a position binds as ?10 (name), ?11 (id), ?12 (rank) and ?13 (time).
struct PositionValues {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::int64_t> rank;
  std::optional<double> modified_at;
};

struct GeneralKeyset {
  std::string condition;
  PositionValues values;
};

// Turns the position of the last record into the condition for what follows it in the same order.
// Each form accounts for ?10 to ?13, testing the ones it does not use for null, so the binding
// code is the same for all sorts.
GeneralKeyset general_keyset(const SearchPosition& position) {
  struct Visitor {
    GeneralKeyset operator()(std::monostate) const {
      return {"?10 IS NULL AND ?11 IS NULL AND ?12 IS NULL AND ?13 IS NULL", {}};
    }
    GeneralKeyset operator()(const SearchNamePosition& p) const {
      return {"(d.name,d.entity_id)>(?10,?11) AND ?12 IS NULL AND ?13 IS NULL",
              {p.name, p.id, std::nullopt, std::nullopt}};
    }
    // What follows is any worse rank, or the same rank with a later name and id.
    GeneralKeyset operator()(const SearchRankPosition& p) const {
      return {sql::concat({"(", kRank, ">?12 OR (", kRank,
                           "=?12 AND (d.name,d.entity_id)>(?10,?11))) AND ?13 IS NULL"}),
              {p.name, p.id, std::int64_t{p.rank}, std::nullopt}};
    }
    GeneralKeyset operator()(const SearchModifiedPosition& p) const {
      // SQLite sorts nulls last in descending order, so after an undated record only undated ones
      // can follow.
      if (!p.modified_at) {
        return {
            "d.modified_at IS NULL AND (d.name,d.entity_id)>(?10,?11) AND ?12 IS NULL AND "
            "?13 IS NULL",
            {p.name, p.id, std::nullopt, std::nullopt}};
      }
      // After time 50 and the name `b` come the records at 50 with a later name, those before 50
      // and all undated ones. The test for null is needed because a null time fails both
      // comparisons.
      return {
          "(d.modified_at<?13 OR (d.modified_at=?13 AND (d.name,d.entity_id)>(?10,?11)) OR "
          "d.modified_at IS NULL) AND ?12 IS NULL",
          {p.name, p.id, std::nullopt, p.modified_at}};
    }
  };
  return std::visit(Visitor{}, position);
}

enum class Source { full_text, name_index };

// One statement for a whole page in any of the three sorts. The candidates come either from the
// full-text table or from a walk along the name index; the filters and the position are the same
// for both.
Result<std::vector<SearchHit>> general_plan(sql::Connection& connection, const SearchCriteria& c,
                                            const MatchQuery& match, Source source,
                                            const SearchPosition& position) {
  std::string from;
  std::string match_condition;
  switch (source) {
    case Source::full_text:
      from = sql::concat({"search_documents d JOIN ", match.table, " f ON f.rowid=d.rowid"});
      match_condition = sql::concat({match.table, " MATCH ?1"});
      break;
    case Source::name_index:
      from = sql::concat({"search_documents d INDEXED BY ", name_index(c.kind)});
      // A condition that is true for each row, since the text goes on with AND; `kContainsQuery`
      // does the matching here.
      match_condition = "1";
      break;
  }
  std::string order;
  if (c.sort == "name") {
    order = "d.name,d.entity_id";
  } else if (c.sort == "relevance") {
    order = sql::concat({kRank, ",d.name,d.entity_id"});
  } else if (c.sort == "modified") {
    order = "d.modified_at DESC,d.name,d.entity_id";
  } else {
    return sort_invalid();
  }
  GeneralKeyset keyset = general_keyset(position);
  // Pages are found by position and not by offset, so the offset is bound to 0. The limit is one
  // above the page, to show whether another follows.
  std::string text = sql::concat(
      {"SELECT d.entity_id,d.kind FROM ", from, " LEFT JOIN resources r ON r.id=d.entity_id WHERE ",
       match_condition, " AND ", scope_condition(c.kind), kContainsQuery, kTimeRange, kPathPrefix,
       " AND (", keyset.condition, ") ORDER BY ", order, " LIMIT 101 OFFSET ?6"});
  const PositionValues& p = keyset.values;
  HF_ASSIGN(auto statement,
            sql::prepare_bound(connection, text, match.expression, c.kind, c.workspace_id, c.query,
                               nullptr, std::int64_t{0}, c.modified_from, c.modified_to,
                               c.path_prefix, p.name, p.id, p.rank, p.modified_at));
  std::vector<SearchHit> hits;
  HF_TRY(collect(statement, hits));
  return hits;
}

// Relevance with thousands of candidates: the rank buckets over the name index, resuming
// inside the bucket of the position.
Result<std::vector<SearchHit>> bucket_plan(sql::Connection& connection, const SearchCriteria& c,
                                           const SearchPosition& position) {
  // The position's rank says in which bucket the last page ended. At rank 2, buckets 0 and 1 are
  // skipped, bucket 2 goes on after the name and id, and bucket 3 is read from its start.
  RankBuckets buckets = rank_buckets(c.query);
  const auto* after = std::get_if<SearchRankPosition>(&position);
  std::string scope = scope_condition(c.kind);
  std::vector<SearchHit> hits;
  for (std::uint8_t b = 0; b < buckets.conditions.size(); ++b) {
    if (after && b < after->rank) continue;
    bool resumes = after && b == after->rank;
    std::string text = sql::concat(
        {"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ", name_index(c.kind),
         " LEFT JOIN resources r ON r.id=d.entity_id WHERE ", scope, " AND (",
         buckets.conditions[b], ")", kTimeRange, kPathPrefix, " AND (",
         resumes ? kAfterNameAndId : kNoKeyset, ") ORDER BY d.name,d.entity_id LIMIT ?6"});
    std::optional<std::string> name, id;
    // Bound in the resumed bucket alone; in the others `kNoKeyset` asks for nulls, and a leftover
    // position would leave them empty.
    if (resumes) name = after->name, id = after->id;
    HF_ASSIGN(auto statement,
              sql::prepare_bound(connection, text, nullptr, c.kind, c.workspace_id, c.query,
                                 buckets.successor, remaining(kPageLimit, hits.size()),
                                 c.modified_from, c.modified_to, c.path_prefix, name, id));
    HF_TRY(collect(statement, hits));
    if (hits.size() > kPageLimit) break;
  }
  return hits;
}

// Time order with thousands of candidates: the time index in segments it serves directly,
// dated documents (newest first) and then undated ones.
Result<std::vector<SearchHit>> time_segment_plan(sql::Connection& connection,
                                                 const SearchCriteria& c,
                                                 const SearchPosition& position) {
  // The segments are 0 for all dated records, 1 for those at exactly the position's time, 2 for
  // earlier ones and 3 for undated ones. Read in rising order they give the order of the general
  // plan: newest first, then undated.
  const auto* after = std::get_if<SearchModifiedPosition>(&position);
  std::vector<int> segments;
  if (!after)
    segments = {0, 3};
  else if (after->modified_at)
    segments = {1, 2, 3};
  else
    segments = {3};
  // An undated record cannot lie inside a time range, so with either bound the last segment is
  // left out.
  bool bounded = c.modified_from || c.modified_to;

  std::string scope = scope_condition(c.kind);
  std::vector<SearchHit> hits;
  for (int segment : segments) {
    if (segment == 3 && bounded) continue;
    std::string_view condition;
    std::string_view keyset = kNoKeyset;
    std::optional<double> time;
    switch (segment) {
      case 0:
        condition = "d.modified_at IS NOT NULL AND ?13 IS NULL";
        break;
      case 1:
        condition = "d.modified_at=?13";
        // The one dated segment that needs name and id: records at the same time were partly
        // shown, while earlier ones were not shown at all.
        keyset = kAfterNameAndId;
        time = after->modified_at;
        break;
      case 2:
        condition = "d.modified_at<?13";
        time = after->modified_at;
        // Both upper ends are exclusive, so the smaller one stands for both. With the position at
        // 50 and the range ending at 40, the segment reads times below 40.
        if (c.modified_to) time = std::min(*time, *c.modified_to);
        break;
      default:
        condition = "d.modified_at IS NULL AND ?13 IS NULL";
        // Applies when the last page ended among the undated records; coming from a dated one, the
        // undated ones start from the first.
        if (after && !after->modified_at) keyset = kAfterNameAndId;
        break;
    }
    std::string j = sql::concat({condition, " AND ", keyset});
    // The range is put on the document's own time, the column this index is walked by. Segment 2
    // has its upper end in ?13 already, so the line after this one adds ?8 for the first two
    // segments only.
    if (segment <= 2 && c.modified_from) j += " AND d.modified_at>=?7";
    if (segment <= 1 && c.modified_to) j += " AND d.modified_at<?8";
    std::string text = sql::concat(
        {"SELECT d.entity_id,d.kind FROM search_documents d INDEXED BY ", modified_index(c.kind),
         " LEFT JOIN resources r ON r.id=d.entity_id WHERE ", scope, kContainsQuery, kPathPrefix,
         " AND ?12 IS NULL AND (", j, ") ORDER BY d.modified_at DESC,d.name,d.entity_id LIMIT ?6"});
    std::optional<std::string> name, id;
    // Name and id are bound exactly when the condition uses them, as `kNoKeyset` needs both to be
    // null.
    if (keyset == kAfterNameAndId) name = after->name, id = after->id;
    HF_ASSIGN(auto statement,
              sql::prepare_bound(connection, text, nullptr, c.kind, c.workspace_id, c.query,
                                 nullptr, remaining(kPageLimit, hits.size()), c.modified_from,
                                 c.modified_to, c.path_prefix, name, id, nullptr, time));
    HF_TRY(collect(statement, hits));
    if (hits.size() > kPageLimit) break;
  }
  return hits;
}

}  // namespace

// Checks a page request and brings it into the form the plans use. The result also travels in the
// cursor and is compared with the next request's, so two spellings that normalize alike, such as
// `Plan` and `plan`, count as the same search.
Result<SearchCriteria> page_criteria(const SearchPageRequest& request) {
  SearchCriteria criteria;
  criteria.query = normalize(text::trim(request.request.query));
  if (criteria.query.empty()) return page_query_length();
  if (criteria.query.find('\0') != std::string::npos) return query_has_nul();
  if (text::scalar_count(criteria.query) > kMaxQueryLength) return page_query_length();
  const auto& kind = request.request.kind;
  if (kind != "workspace" && kind != "file" && kind != "all" && kind != "web") {
    return kind_invalid();
  }
  if (request.sort != "name" && request.sort != "modified" && request.sort != "relevance") {
    return sort_invalid();
  }
  // The start must lie before the end. Equal bounds are refused too, since a range without its end
  // would then hold nothing.
  if (!valid_bound(request.modified_from) || !valid_bound(request.modified_to) ||
      (request.modified_from && request.modified_to &&
       *request.modified_from >= *request.modified_to)) {
    return time_range_invalid();
  }
  if (request.path_prefix) {
    std::string prefix = normalize(*request.path_prefix);
    if (prefix.size() > kMaxPathFilterBytes || prefix.find('\0') != std::string::npos) {
      return path_filter_invalid();
    }
    // An empty prefix becomes no prefix. Kept as an empty text, it would hold for each path but
    // still drop the workspaces.
    if (!prefix.empty()) criteria.path_prefix = std::move(prefix);
  }
  criteria.workspace_id = request.request.workspace_id;
  criteria.kind = kind;
  criteria.sort = request.sort;
  criteria.modified_from = request.modified_from;
  criteria.modified_to = request.modified_to;
  return criteria;
}

// Picks the plan by sort and number of candidates. The choice may not change the order of the
// hits, because a walk goes on from a position and not from the plan that made it.
Result<std::vector<SearchHit>> select_page_ids(sql::Connection& connection,
                                               const SearchCriteria& criteria,
                                               const SearchPosition& position) {
  MatchQuery match = match_query(criteria.query);
  HF_ASSIGN(std::uint32_t candidates, candidate_count(connection, match.table, match.expression));
  bool few = candidates <= kCandidateThreshold;
  // Both sources use the general plan here: the name index already gives the wanted order, so many
  // candidates need no plan of their own.
  if (criteria.sort == "name") {
    return general_plan(connection, criteria, match, few ? Source::full_text : Source::name_index,
                        position);
  }
  if (criteria.sort == "relevance") {
    if (few) return general_plan(connection, criteria, match, Source::full_text, position);
    return bucket_plan(connection, criteria, position);
  }
  if (criteria.sort == "modified") {
    if (few) return general_plan(connection, criteria, match, Source::full_text, position);
    return time_segment_plan(connection, criteria, position);
  }
  return sort_invalid();
}

// ---- the bodies of the two search operations ----

namespace {

// The workspace entry of a search result: a record built without reading `resources`.
Result<Resource> workspace_entry(sql::Statement& name_of, std::string_view workspace_id) {
  // The statement is shared by all workspace hits, and SQLite accepts new bindings only on a
  // statement that has been reset.
  name_of.reset();
  HF_TRY(sql::bind_all(name_of, workspace_id));
  HF_TRY(sql::require_row(name_of));
  Resource entry;
  entry.id = std::string(workspace_id);
  entry.kind = ResourceKind::workspace;
  HF_ASSIGN(entry.name, name_of.text(0));
  entry.status = ResourceStatus::available;
  name_of.reset();
  return entry;
}

// The first `limit` hits as records, checking for cancellation before each one.
Result<std::vector<Resource>> records(sql::Connection& connection,
                                      const std::vector<search::SearchHit>& hits, std::size_t limit,
                                      const SearchCancellation& cancellation) {
  std::vector<Resource> items;
  ResourceReader resources(connection);
  // Prepared at the first workspace hit and kept for the rest, so a result without workspaces
  // never needs it.
  std::optional<sql::Statement> workspace_name;
  // The limit leaves out the extra hit, which only tells that there is more, and so no record is
  // read for it.
  for (std::size_t i = 0; i < hits.size() && i < limit; ++i) {
    HF_TRY(cancellation.check());
    const auto& hit = hits[i];
    if (hit.kind == "workspace") {
      if (!workspace_name) {
        HF_ASSIGN(workspace_name, connection.prepare("SELECT name FROM workspaces WHERE id=?"));
      }
      HF_ASSIGN(auto entry, workspace_entry(*workspace_name, hit.entity_id));
      items.push_back(std::move(entry));
    } else {
      HF_ASSIGN(auto resource, resources.read(hit.entity_id, Hidden::refuse));
      items.push_back(std::move(resource));
    }
  }
  return items;
}

// Normalizes and checks the query, selects the hits and reads their records. The session,
// permission version and revision come from the same frame as the rows, so the answer says which
// state of the catalog it shows.
Result<SearchResponse> quick_body(sql::Connection& connection, const ReadFrame& frame,
                                  const std::string& session, const SearchRequest& request,
                                  const SearchCancellation& cancellation) {
  std::string query = search::normalize(text::trim(request.query));
  if (query.find('\0') != std::string::npos) return query_has_nul();
  if (text::scalar_count(query) > kMaxQueryLength) return quick_query_too_long();
  SearchResponse response;
  response.request_id = request.request_id;
  response.page = {session, frame.permission_version(), frame.revision(), {}, false};
  // An empty query gives an empty page and no error, unlike in the paged search; the page's
  // session and versions are filled in by then.
  if (query.empty()) return response;
  HF_ASSIGN(auto hits, search::select_ids(connection, query, request));
  HF_ASSIGN(response.page.items, records(connection, hits, search::kQuickLimit, cancellation));
  response.page.has_more = hits.size() > search::kQuickLimit;
  return response;
}

// The position the cursor resumes after, when the cursor belongs to this walk; any mismatch
// is a stale cursor.
Result<search::SearchPosition> cursor_position(const SearchPageRequest& request,
                                               const SearchCriteria& criteria,
                                               const std::string& session, const ReadFrame& frame) {
  // Without a cursor the walk has to begin at the start, so an offset other than 0 belongs to a
  // walk that cannot be resumed.
  if (!request.cursor) {
    if (request.offset != 0) return stale_cursor();
    return search::SearchPosition{};
  }
  const SearchCursor& cursor = *request.cursor;
  // The revision and the permission version must be those of the page before, because any change
  // between them may have moved, hidden or added records and pages would then repeat or miss some.
  // The offset chooses no rows; it must be a whole number of pages and the one the cursor
  // foretold.
  if (request.offset == 0 || cursor.version != search::kCursorVersion ||
      cursor.session != session || cursor.permission_version != frame.permission_version() ||
      cursor.revision != frame.revision() || request.offset % search::kPageLimit != 0 ||
      request.offset != cursor.next_offset || !(cursor.criteria == criteria)) {
    return stale_cursor();
  }
  // The id is never empty in a cursor made here, and the limit keeps an oversized name from being
  // bound into the statement.
  auto well_formed = [](const auto& p) {
    return !p.id.empty() && p.name.size() <= kMaxPositionNameBytes;
  };
  int positions = cursor.name_position.has_value() + cursor.rank_position.has_value() +
                  cursor.modified_position.has_value();
  // Exactly one kind of position must be there; with two it would be unclear where to go on.
  // Whether it is the kind that fits the sort is checked next.
  if (positions != 1) return stale_cursor();
  if (criteria.sort == "name" && cursor.name_position && well_formed(*cursor.name_position)) {
    return search::SearchPosition{*cursor.name_position};
  }
  // Ranks go from 0 to 3; with a higher one the bucket plan would skip all four buckets and look
  // like the end of the results.
  if (criteria.sort == "relevance" && cursor.rank_position && cursor.rank_position->rank <= 3 &&
      well_formed(*cursor.rank_position)) {
    return search::SearchPosition{*cursor.rank_position};
  }
  if (criteria.sort == "modified" && cursor.modified_position &&
      well_formed(*cursor.modified_position) &&
      valid_bound(cursor.modified_position->modified_at)) {
    return search::SearchPosition{*cursor.modified_position};
  }
  return stale_cursor();
}

// The cursor fields of the last record shown, read from its search document.
Result<void> set_position(sql::Connection& connection, const SearchCriteria& criteria,
                          const std::string& last_id, SearchCursor& cursor) {
  // The time is read from the search document and not from the resource, because the plans sort by
  // the document's time.
  if (criteria.sort == "modified") {
    HF_ASSIGN(
        auto statement,
        sql::one_row(connection, "SELECT name,modified_at FROM search_documents WHERE entity_id=?",
                     last_id));
    SearchModifiedPosition position;
    HF_ASSIGN(position.name, statement.text(0));
    HF_ASSIGN(position.modified_at, statement.opt_real(1));
    position.id = last_id;
    cursor.modified_position = std::move(position);
    return {};
  }
  // Works out the rank with the cases of `kRank`, so the position agrees with the order in which
  // the record was found. The rank is not used when sorting by name.
  HF_ASSIGN(auto statement,
            sql::one_row(connection,
                         "SELECT name,CASE WHEN name=?2 THEN 0 WHEN "
                         "substr(name,1,length(?2))=?2 THEN 1 WHEN instr(name,?2)>0 THEN 2 "
                         "ELSE 3 END FROM search_documents WHERE entity_id=?1",
                         last_id, criteria.query));
  HF_ASSIGN(std::string name, statement.text(0));
  HF_ASSIGN(std::int64_t rank, statement.int64(1));
  // Checked before the number is narrowed to 8 bits, where a value outside the range could turn
  // into a valid rank.
  if (rank < 0 || rank > 3) return errors::database();
  if (criteria.sort == "name") {
    cursor.name_position = SearchNamePosition{std::move(name), last_id};
  } else {
    cursor.rank_position =
        SearchRankPosition{static_cast<std::uint8_t>(rank), std::move(name), last_id};
  }
  return {};
}

// One page of the walk: check the request, place the cursor, select, read the records and, if more
// follow, make the next cursor. The criteria come before the cursor, which is compared with them.
Result<SearchResponse> page_body(sql::Connection& connection, const ReadFrame& frame,
                                 const std::string& session, const SearchPageRequest& request,
                                 const SearchCancellation& cancellation) {
  HF_ASSIGN(auto criteria, search::page_criteria(request));
  HF_ASSIGN(auto position, cursor_position(request, criteria, session, frame));
  HF_ASSIGN(auto hits, search::select_page_ids(connection, criteria, position));
  SearchResponse response;
  response.request_id = request.request.request_id;
  response.page = {session, frame.permission_version(), frame.revision(), {}, false};
  HF_ASSIGN(response.page.items, records(connection, hits, search::kPageLimit, cancellation));
  response.page.has_more = hits.size() > search::kPageLimit;
  // The last page carries no cursor, which ends the walk.
  if (!response.page.has_more) return response;

  SearchCursor next;
  // Uses the last record shown and not the extra hit. The next page begins strictly after the
  // position, so taking the extra one would skip it. There being more guarantees that this place
  // exists.
  HF_TRY(set_position(connection, criteria, hits[search::kPageLimit - 1].entity_id, next));
  // Must come before the addition below, which could otherwise pass 32 bits and start again near
  // 0.
  if (request.offset > kLastPageOffset) return page_too_far();
  next.version = search::kCursorVersion;
  next.session = session;
  next.permission_version = frame.permission_version();
  next.revision = frame.revision();
  next.next_offset = request.offset + static_cast<std::uint32_t>(search::kPageLimit);
  // Moved only now, because `set_position` above still needs the sort and the query.
  next.criteria = std::move(criteria);
  response.next_cursor = std::move(next);
  return response;
}

}  // namespace
}  // namespace hollyfern::search

// ---- the two search operations of the store ----

namespace hollyfern {

// The quick search as the store runs it. Cancellation is asked before the lock and again after it,
// since waiting for the lock may take a while and a cancelled search should not go on to open a
// frame.
Result<SearchResponse> search::search_with_cancellation(const StoreContext& store,
                                                        SearchRequest request,
                                                        SearchCancellation cancellation) {
  HF_TRY(cancellation.check());
  HF_ASSIGN(auto held, store.lock_state(Side::shared, errors::state_lock_poisoned()));
  HF_TRY(cancellation.check());
  // The frame takes over the held lock, so the shared side stays taken while the frame reads.
  HF_ASSIGN(auto frame, ReadFrame::begin(store, std::move(held)));
  return cancellation.with_connection(frame.connection(), [&](sql::Connection& connection) {
    return search::quick_body(connection, frame, store.session(), request, cancellation);
  });
}

// Takes the same steps in the same order as the quick search and differs in the body it runs. No
// lock is kept between pages; the revision in the cursor is what finds out that the catalog
// changed meanwhile.
Result<SearchResponse> search::search_page_with_cancellation(const StoreContext& store,
                                                             SearchPageRequest request,
                                                             SearchCancellation cancellation) {
  HF_TRY(cancellation.check());
  HF_ASSIGN(auto held, store.lock_state(Side::shared, errors::state_lock_poisoned()));
  HF_TRY(cancellation.check());
  HF_ASSIGN(auto frame, ReadFrame::begin(store, std::move(held)));
  return cancellation.with_connection(frame.connection(), [&](sql::Connection& connection) {
    return search::page_body(connection, frame, store.session(), request, cancellation);
  });
}

}  // namespace hollyfern
