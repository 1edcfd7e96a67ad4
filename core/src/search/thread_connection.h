// What the searches keep between one search and the next: their read connections, and the
// store's documents in the two sort orders, held in memory so that a
// plan can put thousands of full-text candidates in order without reading their rows.
// Neither is ever shared with a writer; both are dropped or rebuilt when the catalog they were
// read from has changed (another store, a restore, any committed change): search/README.md,
// rules 17 to 26.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hollyfern/model.h"
#include "sqlite.h"
#include "store/context.h"

namespace hollyfern::search {

// A read connection lent to one search (or one warm-up) at a time from those the searches
// keep: read-only, with a page cache of its own. Kept between searches, whichever thread runs
// them, so that a search finds the pages the ones before it read still cached (a new
// connection reads every page it touches again); opened afresh when none is free, and
// never handed out again once the store (its session) or the restore epoch has changed, so
// a restored catalog is never read through the replaced file.
class LentConnection {
 public:
  LentConnection(LentConnection&& other) noexcept
      : session_(std::move(other.session_)),
        restore_epoch_(other.restore_epoch_),
        connection_(std::exchange(other.connection_, std::nullopt)) {}
  LentConnection& operator=(LentConnection&&) = delete;
  ~LentConnection();  // back to the kept ones, unless discarded

  sql::Connection& connection() { return *connection_; }
  // Closes the connection instead of keeping it (after any failed search: a connection is
  // never kept in a state nobody has examined).
  void discard() { connection_.reset(); }

 private:
  friend Result<LentConnection> lend_connection(const StoreContext& store);
  LentConnection(std::string session, std::uint64_t restore_epoch, sql::Connection connection)
      : session_(std::move(session)),
        restore_epoch_(restore_epoch),
        connection_(std::move(connection)) {}

  std::string session_;
  std::uint64_t restore_epoch_;
  std::optional<sql::Connection> connection_;
};

// Lends a kept connection to this store's catalog, or a new one. Needs no store lock: the
// session and restore epoch are compared here and again when the connection comes back
// (search/README.md, rule 24), and what keeps a read consistent is the caller's transaction,
// begun under the shared side of the state lock (rules 17 and 26). A search lends with that
// lock held; the warm-up lends first and takes the lock to begin its snapshot.
Result<LentConnection> lend_connection(const StoreContext& store);

// Every search document in name order (name, entity_id) and in time order (modified_at
// descending, undated last, then name, entity_id), with their names and locations and which of
// them the visibility rule leaves out, as one snapshot of the catalog read them: about 100
// bytes per document. Valid only for the snapshot's
// session, restore epoch and counters, since every committed change bumps `revision`.
struct SortPositions {
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  std::string session;
  std::uint64_t restore_epoch = 0;
  std::uint32_t permission_version = 0;
  std::uint32_t revision = 0;

  std::vector<std::uint32_t> by_name;      // rowids in name order
  std::vector<std::uint32_t> name_starts;  // where each name of by_name begins in `names`
  std::string names;                       // the names of by_name, one after another
  // The places of the names that hold a slash (a file's name never does), in name order: the
  // only names a query holding one can match.
  std::vector<std::uint32_t> slashed_names;
  // The locations of one kind's documents, in name order, for the location-only bucket of a
  // search of that kind: the places in by_name and the texts one after another.
  struct Locations {
    std::vector<std::uint32_t> places;
    std::vector<std::uint32_t> starts;  // one more than places
    std::string texts;
    std::string_view at(std::size_t i) const {
      return std::string_view(texts).substr(starts[i], starts[i + 1] - starts[i]);
    }
  };
  Locations file_locations, web_locations, workspace_locations;
  const Locations& locations_of(ResourceKind kind) const {
    return const_cast<SortPositions*>(this)->locations_of(kind);
  }
  Locations& locations_of(ResourceKind kind) {
    switch (kind) {
      case ResourceKind::file:
        return file_locations;
      case ResourceKind::web:
        return web_locations;
      case ResourceKind::workspace:
        return workspace_locations;
    }
    return file_locations;
  }
  // The locations of the kind a search asks for, when it asks for one: "all", and a text that
  // names no kind, ask for none.
  const Locations* locations_asked(std::string_view kind) const {
    const std::optional<ResourceKind> one = parse_resource_kind(kind);
    return one ? &locations_of(*one) : nullptr;
  }

  std::vector<std::uint32_t> by_time;     // rowids in time order
  std::vector<std::uint32_t> name_place;  // rowid -> its index in by_name, or kAbsent
  std::vector<std::uint32_t> time_place;  // rowid -> its index in by_time, or kAbsent

  // The documents the visibility rule leaves out (a file no location or grant covers now),
  // one bit per rowid, as the rule in code judged this snapshot: every plan's conditions hold
  // the scope, so a plan skips them without testing their rows. Never a workspace's document.
  std::vector<std::uint64_t> hidden;
  bool hidden_at(std::int64_t rowid) const {
    if (rowid < 0 || static_cast<std::uint64_t>(rowid) / 64 >= hidden.size()) return false;
    auto at = static_cast<std::size_t>(rowid);
    return (hidden[at / 64] >> (at % 64)) & 1;
  }

  std::size_t size() const { return by_name.size(); }
  // The memory the positions take, in bytes.
  std::size_t bytes() const;
  std::string_view name_at(std::size_t place) const {
    return std::string_view(names).substr(name_starts[place],
                                          name_starts[place + 1] - name_starts[place]);
  }
  // The document's place in name or time order; kAbsent for a rowid the snapshot lacks.
  std::uint32_t name_place_of(std::int64_t rowid) const { return place(name_place, rowid); }
  std::uint32_t time_place_of(std::int64_t rowid) const { return place(time_place, rowid); }

 private:
  static std::uint32_t place(const std::vector<std::uint32_t>& places, std::int64_t rowid) {
    if (rowid < 0 || static_cast<std::uint64_t>(rowid) >= places.size()) return kAbsent;
    return places[static_cast<std::size_t>(rowid)];
  }
};

// The sort positions read from the catalog at these counters, when they are held in memory.
std::shared_ptr<const SortPositions> positions_for(const StoreContext& store,
                                                   std::uint32_t permission_version,
                                                   std::uint32_t revision);

// Reads the sort positions of the current catalog unless they are already held (or another
// thread is reading them). Takes the shared side of the state lock only to fix its snapshot
// and leaves it before reading, so no writer waits for the read; positions read while a
// restore replaced the catalog are thrown away.
Result<void> warm_positions(const StoreContext& store);

}  // namespace hollyfern::search
