// The scan in lockstep with a plain reference: the reference below runs every statement of a
// scan as written, one connection per step, each statement prepared where it runs; the
// store's own scan keeps its connection and skips writes that would change nothing. Both
// catalogs scan the same tree, step by step through changes, and must hold the same rows in
// every table, ids and times aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "activity_origin.h"
#include "catalog.h"
#include "hollyfern/paths.h"
#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "hollyfern/text.h"
#include "root_locator.h"
#include "search.h"
#include "store/activities.h"
#include "store/context.h"
#include "store/locations.h"
#include "support/location_fixtures.h"

namespace hollyfern {
namespace {

using testing::LocationStore;
using testing::unwrap;
namespace fs = std::filesystem;

// ---- the reference scan ----

// Whether the file is still the discovered one, read the plain way, by its path alone. This
// repeats the scan's reading by path on purpose: it is the model the scan's faster check in the
// folder held open since the walk must agree with, and no other model in the tests says it.
std::optional<Metadata> reference_recheck(const FileSystem& fs, const Discovered& record) {
  auto meta = fs.metadata(record.path, Follow::no_links);
  if (!meta || meta->type != FileType::regular) return std::nullopt;
  auto found = identity(record.path, *meta);
  if (!found || *found != record.identity) return std::nullopt;
  auto canonical = fs.canonical(record.path);
  if (!canonical || paths::relative_path(record.path, *canonical) != std::string()) {
    return std::nullopt;
  }
  return *meta;
}

Result<void> reference_write(const Writing& db, const Discovered& record, std::string_view root_id,
                             std::int64_t generation, std::uint32_t& failures) {
  sql::Connection& c = db.connection();
  const std::string location = text::lossy_utf8(record.path);
  auto meta = reference_recheck(db.store().file_system(), record);
  if (!meta) {
    ++failures;
    return {};
  }
  const double modified_at = catalog::mtime(*meta);
  const double size = static_cast<double>(meta->size);
  std::string resource_id;
  std::optional<std::pair<double, double>> previous;
  {
    HF_ASSIGN(auto found,
              sql::prepare_bound(c, "SELECT id FROM resources WHERE identity=?", record.identity));
    HF_ASSIGN(bool row, found.step());
    if (row) {
      HF_ASSIGN(resource_id, found.text(0));
      HF_ASSIGN(auto values,
                sql::one_row(c, "SELECT modified_at,size FROM resources WHERE id=?", resource_id));
      HF_ASSIGN(double previous_time, values.real(0));
      HF_ASSIGN(double previous_size, values.real(1));
      previous.emplace(previous_time, previous_size);
    } else {
      resource_id = new_id();
    }
  }
  HF_TRY(sql::run(c,
                  "UPDATE resources SET status='identity_unconfirmed' WHERE kind='file' AND "
                  "location=?1 AND id<>?2",
                  location, resource_id));
  const double at = db.store().now();
  HF_TRY(sql::run(c,
                  "INSERT INTO resources(id,kind,name,location,identity,modified_at,size,status,"
                  "created_at) VALUES(?1,'file',?2,?3,?4,?5,?6,'available',?7) ON CONFLICT(id) DO "
                  "UPDATE SET name=excluded.name,location=excluded.location,modified_at=excluded."
                  "modified_at,size=excluded.size,status='available'",
                  resource_id, record.name, location, record.identity, modified_at, size, at));
  HF_TRY(sql::run(c,
                  "INSERT INTO file_roots VALUES(?1,?2,?3) ON CONFLICT(root_id,resource_id) DO "
                  "UPDATE SET generation=excluded.generation",
                  root_id, resource_id, generation));
  HF_TRY(search::project(c, resource_id, ResourceKind::file, record.name, location, modified_at));
  std::optional<std::string_view> kind;
  if (!previous) {
    kind = "file_discovered";
  } else if (previous->first != modified_at || previous->second != size) {
    kind = "file_modified";
  }
  if (!kind) return {};
  const std::string activity_id = new_id();
  HF_TRY(sql::run(c,
                  "INSERT INTO activities(id,kind,name,resource_id,at,source,file_modified_at) "
                  "VALUES(?1,?2,?6,?3,?4,'filesystem',?5)",
                  activity_id, *kind, resource_id, at, modified_at, record.name));
  return activity_origin::capture(db, activity_id, resource_id);
}

Result<bool> reference_batch(const StoreContext& store, std::string_view root_id,
                             std::int64_t generation, std::uint64_t epoch,
                             std::vector<Discovered>& batch, std::uint32_t scanned,
                             std::uint32_t& failures) {
  std::vector<Discovered> records = std::move(batch);
  batch.clear();
  HF_ASSIGN(auto frame, WriteFrame::scan_batch(store, nullptr));
  HF_ASSIGN(bool current, catalog::valid(frame, root_id, generation, epoch));
  if (!current) return false;
  for (const auto& record : records)
    HF_TRY(reference_write(frame, record, root_id, generation, failures));
  HF_TRY(sql::run(frame.connection(), "UPDATE scan_roots SET scanned=?1,failures=?2 WHERE id=?3",
                  scanned, failures, root_id));
  HF_TRY(bump(frame, false));
  HF_TRY(frame.commit());
  return true;
}

constexpr const char* kReferenceSweep =
    "UPDATE resources SET status='missing' WHERE kind='file' AND id IN(SELECT resource_id FROM "
    "file_roots WHERE root_id=?1 AND generation<>?2) AND NOT EXISTS(SELECT 1 FROM resources "
    "replacement JOIN file_roots seen ON seen.resource_id=replacement.id WHERE "
    "replacement.kind='file' AND replacement.id<>resources.id AND "
    "replacement.location=resources.location AND replacement.status='available' AND "
    "seen.root_id=?1 AND seen.generation=?2) AND NOT EXISTS(SELECT 1 FROM file_grants g WHERE "
    "g.resource_id=resources.id AND g.active=1) AND NOT EXISTS(SELECT 1 FROM file_roots f JOIN "
    "scan_roots s ON s.id=f.root_id WHERE f.resource_id=resources.id AND s.active=1 AND "
    "f.generation=s.generation AND s.id<>?1 AND NOT EXISTS(SELECT 1 FROM root_locators l WHERE "
    "l.root_id=s.id AND l.valid=0) AND instr(resources.location,rtrim(s.path,'/')||'/')=1 AND "
    "NOT EXISTS(SELECT 1 FROM scan_exclusions ex WHERE ex.root_id=s.id AND "
    "(resources.location=rtrim(s.path,'/')||'/'||ex.relative_path OR "
    "instr(resources.location,rtrim(s.path,'/')||'/'||ex.relative_path||'/')=1)))";

// The whole scan of a location with nothing changing its authorization meanwhile (the
// lockstep runs no other operation), so every validity check answers true.
Result<void> reference_scan(const StoreContext& store, const std::string& root_id) {
  HF_TRY(root_locator::verify_root_locations(store));
  Root root;
  std::int64_t generation = 0;
  const std::uint64_t epoch = store.restore_epoch();
  {
    HF_ASSIGN(auto step, LockedStep::begin(store, Side::exclusive, errors::state_lock_poisoned()));
    sql::Connection& c = step.connection();
    HF_ASSIGN(auto roots, records::roots_db(step));
    for (auto& candidate : roots) {
      if (candidate.id == root_id) root = std::move(candidate);
    }
    HF_ASSIGN(bool current, records::root_current(step, root_id));
    EXPECT_TRUE(current && root.active && !root.paused);
    HF_TRY(sql::run(c,
                    "UPDATE scan_roots SET generation=generation+1,scan_state='running',"
                    "scanned=0,failures=0 WHERE id=?",
                    root_id));
    HF_ASSIGN(auto row, sql::one_row(c, "SELECT generation FROM scan_roots WHERE id=?", root_id));
    HF_ASSIGN(generation, row.int64(0));
  }
  const catalog::WalkFilter filter(root, records::scan_data_directory(store));
  std::vector<Discovered> batch;
  std::uint32_t scanned = 0;
  std::uint32_t failures = 0;
  std::optional<AppError> error;
  auto check = [&](Result<bool> outcome) {
    if (!outcome) error = std::move(outcome).error();
    EXPECT_TRUE(!outcome || *outcome);
    return outcome && *outcome;
  };
  store.file_system().walk(root.path, [&](const WalkEntry& entry) {
    if (entry.depth > 0 && !filter.passes(entry)) return WalkStep::skip;
    if (scanned % catalog::kBatchSize == 0 &&
        !check(catalog::scan_valid(store, root_id, generation, epoch))) {
      return WalkStep::stop;
    }
    if (entry.error) {
      ++failures;
      return WalkStep::proceed;
    }
    if (entry.type != FileType::regular) return WalkStep::proceed;
    auto record = catalog::discover(store.file_system(), root.path, entry);
    if (!record) {
      ++failures;
      return WalkStep::proceed;
    }
    batch.push_back(std::move(*record));
    ++scanned;
    if (batch.size() == catalog::kBatchSize &&
        !check(reference_batch(store, root_id, generation, epoch, batch, scanned, failures))) {
      return WalkStep::stop;
    }
    return WalkStep::proceed;
  });
  if (error) return std::move(*error);
  HF_ASSIGN(bool written,
            reference_batch(store, root_id, generation, epoch, batch, scanned, failures));
  EXPECT_TRUE(written);
  HF_TRY(root_locator::verify_root_locations(store));
  HF_ASSIGN(auto frame,
            WriteFrame::begin(store, WriteFrame::Mode::deferred, errors::state_lock_poisoned()));
  sql::Connection& c = frame.connection();
  HF_ASSIGN(bool current, catalog::valid(frame, root_id, generation, epoch));
  EXPECT_TRUE(current);
  if (failures == 0) HF_TRY(sql::run(c, kReferenceSweep, root_id, generation));
  HF_TRY(sql::run(c, "UPDATE scan_roots SET scan_state=?1,scanned=?2,failures=?3 WHERE id=?4",
                  failures == 0 ? "completed" : "partial_failure", scanned, failures, root_id));
  HF_TRY(bump(frame, false));
  HF_TRY(frame.commit());
  return {};
}

// ---- the comparison ----

// Every row of every table as text, sorted, with each id replaced by what it stands for (a
// file record by its identity, an activity by its place in the table, a location by its
// path, a workspace by its name) and the clock's times left out. Full-text tables are read
// through their contents, not their storage. The receipts of mutations are left out: they
// hold the ids each catalog made, and no scan reads or writes them.
// How the search index's row numbers are compared: as they are, or as the entity each
// document stands for.
enum class Documents { by_row, by_entity };

std::vector<std::string> catalog_rows(const Store& store, Documents documents = Documents::by_row) {
  auto c = unwrap(context_of(store).connection());
  std::map<std::string, std::string> labels;
  auto label = [&](const char* query, const char* prefix) {
    auto statement = unwrap(c.prepare(query));
    while (unwrap(statement.step()))
      labels[unwrap(statement.text(0))] = prefix + unwrap(statement.text(1));
  };
  label("SELECT id,coalesce(identity,location) FROM resources", "resource ");
  label("SELECT id,CAST(rowid AS TEXT) FROM activities", "activity ");
  label("SELECT id,path FROM scan_roots", "location ");
  label("SELECT id,name FROM workspaces", "workspace ");
  std::map<std::string, std::string> documents_by_row;
  if (documents == Documents::by_entity) {
    auto statement = unwrap(c.prepare("SELECT rowid,entity_id FROM search_documents"));
    while (unwrap(statement.step())) {
      const std::string entity = unwrap(statement.text(1));
      auto found = labels.find(entity);
      documents_by_row[std::to_string(unwrap(statement.int64(0)))] =
          "document of " + (found == labels.end() ? entity : found->second);
    }
  }

  std::vector<std::string> tables;
  {
    auto statement = unwrap(
        c.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                  "AND name NOT LIKE 'search_tri_%' AND name NOT LIKE 'search_short_%' AND "
                  "name<>'operations'"));
    while (unwrap(statement.step()))
      tables.push_back(unwrap(statement.text(0)));
  }
  EXPECT_GT(tables.size(), 15u);
  std::vector<std::string> rows;
  for (const auto& table : tables) {
    auto statement = unwrap(c.prepare("SELECT rowid,* FROM " + table));
    while (unwrap(statement.step())) {
      std::string row = table;
      for (int i = 0; i < statement.column_count(); ++i) {
        const std::string column = sqlite3_column_name(statement.raw(), i);
        if (column == "created_at" || column == "at") continue;
        std::string value =
            statement.is_null(i)
                ? "NULL"
                : reinterpret_cast<const char*>(sqlite3_column_text(statement.raw(), i));
        if (auto found = labels.find(value); found != labels.end()) value = found->second;
        if (column == "rowid" && table.starts_with("search_")) {
          if (auto found = documents_by_row.find(value); found != documents_by_row.end())
            value = found->second;
        }
        row += " | " + column + "=" + value;
      }
      rows.push_back(std::move(row));
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void expect_same_rows(const Store& reference, const Store& fast,
                      Documents documents = Documents::by_row) {
  const auto expected = catalog_rows(reference, documents);
  const auto actual = catalog_rows(fast, documents);
  EXPECT_EQ(expected.size(), actual.size());
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  for (const auto& row : missing)
    ADD_FAILURE() << "only in the reference: " << row;
  for (const auto& row : extra)
    ADD_FAILURE() << "only in the store's scan: " << row;
}

// ---- the tree and its changes ----

void write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void set_time(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 250'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string file_at(int i) {
  return "folder" + std::to_string(i % 4) + (i % 3 == 0 ? "/deeper" : "") + "/f" +
         std::to_string(i) + ".txt";
}

TEST(ScanLockstep, TheStoresScanWritesWhatThePlainStatementsWrite) {
  LocationStore reference;
  LocationStore fast;
  const std::string root = reference.folder("tree");
  const std::string outside = reference.folder("outside");
  auto at = [&](const std::string& relative) { return root + "/" + relative; };
  // Two batches, some files sharing a name in different folders.
  for (int i = 0; i < 140; ++i) {
    write(at(file_at(i)), "content " + std::to_string(i));
    set_time(at(file_at(i)), 1'700'000'000 + i);
  }
  write(at("folder1/same.txt"), "one");
  write(at("folder2/same.txt"), "two");
  write(at(".git/ignored.txt"), "never catalogued");

  const std::string reference_root = unwrap(reference.store->grant_root(root));
  const std::string fast_root = unwrap(fast.store->grant_root(root));
  auto step = [&](const char* what) {
    SCOPED_TRACE(what);
    HF_ASSERT_OK(reference_scan(context_of(*reference.store), reference_root));
    HF_ASSERT_OK(fast.store->scan_root(fast_root));
    expect_same_rows(*reference.store, *fast.store);
  };

  step("first scan");
  step("unchanged");

  // Touched, renamed, grown, deleted, replaced at the same path, moved out of the location,
  // and a new file.
  set_time(at(file_at(3)), 1'800'000'000);
  set_time(at(file_at(4)), 1'800'000'000);
  fs::rename(at(file_at(10)), at("folder2/renamed-10.txt"));
  fs::rename(at(file_at(11)), at("folder3/deeper/renamed-11.txt"));
  std::ofstream(at(file_at(20)), std::ios::app) << " and more";
  fs::remove(at(file_at(30)));
  fs::remove(at(file_at(40)));
  write(at(file_at(40)), "another file at the same path");
  fs::rename(at(file_at(50)), outside + "/away.txt");
  write(at("folder0/new.txt"), "new");
  step("first change round");
  step("unchanged again");

  // The file that left comes back, two files swap names, a renamed file goes back to its
  // name, the replacement is replaced again and one file changes while keeping its time.
  fs::rename(outside + "/away.txt", at(file_at(50)));
  fs::rename(at(file_at(60)), at("swap.tmp"));
  fs::rename(at(file_at(61)), at(file_at(60)));
  fs::rename(at("swap.tmp"), at(file_at(61)));
  fs::rename(at("folder2/renamed-10.txt"), at(file_at(10)));
  fs::remove(at(file_at(40)));
  write(at(file_at(40)), "a third file there");
  std::ofstream(at(file_at(70)), std::ios::app) << "!";
  set_time(at(file_at(70)), 1'700'000'070);
  fs::remove(at("folder1/same.txt"));
  step("second change round");

  // A folder with files in it and a folder below it gets another name: every file keeps its
  // record at its new location.
  fs::rename(at("folder3"), at("folder3-renamed"));
  step("a folder renamed");

  // A file is swapped for a symbolic link to it, another for a link to a file of the tree and
  // a third for a link to nowhere; one link comes back as the file itself later.
  fs::rename(at(file_at(5)), outside + "/linked.txt");
  fs::create_symlink(outside + "/linked.txt", at(file_at(5)));
  fs::remove(at(file_at(6)));
  fs::create_symlink(at(file_at(8)), at(file_at(6)));
  fs::remove(at(file_at(9)));
  fs::create_symlink(at("nowhere.txt"), at(file_at(9)));
  step("files swapped for links");
  fs::remove(at(file_at(5)));
  fs::rename(outside + "/linked.txt", at(file_at(5)));
  step("a link swapped back for its file");
}

// Two catalogs of one tree, one scanned by the plain reference and one by the store's own
// scan, each with its own locations, and the same writers run on both.
struct Pair {
  LocationStore reference;
  LocationStore fast;
  std::string root = reference.folder("tree");
  std::string outside = reference.folder("outside");
  std::string reference_root;
  std::string fast_root;

  // Both stores on a clock that stands still, so that the times writers other than the scan
  // record (a saved link's, a membership's) are the same in both catalogs.
  Pair() {
    for (LocationStore* env : {&reference, &fast}) {
      const std::string path = env->store->database_path();
      env->store.reset();
      env->store =
          unwrap(Store::open(path, {env->fs, env->bookmarks, standing_clock(), env->failures}));
    }
  }
  static std::shared_ptr<Clock> standing_clock() {
    struct Standing final : Clock {
      std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
      }
    };
    return std::make_shared<Standing>();
  }
  std::string at(const std::string& relative) const { return root + "/" + relative; }
  // Each store with its main location.
  std::vector<std::pair<const Store*, std::string>> stores() const {
    return {{reference.store.get(), reference_root}, {fast.store.get(), fast_root}};
  }
  void grant_both() {
    reference_root = unwrap(reference.store->grant_root(root));
    fast_root = unwrap(fast.store->grant_root(root));
  }
  // Every location of both catalogs that may be scanned, scanned in the order of their paths,
  // by the reference in one and by the store in the other.
  void scan_both() {
    for (LocationStore* env : {&reference, &fast}) {
      auto roots = unwrap(env->store->roots());
      std::sort(roots.begin(), roots.end(),
                [](const Root& a, const Root& b) { return a.path < b.path; });
      for (const auto& location : roots) {
        if (!location.active || location.paused) continue;
        if (env == &reference) {
          HF_ASSERT_OK(reference_scan(context_of(*env->store), location.id));
        } else {
          HF_ASSERT_OK(env->store->scan_root(location.id));
        }
      }
    }
  }
  static std::string backup_of(const Store& store) {
    return paths::parent(store.database_path()) + "/backup.sqlite3";
  }
  static std::string id_where(const Store& store, const std::string& table,
                              const std::string& condition) {
    return testing::db_text(store, "SELECT id FROM " + table + " WHERE " + condition);
  }
  static std::string record_at(const Store& store, const std::string& path) {
    return id_where(store, "resources", "location=" + testing::sql_quote(path));
  }
  std::string file(const Store& store, int i) const { return record_at(store, at(file_at(i))); }
  static std::string workspace(const Store& store, const std::string& name) {
    return id_where(store, "workspaces", "name=" + testing::sql_quote(name));
  }
  static std::string link(const Store& store, const std::string& name) {
    return id_where(store, "resources", "kind='web' AND name=" + testing::sql_quote(name));
  }
  static void mutate(const Store& store, Mutation mutation) {
    HF_ASSERT_OK(store.mutate({new_id(), std::move(mutation)}));
  }
};

// The store's scan keeps in memory what its own commits left and reads from the catalog only
// the files that differ, for as long as no other writer committed, or only writers that
// change nothing it holds. Here a writer of each kind runs between two scans, each case in its
// own pair of catalogs, files change on disk beside it, and the next scan must still write
// what the plain statements write.
TEST(ScanLockstep, AScanAfterAnotherWriterReadsWhatThatWriterChanged) {
  using namespace mutation;
  using Step = std::function<void(Pair&)>;
  struct Case {
    const char* what;
    // After the first scan: what the scan that fills the memory finds.
    Step before;
    // The other writer, in both catalogs.
    Step writer;
  };
  const Step nothing = [](Pair&) {};
  auto on_both = [](std::function<Mutation(const Pair&, const Store&)> made) {
    return [made](Pair& p) {
      for (const auto& [store, root_id] : p.stores())
        Pair::mutate(*store, made(p, *store));
    };
  };
  auto workspace = [](std::string name, std::vector<int> files) {
    return [name, files](const Pair& p, const Store& store) -> Mutation {
      std::vector<std::string> ids;
      for (int i : files)
        ids.push_back(p.file(store, i));
      return CreateWorkspace{name, ids};
    };
  };
  const Case kCases[] = {
      {"a workspace made with files", nothing, on_both(workspace("made", {12, 13}))},
      {"workspaces ordered", on_both(workspace("first", {})),
       [&](Pair& p) {
         on_both(workspace("second", {}))(p);
         on_both([](const Pair&, const Store& store) -> Mutation {
           return ReorderWorkspaces{
               {Pair::workspace(store, "second"), Pair::workspace(store, "first")}};
         })(p);
       }},
      {"a workspace renamed", on_both(workspace("old name", {12})),
       on_both([](const Pair&, const Store& store) -> Mutation {
         return RenameWorkspace{Pair::workspace(store, "old name"), "new name"};
       })},
      {"a workspace with files deleted", on_both(workspace("gone", {12, 13})),
       on_both([](const Pair&, const Store& store) -> Mutation {
         return DeleteWorkspace{Pair::workspace(store, "gone")};
       })},
      {"files linked into a workspace", on_both(workspace("linked", {})),
       on_both([](const Pair& p, const Store& store) -> Mutation {
         return Link{Pair::workspace(store, "linked"), {p.file(store, 12), p.file(store, 13)}};
       })},
      {"a file unlinked", on_both(workspace("unlinked", {12, 13})),
       on_both([](const Pair& p, const Store& store) -> Mutation {
         return Unlink{Pair::workspace(store, "unlinked"), {p.file(store, 12)}};
       })},
      {"a file moved to another workspace",
       [&](Pair& p) {
         on_both(workspace("from", {12}))(p);
         on_both(workspace("to", {}))(p);
       },
       on_both([](const Pair& p, const Store& store) -> Mutation {
         return Transfer{
             Pair::workspace(store, "from"), Pair::workspace(store, "to"), {p.file(store, 12)}};
       })},
      {"a file marked a favourite", nothing,
       on_both([](const Pair& p, const Store& store) -> Mutation {
         return Favorite{p.file(store, 12), true};
       })},
      {"a link saved into a workspace", on_both(workspace("links", {})),
       on_both([](const Pair&, const Store& store) -> Mutation {
         return SaveWeb{std::nullopt, "a link", "https://example.com/a",
                        Pair::workspace(store, "links")};
       })},
      {"a saved link deleted", on_both([](const Pair&, const Store&) -> Mutation {
         return SaveWeb{std::nullopt, "gone link", "https://example.com/gone", std::nullopt};
       }),
       on_both([](const Pair&, const Store& store) -> Mutation {
         return DeleteWeb{Pair::link(store, "gone link")};
       })},
      {"a granted file revoked",
       [](Pair& p) {
         write(p.outside + "/granted.txt", "granted");
         for (const auto& [store, root_id] : p.stores()) {
           auto selections = store->capture_import_selections({p.outside + "/granted.txt"});
           HF_ASSERT_OK(
               store->import_files_checked(selections, std::nullopt, ImportAuthorization::grant));
         }
       },
       on_both([](const Pair& p, const Store& store) -> Mutation {
         return RevokeFile{Pair::record_at(store, p.outside + "/granted.txt")};
       })},
      {"the location revoked and granted again", nothing,
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores())
           Pair::mutate(*store, RevokeRoot{root_id});
         p.grant_both();
       }},
      {"the location paused and resumed", nothing,
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores()) {
           Pair::mutate(*store, SetPaused{root_id, true});
           Pair::mutate(*store, SetPaused{root_id, false});
         }
       }},
      {"a folder excluded", nothing,
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores())
           Pair::mutate(*store, Exclude{root_id, "folder1"});
       }},
      {"an exclusion removed",
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores())
           Pair::mutate(*store, Exclude{root_id, "folder1"});
       },
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores())
           Pair::mutate(*store, Include{root_id, "folder1"});
       }},
      {"the search index rebuilt", nothing,
       on_both([](const Pair&, const Store&) -> Mutation { return RebuildSearch{}; })},
      {"an import of a new file inside the location", nothing,
       [](Pair& p) {
         write(p.at("folder0/imported.txt"), "imported");
         for (const auto& [store, root_id] : p.stores()) {
           auto selections = store->capture_import_selections({p.at("folder0/imported.txt")});
           auto imported = unwrap(
               store->import_files_checked(selections, std::nullopt, ImportAuthorization::refuse));
           ASSERT_EQ(imported.items.at(0).status, ImportStatus::added);
         }
       }},
      {"an import of a second name of a file, outside the location", nothing,
       [](Pair& p) {
         fs::create_hard_link(p.at(file_at(13)), p.outside + "/second-name.txt");
         for (const auto& [store, root_id] : p.stores()) {
           auto selections = store->capture_import_selections({p.outside + "/second-name.txt"});
           auto imported = unwrap(
               store->import_files_checked(selections, std::nullopt, ImportAuthorization::grant));
           ASSERT_EQ(imported.items.at(0).status, ImportStatus::already_present);
         }
       }},
      {"a relink of a file's record onto a file outside the location", nothing,
       [](Pair& p) {
         write(p.outside + "/relinked.txt", "the record's new original");
         for (const auto& [store, root_id] : p.stores()) {
           auto first = unwrap(store->review_relink(p.file(*store, 12)));
           auto selection = store->capture_import_selections({p.outside + "/relinked.txt"});
           auto review = unwrap(store->review_relink_selection(first, selection.front()));
           HF_ASSERT_OK(store->relink_reviewed(review, false));
         }
       }},
      {"a restore of a backup made before files changed",
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores())
           HF_ASSERT_OK(store->backup_to(Pair::backup_of(*store)));
         set_time(p.at(file_at(14)), 1'800'000'014);
         std::ofstream(p.at(file_at(15)), std::ios::app) << " grown";
         write(p.at("folder1/after-the-backup.txt"), "new");
       },
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores())
           HF_ASSERT_OK(store->restore_from(Pair::backup_of(*store)));
         // A restored catalog's locations wait to be granted again.
         p.grant_both();
       }},
      {"a file opened", nothing,
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores()) {
           auto prepared = unwrap(store->prepare_open(p.file(*store, 12)));
           HF_ASSERT_OK(store->record_open_checked(prepared));
         }
       }},
      {"a location added inside the location", nothing,
       [](Pair& p) {
         for (const auto& [store, root_id] : p.stores())
           (void)unwrap(store->grant_root(p.at("folder2")));
       }},
      {"the location moved and refreshed", nothing,
       [](Pair& p) {
         const std::string moved = p.root + "-moved";
         fs::rename(p.root, moved);
         for (LocationStore* env : {&p.reference, &p.fast}) {
           env->fake->on_resolve =
               [from = p.root,
                moved](const std::vector<std::uint8_t>& bytes) -> Result<ResolvedBookmark> {
             const std::string recorded(bytes.begin() + 5, bytes.end());  // after "fake:"
             if (recorded == from) return ResolvedBookmark{moved, true};
             return ResolvedBookmark{recorded, false};
           };
           HF_ASSERT_OK(env->store->verify_root_locations());
           HF_ASSERT_OK(env->store->refresh_root_locations());
         }
         p.root = moved;
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Pair p;
    for (int i = 0; i < 30; ++i) {
      write(p.at(file_at(i)), "content " + std::to_string(i));
      set_time(p.at(file_at(i)), 1'700'000'000 + i);
    }
    p.grant_both();
    auto step = [&](const char* what) {
      SCOPED_TRACE(what);
      p.scan_both();
      // A restore builds the search index anew in the order of the records' ids, which differ
      // between the two catalogs: the documents are compared by the records they stand for.
      expect_same_rows(*p.reference.store, *p.fast.store, Documents::by_entity);
    };
    step("first scan");
    c.before(p);
    step("the scan that fills the memory");
    c.writer(p);
    // Files change beside the writer: one touched, one grown, one new.
    set_time(p.at(file_at(16)), 1'800'000'016);
    std::ofstream(p.at(file_at(17)), std::ios::app) << " grown";
    write(p.at("folder3/after-the-writer.txt"), "new");
    step("the scan after the other writer");
    step("the scan after that");
  }
}

}  // namespace
}  // namespace hollyfern
