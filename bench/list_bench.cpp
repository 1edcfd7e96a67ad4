// List benchmark: the resource pages that every change of the catalog reloads, the overview
// and a timeline month, on a generated catalog of N files as scans leave one (with hidden
// files, openings, favourites and workspaces; see build_catalog), each query's p95 beside
// SQLite's bare sort of the ids by modification time measured in the same run. Each is
// measured twice: in one state of the catalog, and after a change (a committed revision).
//
//   list_bench [--files=N] [--calls=N] [--pages=N] [--database=PATH]
//
// --pages bounds the later pages read in turn (500 by default: to offset 50,000), for a
// build whose every page walks the whole catalog.
// With --database the catalog is kept in PATH and reused by later runs of the same size.
// Goals: the first page of the list (home and all files) within 0.05 × the bare sort's p95,
// every other query within 0.25 ×. The bare sort is SQLite's sort of every id by modification
// time ("SELECT id FROM resources ORDER BY modified_at DESC,id LIMIT 101" kept from the table's
// indexes, one of which now serves that order).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <cmath>

#include "generated_catalog.h"
#include "hollyfern/paths.h"
#include "store/context.h"

namespace {

using namespace hollyfern::bench;

struct Options {
  std::size_t files = 100000;
  int calls = 30;
  std::uint32_t pages = 500;  // later pages read in turn, at most
  std::string database;       // empty: a temporary catalog
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--files=", 0) == 0) {
      options.files = std::strtoull(arg.c_str() + 8, nullptr, 10);
    } else if (arg.rfind("--calls=", 0) == 0) {
      options.calls = std::atoi(arg.c_str() + 8);
    } else if (arg.rfind("--pages=", 0) == 0) {
      options.pages = static_cast<std::uint32_t>(std::strtoul(arg.c_str() + 8, nullptr, 10));
    } else if (arg.rfind("--database=", 0) == 0) {
      options.database = arg.substr(11);
    } else {
      std::fprintf(stderr,
                   "usage: list_bench [--files=N] [--calls=N] [--pages=N] [--database=PATH]\n");
      std::exit(2);
    }
  }
  check(options.files > 0 && options.calls > 0, "options");
  return options;
}

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
  return text;
}

// ---- the generated catalog ----

// A catalog as scans leave it: N files below five managed locations (a build folder excluded
// in one, a sixth location revoked), whose first scan discovered most of them within two
// hours 400 days ago and later scans the rest; modification times over five years, whole
// milliseconds, a tenth of the files in groups of 100 that share one (unpacked archives); a
// modification seen for one file in ten; 300 files authorized one by one (a tenth revoked
// since); web links for 4 % of the records; openings of one record in a hundred (one in ten
// of the files since replaced by another file at the record); a favourite in two hundred;
// 30 workspaces, one of 2,000 members with hidden ones among them.
constexpr double kDay = 86400000.0;
constexpr double kNow = 1.75e12;
constexpr double kFirstScan = kNow - 400 * kDay;
constexpr std::size_t kGrants = 300;
constexpr int kWorkspaces = 30;
constexpr std::size_t kLargeWorkspace = 2000;

struct ListWriter : Writer {
  hf::sql::Statement activity, origin, member;
  explicit ListWriter(hf::sql::Connection& c)
      : Writer(c),
        activity(must(c.prepare("INSERT INTO activities(id,kind,name,resource_id,at,source,"
                                "file_modified_at) VALUES(?1,?2,'',?3,?4,?5,?6)"),
                      "prepare")),
        origin(must(c.prepare("INSERT INTO activity_origins VALUES(?1,?2,?3)"), "prepare")),
        member(must(c.prepare("INSERT OR IGNORE INTO workspace_resources VALUES(?1,?2,0)"),
                    "prepare")) {}

  void event(const char* kind, const std::string& resource, double at, const char* source,
             std::optional<double> file_modified, std::optional<std::string> identity) {
    std::string id = hf::new_id();
    exec(activity, id, kind, resource, at, source, file_modified);
    if (identity) exec(origin, id, resource, identity);
  }
};

void build_catalog(hf::sql::Connection& db, std::size_t files) {
  Generator g(11);
  must(db.exec("BEGIN"), "begin");
  for (std::size_t r = 0; r <= kRoots.size(); ++r) {
    std::string root = "root-" + std::to_string(r);
    std::string path = r < kRoots.size() ? kRoots[r] : "/home/mei/Old";
    must(hf::sql::run(db, "INSERT INTO scan_roots(id,path,active) VALUES(?1,?2,?3)", root, path,
                      r < kRoots.size()),
         "root");
    must(hf::sql::run(db, "INSERT INTO root_locators VALUES(?1,?2,NULL,1)", root,
                      "unix:1:" + std::to_string(r) + ":0:0"),
         "locator");
  }
  must(hf::sql::run(db, "INSERT INTO scan_exclusions VALUES('root-4','build')"), "exclusion");
  std::vector<std::string> workspaces;
  for (int k = 0; k < kWorkspaces; ++k) {
    std::string id = hf::new_id();
    std::string name = g.title(g.chance(0.25));
    must(hf::sql::run(db,
                      "INSERT INTO workspaces(id,name,created_at,sort_order) VALUES(?1,?2,?3,?4)",
                      id, name, kFirstScan + k * kDay, k),
         "workspace");
    workspaces.push_back(id);
  }

  ListWriter w(db);
  double archive_time = 0;
  int archive_left = 0;
  for (std::size_t i = 0; i < files; ++i) {
    bool chinese = g.chance(0.25);
    std::string id = hf::new_id();
    std::string name = g.title(chinese);
    if (archive_left == 0 && g.chance(0.001)) {
      archive_left = 100;
      archive_time =
          std::floor((kNow - kDay * g.pick(5 * 365) - g.pick(86400) * 1000.0) / 1000) * 1000;
    }
    double modified =
        archive_left > 0 ? archive_time : kNow - kDay * g.pick(5 * 365) - g.pick(86400000);
    if (archive_left > 0) --archive_left;
    if (g.chance(0.04)) {
      std::string url = "https://" + g.any(kDomains) + "/" + (chinese ? "文章/" : "articles/") +
                        std::to_string(g.pick(100000));
      w.exec(w.resource, id, "web", name, url, nullptr, modified, 0.0);
      w.index(id, "web", name, url, modified);
      w.event("web_saved", id, kFirstScan + kDay * g.pick(400), "app", std::nullopt, std::nullopt);
    } else {
      std::string file = name + g.any(kExtensions);
      bool granted = i < kGrants;
      std::size_t root =
          g.chance(0.02) ? kRoots.size() : static_cast<std::size_t>(g.pick(kRoots.size()));
      std::string folder = root < kRoots.size() ? kRoots[root] : "/home/mei/Old";
      std::string path = (granted ? std::string("/media/usb") : folder) +
                         (!granted && root == 4 && g.chance(0.05) ? "/build" : "") +
                         g.folders(chinese) + "/" + file;
      std::string identity = "unix:2:" + std::to_string(i) + ":0:0";
      w.file(id, file, path, identity, modified, 1000.0 + g.pick(1 << 20), granted, root);
      double discovered =
          g.chance(0.9) ? kFirstScan + g.pick(7200000) : kFirstScan + kDay * g.pick(400);
      w.event("file_discovered", id, discovered, "filesystem", modified, identity);
      if (g.chance(0.1)) {
        double seen = discovered + kDay * g.pick(30);
        w.event("file_modified", id, seen, "filesystem", std::min(modified, seen), identity);
      }
      if (g.chance(0.01)) {
        std::optional<std::string> opened = identity;
        if (g.chance(0.1)) opened = "unix:9:" + std::to_string(g.pick(1 << 30)) + ":0:0";
        w.event("opened", id, kNow - kDay * g.pick(300) - g.pick(86400000), "app", std::nullopt,
                opened);
      }
    }
    if (g.chance(0.005)) {
      must(hf::sql::run(db, "UPDATE resources SET favorite=1 WHERE id=?1", id), "favourite");
    }
    if (g.chance(static_cast<double>(kLargeWorkspace) / static_cast<double>(files))) {
      w.exec(w.member, workspaces[0], id);
    } else if (g.chance(1000.0 / static_cast<double>(files))) {
      w.exec(w.member, workspaces[1 + static_cast<std::size_t>(g.pick(kWorkspaces - 1))], id);
    }
  }
  must(db.exec("UPDATE file_grants SET active=0 WHERE rowid%10=0"), "revoke");
  must(db.exec(hf::sql::concat(
                   {"INSERT INTO activity_root_scopes(activity_id,root_id,root_identity,"
                    "relative_path) SELECT o.activity_id,s.id,l.identity,",
                    hf::paths::sql_relative("r.location", "s.path"),
                    " FROM activity_origins o JOIN resources r ON r.id=o.observed_resource_id "
                    "JOIN file_roots f ON f.resource_id=r.id JOIN scan_roots s ON s.id=f.root_id "
                    "JOIN root_locators l ON l.root_id=s.id WHERE ",
                    hf::paths::sql_below("r.location", "s.path")})
                   .c_str()),
       "scopes");
  must(db.exec("COMMIT"), "commit");
}

// ---- timing ----

struct Figures {
  double p50 = 0;
  double p95 = 0;
};

Figures percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.95)};
}

double ms_of(const std::function<void()>& call) {
  auto started = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// `before` runs ahead of each call, untimed.
Figures measure(
    int calls, const std::function<void()>& call, const std::function<void()>& before = [] {}) {
  call();  // the statements' pages read once
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    before();
    ms.push_back(ms_of(call));
  }
  return percentiles(std::move(ms));
}

hf::ResourceQuery query(const char* kind, const char* mode, std::uint32_t offset,
                        std::optional<std::string> workspace = std::nullopt) {
  return {kind, mode, offset, std::move(workspace)};
}

// The 30 days from `from`, in UTC days.
hf::TimelineRequest month_request(double from) {
  hf::TimelineRequest request;
  request.from = from;
  request.to = from + 30 * kDay;
  request.month_from = from;
  request.month_to = from + 30 * kDay;
  for (int d = 0; d <= 30; ++d)
    request.day_boundaries.push_back(from + d * kDay);
  request.filter = "all";
  request.basis = "observed";
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options = parse(argc, argv);
  CatalogPath catalog_path(options.database, "hollyfern-list");
  const std::string& path = catalog_path.path();
  bool reuse = catalog_path.reused();

  auto store = must(hf::Store::open(path), "open");
  auto db = must(hf::context_of(*store).connection(), "connection");
  if (reuse) {
    auto count = must(hf::sql::one_row(db, "SELECT count(*) FROM search_documents"), "count");
    check(static_cast<std::size_t>(must(count.int64(0), "count")) == options.files,
          "a kept catalog of the same size (remove it to build another)");
  } else {
    auto started = Clock::now();
    build_catalog(db, options.files);
    std::printf("catalog built in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - started).count());
  }
  std::size_t visible = known_state(db);
  auto workspace =
      must(hf::sql::one_row(db,
                            "SELECT workspace_id FROM workspace_resources GROUP BY workspace_id "
                            "ORDER BY count(*) DESC LIMIT 1"),
           "workspace");
  std::string workspace_id = must(workspace.text(0), "workspace");
  hf::TimelineRequest first_scan_month =
      month_request(std::floor(kFirstScan / kDay) * kDay - 10 * kDay);
  hf::TimelineRequest later_month =
      month_request(std::floor(kFirstScan / kDay) * kDay + 200 * kDay);

  std::printf("List benchmark: %zu documents (%zu visible), %d calls per query, load %s\n\n",
              options.files, visible, options.calls, load_average().c_str());

  // The baseline sorts every id by modification time. The catalog's index in that order now
  // serves the same statement without a sort (its time is given too), so the baseline is
  // measured with SQLite kept from any index of the table.
  auto sort_ids = [&](const char* statement) {
    return [&, statement] {
      auto fresh = must(hf::context_of(*store).connection(), "connection");
      auto ids = must(fresh.prepare(statement), "sort");
      while (must(ids.step(), "sort")) {
      }
    };
  };
  Figures bare = measure(
      options.calls,
      sort_ids("SELECT id FROM resources NOT INDEXED ORDER BY modified_at DESC,id LIMIT 101"));
  Figures served = measure(
      options.calls, sort_ids("SELECT id FROM resources ORDER BY modified_at DESC,id LIMIT 101"));
  std::printf("%-44s %9.2f %9.2f\n", "bare sort of the ids (baseline)", bare.p50, bare.p95);
  std::printf("%-44s %9.2f %9.2f\n", "  the same read through the time index", served.p50,
              served.p95);
  // A goal of 0: a figure given for comparison only.
  auto report = [&](const char* what, double goal, const Figures& f) {
    double ratio = f.p95 / bare.p95;
    if (goal == 0) {
      std::printf("%-44s %9.2f %9.2f %8.3f\n", what, f.p50, f.p95, ratio);
    } else {
      std::printf("%-44s %9.2f %9.2f %8.3f %6.2f%s\n", what, f.p50, f.p95, ratio, goal,
                  ratio <= goal ? "" : "  missed");
    }
  };
  auto row = [&](const char* what, double goal, const std::function<void()>& call) {
    report(what, goal, measure(options.calls, call));
  };
  // The same after each of a change: a commit that raises the revision, as every change does,
  // so that nothing kept for the state before it (a calendar, a list's marks) serves.
  auto after_change = [&](const char* what, double goal, const std::function<void()>& call,
                          int calls) {
    report(what, goal, measure(calls, call, [&] {
             must(db.exec("UPDATE settings SET value=value+1 WHERE key='revision'"), "change");
           }));
  };
  auto page = [&](hf::ResourceQuery q) {
    return [&store, q] { must(store->resources(q), "resources"); };
  };
  // Later pages as the page asks for them: each after the one before it, in one state of the
  // catalog (a change reloads the list from its first page).
  auto in_turn = [&](const char* what, double goal, hf::ResourceQuery q, std::uint32_t last) {
    last = std::min(last, options.pages * 100);
    std::vector<double> ms;
    for (int sweep = 0; sweep < 2; ++sweep) {
      for (q.offset = 100; q.offset <= last; q.offset += 100) {
        bool more = false;
        ms.push_back(ms_of([&] { more = must(store->resources(q), "resources").has_more; }));
        if (!more) break;
      }
    }
    report(what, goal, percentiles(std::move(ms)));
  };
  // A later page asked for without the pages before it (no client of the lists does): the
  // plan walks every row before it. Measured before any page of its list was read, the
  // furthest first, so that no page read here serves another as its mark.
  std::printf("%-44s\n", "for comparison, a later page without the ones before it:");
  row("  all files, offset 50,000", 0, page(query("all", "modified", 50000)));
  row("  all files, offset 5,000", 0, page(query("all", "modified", 5000)));
  row("home and all files, first page", 0.05, page(query("all", "modified", 0)));
  in_turn("all files, pages in turn to offset 50,000", 0.25, query("all", "modified", 0), 50000);
  row("files only, first page", 0.25, page(query("file", "modified", 0)));
  row("web links only, first page", 0.25, page(query("web", "modified", 0)));
  in_turn("web links only, pages in turn to the end", 0.25, query("web", "modified", 0), 50000);
  row("favourites, first page", 0.25, page(query("all", "favorites", 0)));
  in_turn("favourites, pages in turn to the end", 0.25, query("all", "favorites", 0), 50000);
  row("recent openings, first page", 0.25, page(query("all", "recent", 0)));
  in_turn("recent openings, pages in turn to the end", 0.25, query("all", "recent", 0), 50000);
  row("a workspace, first page", 0.25, page(query("all", "modified", 0, workspace_id)));
  row("a workspace, offset 1,000", 0.25, page(query("all", "modified", 1000, workspace_id)));
  row("a workspace, recent openings", 0.25, page(query("all", "recent", 0, workspace_id)));
  row("overview", 0.25, [&] { must(store->overview(), "overview"); });
  row("a timeline month (the first scan's)", 0.25,
      [&] { must(store->timeline(first_scan_month), "timeline"); });
  row("a timeline month (a later one)", 0.25,
      [&] { must(store->timeline(later_month), "timeline"); });
  std::printf("%-44s\n", "after a change:");
  after_change("  home and all files, first page", 0.05, page(query("all", "modified", 0)),
               options.calls);
  after_change("  favourites, first page", 0.25, page(query("all", "favorites", 0)), options.calls);
  after_change("  recent openings, first page", 0.25, page(query("all", "recent", 0)),
               options.calls);
  after_change(
      "  overview", 0.25, [&] { must(store->overview(), "overview"); }, options.calls);
  // A calendar counts every visible activity of its month, read again after every change:
  // the first scan's month holds most of the catalog's discoveries, so a few calls suffice.
  after_change(
      "  a timeline month (the first scan's)", 0.25,
      [&] { must(store->timeline(first_scan_month), "timeline"); }, 2);
  after_change(
      "  a timeline month (a later one)", 0.25,
      [&] { must(store->timeline(later_month), "timeline"); }, options.calls);
  // The openings set aside for a while (kept catalogs keep them).
  must(db.exec("UPDATE activities SET kind='set_aside' WHERE kind='opened'"), "no openings");
  row("recent openings, none yet", 0.25, page(query("all", "recent", 0)));
  must(db.exec("UPDATE activities SET kind='opened' WHERE kind='set_aside'"), "openings");
  std::printf("\nload at the end %s\n", load_average().c_str());
  return 0;
}
