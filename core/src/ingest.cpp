// The import (module ingest): selections captured from paths, and each file written on its own.
#include "ingest.h"

#include "file_locator.h"
#include "file_record.h"
#include "hollyfern/store/ids.h"
#include "hollyfern/text.h"
#include "picked_file.h"
#include "search.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/locations.h"
#include "store/workspaces.h"
#include "walk_filter.h"

namespace hollyfern {

namespace ingest {

AppError not_a_file() {
  return {ErrorCode::invalid_input, "请拖入文件；文件夹请使用添加管理位置",
          "Drop files here. For folders, use Add location."};
}
AppError too_many_selections() {
  return {ErrorCode::invalid_input, "每次最多添加 1000 项", "Add up to 1,000 items at a time."};
}
// For a selection that carries neither an error nor an identity, so there is nothing to compare
// the file with.
AppError selection_unconfirmed() {
  return {ErrorCode::identity_unconfirmed, "无法确认拖入文件身份，请重新拖入",
          "The dropped file identity could not be confirmed. Drop it again."};
}
// The file at the path is no longer the one selected: its identity differs from the one captured.
// `file_changed` covers the later window, between reading the file and writing it under the lock.
AppError file_replaced() {
  return {ErrorCode::identity_unconfirmed, "拖入文件已被替换，请重新拖入",
          "The dropped file has been replaced. Drop it again."};
}
// Raised only for an import that carries a recovery guard, when the file found is not the one the
// guard identifies.
AppError candidate_mismatch() {
  return {ErrorCode::identity_unconfirmed, "定位候选与原件身份不符",
          "The located candidate does not match the original file identity."};
}
AppError name_encoding() {
  return {ErrorCode::invalid_input, "文件名称编码不受支持",
          "The filename encoding is not supported."};
}
AppError not_authorized() {
  return {ErrorCode::not_authorized, "未授权此文件", "This file is not authorized."};
}
AppError file_changed() {
  return {ErrorCode::identity_unconfirmed, "文件已变化，请重新拖入",
          "The file has changed. Drop it again."};
}

}  // namespace ingest

namespace {

// A resource has one grant row: a new one starts active, and an inactive one is switched on again
// instead of failing on the conflict.
constexpr const char* kWriteGrant =
    "INSERT INTO file_grants VALUES(?1,1) ON CONFLICT(resource_id) DO UPDATE SET active=1";
// A file already in the workspace leaves its row and the time in it untouched, and the statement
// then reports 0 changed rows, which `import_one_checked` reads as already present.
constexpr const char* kAddToWorkspace =
    "INSERT OR IGNORE INTO workspace_resources VALUES(?1,?2,?3)";

// Turns one outcome into the row reported for its path. A refused file keeps a status of its own,
// any other error becomes `failed`, and both carry the message in two languages; `resource_id` is
// filled only on success.
ImportItem item_of(const ImportSelection& selection, const Result<ingest::ImportedFile>& outcome) {
  ImportItem item;
  item.path = selection.path;
  if (outcome) {
    item.status = outcome->present ? ImportStatus::already_present : ImportStatus::added;
    item.resource_id = outcome->resource_id;
    return item;
  }
  const AppError& error = outcome.error();
  item.status =
      error.code == ErrorCode::not_authorized ? ImportStatus::not_authorized : ImportStatus::failed;
  item.message = error.message;
  item.message_en = error.message_en;
  return item;
}

}  // namespace

std::vector<ImportSelection> capture_import_selections(const std::vector<std::string>& paths,
                                                       const FileSystem& fs) {
  std::vector<ImportSelection> selections;
  selections.reserve(paths.size());
  for (const auto& path : paths) {
    // The path is kept as given while the identity comes from its canonical target. The import
    // resolves the path anew, so a link pointed at another file in between shows up as a different
    // identity.
    ImportSelection selection{path, std::nullopt, std::nullopt};
    auto canonical = fs.canonical(path);
    // A path that cannot be resolved gets an empty IoError here, so the check below handles it
    // together with unreadable metadata.
    auto meta = canonical ? fs.metadata(*canonical, Follow::links) : IoResult<Metadata>(IoError{});
    if (!meta) {
      selection.error = errors::io();
    } else if (meta->type != FileType::regular) {
      selection.error = ingest::not_a_file();
    } else if (auto found = identity(*canonical, *meta)) {
      selection.identity = std::move(*found);
    } else {
      selection.error = std::move(found).error();
    }
    selections.push_back(std::move(selection));
  }
  return selections;
}

// Only too many selections fail the call as a whole, before any file is touched: 1000 pass, 1001
// do not. Otherwise a file's error stays in its own item, files committed before it remain, and
// the items match the selections in order and number.
Result<ImportResult> ingest::import_files_checked(const StoreContext& store,
                                                  const std::vector<ImportSelection>& selections,
                                                  const std::optional<std::string>& workspace_id,
                                                  ImportAuthorization authorization) {
  if (selections.size() > ingest::kMaxSelections) return ingest::too_many_selections();
  ImportResult result;
  result.items.reserve(selections.size());
  for (const auto& selection : selections) {
    // The lambda lets an early return end this one file's attempt, not the whole import.
    Result<ImportedFile> outcome = [&]() -> Result<ImportedFile> {
      // An error found at capture is final: the path is not tried again, even if the file would be
      // readable by now.
      if (selection.error) return *selection.error;
      if (!selection.identity) return ingest::selection_unconfirmed();
      return ingest::import_one_checked(store, selection.path,
                                        {.workspace_id = workspace_id,
                                         .authorize = authorization == ImportAuthorization::grant,
                                         .expected_identity = selection.identity});
    }();
    result.items.push_back(item_of(selection, outcome));
  }
  return result;
}

// Works in two stages: the file is read and its identity compared before the write frame begins,
// then permission and the file are checked again inside it, ahead of the first write. The rows,
// the search entry, the workspace link and the counters are committed together at the end.
Result<ingest::ImportedFile> ingest::import_one_checked(const StoreContext& store,
                                                        const std::string& path,
                                                        const ImportOptions& options) {
  const FileSystem& fs = store.file_system();
  // Outside the lock: the file as it is now, and the bookmark to keep for it.
  HF_ASSIGN(const auto picked, picked_file::read(fs, path, ingest::not_a_file()));
  const std::string& canonical = picked.canonical;
  const std::string& file_identity = picked.identity;
  if (options.expected_identity && *options.expected_identity != file_identity) {
    return ingest::file_replaced();
  }
  if (options.guard && options.guard->identity() != file_identity) {
    return ingest::candidate_mismatch();
  }
  // A path that is not UTF-8 would be stored as lossy text naming no file: open and reveal of
  // the record could never succeed. The whole path is checked, not only the name.
  const std::string name(picked_file::name(picked));
  if (name.empty() || !text::is_valid_utf8(canonical)) return ingest::name_encoding();
  const double modified_at = catalog::mtime(picked.metadata);
  const double size = static_cast<double>(picked.metadata.size);
  HF_ASSIGN(auto bookmark, file_locator::capture_import_locator(store, canonical, file_identity,
                                                                options.authorize, options.guard));

  HF_ASSIGN(auto frame,
            WriteFrame::begin(store, WriteFrame::Mode::deferred, errors::state_lock_poisoned()));
  sql::Connection& connection = frame.connection();
  // The baseline for `unchanged` further down; it must be taken before the first write of this
  // import.
  const std::int64_t changes_before = connection.total_changes();
  if (options.guard) HF_TRY(options.guard->validate(frame));
  if (options.workspace_id) HF_TRY(records::workspace_exists(frame, *options.workspace_id));

  // The path passed the UTF-8 check above, so the conversion has nothing to replace and the stored
  // text still names the file.
  const std::string location = text::lossy_utf8(canonical);
  file_record::Writer writer(frame);
  HF_ASSIGN(auto target, writer.find(file_identity, location));
  const std::string& resource_id = target.resource_id;
  HF_ASSIGN(bool granted, records::has_active_grant(frame, resource_id));
  HF_ASSIGN(bool in_location, records::path_allowed(frame, canonical));
  // Any one of three things admits the file: the user picked it, a location covers it, or it holds
  // an active grant from before.
  if (!options.authorize && !in_location && !granted) return ingest::not_authorized();

  // The file may have been replaced while no lock was held.
  HF_TRY(picked_file::check_again(fs, picked, ingest::file_changed()));

  const file_record::FileValues file{name, location, file_identity, modified_at, size};
  // One time for the whole import, so the record, its change entry and the workspace link agree.
  const double at = store.now();
  HF_TRY(writer.write(target, file, at));
  // A grant is added only where nothing else gives access. A picked file inside a location gets
  // none, and one already granted is not written again, which would count as a change.
  const bool grant_written = options.authorize && !in_location && !granted;
  if (grant_written) HF_TRY(sql::run(connection, kWriteGrant, resource_id));
  HF_TRY(picked_file::join_locations(frame, resource_id, picked));
  HF_TRY(search::project(connection, resource_id, ResourceKind::file, name, location, modified_at));
  // Without a new bookmark, this import writes no locator.
  if (bookmark) {
    HF_TRY(picked_file::write_locator(frame, resource_id, file_identity, *bookmark));
  }
  HF_TRY(writer.record_change(target, file, at));

  // Without a workspace, present means the catalog already had a record. With one, the link
  // decides instead: a file long in the catalog but new to this workspace counts as added.
  bool present = target.previous.has_value();
  if (options.workspace_id) {
    HF_TRY(sql::run(connection, kAddToWorkspace, *options.workspace_id, resource_id, at));
    // Read right after the insert, since `changes()` speaks of the latest statement and the event
    // below would overwrite it.
    present = connection.changes() == 0;
    if (!present) HF_TRY(records::event(frame, ActivityKind::linked, "", resource_id));
  }
  // The catalog pass imports every granted file and every file of a paused location again,
  // and most come back as they were: such an import changes no row but the counters, and the
  // scan memory still describes the catalog after it.
  const bool unchanged = connection.total_changes() == changes_before;
  // Comes after `unchanged` is worked out, because the counters' own update would raise
  // `total_changes()` and make every import look like a change.
  HF_TRY(bump(frame, grant_written));
  if (unchanged) {
    HF_TRY(frame.commit(ScanMemory::Keeper::unchanged_import));
  } else {
    HF_TRY(frame.commit());
  }
  return ImportedFile{resource_id, present};
}

}  // namespace hollyfern
