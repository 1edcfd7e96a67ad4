// Inflating a page file and the hash source of the page script.
#include "page_files.h"

#include <brotli/decode.h>
#include <glib.h>

#include <memory>

namespace hollyfern {

// Turns stored page files into what is served: the inflated bytes, the content type for a role,
// and the hash source that lets a script pass the page's policy. GLib's checksum and string are
// held with their own free functions, so they are released on return.
std::string hash_source(std::string_view bytes) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                  &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  // digest_size goes in as the buffer's capacity and comes back as the bytes written, 32 for
  // SHA-256, which Base64 turns into 44 characters.
  g_checksum_get_digest(checksum.get(), digest, &digest_size);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest, digest_size), &g_free);
  return std::string("'sha256-") + base64.get() + "'";
}

std::optional<std::string> inflate(const PageFile& file) {
  // One byte of slack: a stream that inflates to more than `served_size` must not pass.
  std::string out(file.served_size + 1, '\0');
  // Capacity going in, bytes written coming out. With a served_size of 100 the buffer holds 101,
  // and a stream that fills all 101 fails the size comparison below.
  std::size_t out_size = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.served_size) return std::nullopt;
  out.resize(out_size);
  return out;
}

std::string_view content_type(PageRole role) {
  switch (role) {
    case PageRole::document:
      return "text/html; charset=utf-8";
    case PageRole::script:
      return "text/javascript; charset=utf-8";
    case PageRole::style:
      return "text/css; charset=utf-8";
  }
  return "application/octet-stream";
}

}  // namespace hollyfern
