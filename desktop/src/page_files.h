// Page files: the three files of the page (document, module script, style sheet) as the binary
// carries them, Brotli-compressed, with the hash sources of the page script. Inflates a file
// when it is served and computes a CSP hash source. Knows no URL scheme and no GTK.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hollyfern {

enum class PageRole { document, script, style };

struct PageFile {
  std::string_view path;  // absolute, as served: "/index.html", "/assets/…"
  PageRole role;
  std::span<const unsigned char> compressed;  // Brotli (RFC 7932)
  std::size_t served_size;                    // bytes after inflation
};

// The hash sources that one page document adds to script-src besides the global ones.
struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct EmbeddedPages {
  std::span<const PageFile> files;
  // Apply to every page document: the page script's own hash source.
  std::span<const std::string_view> script_hashes;
  // One entry per page document; only these paths are served as documents with a policy.
  std::span<const DocumentHashes> documents;
};

// The page built into this binary (generated at build time by hollyfern-embed-pages).
EmbeddedPages embedded_pages();

// "'sha256-" + Base64 (standard alphabet, padded) of the SHA-256 digest + "'".
std::string hash_source(std::string_view bytes);

// The served bytes of a file; empty when the stored bytes do not inflate to exactly
// `served_size` bytes (a damaged build).
std::optional<std::string> inflate(const PageFile& file);

// The Content-Type sent with a file of this role.
std::string_view content_type(PageRole role);

}  // namespace hollyfern
