// Location fixtures: scripted bookmarks, a file system failing where a test says, database helpers.
#include "support/location_fixtures.h"
#include "store/activities.h"
#include "store/context.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "hollyfern/paths.h"
#include "support/temp_dir.h"

namespace hollyfern::testing {
namespace {

// The slash test keeps siblings apart: base "/a/b" covers "/a/b" and "/a/b/c" but not "/a/bc". The
// base is given without a trailing slash, since the slash is looked for right after its last
// character.
bool at_or_below(const std::string& path, const std::string& base) {
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          path[base.size()] == '/');
}

}  // namespace

std::vector<std::uint8_t> fake_bookmark(const std::string& path) {
  std::string text = "fake:" + path;
  return {text.begin(), text.end()};
}

Result<std::vector<std::uint8_t>> FakeBookmarks::make(const std::string& path) const {
  // Counted before the hook is asked, so a scripted failure still counts as a creation.
  ++creates_;
  if (on_create) return on_create(path);
  return fake_bookmark(path);
}

Result<ResolvedBookmark> FakeBookmarks::follow(const std::vector<std::uint8_t>& bytes) const {
  ++resolves_;
  if (on_resolve) return on_resolve(bytes);
  std::string text(bytes.begin(), bytes.end());
  // Bytes without the prefix fail as a bookmark that cannot be resolved. The 5 below is the length
  // of the prefix: "fake:/a/b" gives back "/a/b".
  if (text.rfind("fake:", 0) != 0) return bookmark::resolve_failed();
  return ResolvedBookmark{text.substr(5), false};
}

void ScriptedFileSystem::deny_listing(const std::string& path) {
  std::lock_guard lock(mutex_);
  unlistable_.insert(path);
}

void ScriptedFileSystem::place_on_device(const std::string& path, std::uint64_t device) {
  std::lock_guard lock(mutex_);
  devices_[path] = device;
}

std::vector<std::string> ScriptedFileSystem::listed() const {
  std::lock_guard lock(mutex_);
  return listed_;
}

void ScriptedFileSystem::vanish(const std::string& path, int reads_before) {
  std::lock_guard lock(mutex_);
  // A second call for the same path starts its count afresh.
  vanishing_[path] = reads_before;
}

void ScriptedFileSystem::on_walk(std::function<void(const WalkEntry&)> hook) {
  std::lock_guard lock(mutex_);
  // A walk already under way keeps the hook it copied when it began; a new hook counts from the
  // next walk.
  walk_hook_ = std::move(hook);
}

void ScriptedFileSystem::on_canonical(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  canonical_hook_ = std::move(hook);
}

void ScriptedFileSystem::on_metadata(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  metadata_hook_ = std::move(hook);
}

bool ScriptedFileSystem::vanished(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = vanishing_.find(path);
  if (found == vanishing_.end()) return false;
  // The entry stays in the map at zero, so the path stays gone. With a count of 1, the first read
  // takes it to 0 and is answered, and the second and later ones fail. Only this exact path is
  // affected, not what lies below it.
  if (found->second == 0) return true;
  --found->second;
  return false;
}

void ScriptedFileSystem::place(const std::string& path, Metadata& meta) const {
  std::lock_guard lock(mutex_);
  // The map is sorted, so a folder comes before the paths below it and the deepest placement is
  // written last. With "/a" on 1 and "/a/b" on 2, "/a/b/c" is first given 1, then 2.
  for (const auto& [base, device] : devices_) {
    if (at_or_below(path, base)) meta.device = device;
  }
}

IoResult<Metadata> ScriptedFileSystem::metadata(const std::string& path, Follow follow) const {
  IoResult<Metadata> meta =
      vanished(path) ? IoResult<Metadata>(IoError{ENOENT}) : real_->metadata(path, follow);
  if (meta) place(path, *meta);
  // The answer is already settled here, so a hook that changes the file affects the next read and
  // not this one. It runs after failed reads too.
  if (auto hook = copy_of(metadata_hook_)) hook(path);
  return meta;
}

IoResult<Metadata> ScriptedFileSystem::metadata_in(const OpenFolder& folder,
                                                   std::string_view name) const {
  // The joined path serves the script alone; the real read still goes through the open folder.
  const std::string path = paths::join(folder.path(), name);
  IoResult<Metadata> meta =
      vanished(path) ? IoResult<Metadata>(IoError{ENOENT}) : real_->metadata_in(folder, name);
  if (meta) place(path, *meta);
  if (auto hook = copy_of(metadata_hook_)) hook(path);
  return meta;
}

bool ScriptedFileSystem::still_reached(const OpenFolder& folder) const {
  return real_->still_reached(folder);
}

IoResult<std::string> ScriptedFileSystem::canonical(const std::string& path) const {
  // Called first, so a change the hook makes on disk shows in the real answer.
  if (auto hook = copy_of(canonical_hook_)) hook(path);
  return real_->canonical(path);
}

IoResult<void> ScriptedFileSystem::create_directories(const std::string& path) const {
  return real_->create_directories(path);
}

IoResult<void> ScriptedFileSystem::create_private_file(const std::string& path) const {
  return real_->create_private_file(path);
}

void ScriptedFileSystem::deny_removal(const std::string& name_prefix) {
  std::lock_guard lock(mutex_);
  unremovable_.push_back(name_prefix);
}

IoResult<void> ScriptedFileSystem::remove_file(const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    const std::string_view name = paths::last_component(path);
    for (const std::string& prefix : unremovable_) {
      // The probe asks the real file system: our own `metadata` would take the mutex held here a
      // second time, and would use up a read counted by `vanish`. Links are not followed, so a
      // dangling link counts as present.
      if (name.starts_with(prefix) && real_->metadata(path, Follow::no_links)) {
        return IoError{EACCES};
      }
    }
  }
  return real_->remove_file(path);
}

IoResult<void> ScriptedFileSystem::copy_regular_file(const std::string& from,
                                                     const std::string& to) const {
  return real_->copy_regular_file(from, to);
}

void ScriptedFileSystem::on_move(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  move_hook_ = std::move(hook);
}

void ScriptedFileSystem::report_free_space(std::function<std::uint64_t()> answer) {
  std::lock_guard lock(mutex_);
  free_space_ = std::move(answer);
}

IoResult<std::uint64_t> ScriptedFileSystem::free_space(const std::string& path) const {
  // Copied out first, so the answer may call back into this object. It is given whatever the path.
  auto answer = copy_of(free_space_);
  if (answer) return answer();
  return real_->free_space(path);
}

IoResult<void> ScriptedFileSystem::move_without_replacing(const std::string& from,
                                                          const std::string& to) const {
  // A hook may put something at the target here, and the move then meets it.
  if (auto hook = copy_of(move_hook_)) hook(to);
  return real_->move_without_replacing(from, to);
}

IoResult<std::vector<DirectoryEntry>> ScriptedFileSystem::list_directory(
    const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    // Noted before the denial, so a refused listing is recorded too. Folders reached by `walk` are
    // not recorded here.
    listed_.push_back(path);
    if (unlistable_.count(path)) return IoError{EACCES};
  }
  return real_->list_directory(path);
}

void ScriptedFileSystem::walk(const std::string& root, const WalkVisitor& visit) const {
  const auto hook = copy_of(walk_hook_);
  real_->walk(root, [&](const WalkEntry& entry) {
    if (hook) hook(entry);
    // The visitor sees the folder as an ordinary entry first; the denial comes as a second visit.
    WalkStep step = visit(entry);
    bool denied = false;
    {
      std::lock_guard lock(mutex_);
      // An entry that already carries an error is left alone, or its failure would be reported
      // twice.
      denied = !entry.error && entry.type == FileType::directory && unlistable_.count(entry.path);
    }
    // A visitor that skips or stops of its own accord gets its way, with no second report.
    if (step != WalkStep::proceed || !denied) return step;
    WalkEntry unreadable = entry;
    unreadable.error = IoError{EACCES};
    // Proceed is turned into skip, since the real walk could read this folder and would enter it.
    return visit(unreadable) == WalkStep::stop ? WalkStep::stop : WalkStep::skip;
  });
}

std::string identity_of(const std::string& path) {
  // Asks the real file system, so devices placed by a script do not show in the identity.
  auto meta = system_file_system()->metadata(path, Follow::links);
  if (!meta) {
    ADD_FAILURE() << "no metadata for " << path;
    return {};
  }
  return unwrap(identity(path, *meta));
}

void db_exec(const Store& store, const std::string& sql) {
  auto connection = unwrap(context_of(store).connection());
  auto done = connection.exec(sql.c_str());
  // A failed statement marks the test as failed but lets it run on.
  if (!done) ADD_FAILURE() << "statement failed: " << sql;
}

std::int64_t db_int(const Store& store, const std::string& sql) {
  auto connection = unwrap(context_of(store).connection());
  auto statement = unwrap(connection.prepare(sql));
  // The first column of the first row is the answer. Without a row the test is marked failed and
  // -1 stands in, so the caller still gets a value.
  if (!unwrap(statement.step())) {
    ADD_FAILURE() << "no row: " << sql;
    return -1;
  }
  return unwrap(statement.int64(0));
}

std::string db_text(const Store& store, const std::string& sql) {
  auto connection = unwrap(context_of(store).connection());
  auto statement = unwrap(connection.prepare(sql));
  if (!unwrap(statement.step())) {
    ADD_FAILURE() << "no row: " << sql;
    return {};
  }
  return unwrap(statement.text(0));
}

std::string sql_quote(const std::string& text) {
  std::string quoted(1, '\'');
  for (char c : text) {
    quoted.push_back(c);
    // A quote is doubled, as SQL asks: O'Hara becomes 'O''Hara'.
    if (c == '\'') quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

Counters counters(const Store& store) {
  auto connection = unwrap(context_of(store).connection());
  return {unwrap(version(connection, "revision")),
          unwrap(version(connection, "permission_version"))};
}

LocationStore::LocationStore(Bookmarks kind) {
  // Chosen before `reopen`, which hands the service to the store through `environment`. The real
  // service works over the scripted file system.
  bookmarks =
      kind == Bookmarks::fake ? std::shared_ptr<BookmarkService>(fake) : system_bookmarks(fs);
  make_dirs(dir / "home");
  // Kept in canonical form, so paths built with `home` still agree with canonical ones when the
  // temporary folder lies behind a link. The folder has to be made first.
  home_ = unwrap(system_file_system()->canonical(dir / "home"));
  reopen();
}

std::string LocationStore::folder(const std::string& relative) const {
  make_dirs(home(relative));
  return unwrap(system_file_system()->canonical(home(relative)));
}

void LocationStore::reopen() {
  // Let go of before the open; a plain assignment would keep the old session alive until the new
  // one had opened. A test holding its own pointer to the old store still keeps that one open.
  store.reset();
  store = unwrap(Store::open(dir / "data/hollyfern.sqlite3", environment()));
}

}  // namespace hollyfern::testing
