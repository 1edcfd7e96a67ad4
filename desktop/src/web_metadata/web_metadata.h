// The web page title fetch: the URL check, the public-address test, the reader of the
// resolver's JSON answers, the title extraction, and the fetch that uses them (names looked
// up over DNS-over-HTTPS only, connections pinned to checked public addresses, redirects
// followed by hand, one 5 s deadline). Touches no store, no event and no shared state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hollyfern/model.h"
#include "hollyfern/result.h"
#include "hollyfern/url.h"

namespace hollyfern {

namespace web_metadata {

using IpAddress = std::variant<url::Ipv4, url::Ipv6>;

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

// An address literal as the resolver writes it: IPv4 in dotted decimal, or IPv6 text without
// brackets or zone.
std::optional<IpAddress> parse_ip(std::string_view text);
// The address without brackets: "192.0.2.1", "2001:db8::1".
std::string ip_text(const IpAddress& address);
bool is_ipv4(const IpAddress& address);

// ---- the checks ----

// The URL as typed (or a redirect target), trimmed and parsed; http or https with a host and
// no credentials; returned without its fragment.
Result<url::Url> validate_url(std::string_view text);

// Whether the fetch may connect to the address.
bool public_ip(const IpAddress& address);

// The A and AAAA records of one resolver answer, in answer order, each with `port`. Every
// address must pass public_ip, or be one of `also_public`, and match its record's family.
Result<std::vector<SocketAddress>> parse_dns_addresses(std::string_view body, std::uint16_t port,
                                                       std::span<const IpAddress> also_public = {});

// The cleaned text of the page's first HTML title element, at most 200 characters; none when
// there is no such element or it holds only blanks. Only UTF-8 and US-ASCII pages are read.
Result<std::optional<std::string>> extract_title(std::string_view body,
                                                 std::string_view content_type);

// Whether the fetch's deadline has passed, as the title's walk asks it while it goes.
using DeadlinePassed = std::function<bool()>;

// The same, answering the time-out once `deadline_passed` says so: the walk that bounds the
// parse asks it as it goes, and once more before the parse.
Result<std::optional<std::string>> extract_title(std::string_view body,
                                                 std::string_view content_type,
                                                 const DeadlinePassed& deadline_passed);

// The HTML parser's work grows with the square of the page's nesting, and a page of nothing
// but nested tags reaches tens of thousands of levels within the size cap. A page that opens
// more elements than this is parsed only up to the first one too many: its title lies in the
// head, long before that.
inline constexpr std::size_t kMaxParsedStartTags = 256;
// Likewise the parser's work on one tag grows with the square of its attributes: a tag that
// holds more than this is cut off as well (and, past the point where the walk can no longer
// tell tags from text, so is everything after a few thousand words).
inline constexpr std::size_t kMaxParsedAttributes = 256;
// And with the square of the attributes of many tags together (html and body start tags merge
// theirs into one element, formatting elements are compared with each other): the tag that
// takes the attributes of all tags so far past this is cut off too.
inline constexpr std::size_t kMaxParsedPageAttributes = 4096;

// The bytes [begin, end) of a page that extract_title hands to the parser: the whole page when
// it opens at most kMaxParsedStartTags elements, no tag holds more than kMaxParsedAttributes
// attributes and all of them together no more than kMaxParsedPageAttributes; otherwise what
// comes before the first tag too many or too wide, or, when the page's first title element
// does not end before that, that element alone (from its start tag to the end of its end tag,
// or to its end tag when that one is too wide) unless its start tag is too wide.
struct ParseRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const ParseRange&) const = default;
};
ParseRange title_parse_range(std::string_view page);

// The walk that finds the range looks at each byte of the page a bounded number of times: its
// steps (one look at one byte each) stay within kMaxWalkStepsPerByte times the page's size.
// It asks `deadline_passed` once every kStepsBetweenDeadlineChecks steps and once when done.
inline constexpr std::size_t kMaxWalkStepsPerByte = 8;
inline constexpr std::size_t kStepsBetweenDeadlineChecks = 16'384;
struct TitleWalk {
  std::optional<ParseRange> range;  // none: the deadline passed before the walk was done
  std::size_t steps = 0;
};
TitleWalk walk_title_range(std::string_view page, const DeadlinePassed& deadline_passed);

// ---- the fetch ----

// The fixed values of the fetch. The app uses app_settings(); only the test host builds
// another value, so its tests can run against local servers.
struct FetchSettings {
  std::string resolver_url;  // https, path "/dns-query"
  // The address the resolver's host name is pinned to; none when its host is an address.
  std::optional<IpAddress> resolver_address;
  std::string ca_file;  // PEM trust anchors for pages and resolver; empty: the system's
  std::vector<IpAddress> also_public;  // counted as public besides what public_ip accepts
};

// Cloudflare's resolver, pinned to 1.1.1.1, checked against the system's trust store.
FetchSettings app_settings();

// Values for local servers, each one given in place of the app's own: the resolver's URL
// (https, its host an address, so nothing is pinned), a CA file, and a comma-separated list of
// addresses also counted as public (blanks around entries ignored). The error says which value
// does not read.
struct LocalValues {
  std::optional<std::string> resolver_url;
  std::optional<std::string> ca_file;
  std::optional<std::string> public_list;
};
Result<FetchSettings, std::string> local_settings(const LocalValues& values);

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kFetchTime{5};
// The most of a page body the fetch reads.
inline constexpr std::size_t kPageLimit = 262'144;

// Fetches the page and returns its title; every failure is web_metadata_unavailable. Blocks
// the calling thread for at most kFetchTime.
Result<WebMetadata> fetch_metadata(std::string_view url, const FetchSettings& settings);

// The host's public socket addresses through the resolver, IPv4 before IPv6, 1 to 32 of them.
Result<std::vector<SocketAddress>> resolve_public_host(std::string_view host, std::uint16_t port,
                                                       Clock::time_point deadline,
                                                       const FetchSettings& settings);

// extract_title as the fetch's last step: a page whose walk or parse ends after `deadline`
// answers the time-out, as every other step of the fetch does. The parser cannot be stopped
// midway; the walk bounds what it reads, and so how long it takes.
Result<std::optional<std::string>> read_title(std::string_view body, std::string_view content_type,
                                              Clock::time_point deadline);

// The redirect target `location` read against `base` as the URL parser reads a relative
// reference; none when it does not parse.
std::optional<url::Url> resolve_reference(const url::Url& base, std::string_view location);

namespace errors {
AppError url_too_long();
AppError url_invalid();
AppError url_not_fetchable();
AppError dns_lookup_failed();
AppError dns_answer_invalid();
AppError dns_too_many();
AppError not_public();
AppError encoding_unsupported();
AppError no_host();
AppError port_invalid();
AppError timed_out();
AppError client_failed();
AppError page_failed();
AppError too_many_redirects();
AppError redirect_invalid();
AppError not_html();
AppError no_content();
AppError page_too_large();
AppError page_unreadable();
AppError resolver_client_failed();
AppError resolver_failed();
AppError resolver_unavailable();
AppError resolver_format_invalid();
AppError resolver_unreadable();
AppError resolver_too_large();
}  // namespace errors

}  // namespace web_metadata
}  // namespace hollyfern
