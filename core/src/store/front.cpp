// The Store front: each operation forwards to the module that implements it.
#include "hollyfern/store.h"

#include <cerrno>

#include "backup.h"
#include "catalog.h"
#include "frames.h"
#include "hollyfern/open_target.h"
#include "hollyfern/paths.h"
#include "hollyfern/relink_review.h"
#include "hollyfern/store/resolution.h"
#include "ingest.h"
#include "migrations.h"
#include "mutations.h"
#include "relink.h"
#include "root_locator.h"
#include "search.h"
#include "store/context.h"
#include "store/pages.h"
#include "store/roots.h"
#include "timeline.h"

namespace hollyfern {

// The context is held as const, so operations change shared state only through its mutable
// members: the locks, the restore epoch and the caches.
Store::Store(std::string database_path, StoreEnvironment environment)
    : context_(
          std::make_unique<const StoreContext>(std::move(database_path), std::move(environment))) {}

// Defined here, where StoreContext is a complete type, because destroying the owning pointer needs
// its full definition.
Store::~Store() = default;

// The reference is valid only while the store lives; the same holds for the references the
// accessors below return.
const StoreContext& context_of(const Store& store) {
  return *store.context_;
}

const std::string& Store::database_path() const {
  return context_->database_path();
}

std::string Store::data_directory() const {
  return context_->data_directory();
}

const std::string& Store::session() const {
  return context_->session();
}

const FileSystem& Store::file_system() const {
  return context_->file_system();
}

// The namespace is spelled out because the member of the same name would otherwise hide the free
// function. The error passed along is the one reported for a state lock left poisoned.
Result<bool> Store::copy_back_log() const {
  return hollyfern::copy_back_log(*context_, errors::state_lock_poisoned());
}

// Prepares the database in a fixed order: folder, private file, connection, migration, then the
// clean-up of scans and restore files, and last the check of the managed locations. A failed step
// marked HF_TRY or HF_ASSIGN ends the open, and no store is handed out.
Result<std::shared_ptr<Store>> Store::open(const std::string& database_path,
                                           StoreEnvironment environment) {
  // Refers to the object behind the shared pointer, not to the pointer itself, so it outlives the
  // move of the environment into the store below.
  const FileSystem& fs = *environment.file_system;
  std::string folder = paths::parent(database_path);
  if (!folder.empty()) HF_TRY(fs.create_directories(folder));
  // Made here, not by SQLite, which would give it its mode of 0644 less the umask, and its log
  // and shared memory beside it that same mode: only the user may read the catalog.
  if (auto made = fs.create_private_file(database_path);
      !made && made.error().errno_value != EEXIST) {
    // EEXIST is the usual case from the second start on: the existing database is kept and opened.
    // Any other error ends the open before SQLite could create the file with its own mode.
    return AppError(made.error());
  }

  // Uses new directly because the constructor is private and std::make_shared could not call it.
  std::shared_ptr<Store> store(new Store(database_path, std::move(environment)));
  {
    // The block closes this connection before the stale restore files are removed.
    HF_ASSIGN(auto connection, store->context_->connection());
    // Must precede the update below: in a newly created, empty file the scan_roots table doesn't
    // exist until the migration has run.
    HF_TRY(migrate(connection));
    // A scan that was running when the process last ended is reported as a partial failure.
    // This mark bumps no counter.
    HF_TRY(connection.exec(
        "UPDATE scan_roots SET scan_state='partial_failure' WHERE scan_state='running'"));
  }
  // No result is checked here, so the open goes on to verify the locations either way.
  backup::remove_stale_restore_files(*store->context_);
  HF_TRY(store->verify_root_locations());
  return store;
}

Result<MutationResponse> Store::mutate(MutationRequest request) const {
  return mutations::mutate(*context_, std::move(request));
}

Result<SearchResponse> Store::search_with_cancellation(SearchRequest request,
                                                       SearchCancellation cancellation) const {
  return search::search_with_cancellation(*context_, std::move(request), std::move(cancellation));
}

Result<SearchResponse> Store::search_page_with_cancellation(SearchPageRequest request,
                                                            SearchCancellation cancellation) const {
  return search::search_page_with_cancellation(*context_, std::move(request),
                                               std::move(cancellation));
}

Result<void> Store::warm_search() const {
  return search::warm_search(*context_);
}

Result<Overview> Store::overview() const {
  return records::overview(*context_);
}

Result<ResourcePage> Store::resources(ResourceQuery query) const {
  return records::resources(*context_, std::move(query));
}

Result<TimelinePage> Store::timeline(TimelineRequest request) const {
  return timeline::timeline(*context_, std::move(request));
}

Result<std::string> Store::grant_root(const std::string& path) const {
  return records::grant_root(*context_, path);
}

Result<std::vector<Root>> Store::roots() const {
  return records::roots(*context_);
}

Result<std::vector<Resource>> Store::file_grants() const {
  return records::file_grants(*context_);
}

Result<void> Store::verify_root_locations() const {
  return root_locator::verify_root_locations(*context_);
}

Result<void> Store::refresh_root_locations() const {
  return root_locator::refresh_root_locations(*context_);
}

// Needs only the file system, not the database. The result is a plain list, so this step has no
// error of its own to return; the selections then go to import_files_checked or, singly, to
// review_relink_selection.
std::vector<ImportSelection> Store::capture_import_selections(
    const std::vector<std::string>& paths) const {
  return hollyfern::capture_import_selections(paths, context_->file_system());
}

Result<ImportResult> Store::import_files_checked(const std::vector<ImportSelection>& selections,
                                                 const std::optional<std::string>& workspace_id,
                                                 ImportAuthorization authorization) const {
  return ingest::import_files_checked(*context_, selections, workspace_id, authorization);
}

Result<void> Store::scan_root(std::string_view root_id) const {
  return catalog::scan_root(*context_, root_id);
}

Result<void> Store::scan_all() const {
  return catalog::scan_all(*context_);
}

Result<ResolvedResource> Store::resolve_resource(std::string_view resource_id) const {
  return records::resolve_resource(*context_, resource_id);
}

Result<ResolvedOpen> Store::prepare_open(std::string_view resource_id) const {
  return open_target::prepare_open(*context_, resource_id);
}

// Takes the value prepare_open returned and uses it up. It has to come from this same store: a
// store opened anew has another session id, and an open prepared under the old one would no longer
// match.
Result<void> Store::record_open_checked(ResolvedOpen prepared) const {
  return open_target::record_open_checked(*context_, std::move(prepared));
}

Result<RelinkReview> Store::review_relink(std::string_view resource_id) const {
  return relink_review::review_relink(*context_, resource_id);
}

Result<RelinkReview> Store::review_relink_selection(const RelinkReview& first,
                                                    const ImportSelection& selection) const {
  return relink_review::review_relink_selection(*context_, first, selection);
}

// Last step of a relink: review_relink makes the first review, review_relink_selection combines it
// with the chosen file, and the resulting review is passed here.
Result<void> Store::relink_reviewed(const RelinkReview& review, bool merge_confirmed) const {
  return relink::relink_reviewed(*context_, review, merge_confirmed);
}

Result<void> Store::backup_to(const std::string& destination) const {
  return backup::backup_to(*context_, destination);
}

// A restore that succeeds raises the restore epoch, so scans and opens begun before it no longer
// match the epoch they captured.
Result<void> Store::restore_from(const std::string& backup_path) const {
  return backup::restore_from(*context_, backup_path);
}

}  // namespace hollyfern
