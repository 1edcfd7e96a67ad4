// Bookmarks: their byte format, and the Linux service that creates and resolves them.
#include "bookmark.h"

#include <climits>
#include <deque>
#include <set>
#include <utility>

#include "hollyfern/paths.h"
#include "hollyfern/text.h"

namespace hollyfern {
namespace bookmark {

AppError path_invalid() {
  return {ErrorCode::invalid_input, "文件定位需要有效的本地绝对路径",
          "File location requires a valid local absolute path."};
}
AppError create_failed() {
  return {ErrorCode::bookmark_create_failed, "无法创建文件定位信息",
          "File location information could not be created."};
}
AppError resolve_failed() {
  return {ErrorCode::bookmark_resolve_failed, "无法恢复文件位置，请重新指向",
          "The file location could not be restored. Relink the file."};
}

namespace {

// decode compares against its own literal of the same four letters, so a change here has to be
// made there too.
constexpr std::uint8_t kMagic[4] = {'H', 'F', 'B', 'M'};
// decode refuses any other value, so raising this number makes bookmarks that are already stored
// unreadable unless decode also learns the old one.
constexpr std::uint8_t kFormatVersion = 1;
// "unix:" and four decimal numbers of at most 20 characters each, with their separators.
constexpr std::size_t kMaxIdentityBytes = 5 + 4 * 20 + 3;
// PATH_MAX counts the terminating NUL.
constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;

// The empty test has to come first, because front() on an empty view is undefined. The path is not
// normalised: "/a/../b" passes as it stands.
bool is_absolute_text_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos &&
         text::is_valid_utf8(path);
}

// Reads one decimal number, with a leading minus sign when `signed_field`; advances `pos`.
bool read_decimal(std::string_view s, std::size_t& pos, bool signed_field) {
  // The sign is stepped over before `start` is set, so a lone "-" counts as no digits and fails.
  if (signed_field && pos < s.size() && s[pos] == '-') ++pos;
  std::size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
    ++pos;
  return pos > start && pos - start <= 20;
}

// The device number of an identity text "unix:{dev}:{ino}:{sec}:{nsec}", or nothing when the
// text has another shape.
std::optional<std::uint64_t> identity_device(std::string_view identity) {
  constexpr std::string_view kPrefix = "unix:";
  if (identity.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::size_t pos = kPrefix.size();
  std::uint64_t device = 0;
  // This pass works out the device value and leaves `pos` alone, so that the loop below can check
  // the shape of all four fields from the same place. For "unix:2049:77:5:0" it stops at the
  // second colon with 2049.
  for (std::size_t i = pos; i < identity.size() && identity[i] != ':'; ++i) {
    if (identity[i] < '0' || identity[i] > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(identity[i] - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a next digit of 5 still fits
    // and gives UINT64_MAX, while a 6 lowers the quotient to ...160 and is refused.
    if (device > (UINT64_MAX - digit) / 10) return std::nullopt;
    device = device * 10 + digit;
  }
  // An empty device, as in "unix::1:2:3", leaves the loop above with 0 and is refused here, since
  // read_decimal wants at least one digit. Only the last two fields may be negative.
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (pos >= identity.size() || identity[pos] != ':') return std::nullopt;
      ++pos;
    }
    if (!read_decimal(identity, pos, field >= 2)) return std::nullopt;
  }
  if (pos != identity.size()) return std::nullopt;
  return device;
}

// High byte first: 258 is written as 01 02, which Reader::number turns back into 258.
void put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(std::vector<std::uint8_t>& out, std::size_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A bounds-checked reader over untrusted bytes.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool take(std::size_t n, std::string_view& out) {
    // Comparing with what remains, rather than adding n to pos_, cannot overflow on a huge length.
    // pos_ never passes the size, so the subtraction cannot wrap either. On failure neither pos_
    // nor `out` changes.
    if (n > bytes_.size() - pos_) return false;
    // The view points into the caller's vector and is valid only as long as that vector is
    // unchanged.
    out = std::string_view(reinterpret_cast<const char*>(bytes_.data()) + pos_, n);
    pos_ += n;
    return true;
  }
  bool number(std::size_t width, std::size_t& out) {
    std::string_view raw;
    if (!take(width, raw)) return false;
    out = 0;
    // Without the unsigned cast, a byte such as 0xff would be sign-extended where char is signed
    // and would spoil the higher bits.
    for (char c : raw)
      out = (out << 8) | static_cast<unsigned char>(c);
    return true;
  }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

// Does not check the record; decode does that. The fixed part takes 6 bytes, the identity length
// sits at offset 6, the identity at 8 and the path length right after it. decode reads in the same
// order, so the two must change together.
std::vector<std::uint8_t> encode(const Record& record) {
  std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
  out.push_back(kFormatVersion);
  out.push_back(static_cast<std::uint8_t>(record.kind));
  put_u16(out, record.identity.size());
  out.insert(out.end(), record.identity.begin(), record.identity.end());
  put_u32(out, record.path.size());
  out.insert(out.end(), record.path.begin(), record.path.end());
  return out;
}

std::optional<Record> decode(const std::vector<std::uint8_t>& bytes) {
  Reader in(bytes);
  std::string_view magic, identity, path;
  std::size_t version = 0, kind = 0, identity_size = 0, path_size = 0;
  if (!in.take(sizeof kMagic, magic) || magic != std::string_view("HFBM")) return std::nullopt;
  if (!in.number(1, version) || version != kFormatVersion) return std::nullopt;
  if (!in.number(1, kind)) return std::nullopt;
  // The byte must be a known enumerator before it is cast to Kind in the returned record.
  if (kind != static_cast<std::size_t>(Kind::file) &&
      kind != static_cast<std::size_t>(Kind::folder))
    return std::nullopt;
  if (!in.number(2, identity_size) || identity_size > kMaxIdentityBytes) return std::nullopt;
  // A zero length gets through take, but the empty identity then fails identity_device. A decoded
  // record therefore always has a readable device number.
  if (!in.take(identity_size, identity) || !identity_device(identity)) return std::nullopt;
  if (!in.number(4, path_size) || path_size > kMaxPathBytes) return std::nullopt;
  if (!in.take(path_size, path) || !in.at_end()) return std::nullopt;
  if (!is_absolute_text_path(path)) return std::nullopt;
  // Copies both views into strings, so the record does not depend on `bytes`.
  return Record{static_cast<Kind>(kind), std::string(identity), std::string(path)};
}

}  // namespace bookmark

Result<std::vector<std::uint8_t>> BookmarkService::create(const std::string& path) const {
  if (!bookmark::is_absolute_text_path(path)) return bookmark::path_invalid();
  HF_ASSIGN(auto bytes, make(path));
  // Empty bytes would be refused by resolve, so they count as a failure already here.
  if (bytes.empty()) return bookmark::create_failed();
  return bytes;
}

Result<ResolvedBookmark> BookmarkService::resolve(const std::vector<std::uint8_t>& bytes) const {
  if (bytes.empty()) return bookmark::resolve_failed();
  HF_ASSIGN(auto resolved, follow(bytes));
  if (!bookmark::is_absolute_text_path(resolved.path)) return bookmark::resolve_failed();
  return resolved;
}

namespace {

using bookmark::Kind;

// Symlinks and special files have no kind and so can be neither bookmarked nor matched by the
// search.
std::optional<Kind> kind_of(FileType type) {
  switch (type) {
    case FileType::regular:
      return Kind::file;
    case FileType::directory:
      return Kind::folder;
    case FileType::symlink:
    case FileType::other:
      return std::nullopt;
  }
  return std::nullopt;
}

// One bounded search for an identity below a few starting folders. Folders already listed
// from a nearer start are not listed again: they were walked at least as deep then.
class Search {
 public:
  // Keeps references to the file system, record and budget, which must outlive the search. The
  // deadline is fixed here, so all starting folders share one time allowance.
  Search(const FileSystem& fs, const bookmark::Record& record, std::uint64_t device,
         const bookmark::SearchBudget& budget)
      : fs_(fs),
        record_(record),
        device_(device),
        budget_(budget),
        deadline_(std::chrono::steady_clock::now() + budget.time) {}

  // The path where the item now lies, if the search found it in time.
  std::optional<std::string> run() {
    // With four levels, an item at /a/b/c/d/f is looked for from /a/b/c/d, then /a/b/c, /a/b and
    // /a.
    std::string folder = paths::parent(record_.path);
    for (int level = 0; level < budget_.ancestor_levels && !exhausted_; ++level) {
      if (auto found = from(folder)) return found;
      // An empty answer alone would mean "not below this folder" and let the loop climb on; the
      // flag tells that the item was found but its path cannot be returned.
      if (found_unusable_) return std::nullopt;
      if (folder == "/") break;
      folder = paths::parent(folder);
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> from(const std::string& folder) {
    auto meta = fs_.metadata(folder, Follow::links);
    // A starting folder that is gone or lies on another device is skipped, and run goes on with
    // its parent. This is how an item is still found after its own folder was renamed.
    if (!meta || meta->type != FileType::directory || meta->device != device_) return std::nullopt;
    auto start = fs_.canonical(folder);
    if (!start) return std::nullopt;
    // Each entry holds a folder and the levels left to walk, counting the folder itself. First in,
    // first out makes the walk breadth first, so shallow matches are found before deep ones.
    std::deque<std::pair<std::string, int>> queue{{*start, budget_.depth}};
    while (!queue.empty() && !exhausted_) {
      // Taken out of the queue before list runs, because list appends to the same queue.
      auto [dir, depth] = std::move(queue.front());
      queue.pop_front();
      if (auto found = list(dir, depth, queue)) return found;
      if (found_unusable_) return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<std::string> list(const std::string& dir, int depth,
                                  std::deque<std::pair<std::string, int>>& queue) {
    auto here = fs_.metadata(dir, Follow::no_links);
    // Folders are known by device and inode, not by path. Each is marked before it is read, so one
    // that cannot be listed is not tried again from a higher start.
    if (!here || !listed_.insert({here->device, here->inode}).second) return std::nullopt;
    // An unreadable folder is passed over; the item may still lie elsewhere.
    auto entries = fs_.list_directory(dir);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
      // Entries of types skipped below count too. With a budget of 20, the 21st entry sets
      // exhausted_, which ends the loops in both from and run.
      if (++seen_ > budget_.entries || std::chrono::steady_clock::now() > deadline_) {
        exhausted_ = true;
        return std::nullopt;
      }
      if (entry.type != FileType::regular && entry.type != FileType::directory) continue;
      std::string path = paths::join(dir, entry.name);
      auto meta = fs_.metadata(path, Follow::no_links);
      if (!meta || meta->device != device_) continue;  // never cross into another mount
      // Kind is compared first, so the identity is worked out only for items that could match.
      if (kind_of(meta->type) == record_.kind) {
        auto id = identity(path, *meta);
        if (id && *id == record_.identity) {
          // Identities are unique, so a path that cannot be text ends the search.
          if (text::is_valid_utf8(path)) return path;
          found_unusable_ = true;
          return std::nullopt;
        }
      }
      // From a depth of 4, folders are listed at 4, 3, 2 and 1; those found at 1 are compared with
      // the record but not entered.
      if (meta->type == FileType::directory && depth > 1) queue.emplace_back(path, depth - 1);
    }
    return std::nullopt;
  }

  const FileSystem& fs_;
  const bookmark::Record& record_;
  std::uint64_t device_;
  const bookmark::SearchBudget& budget_;
  std::chrono::steady_clock::time_point deadline_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> listed_;
  std::size_t seen_ = 0;
  bool exhausted_ = false;
  bool found_unusable_ = false;
};

class LinuxBookmarks final : public BookmarkService {
 public:
  LinuxBookmarks(std::shared_ptr<FileSystem> fs, bookmark::SearchBudget budget)
      : fs_(std::move(fs)), budget_(budget) {}

 protected:
  Result<std::vector<std::uint8_t>> make(const std::string& path) const override {
    // The same limit as in decode, so that no bookmark is made that could not be read back.
    if (path.size() > bookmark::kMaxPathBytes) return bookmark::create_failed();
    // Links are followed, so a path that ends in a symlink gets its kind from the target, while
    // the record keeps the path as given.
    auto meta = fs_->metadata(path, Follow::links);
    if (!meta) return bookmark::create_failed();
    auto kind = kind_of(meta->type);
    if (!kind) return bookmark::create_failed();
    auto id = identity(path, *meta);
    if (!id) return bookmark::create_failed();
    return bookmark::encode({*kind, *id, path});
  }

  Result<ResolvedBookmark> follow(const std::vector<std::uint8_t>& bytes) const override {
    auto record = bookmark::decode(bytes);
    if (!record) return bookmark::resolve_failed();
    // The recorded path is tried first, so an item that has not moved costs no search.
    auto at_path = fs_->metadata(record->path, Follow::links);
    if (at_path && is_recorded_item(*record, *at_path))
      return ResolvedBookmark{record->path, false};
    auto device = bookmark::identity_device(record->identity);
    if (device) {
      if (auto found = Search(*fs_, *record, *device, budget_).run()) {
        return ResolvedBookmark{*found, true};
      }
    }
    // Something else stands at the recorded path: hand it back, so the caller's identity
    // check tells the user that the item there is not the one recorded.
    if (at_path || fs_->metadata(record->path, Follow::no_links)) {
      // Also reached for a dangling symlink, where the lookup through links fails but the one
      // without finds the link itself. Not marked stale, because the path is the recorded one.
      return ResolvedBookmark{record->path, false};
    }
    return bookmark::resolve_failed();
  }

 private:
  // Needs both kind and identity to match; an identity that cannot be obtained counts as no match.
  bool is_recorded_item(const bookmark::Record& record, const Metadata& meta) const {
    if (kind_of(meta.type) != record.kind) return false;
    auto id = identity(record.path, meta);
    return id && *id == record.identity;
  }

  std::shared_ptr<FileSystem> fs_;
  bookmark::SearchBudget budget_;
};

}  // namespace

std::shared_ptr<BookmarkService> system_bookmarks(std::shared_ptr<FileSystem> fs,
                                                  bookmark::SearchBudget budget) {
  return std::make_shared<LinuxBookmarks>(std::move(fs), budget);
}

}  // namespace hollyfern
