/*
 * Builds a reproducible tree of files, changes part of it by a fixed rule, and records a tree's
 * state so that two moments can be compared. File names, contents and modification times are
 * derived from a number instead of the clock or a random source. Folder times are not set here,
 * yet the manifest records them, so manifests are meant for the same tree before and after, not
 * for two trees built separately.
 */
#include "support/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace hollyfern::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kEpochSeconds = 1'600'000'000;

std::string folder_name(char prefix, int number) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%03d", prefix, number);
  return name;
}

// Gives one to nine lines, never an empty file. Number 8 has nine lines as variant 0 but one line
// as variant 1, so a rewrite can shrink a file as well as grow it.
std::string contents(int number, int variant) {
  std::string text;
  for (int line = 0; line <= (number + variant) % 9; ++line)
    text += "file " + std::to_string(number) + " variant " + std::to_string(variant) + "\n";
  return text;
}

// Names of several scripts, so that the search index sees more than ASCII.
std::string file_name(int number) {
  if (number % 10 == 3) return "笔记 " + std::to_string(number) + ".txt";
  if (number % 10 == 7) return "Überblick-" + std::to_string(number) + ".md";
  return "file-" + std::to_string(number) + ".txt";
}

void write_at(const std::string& path, const std::string& text, std::int64_t second) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The first time is for access, the second for modification. The extra 500 ns make a copy or
  // restore that rounds to microseconds show up in the manifest. The times are set after the
  // write, which would otherwise update them again.
  const timespec times[2] = {{kEpochSeconds + second, 0}, {kEpochSeconds + second, 500}};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

std::uint64_t digest(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// `files` should be a multiple of 100: churn folders are numbered from `base`, but folders are
// created when `number` is a multiple of 100, and the two must coincide. With 3000 files, base is
// 2000, so file 1234 goes to base/d012 and file 2345 to churn/c003.
void write_tree(const std::string& root, int files) {
  const int base = files - kChurned;
  for (int number = 0; number < files; ++number) {
    const bool in_churn = number >= base;
    const std::string folder = in_churn ? root + "/churn/" + folder_name('c', (number - base) / 100)
                                        : root + "/base/" + folder_name('d', number / 100);
    if (number % 100 == 0 || number == base) fs::create_directories(folder);
    write_at(folder + "/" + file_name(number), contents(number, 0), number);
  }
}

void churn_tree(const std::string& root) {
  std::vector<fs::path> churn;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/churn"))
    if (entry.is_regular_file()) churn.push_back(entry.path());
  // Directory order is unspecified, and the position in this list decides what happens to each
  // file, so sorting keeps the round repeatable. The list is complete before anything changes,
  // which keeps the new folders out of it. From 1000 files, 100 are deleted, 100 rewritten and 100
  // moved; 150 are then added, leaving 1050.
  std::sort(churn.begin(), churn.end());
  fs::create_directories(root + "/churn/moved");
  fs::create_directories(root + "/churn/new");
  for (std::size_t i = 0; i < churn.size(); ++i) {
    const std::string path = churn[i].string();
    switch (i % 10) {
      case 0:
        fs::remove(path);
        break;
      case 1:
        write_at(path, contents(static_cast<int>(i), 1), 100'000 + static_cast<int>(i));
        break;
      case 2:
        // Files from all the churn folders land in one folder, which works because each name
        // carries its own number and cannot collide.
        fs::rename(path, root + "/churn/moved/" + churn[i].filename().string());
        break;
      default:
        break;
    }
  }
  for (int number = 0; number < 150; ++number) {
    write_at(root + "/churn/new/added-" + std::to_string(number) + ".txt", contents(number, 2),
             200'000 + number);
  }
}

Manifest take_manifest(const std::string& root) {
  Manifest out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    const std::string path = entry.path().string();
    // lstat describes a link itself, not its target. An entry that vanishes after being listed is
    // left out, and so is later reported as gone.
    if (lstat(path.c_str(), &info) != 0) continue;
    ManifestEntry item;
    item.mode = info.st_mode & 07777;
    item.size = info.st_size;
    item.modified_ns = info.st_mtim.tv_sec * 1'000'000'000ll + info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode)) {
      item.type = 'f';
      item.digest = digest(read_all(path));
    } else if (S_ISDIR(info.st_mode)) {
      item.type = 'd';
    } else if (S_ISLNK(info.st_mode)) {
      item.type = 'l';
      item.digest = digest(fs::read_symlink(entry.path()).string());
    }
    // The key keeps the slash after `root`: for root /t, the file /t/base/x becomes /base/x.
    // Manifests to be compared need `root` written the same way, with or without a trailing slash.
    out[path.substr(root.size())] = item;
  }
  return out;
}

std::string manifest_difference(const Manifest& before, const Manifest& after) {
  for (const auto& [path, entry] : before) {
    auto found = after.find(path);
    if (found == after.end()) return path + " is gone";
    const ManifestEntry& now = found->second;
    if (now.type != entry.type) return path + " changed type";
    if (now.mode != entry.mode) return path + " changed mode";
    if (now.size != entry.size) return path + " changed size";
    if (now.digest != entry.digest) return path + " changed bytes";
    // Time is compared last because a rewrite usually changes it too, and the size or bytes say
    // more about what happened.
    if (now.modified_ns != entry.modified_ns) return path + " changed modification time";
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path)) return path + " was created";
  }
  return {};
}

}  // namespace hollyfern::testing
