// Local stand-ins for the network of the title fetch: a certificate authority made with the
// openssl tool at test time, an HTTP or HTTPS server on a loopback port whose answers the test
// scripts, and a fake DNS-over-HTTPS resolver. Everything listens on 127.0.0.1 only, every
// wait is bounded, and a server stops its threads when it goes.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace hollyfern::testing {

// A CA and one server certificate it signed for 127.0.0.1, example.com and *.example.com
// (plus the names given), in PEM files inside a temporary folder.
class TestCa {
 public:
  explicit TestCa(const std::vector<std::string>& more_names = {});
  const std::string& ca_file() const { return ca_file_; }
  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

 private:
  TempDir dir_;
  std::string ca_file_, cert_file_, key_file_;
};

struct HttpRequest {
  std::string target;                          // path and query, as sent
  std::string host;                            // the Host header
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // How the body is framed and sent.
  enum class Mode {
    length,       // Content-Length of the body, then the body
    until_close,  // no length: the body, then the connection closes
    stream,       // no length: `stream_bytes` of filler, then the connection closes
    silent,       // read the request, then never answer
    head_only,    // send the head as given (headers as written), then hold the line
  };
  Mode mode = Mode::length;
  std::size_t stream_bytes = 0;
};

using Handler = std::function<HttpAnswer(const HttpRequest&)>;

HttpAnswer html(const std::string& body, const std::string& content_type = "text/html");
// Whether this machine has an IPv6 loopback address to listen on.
bool ipv6_loopback();
HttpAnswer redirect_to(const std::string& location, int status = 302);

class LocalServer {
 public:
  enum class Family { ipv4, ipv6 };  // listens on 127.0.0.1 or on ::1
  // Plain HTTP when `ca` is null, else HTTPS with its server certificate.
  explicit LocalServer(Handler handler, const TestCa* ca = nullptr, Family family = Family::ipv4);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Every request read so far.
  std::vector<HttpRequest> requests() const;
  // Connections accepted so far (also those that never sent a request).
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  SSL_CTX* tls_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A DNS-over-HTTPS resolver answering GET /dns-query?name=…&type=… in the JSON format.
// Names it knows answer with their A and AAAA records; unknown names with Status 3.
class FakeResolver {
 public:
  explicit FakeResolver(const TestCa& ca);

  struct Records {
    std::vector<std::string> a;
    std::vector<std::string> aaaa;
  };
  void add(const std::string& name, Records records);
  // An answer given as it is, for every question about the name.
  void add_raw(const std::string& name, HttpAnswer answer);

  // "https://127.0.0.1:<port>/dns-query"
  std::string url() const;
  std::uint16_t port() const { return server_.port(); }
  // The questions asked, as "name type".
  std::vector<std::string> questions() const;

 private:
  HttpAnswer answer(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, Records> records_;
  std::map<std::string, HttpAnswer> raw_;
  std::vector<std::string> questions_;
  LocalServer server_;
};

}  // namespace hollyfern::testing
