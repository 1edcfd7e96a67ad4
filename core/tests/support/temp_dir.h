// Test fixtures shared by the catalog tests: a temporary folder removed with its contents,
// small file helpers, and a store opened inside such a folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hollyfern/store.h"

namespace hollyfern::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `content` to the file, creating missing folders.
void write_file(const std::string& path, const std::string& content = "x");
void make_dirs(const std::string& path);

// Fails the test with the error's code and English text.
#define HF_ASSERT_OK(expr)                                                      \
  do {                                                                          \
    auto&& hf_ok_ = (expr);                                                     \
    ASSERT_TRUE(hf_ok_.ok()) << ::hollyfern::testing::describe(hf_ok_.error()); \
  } while (false)

std::string describe(const AppError& error);
std::string describe(const IoError& error);
std::string describe(const DbError& error);

// Unwraps a result in a test, failing loudly on an error.
template <class R>
auto unwrap(R&& result) {
  if (!result.ok()) {
    ADD_FAILURE() << describe(result.error());
    std::abort();
  }
  return std::move(result).value();
}

// `unwrap` for a step that answers nothing: a fixture that cannot go on without it stops the
// test program, where a half-built catalog would only fail every comparison after it.
template <class R>
void must(const R& result) {
  if (result.ok()) return;
  ADD_FAILURE() << describe(result.error());
  std::abort();
}

}  // namespace hollyfern::testing
