// Locations and grants under the state lock: a picked folder granted, the lists read.
#include "store/roots.h"

#include "frames.h"
#include "hollyfern/store/ids.h"
#include "hollyfern/text.h"
#include "store/locations.h"

namespace hollyfern {

namespace {

AppError not_a_folder() {
  return {ErrorCode::invalid_input, "请选择目录", "Select a folder."};
}
AppError folder_name_encoding() {
  return {ErrorCode::invalid_input, "目录名称编码暂不支持",
          "The folder name encoding is not supported."};
}
AppError folder_changed() {
  return {ErrorCode::identity_unconfirmed, "目录已变化，请重新选择",
          "The folder has changed. Select it again."};
}
AppError path_of_another_location() {
  return {ErrorCode::conflict, "此路径已属于另一管理位置，请先核对授权",
          "This path belongs to another managed location. Review its authorization first."};
}

// What the user picked, as the file system showed it before any lock was taken.
struct PickedFolder {
  std::string path;  // canonical
  std::string identity;
  std::vector<std::uint8_t> bookmark;
};

Result<std::string> folder_identity(const FileSystem& fs, const std::string& path) {
  HF_ASSIGN(auto meta, fs.metadata(path, Follow::links));
  if (meta.type != FileType::directory) return folder_changed();
  return identity(path, meta);
}

// The folder must still be the one picked: a folder replaced, moved or turned into a
// symbolic link since the pick is refused.
Result<void> check_folder_again(const FileSystem& fs, const PickedFolder& picked) {
  HF_ASSIGN(auto identity_now, folder_identity(fs, picked.path));
  if (identity_now != picked.identity) return folder_changed();
  HF_ASSIGN(auto canonical, fs.canonical(picked.path));
  if (canonical != picked.path) return folder_changed();
  return {};
}

}  // namespace

Result<std::string> records::grant_root(const StoreContext& store, const std::string& path) {
  const FileSystem& fs = store.file_system();
  // Outside the lock: the pick as the file system shows it, and its bookmark.
  HF_ASSIGN(auto canonical, fs.canonical(path));
  HF_ASSIGN(auto meta, fs.metadata(canonical, Follow::links));
  if (meta.type != FileType::directory) return not_a_folder();
  HF_ASSIGN(auto picked_identity, identity(canonical, meta));
  if (!text::is_valid_utf8(canonical)) return folder_name_encoding();
  HF_ASSIGN(auto bookmark, store.bookmarks().create(canonical));
  PickedFolder picked{std::move(canonical), std::move(picked_identity), std::move(bookmark)};

  HF_ASSIGN(auto frame,
            WriteFrame::begin(store, WriteFrame::Mode::deferred, errors::state_lock_poisoned()));
  sql::Connection& connection = frame.connection();
  HF_TRY(check_folder_again(fs, picked));

  HF_ASSIGN(auto by_identity,
            sql::prepare_bound(connection,
                               "SELECT s.id,s.path FROM scan_roots s JOIN root_locators l ON "
                               "l.root_id=s.id WHERE l.identity=?",
                               picked.identity));
  std::optional<std::string> folder_id, folder_path;
  HF_ASSIGN(bool folder_found, by_identity.step());
  if (folder_found) {
    HF_ASSIGN(folder_id, by_identity.text(0));
    HF_ASSIGN(folder_path, by_identity.text(1));
  }
  HF_ASSIGN(auto path_id,
            sql::first_text(connection, "SELECT id FROM scan_roots WHERE path=?", picked.path));

  if (folder_id && path_id && *folder_id != *path_id) return path_of_another_location();
  std::string root_id = folder_id ? *folder_id : path_id ? *path_id : new_id();

  HF_ASSIGN(
      auto previous_identity,
      sql::first_text(connection, "SELECT identity FROM root_locators WHERE root_id=?", root_id));
  if (previous_identity == picked.identity) {
    // The same folder comes back, possibly under a new name: keep the name it had.
    if (folder_path && *folder_path != picked.path) {
      HF_TRY(sql::run(connection, "INSERT OR IGNORE INTO root_aliases VALUES(?1,?2)", root_id,
                      *folder_path));
    }
  } else {
    // Another folder stands at this location now: former paths of the old one mean nothing.
    HF_TRY(sql::run(connection, "DELETE FROM root_aliases WHERE root_id=?", root_id));
  }
  HF_TRY(sql::run(connection,
                  "INSERT INTO scan_roots(id,path,active) VALUES(?1,?2,1) ON CONFLICT(id) DO "
                  "UPDATE SET path=excluded.path,active=1,paused=0,generation=generation+1,"
                  "scan_state='idle'",
                  root_id, picked.path));
  HF_TRY(sql::run(connection,
                  "INSERT INTO root_locators VALUES(?1,?2,?3,1) ON CONFLICT(root_id) DO UPDATE "
                  "SET identity=excluded.identity,bookmark=excluded.bookmark,valid=1",
                  root_id, picked.identity, picked.bookmark));
  HF_TRY(bump(frame, true));
  HF_TRY(frame.commit());
  return root_id;
}

Result<std::vector<Root>> records::roots(const StoreContext& store) {
  HF_ASSIGN(auto step, LockedStep::begin(store, Side::shared, errors::state_lock_poisoned()));
  return records::roots_db(step);
}

Result<std::vector<Resource>> records::file_grants(const StoreContext& store) {
  HF_ASSIGN(auto frame, ReadFrame::begin(store, errors::state_lock_poisoned()));
  return records::file_grants_db(frame);
}

}  // namespace hollyfern
