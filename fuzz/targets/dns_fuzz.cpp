// The reader of the resolver's JSON answers on any text: every address it returns may be
// connected to (public, of its record's family) and carries the port asked for.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "web_metadata.h"

using hollyfern::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace web = hollyfern::web_metadata;
  constexpr std::uint16_t kPort = 443;
  const auto addresses = web::parse_dns_addresses(hollyfern::fuzz::text_of(data, size), kPort);
  if (!addresses) return 0;
  for (const web::SocketAddress& address : *addresses) {
    require(web::public_ip(address.ip), "a returned address is public");
    require(address.port == kPort, "a returned address carries the port");
    require(web::parse_ip(web::ip_text(address.ip)) == address.ip,
            "an address reads back from its text");
  }
  return 0;
}
