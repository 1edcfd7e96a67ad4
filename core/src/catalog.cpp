// The scan (module catalog): a location's walk, its batches, the missing sweep, the catalog pass.
#include "catalog.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "activity_origin.h"
#include "file_record.h"
#include "handoff.h"
#include "hollyfern/json_text.h"
#include "hollyfern/paths.h"
#include "hollyfern/store/ids.h"
#include "hollyfern/store/resolution.h"
#include "hollyfern/text.h"
#include "ingest.h"
#include "root_locator.h"
#include "search.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/locations.h"
#include "store/resources.h"
#include "store/roots.h"

namespace hollyfern::catalog {
namespace {

constexpr const char* kScanCurrent =
    "SELECT EXISTS(SELECT 1 FROM scan_roots WHERE id=?1 AND active=1 AND paused=0 AND "
    "generation=?2)";

// The look-ups of `valid`, for a caller that checks validity again and again on one
// connection.
struct CurrentLookUp {
  explicit CurrentLookUp(sql::Connection& connection)
      : scan(connection, {kScanCurrent}), root(records::root_current_look_up(connection)) {}
  sql::StatementCache<1> scan;
  records::RootCurrentLookUp root;
};

// `valid` on look-ups the caller may keep from one check to the next.
Result<bool> valid_by(const Locked& db, CurrentLookUp& look_up, std::string_view root_id,
                      std::int64_t generation, std::uint64_t restore_epoch) {
  if (db.store().restore_epoch() != restore_epoch) return false;
  HF_ASSIGN(sql::Statement * statement, look_up.scan.row(0, root_id, generation));
  // Left on its row, a kept statement would hold the read snapshot open between batches.
  sql::ResetOnExit done(*statement);
  HF_ASSIGN(bool current, statement->boolean(0));
  if (!current) return false;
  return records::root_current(db, root_id, look_up.root);
}

}  // namespace

Result<bool> valid(const Locked& db, std::string_view root_id, std::int64_t generation,
                   std::uint64_t restore_epoch) {
  CurrentLookUp look_up(db.connection());
  return valid_by(db, look_up, root_id, generation, restore_epoch);
}

std::optional<Discovered> discover(const FileSystem& fs, std::string_view root_path,
                                   const WalkEntry& entry) {
  auto meta = fs.metadata(entry.path, Follow::no_links);
  if (!meta || meta->type == FileType::symlink) return std::nullopt;
  auto canonical = fs.canonical(entry.path);
  if (!canonical) return std::nullopt;
  auto below = paths::relative_path(root_path, *canonical);
  if (!below || below->empty()) return std::nullopt;
  std::string_view name = entry.name();
  if (!text::is_valid_utf8(name) || !text::is_valid_utf8(*canonical)) return std::nullopt;
  auto file_identity = identity(*canonical, *meta);
  if (!file_identity) return std::nullopt;
  return Discovered{std::move(*canonical), std::string(name), std::move(*file_identity), meta->size,
                    mtime(*meta)};
}

}  // namespace hollyfern::catalog

namespace hollyfern {
namespace {

using catalog::kBatchSize;

constexpr const char* kMarkStart =
    "UPDATE scan_roots SET generation=generation+1,scan_state='running',scanned=0,failures=0 "
    "WHERE id=?";
constexpr const char* kGeneration = "SELECT generation FROM scan_roots WHERE id=?";
constexpr const char* kHasMemberships = "SELECT EXISTS(SELECT 1 FROM file_roots WHERE root_id=?)";
constexpr const char* kProgress = "UPDATE scan_roots SET scanned=?1,failures=?2 WHERE id=?3";
constexpr const char* kRevision = "SELECT value FROM settings WHERE key='revision'";
constexpr const char* kFinish =
    "UPDATE scan_roots SET scan_state=?1,scanned=?2,failures=?3 WHERE id=?4";
constexpr const char* kInvalidated =
    "UPDATE scan_roots SET scan_state='partial_failure' WHERE id=?1 AND generation=?2 AND "
    "scan_state='running'";

// A file record whose membership row for this location carries another generation becomes
// missing, unless another available record at its location was seen by this scan, it holds
// an active grant, or another active, valid location saw it in its current generation and
// contains it outside that location's exclusions. Membership rows are never deleted by a scan.
// The location's older memberships come from one of two equal subqueries (see `SweepPlan`).
// A record already missing is left as it is (rewriting the same status dirties its pages); the
// records marked come back with their identities and locations, for the scan memory.
std::string missing_sweep_text(std::string_view older_memberships) {
  return sql::concat(
      {"UPDATE resources SET status='missing' WHERE kind='file' AND status<>'missing' AND id IN(",
       older_memberships,
       ") AND NOT EXISTS(SELECT 1 FROM resources "
       "replacement JOIN file_roots seen ON seen.resource_id=replacement.id WHERE "
       "replacement.kind='file' AND replacement.id<>resources.id AND "
       "replacement.location=resources.location AND replacement.status='available' AND "
       "seen.root_id=?1 AND seen.generation=?2) AND NOT EXISTS(SELECT 1 FROM file_grants g WHERE "
       "g.resource_id=resources.id AND g.active=1) AND NOT EXISTS(SELECT 1 FROM file_roots f JOIN "
       "scan_roots s ON s.id=f.root_id WHERE f.resource_id=resources.id AND s.active=1 AND "
       "f.generation=s.generation AND s.id<>?1 AND NOT EXISTS(SELECT 1 FROM root_locators l WHERE "
       "l.root_id=s.id AND l.valid=0) AND ",
       paths::sql_below("resources.location", "s.path"),
       " AND NOT EXISTS(SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=s.id AND ",
       paths::sql_excluded("resources.location", "s.path", "ex.relative_path"),
       ")) RETURNING identity,location"});
}

const std::string& missing_sweep(catalog::SweepPlan plan) {
  // The membership key leads with the location: a key range, then one row look-up for each
  // membership's generation, in the order of the records' ids.
  static const std::string by_location =
      missing_sweep_text("SELECT resource_id FROM file_roots WHERE root_id=?1 AND generation<>?2");
  // Every membership row in storage order, a page after the next.
  static const std::string every_membership = missing_sweep_text(
      "SELECT resource_id FROM file_roots NOT INDEXED WHERE root_id=?1 AND generation<>?2");
  switch (plan) {
    case catalog::SweepPlan::by_location:
      return by_location;
    case catalog::SweepPlan::every_membership:
      return every_membership;
  }
  return by_location;
}

// An upper bound of the membership rows: only a relink deletes any.
constexpr const char* kMembershipRows = "SELECT coalesce(max(rowid),0) FROM file_roots";

AppError scan_not_allowed() {
  return {ErrorCode::not_authorized, "扫描已暂停或授权已撤销",
          "Scanning is paused or authorization has been revoked."};
}

// Marks every file of the batch seen by the location in this generation, in the batch's order
// (a membership made here gets its row in that order): one statement for the whole batch. The
// rows written come back, for the scan memory.
constexpr const char* kWriteMemberships =
    "INSERT INTO file_roots(root_id,resource_id,generation) SELECT ?1,value,?2 FROM "
    "json_each(?3) WHERE true ON CONFLICT(root_id,resource_id) DO UPDATE SET "
    "generation=excluded.generation WHERE generation<>excluded.generation RETURNING "
    "rowid,resource_id";
// The same for memberships whose rows the scan memory holds, given as [row, record id] pairs:
// each row found by its number, not through the key of texts, which costs several times as
// much (and not through the location's range of that key, which would read all its
// memberships), and written only when it is still that record's membership in this location.
constexpr const char* kWriteHeldMemberships =
    "UPDATE file_roots NOT INDEXED SET generation=?2 FROM json_each(?1) held WHERE "
    "file_roots.rowid=held.value->>0 AND file_roots.resource_id=held.value->>1 AND "
    "file_roots.root_id=?3";

// The texts a batch writes for a file whose record it reads: its location and identity, and
// the search index's normalized name and location with the short tokens made of them.
struct FileTexts {
  std::string location;
  std::string identity;
  std::string search_name;
  std::string search_location;
  std::string short_tokens;
};

// One file of a scan batch: where the walk found it, the identity it read there, and the open
// folder it read it in, when the file's path is that folder's path and its name. Its texts
// are made only for a file whose record the batch reads: most files of a rescan are held
// unchanged in the scan memory and need none. The walker makes them ahead for every file when
// the batches will read them all (`catalog::TextsAhead`), so that they cost the batch writer
// nothing; the batch makes those of any other file it reads.
struct Found {
  std::string path;  // canonical
  std::string name;
  // None for a given identity text that no file's metadata gives: the file then fails the
  // batch's re-check, as a file whose identity differs does.
  std::optional<FileKey> key;
  std::shared_ptr<const OpenFolder> folder;
  // Whether the path is valid UTF-8 and so its own location text (always, for a walked file).
  bool path_is_text = false;
  std::optional<FileTexts> texts;
};

Found found_of(Discovered record) {
  const bool path_is_text = text::is_valid_utf8(record.path);
  return Found{std::move(record.path),
               std::move(record.name),
               FileKey::parse(record.identity),
               nullptr,
               path_is_text,
               std::nullopt};
}

// The record's location text: the path, every invalid UTF-8 sequence replaced.
std::string location_of(const Found& found) {
  return found.path_is_text ? found.path : text::lossy_utf8(found.path);
}

// Makes the texts of found files. The files of a scan come folder by folder, and a location's
// normalized text is its folder's and its name's (`search::normalize_joined`): the folder of
// the last file is normalized once for all the files after it in the same folder.
class TextMaker {
 public:
  // The short tokens are made only when asked for: the projection makes them itself for the
  // few documents it writes anew.
  FileTexts make(const Found& found, bool with_short_tokens) {
    FileTexts texts{location_of(found), found.key->text(), search::normalize(found.name), {}, {}};
    texts.search_location = normalized_location(texts.location, found.name, texts.search_name);
    if (with_short_tokens)
      texts.short_tokens = search::short_tokens(texts.search_name, texts.search_location);
    return texts;
  }

 private:
  std::string normalized_location(std::string_view location, std::string_view name,
                                  std::string_view normalized_name) {
    const std::size_t slash = location.rfind('/');
    if (slash == std::string_view::npos) return search::normalize(location);
    const std::string_view folder = location.substr(0, slash);
    const std::string_view last = location.substr(slash + 1);
    if (folder != folder_ || !known_) {
      folder_ = folder;
      normalized_folder_ = search::normalize(folder);
      known_ = true;
    }
    return search::normalize_joined(normalized_folder_,
                                    last == name ? normalized_name : search::normalize(last));
  }

  bool known_ = false;
  std::string folder_;
  std::string normalized_folder_;
};

// Whether each folder of a batch is still reached by its path, asked once per folder.
class FolderChecks {
 public:
  explicit FolderChecks(const FileSystem& fs) : fs_(fs) {}
  bool in_place(const OpenFolder& folder) {
    for (const auto& [checked, answer] : checked_) {
      if (checked == &folder) return answer;
    }
    const bool answer = fs_.still_reached(folder);
    checked_.emplace_back(&folder, answer);
    return answer;
  }

 private:
  const FileSystem& fs_;
  std::vector<std::pair<const OpenFolder*, bool>> checked_;
};

// The file as the batch sees it now; nothing when it is no longer the discovered file at the
// discovered path. Read by the path: its metadata, links not followed, and its canonical form.
std::optional<Metadata> recheck_by_path(const FileSystem& fs, const Found& found) {
  auto meta = fs.metadata(found.path, Follow::no_links);
  if (!meta || meta->type != FileType::regular) return std::nullopt;
  if (FileKey::of(*meta) != found.key) return std::nullopt;
  auto canonical = fs.canonical(found.path);
  if (!canonical || paths::relative_path(found.path, *canonical) != std::string()) {
    return std::nullopt;
  }
  return *meta;
}

// The same answer with less work: when the file's folder, held open since the walk, is still
// what its path leads to without a link on the way, the path of the file is canonical exactly
// when the file itself is no link, and its metadata is read in the open folder. A folder that
// moved, or was swapped for a link, sends its files to the reading by path.
std::optional<Metadata> recheck(const FileSystem& fs, const Found& found, FolderChecks& folders) {
  if (!found.folder || !folders.in_place(*found.folder)) return recheck_by_path(fs, found);
  auto meta = fs.metadata_in(*found.folder, found.name);
  if (!meta || meta->type != FileType::regular) return std::nullopt;
  if (FileKey::of(*meta) != found.key) return std::nullopt;
  return *meta;
}

// Whether the walk path lies below the location's path: the walk joins the names it lists
// (never "." or "..", never holding a slash) to the location's path with one slash each, so
// this is `paths::relative_path` giving a path that is not empty, without its allocations.
bool strictly_below(std::string_view base, std::string_view path) {
  if (path.size() <= base.size() || path.substr(0, base.size()) != base) return false;
  return base.ends_with('/') || path[base.size()] == '/';
}

// Whether the path is the folder's path, one slash and the name, as the walk joins them.
bool directly_in(const OpenFolder& folder, std::string_view path, std::string_view name) {
  std::string_view base = folder.path();
  return path.size() == base.size() + 1 + name.size() && path.substr(0, base.size()) == base &&
         path[base.size()] == '/';
}

// `catalog::discover` for an entry of the scan's own walk, without asking for its canonical
// path: the walk reaches each entry through folders it opened without following links, below
// a location folder that was canonical when the scan began, so a plain walk path is already
// canonical. The metadata is read in the open folder that holds the entry, so no file costs a
// look-up of its whole path. A folder swapped for a link afterwards is caught by the batch's
// re-check.
std::optional<Found> discover_walked(const FileSystem& fs, std::string_view root_path,
                                     const WalkEntry& entry) {
  if (entry.path.find("//") != std::string::npos) {
    auto record = catalog::discover(fs, root_path, entry);
    if (!record) return std::nullopt;
    return found_of(std::move(*record));
  }
  std::string_view name = entry.name();
  const bool in_folder = entry.folder && directly_in(*entry.folder, entry.path, name);
  auto meta =
      in_folder ? fs.metadata_in(*entry.folder, name) : fs.metadata(entry.path, Follow::no_links);
  if (!meta || meta->type == FileType::symlink) return std::nullopt;
  if (!strictly_below(root_path, entry.path)) return std::nullopt;
  if (!text::is_valid_utf8(name) || !text::is_valid_utf8(entry.path)) return std::nullopt;
  return Found{
      entry.path, std::string(name), FileKey::of(*meta), in_folder ? entry.folder : nullptr,
      true,       std::nullopt};
}

using catalog::TextsAhead;

// The location a scan walks, the pair that identifies the scan and the texts made ahead.
struct ScanStart {
  Root root;
  std::int64_t generation = 0;
  std::uint64_t restore_epoch = 0;
  TextsAhead texts = TextsAhead::written;
};

}  // namespace

namespace {

// The scan's own connection is kept from its first validity check to its last batch: a new
// connection per step would start each with a cold page cache and a fresh schema parse, and
// the close of the last connection checkpoints and removes the log after nearly every batch.
// Every step still takes its locks and, for a batch, its immediate transaction; no statement
// outlives a step, so no read snapshot stays open between them.
//
// On it the log may grow to 40,000 pages (about 160 MB) before a commit copies it into the
// database, and the page cache holds up to 32 MiB: both bounded whatever the location holds.
// A first scan dirties some 1,300 pages a batch, spread over a dozen indexes keyed by random
// ids and names; a copy copies each page once however many batches wrote it, so a longer log
// writes less in all (measured at 100,000 files: 108 KB a file against 130 KB with 10,000
// pages) and the batch that copies it is the only one that waits for it. A larger page cache
// gains nothing measurable. The search index's own settings are stored in the catalog and
// left as they are. Its commits reach the log gathered into writes of up to 64 KiB instead
// of two system calls a page (a first scan some 17% faster, the same bytes synced in the
// same order). The long log lasts as long as the scan and the disk's room: its end copies
// the log back and empties it (`scan_root`), and a disk with too little room beside it makes
// the scan go on with a short one (`commit_with_room`).
constexpr const char* kScanConnectionSettings =
    "PRAGMA wal_autocheckpoint=40000; PRAGMA cache_size=-32768;";
// SQLite's own length of the log, for a scan on a disk with little room.
constexpr const char* kShortLog = "PRAGMA wal_autocheckpoint=1000";
// Beyond this the log holds enough that copying it back may give a batch the room it lacked.
constexpr std::int64_t kLongLogBytes = 1 << 20;
// The room a scan with a long log leaves free on the disk. Copying the log back needs room
// for the pages it adds to the catalog, up to the log's own length, and a first scan's batch
// adds some 5 MB to the log: with less room than the log and this, the copy might find the
// disk full, and then only the log would hold the room it needs.
constexpr std::uint64_t kRoomBesideLongLog = 16 << 20;

Result<sql::Connection> open_scan_connection(const StoreContext& store) {
  HF_ASSIGN(auto connection, store.connection(LogWrites::gathered));
  HF_TRY(connection.exec(kScanConnectionSettings));
  return connection;
}

// The length of the catalog's log file, 0 when there is none.
std::uint64_t log_bytes(const StoreContext& store) {
  auto log = store.file_system().metadata(store.database_path() + "-wal", Follow::no_links);
  return log ? log->size : 0;
}

// Whether the disk that holds the catalog has too little room left for a long log: copying it
// back later might then not fit. A disk that does not tell its room has enough.
bool room_is_short(const StoreContext& store) {
  auto room = store.file_system().free_space(store.data_directory());
  return room && *room < log_bytes(store) + kRoomBesideLongLog;
}

// The statements every batch runs, prepared once on the scan's own connection and reset
// between uses: preparing them batch after batch cost as much as the walk's own statx calls.
// Each lives no longer than the connection.
struct BatchStatements {
  explicit BatchStatements(sql::Connection& connection)
      : current(connection),
        records(connection),
        search(search::Projector::statements(connection)),
        own(connection,
            {kWriteMemberships, kWriteHeldMemberships, kProgress, bump_statement(), kRevision}) {}
  enum Slot { memberships, held_memberships, progress, bump_revision, revision };
  catalog::CurrentLookUp current;
  file_record::BatchWriter::Statements records;
  search::Projector::Statements search;
  sql::StatementCache<5> own;
};

Result<bool> scan_valid_on(const StoreContext& store, sql::Connection& connection,
                           BatchStatements& statements, std::string_view root_id,
                           std::int64_t generation, std::uint64_t restore_epoch) {
  HF_ASSIGN(auto step,
            LockedStep::begin(store, Side::shared, errors::state_lock_poisoned(), &connection));
  return catalog::valid_by(step, statements.current, root_id, generation, restore_epoch);
}

// The batch's JSON list of record ids, for json_each. Ids are UUID texts (a record id of
// another form, from an older catalog, is written as any text is).
Result<std::string> id_list(const std::vector<std::string>& ids) {
  std::string list = "[";
  list.reserve(2 + ids.size() * 39);
  for (const auto& resource_id : ids) {
    if (list.size() > 1) list.push_back(',');
    if (!json_text::append_string(list, resource_id)) return AppError(sql::layer_error());
  }
  list.push_back(']');
  return list;
}

// The scan's own connection, with the statements it keeps on it and the length of its log.
struct ScanConnection {
  sql::Connection& connection;
  BatchStatements& statements;
  // Whether the memory held the location's files when the scan began. A scan that began
  // without them finds no file of the location held before its own batches, which hold each
  // file once: its batches tell the memory what they leave, and ask it nothing.
  bool memory_held_files = false;
  bool long_log = true;
};

// One file of the batch that passed its re-check: the reading taken inside the batch's locks
// and, when the scan memory holds the file unchanged, its record id.
struct Reread {
  const Found* found = nullptr;
  Metadata meta;
  std::optional<ScanMemory::Unchanged> unchanged;
};

// The files of the batch read again inside its locks; a file that fails adds to `failures`.
std::vector<Reread> reread(const FileSystem& fs, const std::vector<Found>& found,
                           std::uint32_t& failures) {
  std::vector<Reread> files;
  files.reserve(found.size());
  FolderChecks folders(fs);
  for (const Found& file : found) {
    auto meta = recheck(fs, file, folders);
    if (!meta) {
      ++failures;
      continue;
    }
    files.push_back({&file, *meta, std::nullopt});
  }
  return files;
}

// Which files the scan memory holds unchanged: the same record, location, size and time, and
// a search document that holds them. A file whose identity comes twice in the batch (a file
// with two names) is read from the catalog with every other file of that identity, so that
// the records are written in the files' order as they would be without the memory.
void find_unchanged(const ScanMemory& memory, std::string_view root_id,
                    std::vector<Reread>& files) {
  // The files in the order of their keys, so that files of one identity sit side by side.
  auto before = [](const FileKey& a, const FileKey& b) {
    return std::tie(a.device, a.inode, a.birth_seconds, a.birth_nanoseconds) <
           std::tie(b.device, b.inode, b.birth_seconds, b.birth_nanoseconds);
  };
  std::vector<Reread*> by_key;
  by_key.reserve(files.size());
  for (Reread& file : files)
    by_key.push_back(&file);
  std::sort(by_key.begin(), by_key.end(), [&](const Reread* a, const Reread* b) {
    return before(*a->found->key, *b->found->key);
  });
  for (std::size_t i = 0; i < by_key.size(); ++i) {
    Reread& file = *by_key[i];
    const Found& found = *file.found;
    const bool twice = (i > 0 && *by_key[i - 1]->found->key == *found.key) ||
                       (i + 1 < by_key.size() && *by_key[i + 1]->found->key == *found.key);
    if (!found.path_is_text || twice) continue;
    file.unchanged = memory.unchanged(
        *found.key,
        {{}, found.path, static_cast<double>(file.meta.size), catalog::mtime(file.meta)}, root_id);
  }
}

// What a batch read and wrote of the files the memory did not hold unchanged, and the texts
// their record and search writes view.
// The views point into the batch's files or, for texts the walker did not make, into `made`.
struct ReadFiles {
  std::deque<FileTexts> made;  // stable
  std::vector<file_record::FileValues> values;
  std::vector<search::Projector::Normalized> entries;
  std::vector<std::string_view> short_tokens;  // of each entry; empty when not made yet
  std::vector<FileKey> keys;
  std::vector<std::size_t> files;  // of each entry, its place among the batch's files
};

ReadFiles texts_of(const std::vector<Reread>& files) {
  ReadFiles read;
  TextMaker texts_made;
  for (std::size_t place = 0; place < files.size(); ++place) {
    const Reread& file = files[place];
    if (file.unchanged) continue;
    const Found& found = *file.found;
    const FileTexts& texts =
        found.texts ? *found.texts : read.made.emplace_back(texts_made.make(found, false));
    const double modified_at = catalog::mtime(file.meta);
    read.values.push_back({found.name, texts.location, texts.identity, modified_at,
                           static_cast<double>(file.meta.size)});
    read.entries.push_back(
        {{}, ResourceKind::file, texts.search_name, texts.search_location, modified_at});
    read.short_tokens.push_back(texts.short_tokens);
    read.keys.push_back(*found.key);
    read.files.push_back(place);
  }
  return read;
}

// What the memory learns from a committed batch: the records whose rows it changed, the
// files it left current with their record ids, and the membership rows it wrote by key.
struct Learned {
  std::vector<std::string> changed_identities;
  std::vector<std::pair<std::size_t, std::string>> current;  // (place in ReadFiles, record id)
  // Of each of the batch's files, the row of its membership when written by key.
  std::vector<std::optional<std::int64_t>> rows;
  // The memberships held did not all name rows of this location: nothing held is trusted.
  bool astray = false;
};

// The memberships of the batch's files, in the files' order: those whose rows the memory holds
// by their rows, the others by key, learning the rows written.
Result<void> write_memberships(sql::Connection& connection, BatchStatements& statements,
                               std::string_view root_id, std::int64_t generation,
                               const std::vector<Reread>& files, std::vector<std::string>& ids,
                               Learned& learned) {
  auto id_of = [&](std::size_t i) -> const std::string& {
    if (ids[i].empty()) ids[i] = files[i].unchanged->record_id();
    return ids[i];
  };
  std::vector<std::string> by_key;
  std::vector<std::size_t> by_key_files;
  std::string rows = "[";
  std::size_t held_rows = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& unchanged = files[i].unchanged;
    if (unchanged && unchanged->membership) {
      if (held_rows++ > 0) rows.push_back(',');
      rows += "[" + std::to_string(*unchanged->membership) + ",";
      if (!json_text::append_string(rows, id_of(i))) return AppError(sql::layer_error());
      rows.push_back(']');
    } else {
      by_key.push_back(id_of(i));
      by_key_files.push_back(i);
    }
  }
  rows.push_back(']');
  if (held_rows > 0) {
    HF_ASSIGN(sql::Statement * held,
              statements.own.bound(BatchStatements::held_memberships, rows, generation, root_id));
    HF_TRY(held->run());
    if (static_cast<std::size_t>(connection.changes()) != held_rows) {
      // Not the rows the memory said (rule 5 of scan_memory.h): every file's membership goes
      // by key after all.
      learned.astray = true;
      by_key.clear();
      for (std::size_t i = 0; i < files.size(); ++i)
        by_key.push_back(id_of(i));
      by_key_files.clear();
    }
  }
  if (by_key.empty()) return {};
  HF_ASSIGN(const std::string list, id_list(by_key));
  HF_ASSIGN(sql::Statement * written,
            statements.own.bound(BatchStatements::memberships, root_id, generation, list));
  sql::ResetOnExit done(*written);
  std::unordered_map<std::string_view, std::size_t> file_of;
  file_of.reserve(by_key_files.size());
  for (std::size_t i : by_key_files)
    file_of.emplace(ids[i], i);
  learned.rows.assign(files.size(), std::nullopt);
  for (;;) {
    HF_ASSIGN(bool row, written->step());
    if (!row) break;
    HF_ASSIGN(std::int64_t rowid, written->int64(0));
    HF_ASSIGN(std::string_view resource_id, written->text_view(1));
    if (auto found = file_of.find(resource_id); found != file_of.end())
      learned.rows[found->second] = rowid;
  }
  return {};
}

// What a batch committed at `revision` left, applied to the memory: the records whose rows it
// changed are forgotten, the files it left current held, with their membership rows.
void learn(ScanMemory& memory, const Learned& learned, const std::vector<Reread>& files,
           const ReadFiles& read, std::string_view root_id, std::uint32_t revision,
           std::uint64_t restore_epoch) {
  if (learned.astray) {
    memory.forget_everything();
    return;
  }
  memory.committed(revision, restore_epoch);
  for (const auto& identity : learned.changed_identities) {
    if (auto key = FileKey::parse(identity)) memory.forget(*key);
  }
  std::vector<bool> held_with_row(learned.rows.size(), false);
  for (const auto& [i, record_id] : learned.current) {
    const file_record::FileValues& file = read.values[i];
    std::optional<ScanMemory::Membership> membership;
    if (const std::size_t place = read.files[i]; place < learned.rows.size()) {
      if (const auto& row = learned.rows[place]) {
        membership = ScanMemory::Membership{root_id, *row};
        held_with_row[place] = true;
      }
    }
    memory.hold(read.keys[i], {record_id, file.location, file.size, file.modified_at}, membership);
  }
  for (std::size_t place = 0; place < learned.rows.size(); ++place) {
    if (learned.rows[place] && !held_with_row[place])
      memory.hold_membership(*files[place].found->key, root_id, *learned.rows[place]);
  }
}

// The revision the catalog is at, read inside the caller's transaction.
Result<std::uint32_t> revision_in(BatchStatements& statements) {
  HF_ASSIGN(sql::Statement * statement, statements.own.row(BatchStatements::revision));
  sql::ResetOnExit done(*statement);
  HF_ASSIGN(std::uint32_t revision, statement->u32(0));
  return revision;
}

// The batch on the scan's connection `kept`. Inside the locks: the re-check of every file,
// then, for the files the scan memory does not hold unchanged, one read of the records the
// batch may change, the writes of what changed, the activities and the search entries of the
// files whose entry differs; one statement for the memberships of all the files. The memory
// then holds what the commit left. The batch is left to the caller, which may try it again.
Result<bool> commit_batch_on(const StoreContext& store, const ScanConnection& kept,
                             std::string_view root_id, std::int64_t generation,
                             std::uint64_t restore_epoch, const std::vector<Found>& found,
                             std::uint32_t scanned, std::uint32_t& failures) {
  HF_ASSIGN(auto frame, WriteFrame::scan_batch(store, &kept.connection));
  sql::Connection& connection = frame.connection();
  BatchStatements& statements = kept.statements;
  HF_ASSIGN(bool current,
            catalog::valid_by(frame, statements.current, root_id, generation, restore_epoch));
  if (!current) return false;
  HF_ASSIGN(const std::uint32_t revision, revision_in(statements));
  std::vector<Reread> files = reread(store.file_system(), found, failures);
  // Asked and told under its lock, which the batch does not hold in between (the re-reads and
  // the writes take long, and an import may tell it of a commit meanwhile). No other writer
  // commits while the batch's transaction is open, so what the memory describes at the start
  // still holds when the batch tells it what its commit changed.
  // A memory whose holder failed is never used: the batch then reads every file, as a first
  // scan does. A memory that no longer describes the catalog forgets what it held here, before
  // the batch tells it what its commit leaves.
  {
    auto memory = store.scan_memory().lock();
    if (memory && (*memory)->describes(revision, restore_epoch) && kept.memory_held_files)
      find_unchanged(**memory, root_id, files);
  }
  ReadFiles read = texts_of(files);
  Learned learned;
  if (!files.empty()) {
    // The id of each file the batch wrote; those the memory holds are made only if needed.
    std::vector<std::string> ids(files.size());
    std::optional<file_record::BatchWriter> writer;
    std::vector<std::string> written;  // the search entries view these ids
    if (!read.values.empty()) {
      // Made for this batch alone: the recorder's list of locations holds only while the
      // batch's locks keep the locations as they are.
      writer.emplace(frame, statements.records);
      HF_ASSIGN(written, writer->write(read.values, [&] { return store.now(); }));
      std::size_t next = 0;
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i].unchanged) ids[i] = written[next++];
      }
      for (std::size_t i = 0; i < read.values.size(); ++i) {
        read.entries[i].entity_id = written[i];
        if (writer->left_holding(i, read.values[i])) learned.current.emplace_back(i, written[i]);
      }
      for (std::string_view identity : writer->changed_identities())
        learned.changed_identities.emplace_back(identity);
    }
    HF_TRY(write_memberships(connection, statements, root_id, generation, files, ids, learned));
    if (writer) {
      HF_TRY(writer->record_changes());
      // The search entries go last, all together: FTS5 writes its pending terms out at every
      // statement that opens a statement journal (the updates above), so search writes
      // between them would cost one index segment per file instead of one per batch.
      search::Projector projector(statements.search);
      HF_TRY(projector.project_normalized(read.entries, read.short_tokens));
    }
  }
  HF_ASSIGN(sql::Statement * progress,
            statements.own.bound(BatchStatements::progress, scanned, failures, root_id));
  HF_TRY(progress->run());
  HF_ASSIGN(sql::Statement * bumped, statements.own.bound(BatchStatements::bump_revision, false));
  HF_TRY(bumped->run());
  HF_TRY(frame.commit());
  if (auto memory = store.scan_memory().lock())
    learn(**memory, learned, files, read, root_id, revision + 1, restore_epoch);
  return true;
}

// Lets the scan go on with SQLite's short log, the long one copied back and emptied (under
// the exclusive side of the state lock, so no reader of the store holds part of it). False
// when the log could not be emptied; every caller goes on without, so a failure leaves its
// line in the failure log here.
bool shorten_log(const StoreContext& store, ScanConnection& kept) {
  if (kept.long_log) {
    auto shortened = kept.connection.exec(kShortLog);
    log_if_failed(store.failure_log(), "switching the scan to the short log", shortened);
    if (!shortened) return false;
  }
  kept.long_log = false;
  auto emptied = copy_back_log(store, errors::state_lock_poisoned(), &kept.connection);
  log_if_failed(store.failure_log(), "copying the scan's log back between batches", emptied);
  return emptied && *emptied;
}

// A batch of the scan where the disk's room is not the log's to take. With a long log on a
// disk whose room runs short, the log is copied back first and the scan goes on with a short
// one, copied back after each batch: so the log never takes the room that copying it back
// needs, and a disk with room for the catalog and a few MB finishes the scan. A batch that
// still meets a full disk while the log is not empty is tried once more after a copy back:
// the first try was rolled back whole, so the second counts the batch's failures again and
// commits in a transaction of its own. The batch is emptied either way.
Result<bool> commit_with_room(const StoreContext& store, ScanConnection& kept,
                              std::string_view root_id, std::int64_t generation,
                              std::uint64_t restore_epoch, std::vector<Found>& batch,
                              std::uint32_t scanned, std::uint32_t& failures) {
  if (kept.long_log && room_is_short(store)) (void)shorten_log(store, kept);
  const std::uint32_t failures_before = failures;
  auto written =
      commit_batch_on(store, kept, root_id, generation, restore_epoch, batch, scanned, failures);
  if (!written && written.error().code == ErrorCode::storage_full &&
      log_bytes(store) > static_cast<std::uint64_t>(kLongLogBytes) && shorten_log(store, kept)) {
    failures = failures_before;
    written =
        commit_batch_on(store, kept, root_id, generation, restore_epoch, batch, scanned, failures);
  }
  batch.clear();
  // A copy back that cannot be made now is tried again after the next batch.
  if (written && !kept.long_log) (void)shorten_log(store, kept);
  return written;
}

}  // namespace

Result<TextsAhead> catalog::texts_ahead(const Locked& db, std::string_view root_id,
                                        std::uint64_t restore_epoch) {
  HF_ASSIGN(const std::uint32_t revision, version(db.connection(), "revision"));
  {
    auto memory = db.store().scan_memory().lock();
    if (memory && (*memory)->describes(revision, restore_epoch) &&
        (*memory)->saw_location(root_id)) {
      return TextsAhead::none;
    }
  }
  HF_ASSIGN(const bool recorded, sql::exists(db.connection(), kHasMemberships, root_id));
  return recorded ? TextsAhead::compared : TextsAhead::written;
}

Result<bool> catalog::scan_valid(const StoreContext& store, std::string_view root_id,
                                 std::int64_t generation, std::uint64_t restore_epoch) {
  HF_ASSIGN(auto step, LockedStep::begin(store, Side::shared, errors::state_lock_poisoned()));
  return catalog::valid(step, root_id, generation, restore_epoch);
}

Result<void> catalog::finish_invalid_scan(const StoreContext& store, std::string_view root_id,
                                          std::int64_t generation, std::uint64_t restore_epoch) {
  HF_TRY(root_locator::verify_root_locations(store));
  HF_ASSIGN(auto guard, store.lock_state(Side::exclusive, errors::state_lock_poisoned()));
  // After a restore the location's row belongs to another catalog.
  if (store.restore_epoch() != restore_epoch) return {};
  HF_ASSIGN(auto frame, WriteFrame::begin(store, std::move(guard), WriteFrame::Mode::deferred));
  HF_TRY(sql::run(frame.connection(), kInvalidated, root_id, generation));
  if (frame.connection().changes() > 0) HF_TRY(bump(frame, false));
  HF_TRY(frame.commit());
  return {};
}

namespace {

// Steps of the start: the location must be active, unpaused and current; its scan state is
// then marked running under a new generation, alone and without a counter bump.
Result<ScanStart> start_scan(const StoreContext& store, std::string_view root_id) {
  HF_ASSIGN(auto step, LockedStep::begin(store, Side::exclusive, errors::state_lock_poisoned()));
  sql::Connection& connection = step.connection();
  HF_ASSIGN(auto roots, records::roots_db(step));
  ScanStart start;
  bool found = false;
  for (auto& root : roots) {
    if (root.id == root_id && root.active && !root.paused) {
      start.root = std::move(root);
      found = true;
      break;
    }
  }
  if (!found) return scan_not_allowed();
  HF_ASSIGN(bool current, records::root_current(step, root_id));
  if (!current) return root_locator::root_unavailable();
  HF_TRY(sql::run(connection, kMarkStart, root_id));
  HF_ASSIGN(auto statement, sql::one_row(connection, kGeneration, root_id));
  HF_ASSIGN(start.generation, statement.int64(0));
  start.restore_epoch = store.restore_epoch();
  HF_ASSIGN(start.texts, catalog::texts_ahead(step, root_id, start.restore_epoch));
  return start;
}

// How the walk of a scan ended.
enum class WalkEnd { finished, invalid };

// One entry the walk reached that passed the walk filter, as the batch writer takes it.
struct Walked {
  enum class Kind {
    unreadable,  // a walk error: an unreadable folder, an entry that vanished
    not_a_file,  // a folder, a link, anything but a regular file
    rejected,    // a regular file that cannot be recorded
    file,
  };
  Kind kind = Kind::not_a_file;
  Found found;  // of a file
};

// The scan's walk on a thread of its own, a few hundred entries ahead of the batches: the
// listing of folders, the metadata of each file and the texts a batch compares are read while
// the batch before them is written and committed. The walker touches neither the database
// nor a store lock and hands every entry over in the order it met them, so the batch writer
// checks, counts and commits entry by entry as if it walked itself. It lives no longer than
// the scan: the writer's end stops it, and its destructor waits for it.
class WalkAhead {
 public:
  // The walker, walking; a thread the system cannot start fails as a worker that failed.
  static Result<std::unique_ptr<WalkAhead>> start(const StoreContext& store, const Root& root,
                                                  TextsAhead texts) {
    auto walker = std::unique_ptr<WalkAhead>(new WalkAhead(store, root, texts));
    try {
      walker->thread_ = std::thread([raw = walker.get()] { raw->walk(); });
    } catch (const std::system_error&) {
      return errors::background_task_failed();
    }
    return walker;
  }
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;
  ~WalkAhead() {
    handoff_.close();
    if (thread_.joinable()) thread_.join();
  }

  // The next entries in walk order; nothing once the walk ended.
  std::optional<std::vector<Walked>> next() { return handoff_.pop(); }

 private:
  // Entries handed over together, and how many such chunks may wait: about two batches.
  static constexpr std::size_t kChunk = 32;
  static constexpr std::size_t kWaiting = 8;

  WalkAhead(const StoreContext& store, const Root& root, TextsAhead texts)
      : fs_(store.file_system()),
        texts_(texts),
        root_path_(root.path),
        filter_(root, records::scan_data_directory(store)) {}

  // The texts of every file of the chunk, when the batches will read them all.
  void make_texts_ahead(std::vector<Walked>& chunk) {
    bool short_tokens = false;
    switch (texts_) {
      case TextsAhead::none:
        return;
      case TextsAhead::compared:
        break;
      case TextsAhead::written:
        short_tokens = true;
        break;
    }
    for (Walked& walked : chunk) {
      if (walked.kind == Walked::Kind::file && walked.found.key)
        walked.found.texts = texts_made_.make(walked.found, short_tokens);
    }
  }

  Walked take(const WalkEntry& entry) const {
    if (entry.error) return {Walked::Kind::unreadable, {}};
    if (entry.type != FileType::regular) return {Walked::Kind::not_a_file, {}};
    auto found = discover_walked(fs_, root_path_, entry);
    if (!found) return {Walked::Kind::rejected, {}};
    return {Walked::Kind::file, std::move(*found)};
  }

  void walk() {
    std::vector<Walked> chunk;
    std::size_t files = 0;
    bool wanted = true;
    fs_.walk(root_path_, [&](const WalkEntry& entry) {
      if (entry.depth > 0 && !filter_.passes(entry)) return WalkStep::skip;
      chunk.push_back(take(entry));
      const bool file = chunk.back().kind == Walked::Kind::file;
      // The last file of a batch goes over at once, so that the batch is written while the
      // walk goes on.
      if (chunk.size() == kChunk || (file && ++files % kBatchSize == 0)) {
        make_texts_ahead(chunk);
        wanted = handoff_.push(std::exchange(chunk, {}));
      }
      return wanted ? WalkStep::proceed : WalkStep::stop;
    });
    if (wanted && !chunk.empty()) {
      make_texts_ahead(chunk);
      handoff_.push(std::move(chunk));
    }
    handoff_.finish();
  }

  const FileSystem& fs_;
  const TextsAhead texts_;
  TextMaker texts_made_;  // on the walker's thread alone
  const std::string root_path_;
  const catalog::WalkFilter filter_;
  Handoff<Walked> handoff_{kWaiting};
  std::thread thread_;
};

// The walk and its batches, up to the last batch written. The counters of the scan are
// read and raised entry by entry, in walk order.
Result<WalkEnd> walk_location(const StoreContext& store, std::string_view root_id,
                              const ScanStart& start, std::uint32_t& scanned,
                              std::uint32_t& failures) {
  const std::int64_t generation = start.generation;
  const std::uint64_t epoch = start.restore_epoch;
  HF_ASSIGN(auto connection, open_scan_connection(store));
  BatchStatements statements(connection);
  ScanConnection kept{connection, statements, start.texts == TextsAhead::none};
  std::vector<Found> batch;
  batch.reserve(kBatchSize);

  WalkEnd end = WalkEnd::finished;
  std::optional<AppError> error;
  auto keep = [&](Result<bool> outcome) {
    if (!outcome) {
      error = std::move(outcome).error();
      return false;
    }
    if (!*outcome) end = WalkEnd::invalid;
    return *outcome;
  };
  // One entry: true to go on, false once the scan is no longer valid (`end`) or an error came.
  auto take = [&](Walked& walked) {
    if (scanned % kBatchSize == 0 &&
        !keep(scan_valid_on(store, connection, statements, root_id, generation, epoch))) {
      return false;
    }
    switch (walked.kind) {
      case Walked::Kind::unreadable:
      case Walked::Kind::rejected:
        ++failures;
        return true;
      case Walked::Kind::not_a_file:
        return true;
      case Walked::Kind::file:
        batch.push_back(std::move(walked.found));
        ++scanned;
        return batch.size() < kBatchSize || keep(commit_with_room(store, kept, root_id, generation,
                                                                  epoch, batch, scanned, failures));
    }
    return true;
  };

  {
    HF_ASSIGN(auto walk, WalkAhead::start(store, start.root, start.texts));
    bool going = true;
    while (going) {
      auto entries = walk->next();
      if (!entries) break;
      for (Walked& walked : *entries) {
        going = take(walked);
        if (!going) break;
      }
    }
  }
  if (error) return std::move(*error);
  if (end == WalkEnd::invalid) return end;
  HF_ASSIGN(bool written,
            commit_with_room(store, kept, root_id, generation, epoch, batch, scanned, failures));
  return written ? WalkEnd::finished : WalkEnd::invalid;
}

// The end of a scan committed at `revision` with these records marked missing: the memory
// forgets them and every file held at their locations (a record there that was unconfirmed is
// missing now, which a batch writing the file at that location would change again).
void forget_marked(ScanMemory& memory, const std::vector<catalog::Marked>& marked,
                   std::uint32_t revision, std::uint64_t restore_epoch) {
  memory.committed(revision, restore_epoch);
  if (marked.empty()) return;
  std::vector<std::string> locations;
  locations.reserve(marked.size());
  for (const auto& record : marked) {
    if (record.identity) {
      if (auto key = FileKey::parse(*record.identity)) memory.forget(*key);
    }
    locations.push_back(record.location);
  }
  memory.forget_at(locations);
}

// The scan once started: the walk with its batches, then the end under the exclusive side.
Result<void> scan_started(const StoreContext& store, std::string_view root_id,
                          const ScanStart& start) {
  const std::int64_t generation = start.generation;
  const std::uint64_t epoch = start.restore_epoch;
  std::uint32_t scanned = 0;
  std::uint32_t failures = 0;
  HF_ASSIGN(const WalkEnd end, walk_location(store, root_id, start, scanned, failures));
  if (end == WalkEnd::invalid)
    return catalog::finish_invalid_scan(store, root_id, generation, epoch);

  HF_TRY(root_locator::verify_root_locations(store));
  {
    HF_ASSIGN(auto frame,
              WriteFrame::begin(store, WriteFrame::Mode::deferred, errors::state_lock_poisoned()));
    sql::Connection& connection = frame.connection();
    HF_ASSIGN(bool current, catalog::valid(frame, root_id, generation, epoch));
    if (current) {
      HF_ASSIGN(const std::uint32_t revision, version(connection, "revision"));
      auto memory = store.scan_memory().lock();
      if (memory) (*memory)->describes(revision, epoch);
      const bool complete = failures == 0;
      std::vector<catalog::Marked> marked;
      if (complete) {
        HF_ASSIGN(sql::Statement counted, sql::one_row(connection, kMembershipRows));
        HF_ASSIGN(const std::int64_t rows, counted.int64(0));
        HF_ASSIGN(marked, catalog::sweep_missing(frame, root_id, generation,
                                                 catalog::sweep_plan(scanned, rows)));
      }
      HF_TRY(sql::run(connection, kFinish, complete ? "completed" : "partial_failure", scanned,
                      failures, root_id));
      HF_TRY(bump(frame, false));
      HF_TRY(frame.commit());
      if (memory) forget_marked(**memory, marked, revision + 1, epoch);
      return {};
    }
  }
  return catalog::finish_invalid_scan(store, root_id, generation, epoch);
}

}  // namespace

Result<void> catalog::scan_root(const StoreContext& store, std::string_view root_id) {
  HF_TRY(root_locator::verify_root_locations(store));
  HF_ASSIGN(const ScanStart start, start_scan(store, root_id));
  auto scanned = scan_started(store, root_id, start);
  // The scan's long log is copied back and emptied however the scan ended, so that the data
  // folder holds about the catalog alone while the app runs and after it ends: the app's read
  // connections stay open, so no close of the last connection does it. A copy that cannot be
  // made now (a reader outside the store, a full disk) is left to the next scan or the close.
  log_if_failed(store.failure_log(), "copying the scan's log back at its end",
                copy_back_log(store, errors::state_lock_poisoned()));
  return scanned;
}

catalog::SweepPlan catalog::sweep_plan(std::int64_t seen, std::int64_t membership_rows) {
  // A row look-up costs some ten times a row read in order, and more when its page is not
  // in the cache yet: reading every row pays once the location holds an eighth of them.
  return seen * 8 >= membership_rows ? SweepPlan::every_membership : SweepPlan::by_location;
}

Result<std::vector<catalog::Marked>> catalog::sweep_missing(const Writing& db,
                                                            std::string_view root_id,
                                                            std::int64_t generation,
                                                            SweepPlan plan) {
  HF_ASSIGN(auto statement,
            sql::prepare_bound(db.connection(), missing_sweep(plan), root_id, generation));
  std::vector<Marked> marked;
  for (;;) {
    HF_ASSIGN(bool row, statement.step());
    if (!row) return marked;
    Marked record;
    HF_ASSIGN(record.identity, statement.opt_text(0));
    HF_ASSIGN(record.location, statement.text(1));
    marked.push_back(std::move(record));
  }
}

// ---- catalog pass ----

namespace {

// The file ids of a paused location are read in keyset pages of this many.
constexpr std::size_t kLocationPageRows = 100;
const std::string& location_files_page_statement() {
  static const std::string text = sql::concat(
      {"SELECT resource_id FROM file_roots WHERE root_id=?1 AND resource_id>?2 ORDER BY "
       "resource_id LIMIT ",
       sql::decimal<kLocationPageRows>()});
  return text;
}
constexpr const char* kStillGrantedAt =
    "SELECT EXISTS(SELECT 1 FROM resources r JOIN file_grants g ON g.resource_id=r.id WHERE "
    "r.id=?1 AND r.location=?2 AND g.active=1)";
constexpr const char* kNoCurrentLocator =
    "SELECT NOT EXISTS(SELECT 1 FROM file_locators l JOIN resources r ON r.id=l.resource_id AND "
    "r.identity=l.identity WHERE r.id=?)";
constexpr const char* kSetStatus = "UPDATE resources SET status=?1 WHERE id=?2 AND status<>?1";

// Keeps the first failure put into it.
class SetAside {
 public:
  void keep(AppError error) {
    if (!first_) first_ = std::move(error);
  }
  const std::optional<AppError>& first() const { return first_; }

 private:
  std::optional<AppError> first_;
};

bool paused_and_available(const Root& root) {
  return root.active && root.paused && root.location_status == LocationStatus::available;
}

bool may_be_scanned(const Root& root) {
  return root.active && !root.paused && root.location_status != LocationStatus::unavailable;
}

// The ids after `last_seen` of the files the location records, at most 100.
Result<std::vector<std::string>> location_files_page(const StoreContext& store,
                                                     sql::Connection& connection,
                                                     std::string_view root_id,
                                                     std::string_view last_seen) {
  HF_ASSIGN(auto step,
            LockedStep::begin(store, Side::shared, root_locator::location_changed(), &connection));
  HF_ASSIGN(auto statement, sql::prepare_bound(step.connection(), location_files_page_statement(),
                                               root_id, last_seen));
  HF_ASSIGN(auto ids, statement.texts());
  return ids;
}

// Whether the location with this id is, in a fresh list, still one whose files are recovered.
Result<bool> still_paused_and_available(const StoreContext& store, std::string_view root_id) {
  HF_ASSIGN(auto roots, records::roots(store));
  for (const auto& root : roots) {
    if (root.id == root_id) return paused_and_available(root);
  }
  return false;
}

// Files of paused locations are not scanned; they are found again at the location's
// current path, page by page, with the lock taken only for each page read and each file.
// One connection serves the pages and the look-ups of a location: a new one per file would
// cost a cold cache, a schema parse and, at its close, a checkpoint of the log.
Result<void> recover_paused_locations(const StoreContext& store, SetAside& location_failure) {
  HF_ASSIGN(auto roots, records::roots(store));
  for (const auto& root : roots) {
    if (!paused_and_available(root)) continue;
    HF_ASSIGN(auto connection, store.connection());
    std::string last_seen;
    for (;;) {
      HF_ASSIGN(auto page, location_files_page(store, connection, root.id, last_seen));
      if (page.empty()) break;
      for (auto& resource_id : page) {
        last_seen = std::move(resource_id);
        auto recovered =
            root_locator::recover_root_file_current(store, connection, last_seen, root.id);
        if (recovered) continue;
        if (!root_locator::is_root_error(recovered.error())) return std::move(recovered).error();
        location_failure.keep(std::move(recovered).error());
      }
      HF_ASSIGN(bool go_on, still_paused_and_available(store, root.id));
      if (!go_on) break;
    }
  }
  return {};
}

// What a failed re-check of one granted file leads to.
enum class GrantCheck {
  passed_over,  // the grant or the record changed meanwhile: nothing is written
  examine,      // the file could not be found: its record may have to be marked
  ends_pass,
};

GrantCheck classify(const AppError& error) {
  switch (error.code) {
    case ErrorCode::not_authorized:
    case ErrorCode::permission_changed:
      return GrantCheck::passed_over;
    case ErrorCode::root_unavailable:
    case ErrorCode::resource_unavailable:
    case ErrorCode::identity_unconfirmed:
    case ErrorCode::bookmark_create_failed:
    case ErrorCode::bookmark_resolve_failed:
      return GrantCheck::examine;
    default:
      return GrantCheck::ends_pass;
  }
}

// The granted file could not be brought up to date: under the exclusive lock, look at the
// record again and mark it "missing" or "identity_unconfirmed" when its stored location
// still fails. A record that moved, was repaired or lost its grant meanwhile is left alone.
Result<void> mark_granted_file(const StoreContext& store, const Resource& granted,
                               const AppError& failure, SetAside& grant_failure) {
  HF_ASSIGN(auto frame,
            WriteFrame::begin(store, WriteFrame::Mode::deferred, errors::state_lock_poisoned()));
  sql::Connection& connection = frame.connection();
  {
    HF_ASSIGN(bool still_granted,
              sql::exists(connection, kStillGrantedAt, granted.id, granted.location));
    if (!still_granted) return {};
  }
  auto checked = records::resolve_resource_db(frame, granted.id);
  if (checked) {
    HF_ASSIGN(bool no_locator, sql::exists(connection, kNoCurrentLocator, granted.id));
    // The file is fine, but the bookmark it lacks could not be made.
    if (no_locator && failure.code == ErrorCode::bookmark_create_failed)
      grant_failure.keep(failure);
    return {};
  }
  switch (checked.error().code) {
    case ErrorCode::not_authorized:
    case ErrorCode::permission_changed:
      return {};
    case ErrorCode::resource_unavailable:
    case ErrorCode::identity_unconfirmed:
      break;
    default:
      return std::move(checked).error();
  }
  // Something still stands at the stored location: another file, or one that cannot be read
  // as the record's file.
  const bool something_there = store.file_system().metadata(granted.location, Follow::links).ok();
  const char* status = something_there ? "identity_unconfirmed" : "missing";
  HF_TRY(sql::run(connection, kSetStatus, status, granted.id));
  if (connection.changes() > 0) HF_TRY(bump(frame, false));
  HF_TRY(frame.commit());
  if (root_locator::is_root_error(failure)) grant_failure.keep(failure);
  return {};
}

// Every granted file is resolved (following it if it moved) and imported again, which
// refreshes its record; one that cannot be is examined and marked.
Result<void> recheck_grants(const StoreContext& store, SetAside& grant_failure) {
  HF_ASSIGN(auto grants, records::file_grants(store));
  for (const auto& granted : grants) {
    auto refreshed = [&]() -> Result<void> {
      HF_ASSIGN(auto resolved, records::resolve_resource(store, granted.id));
      HF_TRY(ingest::import_one_checked(store, resolved.target, {}));
      return {};
    }();
    if (refreshed) continue;
    switch (classify(refreshed.error())) {
      case GrantCheck::passed_over:
        continue;
      case GrantCheck::examine:
        HF_TRY(mark_granted_file(store, granted, refreshed.error(), grant_failure));
        continue;
      case GrantCheck::ends_pass:
        return std::move(refreshed).error();
    }
  }
  return {};
}

}  // namespace

Result<void> catalog::scan_all(const StoreContext& store) {
  SetAside location_failure;
  SetAside grant_failure;

  if (auto refreshed = root_locator::refresh_root_locations(store); !refreshed) {
    if (!root_locator::is_root_error(refreshed.error())) return std::move(refreshed).error();
    location_failure.keep(std::move(refreshed).error());
  }
  HF_TRY(recover_paused_locations(store, location_failure));
  HF_TRY(recheck_grants(store, grant_failure));

  HF_ASSIGN(auto roots, records::roots(store));
  for (const auto& root : roots) {
    if (!may_be_scanned(root)) continue;
    auto scanned = catalog::scan_root(store, root.id);
    if (scanned) continue;
    const AppError& error = scanned.error();
    // Paused or revoked since the list was read: the user's own change, not a failure. A
    // scan paused while it runs ends without error too.
    if (error.code == ErrorCode::not_authorized) continue;
    if (!root_locator::is_root_error(error)) return std::move(scanned).error();
    location_failure.keep(std::move(scanned).error());
  }

  if (location_failure.first()) return *location_failure.first();
  if (grant_failure.first()) return *grant_failure.first();
  return {};
}

}  // namespace hollyfern
