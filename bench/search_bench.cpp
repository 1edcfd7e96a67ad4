// Search benchmark: builds a catalog of generated documents (files in managed locations,
// granted files, web links and workspaces; a quarter of the names Chinese), then times quick
// search and the first page of paged search per query class beside a brute-force scan of the
// same names and locations held in memory, and the time from cancel to the cancelled answer.
//
//   search_bench [--documents=N] [--queries=N] [--seed=N] [--database=PATH]
//
// With --database the catalog is built in PATH and kept, or read from PATH when it exists
// (built earlier with the same options), so that large runs can be repeated quickly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "search.h"
#include "sqlite.h"
#include "store.h"
#include "store/context.h"
#include "store/ids.h"

namespace hf = hollyfern;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::size_t documents = 100000;
  int queries = 50;
  unsigned seed = 7;
  std::string database;  // empty: a temporary catalog
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view key) -> const char* {
      return arg.starts_with(key) ? argv[i] + key.size() : nullptr;
    };
    if (auto v = value("--documents=")) {
      options.documents = std::strtoull(v, nullptr, 10);
    } else if (auto v = value("--queries=")) {
      options.queries = std::atoi(v);
    } else if (auto v = value("--seed=")) {
      options.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (auto v = value("--database=")) {
      options.database = v;
    } else {
      std::fprintf(stderr,
                   "usage: search_bench [--documents=N] [--queries=N] [--seed=N] "
                   "[--database=PATH]\n");
      std::exit(2);
    }
  }
  return options;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "search_bench: %s failed\n", what);
    std::exit(1);
  }
}

template <class R>
auto must(R&& result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "search_bench: %s failed\n", what);
    std::exit(1);
  }
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) {
    return std::move(result).value();
  }
}

// ---- the generated catalog ----

const std::vector<std::string> kEnglish = {
    "report",  "invoice",   "budget",    "meeting",  "notes",   "draft",     "final",    "summary",
    "photo",   "scan",      "contract",  "slides",   "plan",    "design",    "proposal", "minutes",
    "receipt", "letter",    "resume",    "schedule", "review",  "quarterly", "annual",   "project",
    "client",  "travel",    "insurance", "tax",      "holiday", "family",    "recipe",   "manual",
    "guide",   "checklist", "inventory", "payroll",  "roadmap", "research",  "thesis",   "chapter"};
const std::vector<std::string> kChinese = {
    "报告", "发票",     "预算", "会议纪要", "笔记", "草稿", "最终版", "总结", "照片", "扫描件",
    "合同", "演示文稿", "计划", "设计",     "项目", "方案", "周报",   "年度", "季度", "客户",
    "旅行", "保险",     "税务", "假期",     "家庭", "菜谱", "手册",   "指南", "清单", "库存",
    "工资", "路线图",   "研究", "论文",     "章节", "简历", "日程",   "评审", "收据", "信函"};
// Folder names that never occur in a file name, web title or workspace name.
const std::vector<std::string> kFolderOnly = {"Vaultkeep", "Clientele",  "Oldbackups", "Fileshelf",
                                              "Stashbox",  "Paperwork",  "Coldstore",  "Depotline",
                                              "Attichold", "Safebinder", "资料柜",     "归档箱"};
const std::vector<std::string> kExtensions = {".pdf", ".docx", ".xlsx", ".pptx", ".md",
                                              ".txt", ".jpg",  ".png",  ".csv"};
const std::vector<std::string> kRoots = {"/home/mei/Documents", "/home/mei/Downloads",
                                         "/home/mei/Desktop", "/home/mei/Pictures",
                                         "/home/mei/Projects"};
const std::vector<std::string> kDomains = {"example.com", "docs.example.org", "news.site.cn",
                                           "wiki.example.net", "blog.example.io"};

// A word no list holds: consonant clusters that do not occur in English or in the lists.
std::string rare_word(int k) {
  const char* syllables[] = {"qv", "xz", "kq", "zx", "vq", "jx"};
  std::string word = "zq";
  for (int n = k + 11; n > 0; n /= 6)
    word += syllables[n % 6];
  return word;
}

struct Document {
  std::string name;      // normalized, as the index holds it
  std::string location;  // normalized
};

struct Catalog {
  std::vector<Document> documents;
  std::vector<std::string> rare_words;
  double seconds_to_build = 0;
};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}
  int pick(std::size_t n) { return static_cast<int>(random_() % n); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(v.size()))];
  }

  std::string title(bool chinese) {
    std::string out;
    int words = 1 + pick(3);
    for (int w = 0; w < words; ++w) {
      if (chinese) {
        out += any(kChinese);
      } else {
        if (w) out += chance(0.5) ? " " : "_";
        std::string word = any(kEnglish);
        if (chance(0.4)) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        out += word;
      }
    }
    if (chance(0.5)) {
      if (!chinese) out.push_back(' ');
      out.append(std::to_string(2015 + pick(11)));
    }
    if (chance(0.2)) {
      out.push_back('(');
      out.append(std::to_string(1 + pick(9)));
      out.push_back(')');
    }
    return out;
  }

  std::string folders(bool chinese) {
    std::string out;
    int depth = pick(3);
    for (int d = 0; d < depth; ++d) {
      out += "/";
      if (chance(0.15))
        out += any(kFolderOnly);
      else
        out += chinese ? any(kChinese) : any(kEnglish) + "s";
    }
    return out;
  }

 private:
  std::mt19937 random_;
};

constexpr const char* kInsertResource =
    "INSERT INTO resources(id,kind,name,location,identity,modified_at,size,created_at) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?6)";
constexpr const char* kInsertDocument =
    "INSERT INTO search_documents(entity_id,kind,name,location,modified_at) VALUES(?1,?2,?3,?4,?5)";
constexpr const char* kInsertTri = "INSERT INTO search_tri(rowid,text) VALUES(?1,?2)";
constexpr const char* kInsertShort = "INSERT INTO search_short(rowid,tokens) VALUES(?1,?2)";

// Writes one entity and its index rows with statements kept for the whole build (the index
// rows are exactly what search::project writes for a new entity).
struct Writer {
  hf::sql::Connection& db;
  hf::sql::Statement resource, document, tri, short_tokens, file_root, grant, workspace;

  explicit Writer(hf::sql::Connection& c)
      : db(c),
        resource(must(c.prepare(kInsertResource), "prepare")),
        document(must(c.prepare(kInsertDocument), "prepare")),
        tri(must(c.prepare(kInsertTri), "prepare")),
        short_tokens(must(c.prepare(kInsertShort), "prepare")),
        file_root(must(c.prepare("INSERT INTO file_roots VALUES(?1,?2,1)"), "prepare")),
        grant(must(c.prepare("INSERT INTO file_grants VALUES(?1,1)"), "prepare")),
        workspace(must(c.prepare("INSERT INTO workspaces(id,name,created_at) VALUES(?1,?2,0)"),
                       "prepare")) {}

  template <class... V>
  void exec(hf::sql::Statement& s, const V&... values) {
    s.reset();
    must(hf::sql::bind_all(s, values...), "bind");
    must(s.run(), "insert");
  }

  Document index(const std::string& id, const char* kind, const std::string& name,
                 const std::string& location, std::optional<double> modified_at) {
    Document d{hf::search::normalize(name), hf::search::normalize(location)};
    exec(document, id, kind, d.name, d.location, modified_at);
    std::int64_t rowid = sqlite3_last_insert_rowid(db.raw());
    exec(tri, rowid, d.name + "\n" + d.location);
    exec(short_tokens, rowid, hf::search::short_tokens(d.name, d.location));
    return d;
  }
};

Catalog build(hf::sql::Connection& db, const Options& options) {
  auto started = Clock::now();
  Generator g(options.seed);
  Catalog catalog;
  catalog.documents.reserve(options.documents);
  for (int k = 0; k < options.queries; ++k)
    catalog.rare_words.push_back(rare_word(k));

  must(db.exec("BEGIN"), "begin");
  for (std::size_t r = 0; r < kRoots.size(); ++r) {
    std::string root = "root-" + std::to_string(r);
    must(
        hf::sql::run(db, "INSERT INTO scan_roots(id,path,active) VALUES(?1,?2,1)", root, kRoots[r]),
        "root");
    must(hf::sql::run(db, "INSERT INTO root_locators VALUES(?1,?2,NULL,1)", root,
                      "unix:1:" + std::to_string(r) + ":0:0"),
         "locator");
  }
  // Build output inside the projects folder is excluded: its files stay in the catalog but
  // are invisible.
  must(hf::sql::run(db, "INSERT INTO scan_exclusions VALUES('root-4','build')"), "exclusion");

  Writer w(db);
  std::size_t rare_left = catalog.rare_words.size() * 2;  // each rare word in two documents
  for (std::size_t i = 0; i < options.documents; ++i) {
    bool chinese = g.chance(0.25);
    std::string id = hf::id();
    std::string name = g.title(chinese);
    if (rare_left > 0 && g.chance(0.01)) {
      --rare_left;
      name += " " + catalog.rare_words[rare_left / 2];
    }
    double modified = 1.45e12 + 1.6e8 * g.pick(1000);  // whole milliseconds over five years
    int kind = g.pick(100);
    if (kind < 3) {
      w.exec(w.workspace, id, name);
      catalog.documents.push_back(w.index(id, "workspace", name, "", std::nullopt));
    } else if (kind < 15) {
      std::string url = "https://" + g.any(kDomains) + "/" + (chinese ? "文章/" : "articles/") +
                        std::to_string(g.pick(100000));
      w.exec(w.resource, id, "web", name, url, nullptr, modified, 0.0);
      catalog.documents.push_back(w.index(id, "web", name, url, modified));
    } else {
      std::string file = name + g.any(kExtensions);
      bool granted = kind < 17;
      std::size_t root = static_cast<std::size_t>(g.pick(kRoots.size()));
      std::string path = (granted ? std::string("/media/usb") : kRoots[root]) +
                         (!granted && root == 4 && g.chance(0.05) ? "/build" : "") +
                         g.folders(chinese) + "/" + file;
      std::string identity = "unix:2:" + std::to_string(i) + ":0:0";
      w.exec(w.resource, id, "file", file, path, identity, modified, 1000.0 + g.pick(1 << 20));
      if (granted)
        w.exec(w.grant, id);
      else
        w.exec(w.file_root, "root-" + std::to_string(root), id);
      catalog.documents.push_back(w.index(id, "file", file, path, modified));
    }
  }
  must(db.exec("COMMIT"), "commit");
  catalog.seconds_to_build = std::chrono::duration<double>(Clock::now() - started).count();
  return catalog;
}

// The documents of a catalog built earlier, for the brute-force scan.
Catalog load(hf::sql::Connection& db, const Options& options) {
  Catalog catalog;
  for (int k = 0; k < options.queries; ++k)
    catalog.rare_words.push_back(rare_word(k));
  auto rows = must(db.prepare("SELECT name,location FROM search_documents"), "prepare");
  while (must(rows.step(), "read")) {
    catalog.documents.push_back({must(rows.text(0), "read"), must(rows.text(1), "read")});
  }
  return catalog;
}

// ---- query classes ----

struct QueryClass {
  const char* name;
  std::vector<std::string> queries;
};

std::vector<std::string> cycle(const std::vector<std::string>& pool, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(pool[static_cast<std::size_t>(i) % pool.size()]);
  return out;
}

std::vector<QueryClass> query_classes(const Catalog& catalog, int n) {
  std::vector<std::string> one_cjk, two_cjk;
  for (const auto& word : kChinese) {
    auto chars = hf::search::normalize(word);
    one_cjk.push_back(chars.substr(0, 3));  // every CJK letter here is three bytes
    if (chars.size() >= 6) two_cjk.push_back(chars.substr(0, 6));
  }
  std::vector<std::string> three_letters;
  for (const auto& word : kEnglish)
    three_letters.push_back(word.substr(1, 3));
  std::vector<std::string> location_only;
  for (const auto& folder : kFolderOnly)
    location_only.push_back(hf::search::normalize(folder));
  std::vector<std::string> nothing;
  for (int k = 0; k < n; ++k)
    nothing.push_back("qjqj" + std::to_string(k) + "xzv");
  return {
      {"one CJK character", cycle(one_cjk, n)},      {"two CJK characters", cycle(two_cjk, n)},
      {"common 3 letters", cycle(three_letters, n)}, {"rare word", cycle(catalog.rare_words, n)},
      {"location only", cycle(location_only, n)},    {"no match", cycle(nothing, n)}};
}

// ---- timing ----

struct Summary {
  double p50 = 0, p95 = 0;
  double slowest_ms = 0;  // the slowest query measured, for the cancellation test
  std::string slowest_query;
};

Summary summarize(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  Summary summary;
  summary.p50 = at(0.50);
  summary.p95 = at(0.95);
  return summary;
}

double time_ms(const std::function<void()>& run) {
  auto started = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

hf::SearchRequest quick_request(const std::string& q) {
  return {1, q, std::nullopt, "all"};
}
hf::SearchPageRequest page_request(const std::string& q, const char* sort) {
  return {quick_request(q), 0, sort, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

std::size_t brute_force(const Catalog& catalog, const std::string& q) {
  std::size_t found = 0;
  for (const auto& d : catalog.documents) {
    if (memmem(d.name.data(), d.name.size(), q.data(), q.size()) ||
        memmem(d.location.data(), d.location.size(), q.data(), q.size())) {
      ++found;
    }
  }
  return found;
}

struct Row {
  const char* name;
  std::size_t median_matches;
  Summary quick, relevance, by_name, by_time, brute;
};

using Operation =
    std::function<hf::Result<hf::SearchResponse>(const std::string&, hf::SearchCancellation)>;

Summary measure(const QueryClass& c, const Operation& op) {
  std::vector<double> ms;
  double slowest = 0;
  std::string slowest_query;
  for (const auto& q : c.queries) {
    ms.push_back(time_ms([&] { must(op(q, hf::SearchCancellation()), "search"); }));
    if (ms.back() > slowest) slowest = ms.back(), slowest_query = q;
  }
  Summary summary = summarize(ms);
  summary.slowest_ms = slowest;
  summary.slowest_query = slowest_query;
  return summary;
}

// Cancels a running search halfway through the shortest of three uncancelled runs (single
// runs vary too much); returns the delays from cancel() to the answer of the searches that
// were still running then.
std::vector<double> cancellation_delays(const Operation& op, const std::string& q, int trials) {
  double usual_ms = 1e300;
  for (int run = 0; run < 3; ++run) {
    usual_ms = std::min(usual_ms, time_ms([&] { must(op(q, {}), "search"); }));
  }
  std::vector<double> delays;
  for (int t = 0; t < trials; ++t) {
    hf::SearchCancellation cancellation;
    std::atomic<bool> cancelled_answer{false};
    Clock::time_point answered;
    std::thread searcher([&] {
      auto result = op(q, cancellation);
      answered = Clock::now();
      cancelled_answer = !result.ok() && result.error().code == hf::ErrorCode::search_cancelled;
    });
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(usual_ms / 2));
    auto cancelled_at = Clock::now();
    cancellation.cancel();
    searcher.join();
    if (cancelled_answer) {
      delays.push_back(std::chrono::duration<double, std::milli>(answered - cancelled_at).count());
    }
  }
  return delays;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows appear as they are measured
  Options options = parse(argc, argv);
  std::string folder = (std::filesystem::temp_directory_path() / "hollyfern-bench-XXXXXX").string();
  check(mkdtemp(folder.data()) != nullptr, "temporary folder");
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{folder};
  std::string path = options.database.empty() ? folder + "/hollyfern.sqlite3" : options.database;
  bool reuse = !options.database.empty() && std::filesystem::exists(path);

  auto store = must(hf::Store::open(path), "open");
  Catalog catalog = [&] {
    auto db = must(context_of(*store).connection(), "connection");
    return reuse ? load(db, options) : build(db, options);
  }();
  options.documents = catalog.documents.size();
  auto bytes = std::filesystem::file_size(path);
  std::printf("Search benchmark: %zu documents (a quarter Chinese), %d queries per class\n",
              options.documents, options.queries);
  if (reuse) {
    std::printf("catalog read from %s, database %.0f MB\n\n", path.c_str(),
                static_cast<double>(bytes) / 1e6);
  } else {
    std::printf("catalog built in %.1f s, database %.0f MB\n\n", catalog.seconds_to_build,
                static_cast<double>(bytes) / 1e6);
  }

  Operation quick = [&](const std::string& q, hf::SearchCancellation c) {
    return store->search_with_cancellation(quick_request(q), c);
  };
  auto paged = [&](const char* sort) -> Operation {
    return [&, sort](const std::string& q, hf::SearchCancellation c) {
      return store->search_page_with_cancellation(page_request(q, sort), c);
    };
  };

  // One untimed pass warms the page cache, as a catalog in daily use would be.
  for (const auto& c : query_classes(catalog, 3)) {
    for (const auto& q : c.queries)
      must(quick(q, {}), "warm-up");
  }

  std::printf("%-20s %9s | %17s | %17s | %17s | %17s | %17s\n", "", "", "quick search",
              "page: relevance", "page: name", "page: modified", "brute force");
  std::printf("%-20s %9s | %8s %8s | %8s %8s | %8s %8s | %8s %8s | %8s %8s\n", "query class",
              "matches", "p50 ms", "p95 ms", "p50 ms", "p95 ms", "p50 ms", "p95 ms", "p50 ms",
              "p95 ms", "p50 ms", "p95 ms");
  std::vector<Row> rows;
  for (const auto& c : query_classes(catalog, options.queries)) {
    Row row{c.name, 0, {}, {}, {}, {}, {}};
    std::vector<double> brute_ms;
    std::vector<std::size_t> matches;
    for (const auto& q : c.queries) {
      std::size_t found = 0;
      brute_ms.push_back(time_ms([&] { found = brute_force(catalog, q); }));
      matches.push_back(found);
    }
    std::sort(matches.begin(), matches.end());
    row.median_matches = matches[matches.size() / 2];
    row.brute = summarize(brute_ms);
    row.quick = measure(c, quick);
    row.relevance = measure(c, paged("relevance"));
    row.by_name = measure(c, paged("name"));
    row.by_time = measure(c, paged("modified"));
    std::printf(
        "%-20s %9zu | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f\n",
        row.name, row.median_matches, row.quick.p50, row.quick.p95, row.relevance.p50,
        row.relevance.p95, row.by_name.p50, row.by_name.p95, row.by_time.p50, row.by_time.p95,
        row.brute.p50, row.brute.p95);
    rows.push_back(row);
  }

  // Cancellation: the slowest quick search and the slowest page of the run, each cancelled
  // halfway through.
  struct Target {
    const char* what;
    Operation op;
    Summary Row::*summary;
  };
  const Target targets[] = {{"quick search", quick, &Row::quick},
                            {"page: relevance", paged("relevance"), &Row::relevance},
                            {"page: name", paged("name"), &Row::by_name},
                            {"page: modified", paged("modified"), &Row::by_time}};
  std::printf("\ncancel() to search_cancelled, searches cancelled halfway:\n");
  for (bool page : {false, true}) {
    const Target* chosen = nullptr;
    const Summary* slowest = nullptr;
    for (const auto& target : targets) {
      if ((target.summary != &Row::quick) != page) continue;
      for (const auto& row : rows) {
        const Summary& summary = row.*(target.summary);
        if (!slowest || summary.slowest_ms > slowest->slowest_ms)
          chosen = &target, slowest = &summary;
      }
    }
    auto delays = cancellation_delays(chosen->op, slowest->slowest_query, 30);
    std::printf("  %-16s \"%s\" (%.2f ms uncancelled): ", chosen->what,
                slowest->slowest_query.c_str(), slowest->slowest_ms);
    if (delays.empty()) {
      std::printf("every search ended before the cancel\n");
    } else {
      Summary d = summarize(delays);
      std::printf("p50 %.3f ms, p95 %.3f ms over %zu cancelled searches\n", d.p50, d.p95,
                  delays.size());
    }
  }
  return 0;
}
