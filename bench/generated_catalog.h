// A generated catalog for the benchmarks: files in managed locations, granted files, web
// links and workspaces (a quarter of the names Chinese), written straight into the tables
// and the search index in one transaction, and read back for brute-force comparisons.
#pragma once

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "hollyfern/store.h"
#include "hollyfern/store/ids.h"
#include "search.h"
#include "sqlite.h"
#include "store/resources.h"

namespace hollyfern::bench {

namespace hf = hollyfern;
using Clock = std::chrono::steady_clock;

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s failed\n", program_invocation_short_name, what);
    std::exit(1);
  }
}

template <class R>
auto must(R&& result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s failed\n", program_invocation_short_name, what);
    std::exit(1);
  }
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) {
    return std::move(result).value();
  }
}

struct CatalogOptions {
  std::size_t documents = 100000;
  int queries = 50;  // rare words planted, two documents each
  unsigned seed = 7;
};

// Where a benchmark keeps its catalog: at the path given, reused when it is there already, or
// in a new temporary folder removed at the end.
class CatalogPath {
 public:
  CatalogPath(const std::string& given, const char* prefix)
      : folder_((std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX") {
    check(mkdtemp(folder_.data()) != nullptr, "temporary folder");
    path_ = given.empty() ? folder_ + "/hollyfern.sqlite3" : given;
    reused_ = !given.empty() && std::filesystem::exists(path_);
  }
  CatalogPath(const CatalogPath&) = delete;
  CatalogPath& operator=(const CatalogPath&) = delete;
  ~CatalogPath() { std::filesystem::remove_all(folder_); }

  const std::string& path() const { return path_; }
  bool reused() const { return reused_; }

 private:
  std::string folder_;
  std::string path_;
  bool reused_ = false;
};

// ---- the generated catalog ----

inline const std::vector<std::string> kEnglish = {
    "report",  "invoice",   "budget",    "meeting",  "notes",   "draft",     "final",    "summary",
    "photo",   "scan",      "contract",  "slides",   "plan",    "design",    "proposal", "minutes",
    "receipt", "letter",    "resume",    "schedule", "review",  "quarterly", "annual",   "project",
    "client",  "travel",    "insurance", "tax",      "holiday", "family",    "recipe",   "manual",
    "guide",   "checklist", "inventory", "payroll",  "roadmap", "research",  "thesis",   "chapter"};
inline const std::vector<std::string> kChinese = {
    "报告", "发票",     "预算", "会议纪要", "笔记", "草稿", "最终版", "总结", "照片", "扫描件",
    "合同", "演示文稿", "计划", "设计",     "项目", "方案", "周报",   "年度", "季度", "客户",
    "旅行", "保险",     "税务", "假期",     "家庭", "菜谱", "手册",   "指南", "清单", "库存",
    "工资", "路线图",   "研究", "论文",     "章节", "简历", "日程",   "评审", "收据", "信函"};
// Folder names that never occur in a file name, web title or workspace name.
inline const std::vector<std::string> kFolderOnly = {
    "Vaultkeep", "Clientele", "Oldbackups", "Fileshelf",  "Stashbox", "Paperwork",
    "Coldstore", "Depotline", "Attichold",  "Safebinder", "资料柜",   "归档箱"};
inline const std::vector<std::string> kExtensions = {".pdf", ".docx", ".xlsx", ".pptx", ".md",
                                                     ".txt", ".jpg",  ".png",  ".csv"};
inline const std::vector<std::string> kRoots = {"/home/mei/Documents", "/home/mei/Downloads",
                                                "/home/mei/Desktop", "/home/mei/Pictures",
                                                "/home/mei/Projects"};
inline const std::vector<std::string> kDomains = {"example.com", "docs.example.org", "news.site.cn",
                                                  "wiki.example.net", "blog.example.io"};

// A word no list holds: consonant clusters that do not occur in English or in the lists.
inline std::string rare_word(int k) {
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

  // A scanned file's record, held by a managed location or authorized on its own, with its
  // search document.
  Document file(const std::string& id, const std::string& name, const std::string& path,
                const std::string& identity, double modified, double size, bool granted,
                std::size_t root) {
    exec(resource, id, "file", name, path, identity, modified, size);
    if (granted)
      exec(grant, id);
    else
      exec(file_root, "root-" + std::to_string(root), id);
    return index(id, "file", name, path, modified);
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

inline Catalog build(hf::sql::Connection& db, const CatalogOptions& options) {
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
    std::string id = hf::new_id();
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
      catalog.documents.push_back(
          w.file(id, file, path, identity, modified, 1000.0 + g.pick(1 << 20), granted, root));
    }
  }
  must(db.exec("COMMIT"), "commit");
  catalog.seconds_to_build = std::chrono::duration<double>(Clock::now() - started).count();
  return catalog;
}

// Opening a store checks every managed location against the disk, and the generated
// locations do not exist there: the check marks their locators invalid, which hides every
// file they hold. Called after each open, so that every figure is measured with the state the
// catalog was built with (all locators valid); returns the number of documents visible then.
inline std::size_t known_state(hf::sql::Connection& db) {
  must(db.exec("UPDATE root_locators SET valid=1 WHERE valid<>1"), "locators");
  auto visible =
      must(hf::sql::one_row(
               db, hf::sql::concat({"SELECT count(*) FROM search_documents d LEFT JOIN resources "
                                    "r ON r.id=d.entity_id WHERE d.kind='workspace' OR ",
                                    hf::visibility_rule()})),
           "count");
  return static_cast<std::size_t>(must(visible.int64(0), "count"));
}

// The documents of a catalog built earlier, for the brute-force scan.
inline Catalog load(hf::sql::Connection& db, const CatalogOptions& options) {
  Catalog catalog;
  for (int k = 0; k < options.queries; ++k)
    catalog.rare_words.push_back(rare_word(k));
  auto rows = must(db.prepare("SELECT name,location FROM search_documents"), "prepare");
  while (must(rows.step(), "read")) {
    catalog.documents.push_back({must(rows.text(0), "read"), must(rows.text(1), "read")});
  }
  return catalog;
}

}  // namespace hollyfern::bench
