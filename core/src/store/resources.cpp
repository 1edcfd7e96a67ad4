// The visibility rule in code and in SQL, the hidden resources, and the resource reader.
#include "store/resources.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "hollyfern/paths.h"

namespace hollyfern {

namespace {

constexpr std::string_view kVisibleSelect =
    "SELECT EXISTS(SELECT 1 FROM resources r WHERE r.id=? AND ";
constexpr std::string_view kVisibleSelectEnd = ")";
constexpr std::string_view kSelect = "SELECT ";
constexpr std::string_view kRuleColumn = ",";
constexpr std::string_view kResourceSelectEnd = " FROM resources r WHERE r.id=?";
constexpr const char* kRedactedName = "未授权的文件";

constexpr std::string_view kWebOrGranted =
    "(r.kind='web' OR EXISTS(SELECT 1 FROM file_grants fg WHERE fg.resource_id=r.id AND "
    "fg.active=1) OR EXISTS(\n"
    " SELECT 1 FROM file_roots fr JOIN scan_roots sr ON sr.id=fr.root_id\n"
    " WHERE fr.resource_id=r.id AND sr.active=1\n"
    " AND NOT EXISTS(SELECT 1 FROM root_locators rl WHERE rl.root_id=sr.id AND rl.valid=0)\n"
    " AND ";
constexpr std::string_view kNoExclusionOpen =
    " AND NOT EXISTS(\n"
    "  SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=sr.id AND\n  ";
constexpr std::string_view kNoExclusionClose = "\n )))";

AppError resource_not_authorized() {
  return {ErrorCode::not_authorized, "资源不存在或访问授权已失效",
          "The resource no longer exists or its access authorization is no longer valid."};
}
AppError reauthorize_location() {
  return {ErrorCode::not_authorized, "请重新授权管理位置", "Reauthorize the managed location."};
}

}  // namespace

const std::string& visibility_rule() {
  static const std::string rule = sql::concat(
      {kWebOrGranted, paths::sql_below("r.location", "sr.path"), kNoExclusionOpen,
       paths::sql_excluded("r.location", "sr.path", "ex.relative_path"), kNoExclusionClose});
  return rule;
}

namespace {

// ---- the rule in code ----

// Each managed location with whether it counts (active, no locator marked invalid: SQL
// decides both, as the rule does), each exclusion with the location whose folder it names,
// the locations that record each file and the active single-file grants, by the resource's
// row number (the joins are the rule's own), then every resource in row order.
constexpr std::string_view kRuleLocations =
    "SELECT sr.id,sr.path,sr.active=1 AND NOT EXISTS(SELECT 1 FROM root_locators rl WHERE "
    "rl.root_id=sr.id AND rl.valid=0) FROM scan_roots sr";
constexpr std::string_view kRuleExclusions =
    "SELECT sr.id,ex.relative_path FROM scan_exclusions ex JOIN scan_roots sr ON "
    "sr.id=ex.root_id";
constexpr std::string_view kRuleHolders =
    "SELECT r.rowid,fr.root_id FROM file_roots fr JOIN resources r ON r.id=fr.resource_id";
constexpr std::string_view kRuleGrants =
    "SELECT r.rowid FROM file_grants fg JOIN resources r ON r.id=fg.resource_id WHERE "
    "fg.active=1";
constexpr std::string_view kRuleResources =
    "SELECT rowid,id,kind,location FROM resources ORDER BY rowid";
constexpr std::string_view kRuleRowids = "SELECT count(*),max(rowid) FROM resources";

// The column as a text, or nothing when it holds another value.
std::optional<std::string_view> text_column(const sql::Statement& row, int column) {
  auto text = row.text_view(column);
  if (!text) return std::nullopt;
  return *text;
}

// A managed location as the rule sees it.
struct RuleLocation {
  bool counts = false;  // active, no locator marked invalid
  bool decided = true;  // its path and exclusions are texts
  std::string path;
  std::vector<std::string> excluded;  // paths::child_as_sql(path, relative), sorted
};

// Whether `location` is one of the sorted texts or lies below one of them by a slash
// (paths::at_or_below_as_sql against each): such a text is the whole location or the part of
// it before one of its slashes, so only those parts are looked up.
bool at_or_below_any(const std::vector<std::string>& sorted, std::string_view location) {
  if (sorted.empty()) return false;
  auto holds = [&](std::string_view text) {
    return std::binary_search(sorted.begin(), sorted.end(), text);
  };
  if (holds(location)) return true;
  for (std::size_t slash = location.find('/'); slash != std::string_view::npos;
       slash = location.find('/', slash + 1)) {
    if (holds(location.substr(0, slash))) return true;
  }
  return false;
}

// The location makes a file it records visible: it counts, holds the file's location below
// its folder and excludes neither it nor a folder above it.
bool admits(const RuleLocation& l, std::string_view location) {
  return l.counts && paths::below_as_sql(location, l.path) &&
         !at_or_below_any(l.excluded, location);
}

using RuleLocations = std::map<std::string, RuleLocation, std::less<>>;

Result<RuleLocations> rule_locations(sql::Connection& connection) {
  RuleLocations locations;
  HF_ASSIGN(auto rows, connection.prepare(kRuleLocations));
  while (true) {
    HF_ASSIGN(bool row, rows.step());
    if (!row) break;
    auto id = text_column(rows, 0);
    if (!id) continue;  // joins no text id of file_roots
    RuleLocation& l = locations[std::string(*id)];
    auto path = text_column(rows, 1);
    l.decided = path.has_value();
    if (path) l.path = std::string(*path);
    l.counts = sqlite3_column_type(rows.raw(), 2) == SQLITE_INTEGER &&
               sqlite3_column_int64(rows.raw(), 2) == 1;
  }
  HF_ASSIGN(auto exclusions, connection.prepare(kRuleExclusions));
  while (true) {
    HF_ASSIGN(bool row, exclusions.step());
    if (!row) break;
    auto id = text_column(exclusions, 0);
    if (!id) continue;
    auto found = locations.find(*id);
    if (found == locations.end()) continue;
    RuleLocation& l = found->second;
    auto relative = text_column(exclusions, 1);
    if (!relative) l.decided = false;
    if (l.decided) l.excluded.push_back(paths::child_as_sql(l.path, *relative));
  }
  for (auto& [id, l] : locations)
    std::sort(l.excluded.begin(), l.excluded.end());
  return locations;
}

// What the rule reads of a resource beyond its own row, by its row number.
struct Holdings {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::uint32_t kUndecided = UINT32_MAX - 1;
  struct Of {
    std::uint32_t first = kNone;  // a location that records it (an index into `locations`)
    bool granted = false;         // an active single-file grant
  };
  std::vector<const RuleLocation*> locations;
  std::vector<Of> by_rowid;
  std::vector<std::pair<std::int64_t, std::uint32_t>> more;  // further locations, by rowid

  bool covers(std::int64_t rowid) const {
    return rowid >= 0 && static_cast<std::uint64_t>(rowid) < by_rowid.size();
  }
};

// Resources by row number: SQLite assigns them from 1 upwards, so the table stays near their
// count; resources beyond it (after bulk deletions) are left undecided.
Result<Holdings> holdings(sql::Connection& connection, const RuleLocations& locations) {
  Holdings h;
  std::map<std::string_view, std::uint32_t, std::less<>> index;
  for (const auto& [id, l] : locations) {
    index.emplace(id, static_cast<std::uint32_t>(h.locations.size()));
    h.locations.push_back(&l);
  }
  HF_ASSIGN(auto counted, sql::one_row(connection, kRuleRowids));
  HF_ASSIGN(std::int64_t count, counted.int64(0));
  HF_ASSIGN(auto largest, counted.opt_int64(1));
  std::int64_t size = std::min<std::int64_t>(largest.value_or(-1) + 1, 4 * count + 65536);
  h.by_rowid.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));

  HF_ASSIGN(auto holders, connection.prepare(kRuleHolders));
  while (true) {
    HF_ASSIGN(bool row, holders.step());
    if (!row) break;
    HF_ASSIGN(std::int64_t rowid, holders.int64(0));
    if (!h.covers(rowid)) continue;
    Holdings::Of& of = h.by_rowid[static_cast<std::size_t>(rowid)];
    auto root = text_column(holders, 1);
    auto found = root ? index.find(*root) : index.end();
    if (root && found == index.end()) continue;  // records it for no location
    std::uint32_t holder = root ? found->second : Holdings::kUndecided;
    if (of.first == Holdings::kNone) {
      of.first = holder;
    } else {
      h.more.emplace_back(rowid, holder);
    }
  }
  std::sort(h.more.begin(), h.more.end());

  HF_ASSIGN(auto grants, connection.prepare(kRuleGrants));
  while (true) {
    HF_ASSIGN(bool row, grants.step());
    if (!row) break;
    HF_ASSIGN(std::int64_t rowid, grants.int64(0));
    if (h.covers(rowid)) h.by_rowid[static_cast<std::size_t>(rowid)].granted = true;
  }
  return h;
}

enum class Verdict { visible, hidden, undecided };

// One location's part of the verdict on a file at `location`.
Verdict by_location(const Holdings& h, std::uint32_t holder, std::string_view location) {
  if (holder == Holdings::kUndecided || !h.locations[holder]->decided) return Verdict::undecided;
  return admits(*h.locations[holder], location) ? Verdict::visible : Verdict::hidden;
}

}  // namespace

Result<void> each_hidden_resource(sql::Connection& connection,
                                  const std::function<Result<void>(std::string_view id)>& hidden) {
  HF_ASSIGN(auto locations, rule_locations(connection));
  HF_ASSIGN(auto h, holdings(connection, locations));
  HF_ASSIGN(auto rows, connection.prepare(kRuleResources));
  std::size_t more = 0;  // the first entry of h.more not below the row's rowid
  while (true) {
    HF_ASSIGN(bool row, rows.step());
    if (!row) return {};
    HF_ASSIGN(std::int64_t rowid, rows.int64(0));
    if (!h.covers(rowid)) continue;
    while (more < h.more.size() && h.more[more].first < rowid)
      ++more;
    const Holdings::Of& of = h.by_rowid[static_cast<std::size_t>(rowid)];
    auto kind = text_column(rows, 2);
    auto location = text_column(rows, 3);
    auto id = text_column(rows, 1);
    if (!kind || parse_resource_kind(*kind) == ResourceKind::web || of.granted || !location ||
        !id) {
      continue;
    }
    Verdict verdict = Verdict::hidden;
    if (of.first != Holdings::kNone) verdict = by_location(h, of.first, *location);
    for (std::size_t m = more;
         verdict == Verdict::hidden && m < h.more.size() && h.more[m].first == rowid; ++m) {
      verdict = by_location(h, h.more[m].second, *location);
    }
    if (verdict == Verdict::hidden) HF_TRY(hidden(*id));
  }
}

Result<void> records::visible(const Locked& db, std::string_view resource_id) {
  HF_ASSIGN(auto statement,
            sql::one_row(db.connection(),
                         sql::concat({kVisibleSelect, visibility_rule(), kVisibleSelectEnd}),
                         resource_id));
  HF_ASSIGN(bool is_visible, statement.boolean(0));
  if (!is_visible) return resource_not_authorized();
  return {};
}

namespace {
// The record query with the visibility rule, built once: the reader's statement cache keeps
// a view of its text.
std::string_view record_query() {
  static const std::string text =
      sql::concat({kSelect, kResourceColumns, kRuleColumn, visibility_rule(), kResourceSelectEnd});
  return text;
}
}  // namespace

Result<Resource> records::resource_db(const Locked& db, std::string_view resource_id,
                                      Hidden hidden) {
  return ResourceReader(db).read(resource_id, hidden);
}

ResourceReader::ResourceReader(const Locked& db)
    : statements_(
          db.connection(),
          {record_query(), "SELECT workspace_id FROM workspace_resources WHERE resource_id=?"}) {}

Result<Resource> ResourceReader::read(std::string_view resource_id, Hidden hidden) {
  HF_ASSIGN(sql::Statement * found, statements_.row(Slot::record, resource_id));
  Resource resource;
  {
    sql::ResetOnExit ends_the_read(*found);  // before the next statement
    HF_ASSIGN(resource, from_row(*found, hidden));
  }
  HF_TRY(add_workspaces(resource));
  return resource;
}

Result<Resource> ResourceReader::from_row(const sql::Statement& record, Hidden hidden) {
  Resource resource;
  HF_ASSIGN(resource.id, record.text(0));
  HF_ASSIGN(resource.kind, sql::named(record, 1, parse_resource_kind));
  HF_ASSIGN(bool is_visible, record.boolean(8));
  if (is_visible) {
    HF_ASSIGN(resource.name, record.text(2));
    HF_ASSIGN(resource.location, record.text(3));
    HF_ASSIGN(resource.status, sql::named(record, 4, parse_resource_status));
    HF_ASSIGN(resource.modified_at, record.real(5));
    HF_ASSIGN(resource.size, record.real(6));
    HF_ASSIGN(resource.favorite, record.boolean(7));
  } else if (hidden != Hidden::redact) {
    return reauthorize_location();
  } else {
    resource.name = kRedactedName;
    resource.status = ResourceStatus::permission_denied;
  }
  return resource;
}

Result<void> ResourceReader::add_workspaces(Resource& resource) {
  HF_ASSIGN(sql::Statement * members, statements_.bound(Slot::workspaces, resource.id));
  sql::Statement& workspaces = *members;
  while (true) {
    HF_ASSIGN(bool member, workspaces.step());
    if (!member) break;
    HF_ASSIGN(auto workspace_id, workspaces.text(0));
    resource.workspace_ids.push_back(std::move(workspace_id));
  }
  workspaces.reset();
  return {};
}

}  // namespace hollyfern
