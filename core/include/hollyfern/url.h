// URL parsing by the WHATWG URL Standard's basic URL parser, for absolute URLs (no base), and
// the URL serializer. Saved web links, resource resolution and the title fetch all parse here.
// Pure functions: no I/O, no locks, no store; domains go through ICU's UTS #46 mapping.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hollyfern::url {

// A host of a special scheme other than file, after percent-decoding and domain to ASCII:
// lower-case ASCII, punycode labels for non-ASCII ones.
struct Domain {
  std::string name;
  bool operator==(const Domain&) const = default;
};
// An IPv4 address in any accepted number form ("0x7f.1" is 127.0.0.1).
struct Ipv4 {
  std::uint32_t address = 0;
  bool operator==(const Ipv4&) const = default;
};
// An IPv6 literal, written in brackets in the URL.
struct Ipv6 {
  std::array<std::uint16_t, 8> pieces{};
  bool operator==(const Ipv6&) const = default;
};
// The host of a non-special scheme, kept as written with C0 controls and non-ASCII
// percent-encoded.
struct OpaqueHost {
  std::string text;
  bool operator==(const OpaqueHost&) const = default;
};
// The empty host of "file:///x" or "sc:///x": present, but naming nothing.
struct EmptyHost {
  bool operator==(const EmptyHost&) const = default;
};
using Host = std::variant<Domain, Ipv4, Ipv6, OpaqueHost, EmptyHost>;

// A URL record. The path is either a list of segments, or an opaque text for URLs such as
// "mailto:x" whose path does not start with a slash after the scheme.
struct Url {
  std::string scheme;    // lower-case, without the colon
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded; empty when none was given
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none when absent or equal to the scheme's default
  std::variant<std::vector<std::string>, std::string> path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool operator==(const Url&) const = default;

  bool has_opaque_path() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The explicit port, else the scheme's default one (none for file and non-special schemes).
  std::optional<std::uint16_t> port_or_default() const;
  // The serialized host ("[::1]" for IPv6), or "" when there is none.
  std::string hostname() const;
  // The serialized path: the opaque text, or "/" before each segment.
  std::string pathname() const;
  // The URL serializer.
  std::string href() const;
  std::string href_without_fragment() const;
};

// Parses `input` as an absolute URL. Fails (nullopt) on anything the standard rejects,
// including every text without a scheme ("example.com"), since there is no base to resolve it
// against. Invalid UTF-8 in `input` is read as U+FFFD, as a browser decodes it.
std::optional<Url> parse(std::string_view input);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host serializer: IPv4 in dotted decimal, IPv6 compressed in brackets.
std::string serialize(const Host& host);

}  // namespace hollyfern::url
