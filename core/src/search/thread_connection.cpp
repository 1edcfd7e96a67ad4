// The searches' kept connections and held sort positions: the pools, their reads, their checks.
#include "search/thread_connection.h"

#include <atomic>
#include <optional>
#include <string>

#include "frames.h"
#include "hollyfern/sync.h"
#include "store/resources.h"

namespace hollyfern::search {
namespace {

// A read connection keeps 32 MiB of pages of its own. Reading the file through a mapping
// instead measured faster alone but made searches during a rescan, and the mutations waiting
// between them, several times slower.
constexpr const char* kReadSettings = "PRAGMA query_only=1; PRAGMA cache_size=-32768;";

// The idle read connections, all of one store and restore epoch. A few suffice: one per
// search running at once (search/README.md, rules 16 and 23 to 25).
constexpr std::size_t kMostKept = 8;
Mutex kept_lock;  // guards the three below; never held while a statement runs
std::string kept_session HF_GUARDED_BY(kept_lock);
std::uint64_t kept_epoch HF_GUARDED_BY(kept_lock) = 0;
std::vector<sql::Connection> kept HF_GUARDED_BY(kept_lock);

// The sort positions last read, of whichever store read them (the app opens one).
Mutex positions_lock;  // guards kept_positions; held only to copy or swap the pointer
std::shared_ptr<const SortPositions> kept_positions HF_GUARDED_BY(positions_lock);
std::atomic<bool> reading_positions{false};

constexpr const char* kNameOrder =
    "SELECT rowid,name FROM search_documents INDEXED BY search_documents_name ORDER BY "
    "name,entity_id";
constexpr const char* kLocations = "SELECT rowid,kind,location FROM search_documents";
constexpr std::pair<std::string_view, std::string_view> kFirstMatches[] = {
    {"SELECT count(*) FROM (SELECT rowid FROM search_tri WHERE search_tri MATCH :expression "
     "LIMIT 1)",
     "\"abc\""},
    {"SELECT count(*) FROM (SELECT rowid FROM search_short WHERE search_short MATCH :expression "
     "LIMIT 1)",
     "g1x61"},
};
constexpr const char* kTimeOrder =
    "SELECT rowid FROM search_documents INDEXED BY search_documents_modified ORDER BY "
    "modified_at DESC,name,entity_id";

// A rowid that fits the place tables: SQLite assigns them from 1 upwards, so they stay near
// the number of documents unless rows were deleted in bulk.
bool fits(std::int64_t rowid, std::size_t documents) {
  return rowid >= 0 && static_cast<std::uint64_t>(rowid) < 4 * documents + 65536 &&
         rowid < SortPositions::kAbsent;
}

// The index entries in name order, each with its name (the name index covers both).
Result<bool> read_name_order(sql::Connection& connection, SortPositions& positions) {
  HF_ASSIGN(auto by_name, connection.prepare(kNameOrder));
  while (true) {
    HF_ASSIGN(bool row, by_name.step());
    if (!row) break;
    HF_ASSIGN(std::int64_t rowid, by_name.int64(0));
    HF_ASSIGN(std::string name, by_name.text(1));
    if (rowid < 0 || rowid >= SortPositions::kAbsent) return false;
    positions.by_name.push_back(static_cast<std::uint32_t>(rowid));
    if (name.find('/') != std::string::npos) {
      positions.slashed_names.push_back(static_cast<std::uint32_t>(positions.by_name.size() - 1));
    }
    positions.name_starts.push_back(static_cast<std::uint32_t>(positions.names.size()));
    positions.names += name;
    if (positions.names.size() >= SortPositions::kAbsent) return false;
  }
  positions.name_starts.push_back(static_cast<std::uint32_t>(positions.names.size()));
  return true;
}

// The locations of each kind in name order. Read in rowid order, one pass over the table
// (in name order each row would be a seek of its own), then laid out by place.
Result<bool> read_locations(sql::Connection& connection, SortPositions& positions) {
  // Each place's kind, as the kind's value, or kOtherKind for a text that names no kind.
  constexpr std::uint8_t kOtherKind = 3;
  std::vector<std::uint8_t> kinds(positions.size(), kOtherKind);
  std::vector<std::uint32_t> starts(positions.size()), lengths(positions.size());
  std::string read;
  HF_ASSIGN(auto rows, connection.prepare(kLocations));
  while (true) {
    HF_ASSIGN(bool row, rows.step());
    if (!row) break;
    HF_ASSIGN(std::int64_t rowid, rows.int64(0));
    std::uint32_t place = positions.name_place_of(rowid);
    if (place == SortPositions::kAbsent) return false;
    HF_ASSIGN(std::string kind_text, rows.text(1));
    HF_ASSIGN(std::string location, rows.text(2));
    const std::optional<ResourceKind> kind = parse_resource_kind(kind_text);
    kinds[place] = kind ? static_cast<std::uint8_t>(*kind) : kOtherKind;
    starts[place] = static_cast<std::uint32_t>(read.size());
    lengths[place] = static_cast<std::uint32_t>(location.size());
    read += location;
    if (read.size() >= SortPositions::kAbsent) return false;
  }
  SortPositions::Locations* of_kind[] = {&positions.file_locations, &positions.web_locations,
                                         &positions.workspace_locations};
  for (std::size_t place = 0; place < positions.size(); ++place) {
    if (kinds[place] == kOtherKind) continue;
    SortPositions::Locations& locations =
        positions.locations_of(static_cast<ResourceKind>(kinds[place]));
    locations.places.push_back(static_cast<std::uint32_t>(place));
    locations.starts.push_back(static_cast<std::uint32_t>(locations.texts.size()));
    locations.texts.append(read, starts[place], lengths[place]);
  }
  for (auto* locations : of_kind)
    locations->starts.push_back(static_cast<std::uint32_t>(locations->texts.size()));
  return true;
}

// The documents of the resources the visibility rule leaves out, judged in code for the
// whole snapshot at once (a statement would test the rule once per document).
constexpr const char* kHiddenDocument =
    "SELECT rowid FROM search_documents WHERE entity_id=:id AND kind<>'workspace'";

Result<void> read_hidden(sql::Connection& connection, SortPositions& positions) {
  positions.hidden.assign((positions.name_place.size() + 63) / 64, 0);
  HF_ASSIGN(auto document, connection.prepare(kHiddenDocument));
  return each_hidden_resource(connection, [&](std::string_view id) -> Result<void> {
    document.reset();
    HF_TRY(sql::bind_named(document, ":id", id));
    HF_ASSIGN(bool row, document.step());
    if (!row) return {};
    HF_ASSIGN(std::int64_t rowid, document.int64(0));
    if (rowid >= 0 && static_cast<std::uint64_t>(rowid) < positions.name_place.size()) {
      auto at = static_cast<std::size_t>(rowid);
      positions.hidden[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    return {};
  });
}

Result<bool> read_orders(sql::Connection& connection, SortPositions& positions) {
  HF_ASSIGN(bool named, read_name_order(connection, positions));
  if (!named) return false;
  std::int64_t largest = 0;
  for (std::uint32_t rowid : positions.by_name)
    largest = std::max<std::int64_t>(largest, rowid);
  if (!fits(largest, positions.size())) return false;

  HF_ASSIGN(auto by_time, connection.prepare(kTimeOrder));
  while (true) {
    HF_ASSIGN(bool row, by_time.step());
    if (!row) break;
    HF_ASSIGN(std::int64_t rowid, by_time.int64(0));
    if (rowid < 0 || rowid > largest) return false;
    positions.by_time.push_back(static_cast<std::uint32_t>(rowid));
  }
  if (positions.by_time.size() != positions.size()) return false;

  auto places = [&](const std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& place) {
    place.assign(static_cast<std::size_t>(largest) + 1, SortPositions::kAbsent);
    for (std::size_t i = 0; i < order.size(); ++i)
      place[order[i]] = static_cast<std::uint32_t>(i);
  };
  places(positions.by_name, positions.name_place);
  places(positions.by_time, positions.time_place);
  HF_ASSIGN(bool located, read_locations(connection, positions));
  if (!located) return false;
  HF_TRY(read_hidden(connection, positions));
  // What was read in growing buffers is held as long as the snapshot: no spare capacity.
  positions.by_name.shrink_to_fit();
  positions.name_starts.shrink_to_fit();
  positions.names.shrink_to_fit();
  positions.slashed_names.shrink_to_fit();
  positions.by_time.shrink_to_fit();
  for (auto* l :
       {&positions.file_locations, &positions.web_locations, &positions.workspace_locations}) {
    l->places.shrink_to_fit();
    l->starts.shrink_to_fit();
    l->texts.shrink_to_fit();
  }
  return true;
}

bool same_catalog(const SortPositions& positions, const StoreContext& store,
                  std::uint32_t permission_version, std::uint32_t revision) {
  return positions.session == store.session() && positions.restore_epoch == store.restore_epoch() &&
         positions.permission_version == permission_version && positions.revision == revision;
}

// Back among the kept ones, when they are of its store and epoch and not all taken. Its own
// function, not the destructor's body: the lock check reads no destructor.
void keep_idle(const std::string& session, std::uint64_t restore_epoch,
               sql::Connection& connection) {
  MutexLock lock(kept_lock);
  if (kept_session == session && kept_epoch == restore_epoch && kept.size() < kMostKept) {
    kept.push_back(std::move(connection));
  }
}

}  // namespace

std::size_t SortPositions::bytes() const {
  auto of = [](const auto& held) { return held.capacity() * sizeof(held[0]); };
  std::size_t total = sizeof(*this) + of(by_name) + of(name_starts) + of(names) +
                      of(slashed_names) + of(hidden) + of(by_time) + of(name_place) +
                      of(time_place);
  for (const Locations* l : {&file_locations, &web_locations, &workspace_locations})
    total += of(l->places) + of(l->starts) + of(l->texts);
  return total;
}

LentConnection::~LentConnection() {
  if (connection_) keep_idle(session_, restore_epoch_, *connection_);
}

Result<LentConnection> lend_connection(const StoreContext& store) {
  std::optional<sql::Connection> idle;
  std::vector<sql::Connection> replaced;  // closed after the lock is left
  {
    MutexLock lock(kept_lock);
    if (kept_session != store.session() || kept_epoch != store.restore_epoch()) {
      replaced.swap(kept);
      kept_session = store.session();
      kept_epoch = store.restore_epoch();
    } else if (!kept.empty()) {
      idle.emplace(std::move(kept.back()));
      kept.pop_back();
    }
  }
  if (idle) return LentConnection(store.session(), store.restore_epoch(), std::move(*idle));
  HF_ASSIGN(auto connection, store.connection());
  HF_TRY(connection.exec(kReadSettings));
  return LentConnection(store.session(), store.restore_epoch(), std::move(connection));
}

std::shared_ptr<const SortPositions> positions_for(const StoreContext& store,
                                                   std::uint32_t permission_version,
                                                   std::uint32_t revision) {
  std::shared_ptr<const SortPositions> held;
  {
    MutexLock lock(positions_lock);
    held = kept_positions;
  }
  if (held && same_catalog(*held, store, permission_version, revision)) return held;
  return nullptr;
}

Result<void> warm_positions(const StoreContext& store) {
  if (reading_positions.exchange(true)) return {};
  struct Done {
    ~Done() { reading_positions.store(false); }
  } done;

  // A kept connection: the pages read here stay mapped for the search that takes it next.
  HF_ASSIGN(auto lent, lend_connection(store));
  sql::Connection& connection = lent.connection();
  auto positions = std::make_shared<SortPositions>();
  std::optional<sql::Transaction> snapshot;
  {
    // The first read of the transaction fixes its snapshot; the lock is left right after, so
    // a writer waits for no more than these few statements.
    HF_ASSIGN(auto held, store.lock_state(Side::shared, errors::state_lock_poisoned()));
    positions->session = store.session();
    positions->restore_epoch = store.restore_epoch();
    HF_ASSIGN(auto transaction,
              sql::Transaction::begin(connection, sql::Transaction::Mode::deferred));
    snapshot.emplace(std::move(transaction));
    HF_ASSIGN(positions->permission_version, version(connection, "permission_version"));
    HF_ASSIGN(positions->revision, version(connection, "revision"));
  }
  if (positions_for(store, positions->permission_version, positions->revision)) return {};
  auto complete = read_orders(connection, *positions);
  // The first full-text query of a connection reads the table's structure; done here, the
  // first search does not.
  for (auto [text, expression] : kFirstMatches) {
    if (!complete.ok()) break;
    auto read = sql::one_row(connection, text, sql::param(":expression", expression));
    if (!read.ok()) complete = errors::database(read.error());
  }
  snapshot.reset();
  if (!complete.ok()) lent.discard();
  HF_TRY(complete);
  // A restore that replaced the catalog meanwhile makes these positions another catalog's.
  if (!*complete || positions->restore_epoch != store.restore_epoch()) return {};
  MutexLock lock(positions_lock);
  kept_positions = std::move(positions);
  return {};
}

}  // namespace hollyfern::search
