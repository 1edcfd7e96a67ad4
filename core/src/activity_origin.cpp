// Activity origins: the recorder's statements, the check of a location's scope, the legacy rows.
#include "activity_origin.h"

#include "hollyfern/paths.h"
#include "hollyfern/text.h"
#include "store/locations.h"
#include "store/resources.h"

namespace hollyfern::activity_origin {
namespace {

// The values go in by position: activity id, observed record id, identity. The NULL in the second
// place marks an origin that was inferred, not observed, and legacy_root_scopes selects on exactly
// that. The identity is the one the record has now. NOT EXISTS leaves origins already present
// alone, so a second run adds nothing.
constexpr const char* kLegacyOrigins =
    "INSERT INTO activity_origins SELECT a.id,NULL,r.identity FROM activities a JOIN resources r "
    "ON r.id=a.resource_id WHERE r.kind='file' AND NOT EXISTS(SELECT 1 FROM activity_origins o "
    "WHERE o.activity_id=a.id)";

// Root scopes for the older activities of files an active, valid location records: one per
// location that holds the file's location outside its exclusions.
const std::string& legacy_root_scopes() {
  // The left join keeps locations without a locator; their scope gets a NULL identity, which
  // scope_condition accepts only while there is still no locator.
  static const std::string text = sql::concat(
      {"INSERT INTO activity_root_scopes(activity_id,root_id,root_identity,relative_path) SELECT "
       "a.activity_id,s.id,l.identity,",
       paths::sql_relative("r.location", "s.path"),
       " FROM activity_origins a JOIN activities e ON e.id=a.activity_id JOIN resources r ON "
       "r.id=e.resource_id JOIN file_roots f ON f.resource_id=r.id JOIN scan_roots s ON "
       "s.id=f.root_id LEFT JOIN root_locators l ON l.root_id=s.id WHERE a.observed_resource_id "
       "IS NULL AND s.active=1 AND (l.root_id IS NULL OR l.valid=1) AND ",
       paths::sql_below("r.location", "s.path"),
       " AND NOT EXISTS(SELECT 1 FROM activity_root_scopes present WHERE "
       "present.activity_id=a.activity_id AND present.root_id=s.id) AND NOT EXISTS(SELECT 1 FROM "
       "scan_exclusions ex WHERE ex.root_id=s.id AND ",
       paths::sql_excluded("r.location", "s.path", "ex.relative_path"), ");"});
  return text;
}

// Marks each scope of the activities observed at the record's current identity (?1) valid
// while the record's current location lies in the scope's location outside its exclusions.
const std::string& retire_statement() {
  // The CASE writes both ways, so a scope set to 0 can become 1 again. With a location /a that
  // excludes tmp, a record now at /a/x.txt gives 1, while /a/tmp/x.txt and /b/x.txt give 0.
  // Activities are matched by identity, not by record id, so those observed through another record
  // change too.
  static const std::string text = sql::concat(
      {"UPDATE activity_root_scopes SET retired_location_valid=CASE WHEN EXISTS(SELECT 1 FROM "
       "scan_roots s JOIN resources current ON current.id=?1 WHERE "
       "s.id=activity_root_scopes.root_id AND ",
       paths::sql_below("current.location", "s.path"),
       " AND NOT EXISTS(SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=s.id AND ",
       paths::sql_excluded("current.location", "s.path", "ex.relative_path"),
       ")) THEN 1 ELSE 0 END WHERE activity_id IN(SELECT o.activity_id FROM activity_origins o "
       "JOIN resources current ON current.id=?1 WHERE o.identity=current.identity)"});
  return text;
}

// A location scope still holds: not retired, the location active with no locator or a valid
// one that still carries the folder identity recorded with the scope, and no exclusion at or
// above the file's relative path.
const std::string& scope_condition() {
  // Expects the alias a for the activity in the enclosing query. A scope recorded without an
  // identity stops holding once the location gets a locator, and one recorded with an identity
  // stops once the locator is gone, since comparing with NULL is not true.
  static const std::string text = sql::concat(
      {"EXISTS(SELECT 1 FROM activity_root_scopes hs JOIN scan_roots sr ON sr.id=hs.root_id LEFT "
       "JOIN root_locators rl ON rl.root_id=sr.id WHERE hs.activity_id=a.id AND "
       "hs.retired_location_valid=1 AND sr.active=1 AND (rl.root_id IS NULL OR rl.valid=1) AND "
       "((hs.root_identity IS NULL AND rl.root_id IS NULL) OR hs.root_identity=rl.identity) AND "
       "NOT EXISTS(SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=sr.id AND ",
       paths::sql_at_or_below("hs.relative_path", "ex.relative_path"), "))"});
  return text;
}

// The pieces around the visibility rule and the scope condition. Inside the inner SELECT the
// alias r names the other record that now holds the observed identity.
constexpr std::string_view kNoResource =
    "CASE WHEN a.resource_id IS NULL THEN 1 WHEN r.kind='web' THEN ";
// A file activity without an origin row, or whose origin has no identity, is hidden.
constexpr std::string_view kFileOrigin =
    " WHEN r.kind='file' THEN EXISTS(SELECT 1 FROM activity_origins o WHERE o.activity_id=a.id "
    "AND CASE WHEN o.identity IS NULL THEN 0 WHEN o.identity=r.identity THEN ";
// The subselect is NULL only when no row answers or the rule itself is NULL; then the scopes
// decide. When another record holds the identity and its rule says 0, that 0 stands and the scopes
// are not asked.
constexpr std::string_view kRelinkedAway = " ELSE COALESCE((SELECT ";
constexpr std::string_view kOtherRecord =
    " FROM resources r WHERE r.kind='file' AND r.identity=o.identity),";
// Closes the COALESCE and still belongs to the ELSE branch: an activity without a name of its own
// also needs its present record r to be visible.
constexpr std::string_view kNamed = ") AND (a.name<>'' OR ";
constexpr std::string_view kEnd = ") END) ELSE 0 END";

AppError scope_invalid() {
  return {ErrorCode::internal_error, "历史位置范围无效", "The activity location scope is invalid."};
}

constexpr const char* kResource = "SELECT kind,identity,location FROM resources WHERE id=?";
constexpr const char* kOrigin = "INSERT INTO activity_origins VALUES(?1,?2,?3)";
constexpr const char* kScopeRow =
    "INSERT INTO activity_root_scopes(activity_id,root_id,root_identity,relative_path) "
    "VALUES(?1,?2,?3,?4)";
// The scalar subselect always yields one row, so a location without a locator reads as a NULL
// identity instead of as no row.
constexpr const char* kRootIdentity = "SELECT (SELECT identity FROM root_locators WHERE root_id=?)";

}  // namespace

// The order matters: the scopes are derived from the origin rows the first statement writes.
Result<void> bind_legacy(sql::Connection& connection) {
  HF_TRY(sql::run(connection, kLegacyOrigins));
  HF_TRY(connection.exec(legacy_root_scopes().c_str()));
  return {};
}

// Prepares its statements and reads the locations anew on each call; a recorder kept over several
// activities does both once.
Result<void> capture(const Writing& db, std::string_view activity_id,
                     std::string_view resource_id) {
  return OriginRecorder(db).capture(activity_id, resource_id);
}

OriginRecorder::Statements::Statements(sql::Connection& connection)
    : own(connection, {kResource, kOrigin, kScopeRow, kRootIdentity}),
      roots(records::roots_look_up(connection)),
      current(records::root_current_look_up(connection)) {}

// statements_ refers into own_, so own_ has to be initialized first.
OriginRecorder::OriginRecorder(const Writing& db)
    : db_(db), own_(std::in_place, db.connection()), statements_(*own_) {}

// own_ stays empty here; the kept statements must outlive the recorder.
OriginRecorder::OriginRecorder(const Writing& db, Statements& kept) : db_(db), statements_(kept) {}

// Read on first use and then kept, so a location changed later is not noticed by this recorder. A
// failed read leaves the list unset, and the next call tries again.
Result<std::vector<OriginRecorder::Location>*> OriginRecorder::locations() {
  if (!locations_) {
    HF_ASSIGN(auto roots, records::roots_db(db_, statements_.roots));
    const auto data_directory = records::scan_data_directory(db_.store());
    locations_.emplace();
    for (auto& root : roots) {
      // Built before root is moved from in the next line.
      catalog::WalkFilter filter(root, data_directory);
      locations_->push_back({std::move(root), std::move(filter), {}, {}});
    }
  }
  return &*locations_;
}

// The path is tested first, so a location that does not cover it costs no query; whether the
// location is current is asked once and remembered for later files.
Result<bool> OriginRecorder::authorizes(Location& location, std::string_view path) {
  if (!records::covers_path(location.root, location.filter, path)) return false;
  if (!location.current) {
    HF_ASSIGN(location.current, records::root_current(db_, location.root.id, statements_.current));
  }
  return *location.current;
}

// One scope row for a location that authorizes the file.
Result<void> OriginRecorder::record_scope(std::string_view activity_id, Location& location,
                                          std::string_view path) {
  auto relative = paths::relative_path(location.root.path, path);
  if (!relative) return scope_invalid();
  // Read at most once per location. A NULL identity counts as read, distinct from one not yet
  // looked up.
  if (!location.identity) {
    HF_ASSIGN(sql::Statement * statement,
              statements_.own.row(Slot::root_identity, location.root.id));
    sql::ResetOnExit done(*statement);
    HF_ASSIGN(location.identity, statement->opt_text(0));
  }
  HF_ASSIGN(sql::Statement * insert,
            statements_.own.bound(Slot::scope, activity_id, location.root.id, *location.identity,
                                  text::lossy_utf8(*relative)));
  HF_TRY(insert->run());
  return {};
}

// Succeeds without writing anything when the record is not a file. Identity and location are
// copied out so that the statement can be reset before capture_file runs the inserts.
Result<void> OriginRecorder::capture(std::string_view activity_id, std::string_view resource_id) {
  std::optional<std::string> identity;
  std::string location;
  {
    HF_ASSIGN(sql::Statement * resource, statements_.own.row(Slot::resource, resource_id));
    // Left reset: a kept statement on its row would hold the read snapshot open.
    sql::ResetOnExit done(*resource);
    HF_ASSIGN(std::string kind, resource->text(0));
    if (parse_resource_kind(kind) != ResourceKind::file) return {};
    HF_ASSIGN(identity, resource->opt_text(1));
    HF_ASSIGN(location, resource->text(2));
  }
  return capture_file(activity_id, resource_id, identity, location);
}

// The origin is written even when no location authorizes the file or the identity is NULL. Rows
// written before a failure are not undone here.
Result<void> OriginRecorder::capture_file(std::string_view activity_id,
                                          std::string_view resource_id,
                                          std::optional<std::string_view> identity,
                                          std::string_view location) {
  HF_ASSIGN(sql::Statement * origin,
            statements_.own.bound(Slot::origin, activity_id, resource_id, identity));
  HF_TRY(origin->run());
  HF_ASSIGN(auto* roots, locations());
  for (auto& root : *roots) {
    HF_ASSIGN(bool allowed, authorizes(root, location));
    // Nested locations each get a row: with /a and /a/b both authorizing /a/b/x.txt, two scopes
    // are written, and scope_condition needs only one of them to hold.
    if (allowed) HF_TRY(record_scope(activity_id, root, location));
  }
  return {};
}

// Works from the identity and location in the record's row at the time of the call; once the row
// carries another identity, the scopes of the former one are out of reach.
Result<void> retire(const Writing& db, std::string_view resource_id) {
  HF_TRY(sql::run(db.connection(), retire_statement(), resource_id));
  return {};
}

// The enclosing query must name the activity a and its record r, and keep activities without a
// record, which count as visible. Example: an activity observed identity A and its record now has
// B. If another file record holds A, that record's visibility decides; otherwise the activity's
// scopes do.
const std::string& activity_visible() {
  static const std::string condition = sql::concat(
      {kNoResource, visibility_rule(), kFileOrigin, visibility_rule(), kRelinkedAway,
       visibility_rule(), kOtherRecord, scope_condition(), kNamed, visibility_rule(), kEnd});
  return condition;
}

}  // namespace hollyfern::activity_origin
