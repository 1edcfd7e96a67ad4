// The fetch itself: hops over redirects, name lookups through the resolver, the page read.
// Each request goes through http::get on a fresh handle; nothing is kept between fetches.
#include <algorithm>
#include <array>
#include <string_view>

#include "http_client.h"
#include "web_metadata.h"

namespace hollyfern::web_metadata {
namespace {

// Counts redirects followed, not requests: hops run from 0 and a redirect at hop 3 is refused, so
// one fetch asks for at most four pages.
constexpr int kMaxRedirects = 3;
// Bytes allowed per resolver answer; the A and AAAA questions are separate requests, so each has
// the whole limit to itself.
constexpr std::size_t kResolverLimit = 16'384;
// Checked in addresses_of over the A and AAAA answers together, after duplicates are dropped. A
// host with 33 addresses is refused, not cut down to the first 32.
constexpr std::size_t kMaxAddresses = 32;
constexpr const char* kUserAgent = "Hollyfern/0.1 (+local-bookmark-title)";
constexpr const char* kPageAccept = "Accept: text/html, application/xhtml+xml";
constexpr const char* kResolverAccept = "Accept: application/dns-json";
// Names that only ever mean something on the user's own machine or network.
constexpr std::array<std::string_view, 6> kNeverResolved = {"localhost", "local",   "internal",
                                                            "test",      "invalid", "home.arpa"};

// `also_public` widens the public test by exact addresses, not by ranges: an address passes when
// either test accepts it.
bool counts_as_public(const IpAddress& address, const FetchSettings& settings) {
  return public_ip(address) || std::find(settings.also_public.begin(), settings.also_public.end(),
                                         address) != settings.also_public.end();
}

// A header as text: missing, or holding bytes other than tab and 32 to 126, it is empty.
std::string header_text(const std::optional<std::string>& value) {
  // Missing and unreadable both end up as "", which equals no accepted media type, so callers need
  // no separate case for either.
  if (!value) return {};
  const bool plain = std::all_of(value->begin(), value->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  return plain ? *value : std::string();
}

// The media type: the part before the first semicolon, without blanks around it.
std::string media_type(std::string_view content_type) {
  // Without a semicolon find gives npos and substr keeps the whole value. "text/html ;
  // charset=utf-8" leaves "text/html " here, and the loops below drop the blank.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
    type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
    type.remove_suffix(1);
  return std::string(type);
}

std::string ascii_lower(std::string s) {
  // Changes only A to Z, whatever the locale; bytes above 127 pass through as they are.
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool html_type(std::string_view content_type) {
  const std::string type = ascii_lower(media_type(content_type));
  return type == "text/html" || type == "application/xhtml+xml";
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

// The 3xx statuses left out here, such as 300 and 304, are not successes either, so fetch_metadata
// answers no_content for them.
bool redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Each transfer failure has its own page error. The return after the switch covers a value that is
// none of the listed enumerators.
AppError page_error(http::Failure failure) {
  switch (failure) {
    case http::Failure::build:
      return errors::client_failed();
    case http::Failure::send:
      return errors::page_failed();
    case http::Failure::timeout:
      return errors::timed_out();
    case http::Failure::read:
      return errors::page_unreadable();
    case http::Failure::too_large:
      return errors::page_too_large();
  }
  return errors::page_failed();
}

// The counterpart of page_error for resolver requests, so that a failed lookup can be told from a
// failed page. Only the timeout is shared, as one deadline covers both.
AppError resolver_error(http::Failure failure) {
  switch (failure) {
    case http::Failure::build:
      return errors::resolver_client_failed();
    case http::Failure::send:
      return errors::resolver_failed();
    case http::Failure::timeout:
      return errors::timed_out();
    case http::Failure::read:
      return errors::resolver_unreadable();
    case http::Failure::too_large:
      return errors::resolver_too_large();
  }
  return errors::resolver_failed();
}

// application/x-www-form-urlencoded, as query parameters are written.
std::string form_encoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    // Through unsigned char, a byte above 127 gives a table index from 0 to 15; a negative char
    // shifted right would index before kHex.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // '&' is 0x26 and becomes "%26", so a name cannot end its own parameter and begin another in
      // the resolver's query.
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

bool under(std::string_view name, std::string_view zone) {
  // The size test comes first so that the index of the byte before the zone cannot wrap around.
  // "printer.local" is under "local" because name[13 - 5 - 1] is '.'; "notlocal" has a 't' there
  // and is not.
  return name == zone || (name.size() > zone.size() && name.ends_with(zone) &&
                          name[name.size() - zone.size() - 1] == '.');
}

// One resolver question (type A or AAAA); its addresses join `found` unless already there.
Result<void> ask_resolver(const url::Url& resolver, const std::string& name, const char* type,
                          std::uint16_t port, Clock::time_point deadline,
                          const FetchSettings& settings, std::vector<SocketAddress>& found) {
  // Works on a copy, since the same resolver URL serves both questions. The caller must have
  // checked that its host is present: `*resolver.host` is read below without a test.
  url::Url question = resolver;
  // Replaces whatever query the configured resolver URL carries.
  question.query = "name=" + form_encoded(name) + "&type=" + type;
  http::Request request;
  request.url = question.href_without_fragment();
  request.headers = {kResolverAccept};
  request.ca_file = settings.ca_file;
  request.https_only = true;
  request.deadline = deadline;
  request.body_limit = kResolverLimit;
  const std::uint16_t resolver_port = resolver.port_or_default().value_or(443);
  // A resolver given by name cannot be looked up through itself, so its address must come from the
  // settings; without one the lookup fails before any request.
  if (const auto* domain = std::get_if<url::Domain>(&*resolver.host)) {
    if (!settings.resolver_address) return errors::resolver_client_failed();
    request.pinned_host = domain->name;
    request.addresses = {{*settings.resolver_address, resolver_port}};
  } else if (const auto* v4 = std::get_if<url::Ipv4>(&*resolver.host)) {
    request.addresses = {{*v4, resolver_port}};
  } else if (const auto* v6 = std::get_if<url::Ipv6>(&*resolver.host)) {
    request.addresses = {{*v6, resolver_port}};
  }
  // Used twice: http::get asks it whether to read the body, and the same test is repeated on the
  // answer below.
  auto accepted = [](const http::Head& head) {
    const std::string type = media_type(header_text(head.content_type));
    return success(head.status) && (type == "application/dns-json" || type == "application/json");
  };
  auto answer = http::get(request, accepted);
  if (!answer) return resolver_error(answer.error());
  // A refused head is no failure to http::get, which returns it with an empty body. Testing the
  // status before the type keeps an unavailable resolver apart from one that answers in another
  // format.
  if (!success(answer->head.status)) return errors::resolver_unavailable();
  if (!accepted(answer->head)) return errors::resolver_format_invalid();
  HF_ASSIGN(auto addresses, parse_dns_addresses(answer->body, port, settings.also_public));
  for (const SocketAddress& address : addresses) {
    // `found` is carried from the A question to the AAAA one, so duplicates are dropped across
    // both and the first occurrence keeps its place.
    if (std::find(found.begin(), found.end(), address) == found.end()) found.push_back(address);
  }
  return {};
}

// The socket addresses of the current URL's host: its literal, or the resolver's answers.
Result<std::vector<SocketAddress>> addresses_of(const url::Url& page, std::uint16_t port,
                                                Clock::time_point deadline,
                                                const FetchSettings& settings) {
  // A literal address skips the resolver but not the checks at the end, so a URL naming a private
  // address directly is refused like a name that leads to one.
  std::vector<SocketAddress> addresses;
  if (const auto* v4 = std::get_if<url::Ipv4>(&*page.host)) {
    addresses.push_back({*v4, port});
  } else if (const auto* v6 = std::get_if<url::Ipv6>(&*page.host)) {
    addresses.push_back({*v6, port});
  } else if (const auto* domain = std::get_if<url::Domain>(&*page.host)) {
    HF_ASSIGN(addresses, resolve_public_host(domain->name, port, deadline, settings));
  } else {
    return errors::no_host();
  }
  // This is also where a name without any address ends, since resolve_public_host may return an
  // empty list.
  if (addresses.empty() || addresses.size() > kMaxAddresses) return errors::not_public();
  for (const SocketAddress& address : addresses) {
    // One address that is not public refuses the whole host. The others are not used in its place,
    // so the list handed to http::get holds checked addresses only.
    if (!counts_as_public(address.ip, settings)) return errors::not_public();
  }
  return addresses;
}

// A redirect answer: the next URL, already checked.
Result<url::Url> next_hop(const url::Url& current, const http::Head& head) {
  if (!head.location) return errors::redirect_invalid();
  // Tests the raw bytes rather than calling header_text, which would turn an unreadable location
  // into an empty one instead of an error.
  const bool plain = std::all_of(head.location->begin(), head.location->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  if (!plain) return errors::redirect_invalid();
  auto target = resolve_reference(current, *head.location);
  if (!target) return errors::redirect_invalid();
  // The target passes the same validation as the text the fetch began with, so a redirect cannot
  // reach a URL that could not have been asked for directly.
  return validate_url(target->href());
}

}  // namespace

Result<std::vector<SocketAddress>> resolve_public_host(std::string_view host, std::uint16_t port,
                                                       Clock::time_point deadline,
                                                       const FetchSettings& settings) {
  // Trailing dots would hide a name from the zone test: "printer.local." does not end with
  // "local". A host made of dots alone becomes empty and is refused for having no dot left.
  while (!host.empty() && host.back() == '.')
    host.remove_suffix(1);
  // `under` compares bytes and the zones are written in lower case, so the name has to be lowered
  // first.
  const std::string name = ascii_lower(std::string(host));
  // Single-label names stop here, "localhost" among them; the zone list is then needed for names
  // below such a label and for "home.arpa" itself.
  if (name.find('.') == std::string::npos) return errors::not_public();
  for (std::string_view zone : kNeverResolved) {
    if (under(name, zone)) return errors::not_public();
  }
  if (Clock::now() >= deadline) return errors::timed_out();
  auto resolver = url::parse(settings.resolver_url);
  // ask_resolver dereferences the host, so a resolver URL without one must end here.
  if (!resolver || !resolver->host) return errors::resolver_client_failed();
  std::vector<SocketAddress> found;
  // Both questions must succeed: an error from either ends the lookup, even if the other gave
  // usable addresses.
  HF_TRY(ask_resolver(*resolver, name, "A", port, deadline, settings, found));
  HF_TRY(ask_resolver(*resolver, name, "AAAA", port, deadline, settings, found));
  // IPv4 addresses go first; the stable partition keeps the resolver's order within each family.
  std::stable_partition(found.begin(), found.end(),
                        [](const SocketAddress& address) { return is_ipv4(address.ip); });
  return found;
}

Result<std::optional<std::string>> read_title(std::string_view body, std::string_view content_type,
                                              Clock::time_point deadline) {
  const DeadlinePassed passed = [deadline] { return Clock::now() >= deadline; };
  auto title = extract_title(body, content_type, passed);
  // The parse asks the same deadline and may have stopped because of it, so a result that arrives
  // late is dropped, not returned as a page without a title.
  if (passed()) return errors::timed_out();
  return title;
}

Result<WebMetadata> fetch_metadata(std::string_view text, const FetchSettings& settings) {
  // Set once, before the loop: lookups, redirects, page read and title parse all draw on the same
  // time, and a new hop does not renew it.
  const Clock::time_point deadline = Clock::now() + kFetchTime;
  HF_ASSIGN(url::Url current, validate_url(text));
  // The loop has no end condition of its own: each turn returns or, on a redirect, replaces
  // `current` and goes round again.
  for (int hop = 0;; ++hop) {
    if (!current.host) return errors::no_host();
    const auto port = current.port_or_default();
    if (!port) return errors::port_invalid();
    // Done anew for each hop, so a public page that redirects to a private host is stopped before
    // any connection to that host.
    HF_ASSIGN(auto addresses, addresses_of(current, *port, deadline, settings));
    if (Clock::now() >= deadline) return errors::timed_out();

    // A literal host needs no pin, because there is no name for curl to look up.
    const bool named = std::holds_alternative<url::Domain>(*current.host);
    http::Request request{.url = current.href_without_fragment(),
                          .pinned_host = named ? current.hostname() : std::string(),
                          .addresses = std::move(addresses),
                          .headers = {kPageAccept},
                          .user_agent = kUserAgent,
                          .ca_file = settings.ca_file,
                          .https_only = false,
                          .deadline = deadline,
                          .body_limit = kPageLimit};
    // Redirects are not readable either, so http::get ends them at the head and their bodies are
    // never collected.
    auto readable = [](const http::Head& head) {
      return success(head.status) && html_type(header_text(head.content_type));
    };
    auto answer = http::get(request, readable);
    if (!answer) return page_error(answer.error());
    const http::Head& head = answer->head;
    if (redirect(head.status)) {
      // Tested before the location is read, so a redirect past the limit gives this error even
      // when its target is invalid.
      if (hop == kMaxRedirects) return errors::too_many_redirects();
      HF_ASSIGN(current, next_hop(current, head));
      continue;
    }
    if (!success(head.status)) return errors::no_content();
    const std::string content_type = header_text(head.content_type);
    // http::get returned an unwanted answer as a plain response with no body, so the type has to
    // be tested again before the body is parsed.
    if (!html_type(content_type)) return errors::not_html();
    HF_ASSIGN(auto title, read_title(answer->body, content_type, deadline));
    // Reports the URL of the last hop, not the one asked for.
    return WebMetadata{std::move(title), current.href_without_fragment()};
  }
}

}  // namespace hollyfern::web_metadata
