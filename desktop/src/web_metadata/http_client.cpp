/*
 * Runs a single GET through libcurl and turns its outcome into a Response or a Failure. `get`
 * builds a Transfer on its stack, `set_up` hands its address to curl, and the callbacks then write
 * the head, the body and the reason for any early stop into it. Because a callback can only make
 * curl fail with a general error, `get` reads those flags before curl's own code. The request, the
 * Transfer and both string lists must therefore stay alive until curl_easy_perform returns.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace hollyfern::http {
namespace {

using web_metadata::Clock;
using web_metadata::SocketAddress;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  // On failure curl leaves the old list as it was, and `list` still owns it.
  if (!grown) return false;
  (void)list.release();
  // The grown list usually has the same first node as the old one, so ownership is released before
  // this reset; otherwise reset would free the nodes it is about to hold.
  list.reset(grown);
  return true;
}

// What one transfer saw; shared with curl's callbacks.
struct Transfer {
  Transfer(const Request& r, const WantBody& w, CURL* h) : request(r), want_body(w), handle(h) {}

  // References, not copies: both belong to the caller of `get` and outlast the transfer.
  const Request& request;
  const WantBody& want_body;
  CURL* const handle;
  Head head;
  bool head_done = false;  // the final answer's head has been read
  bool stopped = false;    // we ended the transfer after the head, on purpose
  // Set from the declared length in head_finished or from the bytes counted in on_body.
  bool too_large = false;
  bool past_deadline = false;
  bool vetoed = false;  // a socket to an unchecked address was refused
  std::string body;
};

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  // The end loses CR and LF as well, since curl passes each header line with its line ending.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Header names are compared without regard to ASCII case, so "Content-Type" matches
// "content-type".
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<std::uint64_t> decimal(std::string_view s) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be one number that fits 64 bits: "12, 12", "-1" and an overflowing value
  // all give nullopt.
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Decides at the end of the final head whether the body follows. Returning false stops the
// transfer (curl reports a write error, which `stopped` tells apart).
bool head_finished(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) {  // an interim answer: its final one follows
    // Drops the headers of the interim answer; since the first header of each name wins, they
    // would otherwise stand in for the final ones.
    t.head = Head{};
    return true;
  }
  t.head.status = status;
  t.head_done = true;
  // Asked before the length test, so a redirect that declares a huge body still counts as a normal
  // stop and not as too large.
  if (!t.want_body(t.head)) {
    t.stopped = true;
    return false;
  }
  // Refuses on the declared length before any body byte is read; a length equal to the limit
  // passes.
  if (t.head.content_length && *t.head.content_length > t.request.body_limit) {
    t.too_large = true;
    return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (t.head_done) return length;  // trailers
  // The blank line ends a head. Returning 0 for a line that is not empty tells curl to abort.
  if (line == "\r\n" || line == "\n") return head_finished(t) ? length : 0;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;  // the status line
  const std::string_view name = line.substr(0, colon);
  const std::string value(trim_blanks(line.substr(colon + 1)));
  if (same_name(name, "location") && !t.head.location) t.head.location = value;
  if (same_name(name, "content-type") && !t.head.content_type) t.head.content_type = value;
  if (same_name(name, "content-length") && !t.head.content_length) {
    // A length that does not read is left to curl, which refuses the answer.
    t.head.content_length = decimal(value);
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // An answer may come without a declared length, so the bytes are counted too. Testing before the
  // append keeps `body` within the limit at all times.
  if (t.body.size() + length > t.request.body_limit) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, length);
  return length;
}

// Lets the deadline end a transfer that is under way; curl calls it only because set_up sets
// CURLOPT_NOPROGRESS to 0. The flag lets `get` report a timeout rather than a broken transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (Clock::now() < t.request.deadline) return 0;
  t.past_deadline = true;
  return 1;
}

std::optional<SocketAddress> peer(const curl_sockaddr& address) {
  // curl's address storage runs past the declared `addr` member, as large as the family needs.
  const auto* raw =
      reinterpret_cast<const unsigned char*>(&address) + offsetof(curl_sockaddr, addr);
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    // Copied out instead of cast, as the raw bytes need not be aligned for the structure. Address
    // and port are in network order and are turned to host order to compare with the request's.
    std::memcpy(&in, raw, sizeof in);
    return SocketAddress{url::Ipv4{ntohl(in.sin_addr.s_addr)}, ntohs(in.sin_port)};
  }
  if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, raw, sizeof in6);
    // A SocketAddress is built from address and port alone, so a scoped address would lose its
    // scope and could match an entry it is not equal to.
    if (in6.sin6_scope_id != 0) return std::nullopt;
    url::Ipv6 ip;
    for (std::size_t i = 0; i < 8; ++i) {
      // Two bytes make one piece, high byte first: 0x20 and 0x01 give 0x2001.
      ip.pieces[i] = static_cast<std::uint16_t>((in6.sin6_addr.s6_addr[2 * i] << 8) |
                                                in6.sin6_addr.s6_addr[2 * i + 1]);
    }
    return SocketAddress{ip, ntohs(in6.sin6_port)};
  }
  return std::nullopt;
}

// The last word on where a connection goes: whatever curl looked up or was told, a socket
// opens only towards one of the checked addresses.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  const auto target = peer(*address);
  const auto& allowed = t.request.addresses;
  // The port is compared along with the address, so a checked address on another port is refused
  // too. An address that `peer` cannot read counts as unchecked.
  if (purpose != CURLSOCKTYPE_IPCXN || !target ||
      std::find(allowed.begin(), allowed.end(), *target) == allowed.end()) {
    t.vetoed = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by a program this process starts.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void global_init() {
  // Fetches on several threads may arrive here together; call_once makes the others wait until the
  // first has finished the setup.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Less than a millisecond left is cut to 0, which curl takes as no limit of ours, so the result
  // is at least 1.
  return std::max<long>(1, static_cast<long>(left));
}

// The pin line "host:port:addr,addr" (IPv6 in brackets).
std::string pin_line(const Request& request) {
  // Takes the port of the first address for the whole line, so the list must not be empty, its
  // addresses must share one port, and that port must be the URL's for the pin to apply.
  std::string line =
      request.pinned_host + ":" + std::to_string(request.addresses.front().port) + ":";
  for (std::size_t i = 0; i < request.addresses.size(); ++i) {
    if (i > 0) line += ",";
    const auto& ip = request.addresses[i].ip;
    line += web_metadata::is_ipv4(ip) ? web_metadata::ip_text(ip)
                                      : "[" + web_metadata::ip_text(ip) + "]";
  }
  return line;
}

// `pins` and `headers` belong to `get` because curl keeps pointers to these lists without copying
// them. Curl follows no redirects, which leaves each next host to be checked by the caller first.
bool set_up(CURL* h, Transfer& t, List& pins, List& headers) {
  const Request& r = t.request;
  const char* protocols = r.https_only ? "https" : "http,https";
  bool ok = curl_easy_setopt(h, CURLOPT_URL, r.url.c_str()) == CURLE_OK;
  // After the first failure the remaining options are skipped and `ok` stays false. Values pass
  // through a variadic call, so numbers must already be long, hence 1L and the cast.
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!r.ca_file.empty()) set(CURLOPT_CAINFO, r.ca_file.c_str());
  if (!r.user_agent.empty()) set(CURLOPT_USERAGENT, r.user_agent.c_str());
  set(CURLOPT_TIMEOUT_MS, remaining_ms(r.deadline));
  set(CURLOPT_CONNECTTIMEOUT_MS, remaining_ms(r.deadline));
  if (!r.pinned_host.empty()) {
    ok = ok && append(pins, pin_line(r));
    set(CURLOPT_RESOLVE, pins.get());
  }
  for (const std::string& line : r.headers)
    ok = ok && append(headers, line);
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  set(CURLOPT_NOPROGRESS, 0L);
  return ok;
}

}  // namespace

Result<Response, Failure> get(const Request& request, const WantBody& want_body) {
  // Needed although curl has a time limit: remaining_ms never goes below 1, so a passed deadline
  // would still start a transfer.
  if (Clock::now() >= request.deadline) return Failure::timeout;
  // pin_line reads the first address, and on_open_socket would refuse every connection anyway.
  if (request.addresses.empty()) return Failure::build;
  global_init();
  Easy handle(curl_easy_init());
  if (!handle) return Failure::build;
  Transfer transfer(request, want_body, handle.get());
  List pins;
  List headers;
  if (!set_up(handle.get(), transfer, pins, headers)) return Failure::build;

  const CURLcode code = curl_easy_perform(handle.get());
  // The order matters: a stop after the head and an oversized body both reach curl as the same
  // write error, so the flags are read before `code`.
  if (transfer.stopped) return Response{transfer.head, {}};
  if (transfer.too_large) return Failure::too_large;
  if (transfer.past_deadline || code == CURLE_OPERATION_TIMEDOUT) return Failure::timeout;
  // Without a final head nothing was answered, so it counts as a failed send; after one, the body
  // broke off.
  if (code != CURLE_OK) return transfer.head_done ? Failure::read : Failure::send;
  if (!transfer.head_done) return Failure::send;
  return Response{transfer.head, std::move(transfer.body)};
}

}  // namespace hollyfern::http
