/*
 * Holds, per file key, the record, size, modification time and location that were last held for a
 * file, so that `unchanged` can recognise the file without its catalog row. An open-addressing
 * table, `index_`, maps a key to a slot number in `slots_`; slots refer to devices, folders and
 * roots by small numbers and to names by a range in the shared `names_` buffer. The content counts
 * for one pair of revision and restore epoch: `describes` checks the pair and empties the memory
 * on a mismatch, `hold` and the forget methods change entries, and `committed` stamps the new
 * pair.
 */
#include "scan_memory.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>
#include <variant>

namespace hollyfern {
namespace {

// A read of one decimal number of the identity text up to `end` (or the text's end).
template <class T>
bool read_number(std::string_view& text, char end, T& value) {
  // `from_chars` skips no blanks and reports a value too large for T as an error, so both make the
  // read fail. On success the number and its separator are cut from `text`, ready for the next
  // call.
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [next, error] = std::from_chars(first, last, value);
  if (error != std::errc() || next == first) return false;
  text.remove_prefix(static_cast<std::size_t>(next - first));
  // An `end` of '\0' means the number must be the last thing in the text.
  if (end == '\0') return text.empty();
  if (text.empty() || text.front() != end) return false;
  text.remove_prefix(1);
  return true;
}

// Upper-case digits give -1 as well, so a UUID that `uuid_text` would write differently is never
// taken in.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_hyphen_place(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

// The 16 bytes of a lower-case, hyphenated UUID text (the form `id` makes).
std::optional<std::array<std::uint8_t, 16>> uuid_bytes(std::string_view text) {
  // The exact length also keeps `text[i + 1]` below in range: the groups between hyphens have even
  // lengths (8, 4, 4, 4, 12), so the last pair is read at 34 and 35.
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_hyphen_place(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example "af" gives 10 * 16 + 15 = 175.
    bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t byte = 0; byte < bytes.size(); ++byte) {
    // Hyphens are counted in bytes here: before bytes 4, 6, 8 and 10, which are text positions 8,
    // 13, 18 and 23 as in `is_hyphen_place`.
    if (byte == 4 || byte == 6 || byte == 8 || byte == 10) text.push_back('-');
    text.push_back(kDigits[bytes[byte] >> 4]);
    text.push_back(kDigits[bytes[byte] & 15]);
  }
  return text;
}

// A location as the folder part before its last slash and the name after it.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view location) {
  // "/a/b.txt" gives "/a" and "b.txt", and "/b.txt" gives an empty folder. Both parts are views
  // into `location` and live no longer than its text.
  const std::size_t slash = location.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{location.substr(0, slash), location.substr(slash + 1)};
}

std::uint64_t mixed(std::uint64_t x) {
  // The finalizer of splitmix64: every bit of the input reaches every bit of the output.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Appends the decimal digits of `value`; 24 places hold any 64-bit integer with its sign.
template <class Integer>
void append_decimal(std::string& text, Integer value) {
  std::array<char, 24> digits{};
  char* end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  text.append(digits.data(), end);
}

}  // namespace

FileKey FileKey::of(const Metadata& metadata) {
  FileKey key;
  key.device = metadata.device;
  key.inode = metadata.inode;
  // Without a known birth time both fields keep the values a new FileKey starts with.
  if (metadata.birth_time_known) {
    key.birth_seconds = metadata.birth_seconds;
    key.birth_nanoseconds = metadata.birth_nanoseconds;
  }
  return key;
}

// Reads the four numbers in the order `text` writes them, then writes them again and compares.
// "unix:1:007:0:0" reads as inode 7 but would be written "unix:1:7:0:0", so it is refused and two
// texts can't stand for one key.
std::optional<FileKey> FileKey::parse(std::string_view identity) {
  constexpr std::string_view kScheme = "unix:";
  if (!identity.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = identity.substr(kScheme.size());
  FileKey key;
  if (!read_number(rest, ':', key.device) || !read_number(rest, ':', key.inode) ||
      !read_number(rest, ':', key.birth_seconds) ||
      !read_number(rest, '\0', key.birth_nanoseconds)) {
    return std::nullopt;
  }
  // Only the text `identity` writes for these numbers (no sign, no leading zero) is theirs.
  if (key.text() != identity) return std::nullopt;
  return key;
}

std::string FileKey::text() const {
  // One allocation: a scan makes one for every file it reads from the catalog.
  std::string text;
  // Five characters for "unix:", then up to 20 for each 64-bit number with its sign, plus one for
  // a colon.
  text.reserve(5 + 4 * 21);
  text += "unix:";
  append_decimal(text, device);
  text += ':';
  append_decimal(text, inode);
  text += ':';
  append_decimal(text, birth_seconds);
  text += ':';
  append_decimal(text, birth_nanoseconds);
  return text;
}

std::size_t FileKeyHash::operator()(const FileKey& key) const noexcept {
  // Each step folds a field into the mixed result of those before it. `place_of` uses just the low
  // bits of the hash, so the mixing is what spreads neighbouring inode numbers over the table.
  std::uint64_t h = mixed(key.inode);
  h = mixed(h ^ key.device);
  h = mixed(h ^ static_cast<std::uint64_t>(key.birth_seconds));
  return static_cast<std::size_t>(h ^ static_cast<std::uint64_t>(key.birth_nanoseconds));
}

bool ScanMemory::describes(std::uint32_t revision, std::uint64_t restore_epoch) {
  if (valid_ && revision_ == revision && restore_epoch_ == restore_epoch) return true;
  // A memory of another state can't be repaired entry by entry, so it starts again empty. `hold`
  // works while `valid_` is false, but `unchanged` answers nothing until `committed` is called.
  forget_everything();
  return false;
}

void ScanMemory::committed(std::uint32_t revision, std::uint64_t restore_epoch) {
  valid_ = true;
  revision_ = revision;
  restore_epoch_ = restore_epoch;
}

// Names the keeper for a mutation that leaves the held files as they are, or nothing when the
// memory can't outlive the mutation. `std::visit` needs an overload for each alternative, so a new
// kind of mutation must be decided here before the code compiles.
std::optional<ScanMemory::Keeper> ScanMemory::keeper_of(const Mutation& mutation) {
  using K = std::optional<Keeper>;
  struct Kinds {
    K operator()(const mutation::CreateWorkspace&) const { return Keeper::workspaces; }
    K operator()(const mutation::ReorderWorkspaces&) const { return Keeper::workspaces; }
    K operator()(const mutation::RenameWorkspace&) const { return Keeper::workspaces; }
    K operator()(const mutation::DeleteWorkspace&) const { return Keeper::workspaces; }
    K operator()(const mutation::Link&) const { return Keeper::workspaces; }
    K operator()(const mutation::Unlink&) const { return Keeper::workspaces; }
    K operator()(const mutation::Transfer&) const { return Keeper::workspaces; }
    K operator()(const mutation::Favorite&) const { return Keeper::favorite; }
    K operator()(const mutation::SaveWeb&) const { return Keeper::web_links; }
    K operator()(const mutation::DeleteWeb&) const { return Keeper::web_links; }
    // A revocation, a pause or an exclusion decides which files a location holds, and the
    // rebuild writes every document anew.
    K operator()(const mutation::RevokeFile&) const { return std::nullopt; }
    K operator()(const mutation::RevokeRoot&) const { return std::nullopt; }
    K operator()(const mutation::SetPaused&) const { return std::nullopt; }
    K operator()(const mutation::Exclude&) const { return std::nullopt; }
    K operator()(const mutation::Include&) const { return std::nullopt; }
    K operator()(const mutation::RebuildSearch&) const { return std::nullopt; }
  };
  return std::visit(Kinds{}, mutation);
}

// Moves the stamp without touching an entry. A memory at revision 7 follows a change from 7 to 8;
// one at 6 stays there, and `describes` empties it when asked about 8.
void ScanMemory::passed(Keeper, std::uint32_t before, std::uint32_t after,
                        std::uint64_t restore_epoch) {
  // A memory at any other revision describes the catalog at its own revision or at none,
  // which its next use finds out.
  if (valid_ && revision_ == before && restore_epoch_ == restore_epoch)
    committed(after, restore_epoch);
}

// The place in `devices_` is what a slot stores instead of the full number, so entries of
// `devices_` must not be moved or removed while slots exist.
std::uint16_t ScanMemory::device_place(std::uint64_t device) const {
  for (std::size_t place = 0; place < devices_.size(); ++place) {
    if (devices_[place] == device) return static_cast<std::uint16_t>(place);
  }
  return kNoDevice;
}

FileKey ScanMemory::key_of(const Held& held) const {
  return FileKey{devices_[held.device], held.inode, held.birth_seconds, held.birth_nanoseconds};
}

// Finds the place that holds the key or, if it isn't held, the place where it should go: the first
// freed one on the probe path, else the empty one that ended it. Callers must look at the slot
// there to tell the cases apart. The index must not be empty, its size must be a power of two for
// the mask, and one place must be kNoSlot or the loop would not end.
std::size_t ScanMemory::place_of(const FileKey& key) const {
  const std::size_t mask = index_.size() - 1;
  const std::uint16_t device = device_place(key.device);
  std::size_t place = FileKeyHash()(key) & mask;
  std::optional<std::size_t> freed;
  for (;; place = (place + 1) & mask) {
    const std::uint32_t slot = index_[place];
    if (slot == kNoSlot) return freed.value_or(place);
    if (slot == kFreed) {
      // The search goes on past a freed place, because the key may have been stored further along
      // while this place was taken.
      if (!freed) freed = place;
      continue;
    }
    if (slots_[slot].holds(device, key)) return place;
  }
}

// The pointer goes into `slots_`, so a later `hold` that grows the vector invalidates it.
const ScanMemory::Held* ScanMemory::find(const FileKey& key) const {
  if (index_.empty()) return nullptr;
  const std::uint32_t slot = index_[place_of(key)];
  if (slot == kNoSlot || slot == kFreed) return nullptr;
  return &slots_[slot];
}

bool ScanMemory::at(const Held& held, std::string_view location) const {
  auto parts = split(location);
  return parts && *folders_[held.folder] == parts->first && name_of(held) == parts->second;
}

std::optional<ScanMemory::Unchanged> ScanMemory::unchanged(const FileKey& key, const File& file,
                                                           std::string_view root_id) const {
  if (!valid_) return std::nullopt;
  const Held* held = find(key);
  // The key alone isn't enough: a file edited in place or moved can keep its key, so size, time
  // and location must match too.
  if (!held || held->size != file.size || held->modified_at != file.modified_at ||
      !at(*held, file.location)) {
    return std::nullopt;
  }
  Unchanged found{held->record, std::nullopt};
  // The row is handed out just for the root it was held under; under another root the caller gets
  // the record without a membership.
  if (held->root != kNoRoot && roots_[held->root] == root_id) found.membership = held->membership;
  return found;
}

std::string ScanMemory::Unchanged::record_id() const {
  return uuid_text(record);
}

// A root enters `roots_` with its first membership and stays until `forget_everything`, even if
// its files are forgotten one by one.
bool ScanMemory::saw_location(std::string_view root_id) const {
  for (const auto& root : roots_) {
    if (root == root_id) return true;
  }
  return false;
}

std::uint32_t ScanMemory::folder_place(std::string_view folder) {
  // Consecutive files often share a folder, and this check then saves building a string and a map
  // lookup.
  if (last_folder_ != kNoSlot && *folders_[last_folder_] == folder) return last_folder_;
  auto [found, added] =
      folder_index_.try_emplace(std::string(folder), static_cast<std::uint32_t>(0));
  if (added) {
    found->second = static_cast<std::uint32_t>(folders_.size());
    // The pointer to the map's key stays valid when the map rehashes, since `unordered_map` keeps
    // its elements in nodes.
    folders_.push_back(&found->first);
  }
  last_folder_ = found->second;
  return last_folder_;
}

// Adds or replaces the entry of a key. Passing no membership keeps the one already held if the
// record is the same.
void ScanMemory::hold(const FileKey& key, const File& file, std::optional<Membership> membership) {
  auto record = uuid_bytes(file.record_id);
  auto parts = split(file.location);
  constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  std::uint16_t device = device_place(key.device);
  // The bound keeps a real place from ever being equal to the marker kNoDevice.
  if (device == kNoDevice && devices_.size() < kNoDevice) {
    device = static_cast<std::uint16_t>(devices_.size());
    devices_.push_back(key.device);
  }
  // A slot stores these values in narrow fields: one byte for the name's length, 32 bits for its
  // start and for the birth times. What doesn't fit isn't held, and an older entry of the key goes
  // too, since it would no longer describe the file.
  if (!record || !parts || parts->second.size() > 255 || device == kNoDevice ||
      key.birth_seconds < 0 || key.birth_seconds > kU32 || key.birth_nanoseconds < 0 ||
      key.birth_nanoseconds > kU32 ||
      names_.size() + parts->second.size() > std::numeric_limits<std::uint32_t>::max()) {
    forget(key);
    return;
  }
  // At most 60% of the places in use keeps probes short.
  if (5 * (used_places_ + 1) > 3 * index_.size()) grow_index();
  const std::size_t place = place_of(key);
  std::uint32_t slot = index_[place];
  const bool made = slot == kNoSlot || slot == kFreed;
  if (made) {
    // A freed place was counted when it was first taken, and `erase_at` doesn't take it off the
    // count.
    if (slot == kNoSlot) ++used_places_;
    if (free_slots_.empty()) {
      slot = static_cast<std::uint32_t>(slots_.size());
      // Grown by a quarter, not doubled: the slots are most of the memory held.
      if (slots_.size() == slots_.capacity())
        slots_.reserve(slots_.size() + slots_.size() / 4 + 64);
      slots_.emplace_back();
    } else {
      slot = free_slots_.back();
      free_slots_.pop_back();
    }
    index_[place] = slot;
    ++live_;
  }
  // Taken after `slots_` may have grown, which would have left the reference dangling.
  Held& held = slots_[slot];
  const std::uint32_t folder = folder_place(parts->first);
  // A file held again under its name keeps the name's place and its membership.
  if (made || held.folder != folder || name_of(held) != parts->second) {
    // The old name's bytes stay in `names_` unused until `compact`; its length must be subtracted
    // before the new one overwrites it.
    if (!made) names_in_use_ -= held.name_size;
    held.name_start = static_cast<std::uint32_t>(names_.size());
    held.name_size = static_cast<std::uint8_t>(parts->second.size());
    if (names_.size() + parts->second.size() > names_.capacity())
      names_.reserve(names_.size() + names_.size() / 4 + 4096);
    names_.insert(names_.end(), parts->second.begin(), parts->second.end());
    names_in_use_ += held.name_size;
  }
  // A membership row belongs to the record: another record under the key has none held yet.
  if (made || held.record != *record) held.root = kNoRoot;
  held.device = device;
  held.inode = key.inode;
  held.birth_seconds = static_cast<std::uint32_t>(key.birth_seconds);
  held.birth_nanoseconds = static_cast<std::uint32_t>(key.birth_nanoseconds);
  held.record = *record;
  held.size = file.size;
  held.modified_at = file.modified_at;
  held.folder = folder;
  if (membership) set_membership(held, *membership);
  // Comes last because it rewrites the name starts and folder numbers of live slots, including the
  // one just filled.
  compact();
}

void ScanMemory::set_membership(Held& held, const Membership& membership) {
  if (membership.row < 0 || membership.row > std::numeric_limits<std::uint32_t>::max()) {
    held.root = kNoRoot;  // written by its key, as one never held
    return;
  }
  std::size_t root = 0;
  // Roots are few, at most kNoRoot of them, so a linear search does.
  while (root < roots_.size() && roots_[root] != membership.root_id)
    ++root;
  if (root == roots_.size()) {
    if (roots_.size() == kNoRoot) return;  // as many locations as a membership can name
    roots_.emplace_back(membership.root_id);
  }
  held.root = static_cast<std::uint8_t>(root);
  held.membership = static_cast<std::uint32_t>(membership.row);
}

void ScanMemory::hold_membership(const FileKey& key, std::string_view root_id, std::int64_t row) {
  if (index_.empty()) return;
  const std::uint32_t slot = index_[place_of(key)];
  // A key that isn't held is passed over: a row alone can't make an entry.
  if (slot == kNoSlot || slot == kFreed) return;
  set_membership(slots_[slot], {root_id, row});
}

// Expects a place that holds a slot. The place is marked kFreed rather than kNoSlot, since an
// empty place would end the probes for keys stored beyond it. The cleared slot no longer counts as
// live and waits in `free_slots_` for reuse.
void ScanMemory::erase_at(std::size_t place) {
  const std::uint32_t slot = index_[place];
  Held& held = slots_[slot];
  names_in_use_ -= held.name_size;
  held = Held{};
  free_slots_.push_back(slot);
  index_[place] = kFreed;
  --live_;
}

void ScanMemory::forget(const FileKey& key) {
  if (index_.empty()) return;
  const std::size_t place = place_of(key);
  const std::uint32_t slot = index_[place];
  if (slot != kNoSlot && slot != kFreed) erase_at(place);
}

void ScanMemory::forget_at(const std::vector<std::string>& locations) {
  // The names to forget in each folder held, then one pass over what is held.
  std::unordered_map<std::uint32_t, std::vector<std::string_view>> names_in;
  for (const auto& location : locations) {
    auto parts = split(location);
    if (!parts) continue;
    // A folder that was never held can't contain a held file, so its names are dropped here. The
    // views kept in `names_in` point into `locations`.
    auto folder = folder_index_.find(std::string(parts->first));
    if (folder != folder_index_.end()) names_in[folder->second].push_back(parts->second);
  }
  if (names_in.empty()) return;
  for (std::size_t place = 0; place < index_.size(); ++place) {
    const std::uint32_t slot = index_[place];
    if (slot == kNoSlot || slot == kFreed) continue;
    auto names = names_in.find(slots_[slot].folder);
    if (names == names_in.end()) continue;
    const std::string_view name = name_of(slots_[slot]);
    for (std::string_view forgotten : names->second) {
      if (forgotten == name) {
        erase_at(place);
        // Needed for a location listed twice: a second match would erase a place that is already
        // freed.
        break;
      }
    }
  }
}

// Rebuilds the index from the live slots, which keep their numbers, and so drops the freed marks.
// With 38 live entries the size becomes 128, the first power of two not below 78; with 10 live
// ones it is 64, so an index full of freed marks may come out no larger or even smaller.
void ScanMemory::grow_index() {
  std::size_t size = 64;
  while (size < 2 * (live_ + 1))
    size *= 2;
  index_.assign(size, kNoSlot);
  used_places_ = 0;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    const Held& held = slots_[slot];
    if (!held.live()) continue;
    index_[place_of(key_of(held))] = static_cast<std::uint32_t>(slot);
    ++used_places_;
  }
}

void ScanMemory::forget_everything() {
  valid_ = false;
  slots_ = {};
  free_slots_ = {};
  index_ = {};
  live_ = 0;
  used_places_ = 0;
  folder_index_ = {};
  folders_ = {};
  // `folder_place` would otherwise look up an old number in the emptied `folders_`.
  last_folder_ = kNoSlot;
  names_ = {};
  names_in_use_ = 0;
  roots_ = {};
  devices_ = {};
}

void ScanMemory::compact() {
  constexpr std::size_t kSmall = 1 << 20;
  // Copying pays off when at least half the buffer is unused: 3 MiB of names with 1 MiB in use are
  // compacted, with 2 MiB in use they are not.
  if (names_.size() < kSmall || names_.size() < 2 * names_in_use_) return;
  std::unordered_map<std::string, std::uint32_t> folder_index;
  std::vector<const std::string*> folders;
  std::vector<char> names;
  names.reserve(names_in_use_);
  for (Held& held : slots_) {
    if (!held.live()) continue;
    // Folders are numbered anew in the order live slots name them, so a folder without live files
    // drops out.
    auto [folder, added] = folder_index.try_emplace(*folders_[held.folder], 0);
    if (added) {
      folder->second = static_cast<std::uint32_t>(folders.size());
      folders.push_back(&folder->first);
    }
    const auto start = static_cast<std::uint32_t>(names.size());
    // Read before `name_start` changes, because the name still lies in the old buffer.
    const std::string_view name = name_of(held);
    names.insert(names.end(), name.begin(), name.end());
    held.name_start = start;
    held.folder = folder->second;
  }
  // Moving the map keeps its nodes, so the pointers gathered in `folders` still point at its keys.
  folder_index_ = std::move(folder_index);
  folders_ = std::move(folders);
  last_folder_ = kNoSlot;
  names_ = std::move(names);
}

// An estimate from capacities rather than sizes, as reserved room takes memory too. A short string
// stored inside its own object is counted twice, which makes the total slightly high.
std::size_t ScanMemory::bytes() const {
  // A node of the folder map: the value, the link to the next node and the allocator's own
  // header; a bucket: one pointer.
  constexpr std::size_t kNode = sizeof(void*) + 2 * sizeof(std::size_t);
  std::size_t total = sizeof(*this) + slots_.capacity() * sizeof(Held) +
                      free_slots_.capacity() * sizeof(std::uint32_t) +
                      index_.capacity() * sizeof(std::uint32_t) + names_.capacity();
  for (const auto& [folder, index] : folder_index_)
    total += sizeof(std::pair<const std::string, std::uint32_t>) + kNode + folder.capacity();
  total += folder_index_.bucket_count() * sizeof(void*) + folders_.capacity() * sizeof(void*);
  for (const auto& root : roots_)
    total += sizeof(root) + root.capacity();
  total += devices_.capacity() * sizeof(std::uint64_t);
  return total;
}

}  // namespace hollyfern
