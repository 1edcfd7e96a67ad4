/*
 * Checks the page files built into the program against their sources on disk. One test inflates
 * each embedded file and compares it byte for byte with the file of the same path under
 * HOLLYFERN_PAGE_DIR, so a source changed without renewing its embedded copy fails here. The
 * others pin the text form of a script hash and the refusal of streams that do not match their
 * recorded size.
 */
#include "page_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace hollyfern {
namespace {

std::string read_source(const std::string& served_path) {
  // Binary mode keeps the bytes as stored. A file that cannot be opened fails the check below and
  // then reads as empty.
  std::ifstream in(std::string(HOLLYFERN_PAGE_DIR) + served_path, std::ios::binary);
  EXPECT_TRUE(in) << served_path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedPages, EachFileInflatesToTheBytesOfItsSource) {
  const EmbeddedPages pages = embedded_pages();
  ASSERT_EQ(pages.files.size(), 3u);
  const std::pair<std::string_view, PageRole> expected[] = {
      {"/index.html", PageRole::document},
      {HOLLYFERN_PAGE_SCRIPT, PageRole::script},
      {HOLLYFERN_PAGE_STYLE, PageRole::style},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const PageFile& file = pages.files[i];
    SCOPED_TRACE(std::string(file.path));
    EXPECT_EQ(file.path, expected[i].first);
    EXPECT_EQ(file.role, expected[i].second);
    auto served = inflate(file);
    ASSERT_TRUE(served);
    EXPECT_EQ(*served, read_source(std::string(file.path)));
    // Strict, so a file that gains nothing from compression fails too.
    EXPECT_LT(file.compressed.size(), served->size());
  }
}

TEST(EmbeddedPages, CarryTheScriptHashAndOneDocumentWithoutHashesOfItsOwn) {
  const EmbeddedPages pages = embedded_pages();
  ASSERT_EQ(pages.script_hashes.size(), 1u);
  EXPECT_EQ(pages.script_hashes[0], hash_source(read_source(HOLLYFERN_PAGE_SCRIPT)));
  ASSERT_EQ(pages.documents.size(), 1u);
  EXPECT_EQ(pages.documents[0].path, "/index.html");
  EXPECT_TRUE(pages.documents[0].hashes.empty());
}

TEST(HashSource, IsTheBase64OfTheSha256DigestInQuotes) {
  // Known digests (FIPS 180-2 test vector and the empty input).
  EXPECT_EQ(hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Inflate, RefusesDamagedOrMisSizedStreams) {
  const PageFile& real = embedded_pages().files[0];
  std::string damaged(real.compressed.begin(), real.compressed.end());
  damaged.resize(damaged.size() / 2);
  // The view borrows the string's memory, so damaged and garbage must outlive the cases built from
  // them.
  auto bytes = [](const std::string& text) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                          text.size());
  };
  const std::string garbage = "not brotli at all";
  struct Case {
    const char* what;
    PageFile file;
  };
  // The last two cases keep an intact stream and move the recorded size by one, so a size check in
  // a single direction would let one of them through.
  const Case cases[] = {
      {"truncated stream", {real.path, real.role, bytes(damaged), real.served_size}},
      {"not Brotli", {real.path, real.role, bytes(garbage), real.served_size}},
      {"inflates to more than recorded",
       {real.path, real.role, real.compressed, real.served_size - 1}},
      {"inflates to less than recorded",
       {real.path, real.role, real.compressed, real.served_size + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(inflate(c.file));
  }
}

}  // namespace
}  // namespace hollyfern
