// What the scan's own commits left in the catalog, file by file: for each file a batch wrote
// or found current, its record id, the values its record and its search document hold, and
// the row of its membership in the location that scanned it last. A later batch that finds a
// file with the same identity at the same location, with the same size and modification
// time, knows that reading its record and its search document would change nothing, and
// writes only its membership, by that row. No database, no lock of the store: the scan keeps
// one in the store's context. About 110 bytes a file, the name included.
//
// The rules the memory and its users keep:
//  1. What is held describes the catalog at one revision and restore epoch, or describes
//     nothing. Every use asks `describes` with the catalog's revision, read in the user's own
//     transaction, and the restore epoch; any other pair makes it forget everything.
//  2. A scan batch or a scan's end tells the memory, once committed and while it still holds
//     its locks, what its commit changed and the revision it made (`committed`).
//  3. Every other commit bumps the revision, so by rule 1 it ends the memory: the safe
//     default for a writer that does not know what the memory holds.
//  4. A commit that changes none of what the memory holds (the files' records: their ids,
//     kinds, names, locations, identities, sizes, times and statuses; the files' search
//     documents; the memberships of `file_roots`) may keep it: its writer names itself among
//     the `Keeper`s, the only list of them (a mutation through `keeper_of`), and commits with
//     `WriteFrame::commit(Keeper)` under the exclusive side of the state lock, which moves the
//     memory over that commit (`passed`). Imports that write rows, relinks, restores, grants
//     and refreshes of locations, pausing, revoking, exclusions and the index rebuild are not
//     keepers.
//  5. A held membership names its row by the row's number and the record's id, and the
//     batch's write of held memberships checks both: a row whose number now belongs to another
//     record's membership is no row of this file, and a batch that finds one trusts nothing
//     held.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hollyfern/model.h"
#include "hollyfern/platform.h"

namespace hollyfern {

// A file identity as the four numbers of its text (`identity`, platform.h): device, inode and
// birth time, 0:0 for a birth time the file system does not report.
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birth_seconds = 0;
  std::int64_t birth_nanoseconds = 0;

  static FileKey of(const Metadata& metadata);
  // The key whose text the identity is; nothing for a text `identity` never makes.
  static std::optional<FileKey> parse(std::string_view identity);
  // The identity text, as `identity` writes it.
  std::string text() const;
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const noexcept;
};

class ScanMemory {
 public:
  // The writers besides the scan whose commits change nothing the memory holds (rule 4).
  enum class Keeper {
    workspaces,        // workspaces made, ordered, renamed or deleted; members linked, unlinked
                       // or moved between them
    favorite,          // a resource marked a favourite or no longer
    web_links,         // a saved web link made, changed or deleted
    opened,            // the activity of a resource opened
    unchanged_import,  // an import whose write changed no row but the counters
  };
  // The keeper a mutation of this kind is; nothing for a kind that may change what is held.
  static std::optional<Keeper> keeper_of(const Mutation& mutation);

  // Whether what is held describes the catalog at this revision and restore epoch. When it
  // does not, everything held is forgotten: the files are then read from the catalog again.
  bool describes(std::uint32_t revision, std::uint64_t restore_epoch);
  // The caller committed and applied what its commit changed here: what is held describes the
  // catalog at this revision and restore epoch.
  void committed(std::uint32_t revision, std::uint64_t restore_epoch);
  // The keeper's commit took the catalog from revision `before` to `after`: what was held at
  // `before` still holds. A memory at any other revision is left as it is.
  void passed(Keeper keeper, std::uint32_t before, std::uint32_t after,
              std::uint64_t restore_epoch);

  // A file as a batch leaves it: its record is an available file record at `location` (the
  // only one there that is not unconfirmed) with this size and modification time, and its
  // search document holds the normalized name and location, that time and both full-text rows.
  struct File {
    std::string_view record_id;
    std::string_view location;
    double size = 0;
    double modified_at = 0;
  };
  // What is held of a file the memory finds unchanged: its record id and, when the location
  // scanning it is the one that scanned it last, the row of its membership there.
  // The id is kept as its 16 bytes: most batches never need its text.
  struct Unchanged {
    std::array<std::uint8_t, 16> record{};
    std::optional<std::int64_t> membership;
    std::string record_id() const;
  };
  std::optional<Unchanged> unchanged(const FileKey& key, const File& file,
                                     std::string_view root_id) const;
  // The row of a file's membership in a location.
  struct Membership {
    std::string_view root_id;
    std::int64_t row = 0;
  };
  // Holds the file as the caller's batch leaves it, with its membership when the batch wrote
  // it; a record id that is not a lower-case UUID text, or a location without a slash, is not
  // held (nor is anything under the key).
  void hold(const FileKey& key, const File& file,
            std::optional<Membership> membership = std::nullopt);
  // The row of the file's membership in the location, once written.
  void hold_membership(const FileKey& key, std::string_view root_id, std::int64_t row);
  // Forgets the file with this identity, every file held at one of the locations, or all.
  void forget(const FileKey& key);
  void forget_at(const std::vector<std::string>& locations);
  void forget_everything();

  // Whether a membership in the location was ever held since the memory last forgot
  // everything, whatever the catalog now holds: a location it never saw is scanned for the
  // first time, or again after another writer.
  bool saw_location(std::string_view root_id) const;
  std::size_t files() const { return live_; }
  // The memory held, in bytes.
  std::size_t bytes() const;

 private:
  static constexpr std::uint32_t kNoSlot = 0xffffffff;
  static constexpr std::uint32_t kFreed = 0xfffffffe;
  static constexpr std::uint8_t kNoRoot = 0xff;
  static constexpr std::uint16_t kNoDevice = 0xffff;

  // 64 bytes: the key (its device as its place in devices_, its birth in two 32-bit numbers),
  // the record id's 16 bytes, the values, the membership and where the location's folder and
  // name are kept. A file whose key or membership row does not fit is not held, or held
  // without its membership.
  struct Held {
    std::uint64_t inode = 0;
    double size = 0;
    double modified_at = 0;
    std::array<std::uint8_t, 16> record{};
    std::uint32_t birth_seconds = 0;
    std::uint32_t birth_nanoseconds = 0;
    std::uint32_t folder = 0;      // in folders_
    std::uint32_t name_start = 0;  // in names_
    std::uint32_t membership = 0;
    std::uint16_t device = kNoDevice;  // in devices_; kNoDevice for a slot that holds nothing
    std::uint8_t name_size = 0;        // a file name holds at most 255 bytes
    std::uint8_t root = kNoRoot;       // the location of `membership`, in roots_

    bool live() const { return device != kNoDevice; }
    bool holds(std::uint16_t device_place, const FileKey& key) const {
      return inode == key.inode && device == device_place &&
             birth_seconds == static_cast<std::uint64_t>(key.birth_seconds) &&
             birth_nanoseconds == static_cast<std::uint64_t>(key.birth_nanoseconds);
    }
  };

  static_assert(sizeof(Held) == 64);

  // The place of the device in devices_; kNoDevice when no file of it is held.
  std::uint16_t device_place(std::uint64_t device) const;
  FileKey key_of(const Held& held) const;
  // The place in index_ that holds the key's slot, or the free place it would take.
  std::size_t place_of(const FileKey& key) const;
  const Held* find(const FileKey& key) const;
  std::string_view name_of(const Held& held) const {
    return std::string_view(names_.data() + held.name_start, held.name_size);
  }
  bool at(const Held& held, std::string_view location) const;
  // The place of the folder in folders_, added when not held yet.
  std::uint32_t folder_place(std::string_view folder);
  void set_membership(Held& held, const Membership& membership);
  void erase_at(std::size_t place);
  void grow_index();
  // Copies the names and folders still held into new storage once most of it is unused.
  void compact();

  bool valid_ = false;
  std::uint32_t revision_ = 0;
  std::uint64_t restore_epoch_ = 0;
  // The files in slots, found by key through an open-addressing index of slot numbers (a
  // power of two in size, at most half in use, probed in order; kFreed marks a place whose
  // slot was forgotten, kNoSlot one never used).
  std::vector<Held> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::vector<std::uint32_t> index_;
  std::size_t live_ = 0;
  std::size_t used_places_ = 0;  // live and freed places
  // The folder part of each location held (up to its last slash) once, each file's name, and
  // the locations whose memberships are held.
  std::unordered_map<std::string, std::uint32_t> folder_index_;
  std::vector<const std::string*> folders_;  // the keys of folder_index_, by index
  // The folder last held: the files of a batch come folder by folder, in walk order.
  std::uint32_t last_folder_ = kNoSlot;
  std::vector<char> names_;  // grown by a quarter, where a text would double
  std::size_t names_in_use_ = 0;
  std::vector<std::string> roots_;
  std::vector<std::uint64_t> devices_;  // the devices of the files held, a few at most
};

}  // namespace hollyfern
