// The Store: the one handle on the catalog database, opened once and shared by all threads,
// and the operations the rest of the app calls. It holds no connection: every operation opens
// its own, works under the store's locks and drops the connection when it returns. Each
// operation forwards to the module that implements it (named beside it); the modules work
// through the store's context (store/context.h, private to core) and never call back into
// this front. Core's layers and what else it shows the program: core/README.md.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hollyfern/cancellation.h"
#include "hollyfern/model.h"
#include "hollyfern/open_target.h"
#include "hollyfern/platform.h"
#include "hollyfern/relink_review.h"
#include "hollyfern/store/environment.h"
#include "hollyfern/store/resolution.h"

namespace hollyfern {

class StoreContext;

class Store {
 public:
  // Creates the folder chain, opens and migrates the database, marks scans left running as
  // partial failures and verifies the managed locations' folder identities.
  static Result<std::shared_ptr<Store>> open(
      const std::string& database_path, StoreEnvironment environment = StoreEnvironment::system());

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  const std::string& database_path() const;
  // The folder that holds the database (the application-data folder).
  std::string data_directory() const;
  const std::string& session() const;
  // The file-system seam the store works through, for the folder watcher's walks.
  const FileSystem& file_system() const;
  // Copies the catalog's write-ahead log back into it and truncates the log, under the
  // exclusive side of the state lock: the last step before the process ends, which closes no
  // connection that would do it. False when a connection outside the store kept part of it.
  Result<bool> copy_back_log() const;

  // ---- mutations (mutations) ----

  // Applies one mutation exactly once per operation id, in one immediate transaction under the
  // exclusive side of the state lock, and stores its receipt. The same id with the same
  // mutation answers from the receipt and changes nothing; with another mutation, conflict.
  Result<MutationResponse> mutate(MutationRequest request) const;

  // ---- search (search) ----

  // Quick search: at most 30 files, links and workspaces whose name or location contains the
  // query, in relevance order, on one snapshot under the shared side of the state lock.
  Result<SearchResponse> search_with_cancellation(SearchRequest request,
                                                  SearchCancellation cancellation) const;
  // Paged search: 100 records per page sorted by name, time or relevance, walked with
  // keyset cursors that are valid only for the session, counters and criteria they carry.
  Result<SearchResponse> search_page_with_cancellation(SearchPageRequest request,
                                                       SearchCancellation cancellation) const;
  // Reads into memory what the searches of the current catalog need (the documents' sort
  // order, a read connection with its pages), unless it is already there or being read; a
  // no-op otherwise. Takes the state lock only to fix its snapshot, so it never holds up a
  // writer: meant for a pool thread after the store opens and after the catalog changed.
  Result<void> warm_search() const;

  // ---- overview and pages (store/resources, timeline) ----

  Result<Overview> overview() const;
  Result<ResourcePage> resources(ResourceQuery query) const;
  // One page of at most 100 activities with the calendar counts of its month and the cursor
  // of the next page; the calendar is served from the calendar cache when it can be.
  Result<TimelinePage> timeline(TimelineRequest request) const;

  // ---- managed locations and grants (store/locations, root_locator) ----

  Result<std::string> grant_root(const std::string& path) const;
  Result<std::vector<Root>> roots() const;
  Result<std::vector<Resource>> file_grants() const;
  // Compares each managed location's folder with its locator and marks it valid or invalid.
  Result<void> verify_root_locations() const;
  // Follows every invalid locator through its bookmark; a folder found elsewhere becomes the
  // location's path (the former one kept as an alias). Failures that concern one location
  // are set aside; the first that still applies at the end is returned.
  Result<void> refresh_root_locations() const;

  // ---- import and scan (ingest, catalog) ----

  // One selection per picked or dropped path, in order, read through the store's file-system
  // seam while access to the files is granted; touches no database and takes no lock.
  std::vector<ImportSelection> capture_import_selections(
      const std::vector<std::string>& paths) const;

  // Imports up to 1000 captured selections, each in its own transaction, optionally into a
  // workspace; one item per selection. A failed file is its item, not an error of the call.
  Result<ImportResult> import_files_checked(const std::vector<ImportSelection>& selections,
                                            const std::optional<std::string>& workspace_id,
                                            ImportAuthorization authorization) const;
  // Scans one active, unpaused managed location: walks it outside the locks, writes its files
  // in batches of 100 and, after a walk without failures, marks the files it no longer holds
  // as missing. A scan made invalid meanwhile ends without error.
  Result<void> scan_root(std::string_view root_id) const;
  // The catalog pass: follows moved locations, finds files of paused locations again,
  // re-checks every single-file grant and scans every location that may be scanned. Failures
  // of one location are set aside and the first is the answer at the end.
  Result<void> scan_all() const;

  // ---- resolution and open (store/resolution, open_target) ----

  // Where the record is now, following a moved file (see store/resolution.h).
  Result<ResolvedResource> resolve_resource(std::string_view resource_id) const;
  // The first phase of an open: resolves the record (following a moved file), checks that it
  // may be opened and captures what the second phase compares.
  Result<ResolvedOpen> prepare_open(std::string_view resource_id) const;
  // The second phase, after the system accepted the open: records an "opened" activity only
  // when the session, restore epoch, authorization and record are as prepared. Every failure
  // tells that the open itself happened.
  Result<void> record_open_checked(ResolvedOpen prepared) const;

  // ---- relink (relink_review, relink) ----

  // The first review of a relink: the record's impact and the permission counter.
  Result<RelinkReview> review_relink(std::string_view resource_id) const;
  // The review of the picked file: still the captured file, the first review still valid, and
  // the other record that already holds the file found as the merge target.
  Result<RelinkReview> review_relink_selection(const RelinkReview& first,
                                               const ImportSelection& selection) const;
  // Writes a reviewed relink; the merge flag says the user confirmed merging the target.
  Result<void> relink_reviewed(const RelinkReview& review, bool merge_confirmed) const;

  // ---- backup and restore (backup) ----

  // Copies the whole catalog page by page into a new file, written under a name of its own
  // beside the destination and moved to it once whole; an existing entry at the path, even a
  // dangling symbolic link, is a conflict, and the copy never replaces one.
  Result<void> backup_to(const std::string& destination) const;
  // Reads the backup (a regular file only) through a copy of its own, stages it beside the
  // database, upgrades, checks, neutralizes and indexes it, all before taking the exclusive
  // lock; then, under it, continues the counters, keeps a safety copy of the live catalog and
  // copies the staged catalog over the live one. A backup is refused unless the catalog it
  // becomes serves every read and write the app makes.
  Result<void> restore_from(const std::string& backup_path) const;

 private:
  Store(std::string database_path, StoreEnvironment environment);
  friend const StoreContext& context_of(const Store& store);

  std::unique_ptr<const StoreContext> context_;
};

}  // namespace hollyfern
