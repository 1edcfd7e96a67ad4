// One HTTP/1.1 GET on a fresh libcurl handle for the title fetch: no proxy, no redirect
// followed, no cookie, the host pinned to the given addresses and every other address vetoed
// at socket opening, TLS checked, the body capped and everything bounded by one deadline.
// Keeps nothing between requests; knows nothing of titles or resolvers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hollyfern/result.h"
#include "web_metadata.h"

namespace hollyfern::http {

struct Request {
  std::string url;  // serialized by our URL parser: curl connects to the host it names
  // The URL's host as written in it, pinned to `addresses`; empty for an address literal.
  std::string pinned_host;
  std::vector<web_metadata::SocketAddress> addresses;  // the only peers a socket may reach
  std::vector<std::string> headers;                    // "Name: value" lines
  std::string user_agent;                              // empty: none sent
  std::string ca_file;                                 // empty: the system's trust store
  bool https_only = false;
  web_metadata::Clock::time_point deadline;
  std::size_t body_limit = 0;  // bytes, both declared and read
};

// The final answer's status line and the headers the fetch reads (the first of each name).
struct Head {
  long status = 0;
  std::optional<std::string> location;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> content_length;
};

struct Response {
  Head head;
  std::string body;  // empty unless the body was wanted
};

enum class Failure {
  build,      // the handle could not be set up
  send,       // no answer: connection, TLS or protocol failure
  timeout,    // the deadline passed
  read,       // the answer's body broke off
  too_large,  // the declared length or the bytes read exceed the limit
};

// Whether the body is read after this head; when not, the transfer ends at the head.
using WantBody = std::function<bool(const Head&)>;

Result<Response, Failure> get(const Request& request, const WantBody& want_body);

}  // namespace hollyfern::http
