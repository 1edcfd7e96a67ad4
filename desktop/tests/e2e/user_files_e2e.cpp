// User files are never touched: the test host scans a managed folder, imports picked files,
// opens and reveals them (through the host's scripted opener), relinks a moved file, backs the
// catalog up and restores it, on the real file system; every file and folder of the user's
// tree keeps its bytes, size, mode and modification time, and nothing appears in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/host_session.h"
#include "support/temp_dir.h"

namespace hollyfern::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string call(int id, const std::string& command, const json& args = json::object()) {
  return json{{"id", id}, {"cmd", command}, {"args", args}}.dump();
}
std::string host_line(int id, const std::string& name, const json& args = json::object()) {
  return json{{"id", id}, {"host", name}, {"args", args}}.dump();
}

// A file with its own bytes, mode and a modification time with nanoseconds.
void user_file(const std::string& path, const std::string& bytes, mode_t mode, long nanoseconds) {
  fs::create_directories(fs::path(path).parent_path());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(fchmod(fd, mode), 0);
  const timespec times[2] = {{1'500'000'000, nanoseconds}, {1'500'000'000, nanoseconds}};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

// A tree of the kinds users keep: small and large files, empty and read-only ones,
// executables, names in several scripts, a link, a hidden folder the scan passes over.
void write_user_tree(const std::string& managed, const std::string& loose) {
  write_tree(managed + "/bulk", 1200);
  const mode_t modes[] = {0644, 0600, 0444, 0755, 0640};
  for (int i = 0; i < 40; ++i) {
    user_file(managed + "/Projects/报告 " + std::to_string(i) + ".txt",
              std::string(static_cast<std::size_t>(i) * 97, static_cast<char>('a' + i % 26)),
              modes[i % 5], 123'456'789 + i);
  }
  user_file(managed + "/Projects/empty.txt", "", 0644, 1);
  user_file(managed + "/Media/large.bin", std::string(3 << 20, '\x5a'), 0644, 999'999'999);
  user_file(managed + "/.git/HEAD", "ref: refs/heads/main\n", 0644, 2);
  fs::create_symlink("../Projects/empty.txt", managed + "/Media/link-to-empty");
  for (const char* name : {"scan.pdf", "invoice.pdf", "draft.docx"})
    user_file(loose + "/" + name, std::string("%PDF-1.7 ") + name, 0640, 42);
}

TEST(UserFiles, NothingTheAppDoesChangesOrAddsAUserFile) {
  TempDir home;
  const std::string user = home / "user", managed = user + "/Managed", loose = user + "/Loose";
  const std::string backup = home / "Backups/catalog.sqlite3";
  write_user_tree(managed, loose);
  fs::create_directories(home / "Backups");
  // The user moves a picked file before the relink: the manifest is taken after that move.
  const std::string moved_from = loose + "/draft.docx", moved_to = user + "/Archive/draft.docx";

  HostSession host(home / "data");
  int id = 0;
  auto ask = [&](const std::string& line) {
    host.send(line);
    // The scan and the copies take their time on a loaded machine.
    return host.answer(++id, std::chrono::minutes(5));
  };
  auto dialogs = [&](const json& answers) {
    return ask(host_line(id + 1, "dialogs", {{"answers", answers}}));
  };
  const json en = {{"language", "en"}};

  dialogs({{{"paths", {managed}}}});
  const json root = ask(call(id + 1, "pick_root", {{"language", "en"}, {"suggestion", nullptr}}));
  ASSERT_TRUE(root["value"].is_string()) << root;
  dialogs({{{"paths", {loose + "/scan.pdf", loose + "/invoice.pdf", moved_from}}}});
  const json picked =
      ask(call(id + 1, "pick_files", {{"workspaceId", nullptr}, {"language", "en"}}));
  ASSERT_EQ(picked["value"]["items"].size(), 3u) << picked;

  const json listed =
      ask(call(id + 1, "resources", {{"query", json::array({nullptr, "file", "name", 0})}}));
  std::vector<std::string> opened;
  for (const auto& item : listed["value"]["items"]) {
    if (opened.size() == 6) break;
    opened.push_back(item["id"]);
  }
  for (const auto& item : picked["value"]["items"])
    opened.push_back(item["resource_id"]);
  for (const std::string& resource : opened) {
    EXPECT_TRUE(ask(call(id + 1, "open_resource", {{"id", resource}}))["ok"].get<bool>());
    EXPECT_TRUE(ask(call(id + 1, "reveal_resource", {{"id", resource}}))["ok"].get<bool>());
  }
  const json opener = ask(host_line(id + 1, "opener"));
  EXPECT_EQ(opener["value"].size(), 2 * opened.size()) << opener;

  fs::create_directories(fs::path(moved_to).parent_path());
  fs::rename(moved_from, moved_to);
  const Manifest before = take_manifest(user);

  dialogs({{{"confirm", true}}, {{"paths", {moved_to}}}});
  const json relinked =
      ask(call(id + 1, "pick_relink",
               {{"id", picked["value"]["items"][2]["resource_id"]}, {"language", "en"}}));
  EXPECT_EQ(relinked["value"], true) << relinked;
  dialogs({{{"paths", {backup}}}});
  EXPECT_EQ(ask(call(id + 1, "backup", en))["value"], true);
  EXPECT_EQ(ask(call(id + 1, "rescan"))["ok"], true);
  dialogs({{{"confirm", true}}, {{"paths", {backup}}}});
  EXPECT_EQ(ask(call(id + 1, "restore", en))["value"], true);
  EXPECT_EQ(host.finish().status, 0);

  const Manifest after = take_manifest(user);
  EXPECT_EQ(manifest_difference(before, after), "");
  std::size_t files = 0;
  std::int64_t bytes = 0;
  for (const auto& [path, entry] : after) {
    if (entry.type != 'f') continue;
    ++files;
    bytes += entry.size;
  }
  std::printf("[user files] %zu files and %zu entries checked, %lld bytes unchanged\n", files,
              after.size(), static_cast<long long>(bytes));
  EXPECT_GT(files, 1200u);
}

}  // namespace
}  // namespace hollyfern::testing
