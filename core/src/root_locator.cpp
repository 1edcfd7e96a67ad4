// Location anchors verified and refreshed, and a moved file recovered through its location.
#include "root_locator.h"

#include <utility>
#include <vector>

#include "frames.h"
#include "hollyfern/paths.h"
#include "hollyfern/text.h"
#include "ingest.h"
#include "store/context.h"
#include "store/locations.h"

namespace hollyfern::root_locator {

AppError location_changed() {
  return {ErrorCode::permission_changed, "管理位置或授权已变化，请重新尝试",
          "The managed location or its authorization has changed. Try again."};
}

AppError root_unavailable() {
  return {ErrorCode::root_unavailable, "管理位置暂不可用，请连接原目录或重新选择管理位置",
          "The managed location is unavailable. Reconnect the original folder or select it "
          "again."};
}

bool is_root_error(const AppError& error) {
  switch (error.code) {
    case ErrorCode::root_unavailable:
    case ErrorCode::bookmark_create_failed:
    case ErrorCode::bookmark_resolve_failed:
      return true;
    default:
      return false;
  }
}

}  // namespace hollyfern::root_locator

namespace hollyfern {
namespace {

using root_locator::location_changed;

constexpr const char* kAnchors =
    "SELECT s.id,s.path,l.identity,l.bookmark,l.valid,s.generation FROM scan_roots s JOIN "
    "root_locators l ON l.root_id=s.id WHERE s.active=1 ORDER BY s.id";

constexpr const char* kAnchorCurrent =
    "SELECT EXISTS(SELECT 1 FROM scan_roots s JOIN root_locators l ON l.root_id=s.id WHERE "
    "s.id=?1 AND s.path=?2 AND s.active=1 AND s.generation=?3 AND l.identity=?4 AND l.bookmark "
    "IS ?5 AND l.valid=?6) AND (SELECT value FROM settings WHERE key='permission_version')=?7 "
    "AND (SELECT value FROM settings WHERE key='revision')=?8";

// The set-aside failure of a location still stands only while the location is exactly as the
// anchor saw it, and still invalid.
constexpr const char* kStillInvalid =
    "SELECT EXISTS(SELECT 1 FROM scan_roots s JOIN root_locators l ON l.root_id=s.id WHERE "
    "s.id=?1 AND s.path=?2 AND s.active=1 AND s.generation=?3 AND l.identity=?4 AND l.bookmark "
    "IS ?5 AND l.valid=0)";

// Binds root id, path, generation, identity and bookmark to ?1 to ?5.
Result<void> bind_anchor(sql::Statement& statement, const Anchor& anchor) {
  HF_TRY(sql::bind_all(statement, anchor.root_id, anchor.path, anchor.generation, anchor.identity));
  if (anchor.bookmark) {
    HF_TRY(statement.bind_blob(5, *anchor.bookmark));
  } else {
    HF_TRY(statement.bind_null(5));
  }
  return {};
}

// Where a location's folder was found, outside the locks.
struct FoundFolder {
  std::string path;  // canonical
  std::vector<std::uint8_t> bookmark;
};

}  // namespace

Result<bool> Anchor::current(const Locked& db) const {
  HF_ASSIGN(auto statement, db.connection().prepare(kAnchorCurrent));
  HF_TRY(bind_anchor(statement, *this));
  HF_TRY(statement.bind_bool(6, valid));
  HF_TRY(statement.bind_int(7, permission_version));
  HF_TRY(statement.bind_int(8, revision));
  HF_ASSIGN(bool current, sql::exists(statement));
  return current;
}

Result<std::vector<Anchor>> root_locator::anchors_db(const Locked& db) {
  sql::Connection& connection = db.connection();
  HF_ASSIGN(std::uint32_t permission, version(connection, "permission_version"));
  HF_ASSIGN(std::uint32_t revision, version(connection, "revision"));
  HF_ASSIGN(auto statement, connection.prepare(kAnchors));
  HF_ASSIGN(auto anchors,
            sql::collect(statement, [&](const sql::Statement& row) -> sql::DbResult<Anchor> {
              Anchor anchor;
              HF_ASSIGN(anchor.root_id, row.text(0));
              HF_ASSIGN(anchor.path, row.text(1));
              HF_ASSIGN(anchor.identity, row.text(2));
              HF_ASSIGN(anchor.bookmark, row.opt_blob(3));
              HF_ASSIGN(anchor.valid, row.boolean(4));
              HF_ASSIGN(anchor.generation, row.int64(5));
              anchor.permission_version = permission;
              anchor.revision = revision;
              return anchor;
            }));
  return anchors;
}

Result<void> root_locator::verify_root_locations(const StoreContext& store) {
  // The folder checks run while the exclusive side is held: nothing may change the locators
  // between the check and the write.
  HF_ASSIGN(auto frame, WriteFrame::begin(store, WriteFrame::Mode::deferred, location_changed()));
  sql::Connection& connection = frame.connection();
  HF_ASSIGN(auto anchors, anchors_db(frame));
  bool changed = false;
  for (const auto& anchor : anchors) {
    bool answer = matches_directory(store.file_system(), anchor.path, anchor.identity);
    if (answer == anchor.valid) continue;
    HF_TRY(sql::run(connection, "UPDATE root_locators SET valid=?1 WHERE root_id=?2", answer,
                    anchor.root_id));
    // Whichever way the flag flips, the location's files are in doubt until it is scanned.
    HF_TRY(sql::run(connection,
                    "UPDATE scan_roots SET generation=generation+1,scan_state=CASE WHEN "
                    "paused=1 THEN 'paused' ELSE 'partial_failure' END WHERE id=?",
                    anchor.root_id));
    changed = true;
  }
  if (changed) HF_TRY(bump(frame, true));
  HF_TRY(frame.commit());
  return {};
}

namespace {

// Finds the folder of an invalid location through its bookmark. Runs outside every lock.
Result<FoundFolder> find_folder(const StoreContext& store, const Anchor& anchor) {
  if (!anchor.bookmark) return root_locator::root_unavailable();
  HF_ASSIGN(auto resolved, store.bookmarks().resolve(*anchor.bookmark));
  auto canonical = store.file_system().canonical(resolved.path);
  if (!canonical) return root_locator::root_unavailable();
  // A folder reached under a name that is not UTF-8 cannot be recorded: the lossy text would
  // name no folder, and every later refresh would fail on it.
  if (!text::is_valid_utf8(*canonical)) return root_locator::root_unavailable();
  if (!matches_directory(store.file_system(), *canonical, anchor.identity)) {
    return root_locator::root_unavailable();
  }
  if (!resolved.stale) return FoundFolder{std::move(*canonical), *anchor.bookmark};
  HF_ASSIGN(auto fresh, store.bookmarks().create(*canonical));
  return FoundFolder{std::move(*canonical), std::move(fresh)};
}

}  // namespace

Result<void> root_locator::refresh_root_locations(const StoreContext& store) {
  HF_TRY(root_locator::verify_root_locations(store));

  // Only invalid locations are followed; valid ones are left alone.
  std::vector<std::string> invalid;
  {
    HF_ASSIGN(auto step, LockedStep::begin(store, Side::shared, location_changed()));
    HF_ASSIGN(auto anchors, anchors_db(step));
    for (const auto& anchor : anchors) {
      if (!anchor.valid) invalid.push_back(anchor.root_id);
    }
  }

  std::vector<std::pair<Anchor, AppError>> set_aside;
  for (const auto& root_id : invalid) {
    std::optional<Anchor> anchor;
    {
      HF_ASSIGN(auto frame, ReadFrame::begin(store, location_changed()));
      HF_ASSIGN(auto anchors, anchors_db(frame));
      for (auto& candidate : anchors) {
        if (candidate.root_id == root_id && !candidate.valid) anchor = std::move(candidate);
      }
    }
    if (!anchor) continue;

    auto outcome = find_folder(store, *anchor);

    HF_ASSIGN(auto frame, WriteFrame::begin(store, WriteFrame::Mode::deferred, location_changed()));
    sql::Connection& connection = frame.connection();
    HF_ASSIGN(bool unchanged, anchor->current(frame));
    if (!unchanged) continue;  // someone else granted, revoked or moved it meanwhile
    if (!outcome) {
      if (!root_locator::is_root_error(outcome.error())) return std::move(outcome).error();
      set_aside.emplace_back(std::move(*anchor), std::move(outcome).error());
      continue;
    }
    const FoundFolder& found = *outcome;
    if (!matches_directory(store.file_system(), found.path, anchor->identity)) {
      set_aside.emplace_back(std::move(*anchor), root_locator::root_unavailable());
      continue;
    }
    HF_ASSIGN(
        bool other_location_there,
        sql::exists(connection, "SELECT EXISTS(SELECT 1 FROM scan_roots WHERE path=?1 AND id<>?2)",
                    found.path, anchor->root_id));
    if (other_location_there) {
      set_aside.emplace_back(std::move(*anchor), root_locator::root_unavailable());
      continue;
    }
    HF_TRY(sql::run(connection, "INSERT OR IGNORE INTO root_aliases VALUES(?1,?2)", anchor->root_id,
                    anchor->path));
    HF_TRY(sql::run(connection,
                    "UPDATE scan_roots SET path=?1,generation=generation+1,scan_state=CASE WHEN "
                    "paused=1 THEN 'paused' ELSE 'idle' END WHERE id=?2",
                    found.path, anchor->root_id));
    HF_TRY(sql::run(connection, "UPDATE root_locators SET bookmark=?1,valid=1 WHERE root_id=?2",
                    found.bookmark, anchor->root_id));
    HF_TRY(bump(frame, true));
    HF_TRY(frame.commit());
  }

  // Report the first set-aside failure that still applies.
  if (set_aside.empty()) return {};
  HF_ASSIGN(auto step, LockedStep::begin(store, Side::shared, location_changed()));
  for (auto& [anchor, failure] : set_aside) {
    HF_ASSIGN(auto statement, step.connection().prepare(kStillInvalid));
    HF_TRY(bind_anchor(statement, anchor));
    HF_ASSIGN(bool still_invalid, sql::exists(statement));
    if (still_invalid && !matches_directory(store.file_system(), anchor.path, anchor.identity)) {
      return std::move(failure);
    }
  }
  return {};
}

}  // namespace hollyfern

// ---- moved-file recovery ----

namespace hollyfern {
namespace {

using root_locator::location_changed;

constexpr const char* kRecordedFile =
    "SELECT identity,location FROM resources WHERE id=? AND kind='file'";
constexpr const char* kLocationRecordsFile =
    "SELECT EXISTS(SELECT 1 FROM file_roots WHERE root_id=?1 AND resource_id=?2)";
constexpr const char* kFormerPaths =
    "SELECT path FROM root_aliases WHERE root_id=? ORDER BY length(path) DESC,path";
constexpr const char* kStillRecorded =
    "SELECT EXISTS(SELECT 1 FROM resources r JOIN file_roots f ON f.resource_id=r.id WHERE "
    "r.id=?1 AND r.kind='file' AND r.identity=?2 AND r.location=?3 AND f.root_id=?4)";

// Whether a failed import of one candidate ends the recovery. A candidate that vanished or
// changed since it was checked (resource_unavailable), or that cannot be recorded at all
// (invalid_input: no longer a file, or a path that is not UTF-8), only rules that candidate
// out: ending there would fail the whole catalog pass, and for a lasting cause every pass.
bool ends_import_attempt(const AppError& error) {
  switch (error.code) {
    case ErrorCode::not_authorized:
    case ErrorCode::permission_changed:
    case ErrorCode::identity_unconfirmed:
    case ErrorCode::resource_unavailable:
    case ErrorCode::invalid_input:
      return false;
    default:
      return true;
  }
}

// Whether the file at `path` (links followed) has this identity; unreadable answers false.
bool has_identity(const FileSystem& fs, const std::string& path, std::string_view expected) {
  auto meta = fs.metadata(path, Follow::links);
  if (!meta) return false;
  auto found = identity(path, *meta);
  return found && *found == expected;
}

Result<std::vector<std::string>> former_paths(sql::Connection& connection,
                                              std::string_view root_id) {
  HF_ASSIGN(auto statement, sql::prepare_bound(connection, kFormerPaths, root_id));
  HF_ASSIGN(auto paths, statement.texts());
  return paths;
}

// Where the record's file may be now, one guard per place, read under the shared side of the
// state lock in one snapshot. Nothing is checked on disk here beyond the recorded location.
// `kept` is the caller's connection; without one, a connection of its own is opened once the
// lock is held.
Result<std::vector<RootRecovery>> recovery_candidates(const StoreContext& store,
                                                      sql::Connection* kept,
                                                      std::string_view resource_id,
                                                      std::optional<std::string_view> root_id) {
  HF_ASSIGN(auto held, store.lock_state(Side::shared, location_changed()));
  HF_ASSIGN(auto frame, ReadFrame::begin(store, std::move(held), kept));
  sql::Connection& connection = frame.connection();
  std::vector<RootRecovery> candidates;
  std::string file_identity, location;
  {
    HF_ASSIGN(auto record, sql::prepare_bound(connection, kRecordedFile, resource_id));
    HF_ASSIGN(bool row, record.step());
    if (!row) return candidates;
    HF_ASSIGN(file_identity, record.text(0));
    HF_ASSIGN(location, record.text(1));
  }
  HF_ASSIGN(auto anchors, root_locator::anchors_db(frame));
  for (const auto& anchor : anchors) {
    if (!anchor.valid || (root_id && anchor.root_id != *root_id)) continue;
    HF_ASSIGN(auto recorded,
              sql::one_row(connection, kLocationRecordsFile, anchor.root_id, resource_id));
    HF_ASSIGN(bool holds, recorded.boolean(0));
    if (!holds) continue;
    std::vector<std::string> prefixes{anchor.path};
    HF_ASSIGN(auto former, former_paths(connection, anchor.root_id));
    prefixes.insert(prefixes.end(), former.begin(), former.end());
    for (const auto& prefix : prefixes) {
      auto rest = paths::relative_path(prefix, location);
      if (!rest) continue;
      std::string candidate = paths::join(anchor.path, *rest);
      if (paths::relative_path(candidate, location) == std::string() &&
          has_identity(store.file_system(), location, file_identity)) {
        continue;  // the file is where it is recorded
      }
      candidates.push_back(RootRecovery{});
      RootRecovery& recovery = candidates.back();
      recovery.anchor = anchor;
      recovery.resource_id = std::string(resource_id);
      recovery.file_identity = file_identity;
      recovery.location = location;
      recovery.path = std::move(candidate);
    }
  }
  return candidates;
}

// Imports the file at the first candidate that holds it, under the candidate's guard (the
// import opens its own connection and takes the exclusive side of the lock).
Result<bool> recover_from(const StoreContext& store, Result<std::vector<RootRecovery>> found) {
  HF_ASSIGN(auto candidates, std::move(found));
  const FileSystem& fs = store.file_system();
  for (auto& candidate : candidates) {
    auto canonical = fs.canonical(candidate.path);
    if (!canonical) continue;
    auto meta = fs.metadata(*canonical, Follow::links);
    if (!meta || meta->type != FileType::regular) continue;
    auto found = identity(*canonical, *meta);
    if (!found || *found != candidate.file_identity) continue;
    candidate.path = std::move(*canonical);
    auto imported = ingest::import_one_checked(
        store, candidate.path, {.expected_identity = candidate.file_identity, .guard = &candidate});
    if (imported) return true;
    if (ends_import_attempt(imported.error())) return std::move(imported).error();
  }
  return false;
}

}  // namespace

Result<void> RootRecovery::validate(const Locked& db) const {
  HF_ASSIGN(bool anchor_current, anchor.current(db));
  if (!anchor_current) return location_changed();
  HF_ASSIGN(bool still_recorded, sql::exists(db.connection(), kStillRecorded, resource_id,
                                             file_identity, location, anchor.root_id));
  HF_ASSIGN(auto roots, records::roots_db(db));
  const Root* root = nullptr;
  for (const auto& candidate : roots) {
    if (candidate.id == anchor.root_id) root = &candidate;
  }
  if (!root || !still_recorded) return location_changed();
  HF_ASSIGN(bool allowed, records::allowed_by_root(db, *root, path));
  if (!allowed) return location_changed();
  return {};
}

Result<bool> root_locator::recover_root_file_current(const StoreContext& store,
                                                     std::string_view resource_id,
                                                     std::optional<std::string_view> root_id) {
  return recover_from(store, recovery_candidates(store, nullptr, resource_id, root_id));
}

Result<bool> root_locator::recover_root_file_current(const StoreContext& store,
                                                     sql::Connection& connection,
                                                     std::string_view resource_id,
                                                     std::optional<std::string_view> root_id) {
  return recover_from(store, recovery_candidates(store, &connection, resource_id, root_id));
}

}  // namespace hollyfern
