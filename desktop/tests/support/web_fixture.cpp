/*
 * Plays the web servers and the DNS-over-HTTPS resolver that a fetch under test talks to. An
 * acceptor thread hands each connection to a worker of its own, which does the TLS handshake if
 * there is one, reads one request, records it, asks the handler for an answer and sends that in
 * the chosen mode before closing. The fake resolver is such a server with its own lookup as the
 * handler, using a certificate made by running the openssl tool. Handlers run on worker threads,
 * possibly several at once, so the state they share needs a lock.
 */
#include "support/web_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace hollyfern::testing {
namespace {

using namespace std::chrono_literals;

void run(const std::string& command) {
  // The command goes through the shell, so an argument with blanks needs its own quotes, as the
  // -subj values have.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    default:
      // A status not listed still makes a well-formed head: 400 is sent as "HTTP/1.1 400 Status".
      return "Status";
  }
}

// One accepted connection, plain or TLS.
class Line {
 public:
  Line(int fd, SSL_CTX* tls) : fd_(fd) {
    // Set before the handshake, so that a client which connects and stays mute cannot block
    // SSL_accept for good.
    timeval limit{2, 0};  // no single read or write of a test waits longer
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (tls) {
      ssl_ = SSL_new(tls);
      SSL_set_fd(ssl_, fd);
      if (SSL_accept(ssl_) != 1) {
        SSL_free(ssl_);
        // Null again so that the destructor does not free it twice; serve() drops a broken line
        // without reading.
        ssl_ = nullptr;
        broken_ = true;
      }
    }
  }
  ~Line() {
    // SSL_set_fd leaves the descriptor with its caller, so freeing the session does not close it
    // and the close below is the only one.
    if (ssl_) SSL_free(ssl_);
    close(fd_);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  bool broken() const { return broken_; }
  int fd() const { return fd_; }

  // Zero or less means the end, an error or the time limit; callers treat these alike.
  long read_some(char* buffer, std::size_t size) {
    if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return recv(fd_, buffer, size, 0);
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      // A send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
      // covers plain sockets; TLS writes rely on LocalServer ignoring SIGPIPE.
      const long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                          : send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
};

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<HttpRequest> read_request(Line& line) {
  std::string data;
  char buffer[4096];
  // Reads up to the blank line that ends the head. A request body is not waited for, and bytes of
  // it that came along are ignored.
  while (data.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so a head may pass the limit by up to one buffer before it is
    // refused.
    if (data.size() > 65536) return std::nullopt;
    const long n = line.read_some(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  HttpRequest request;
  const std::size_t first_end = data.find("\r\n");
  const std::string first = data.substr(0, first_end);
  const std::size_t space = first.find(' ');
  // The target lies between the first and the last blank: in "GET /a?b=1 HTTP/1.1" these are at 3
  // and 10, which gives 6 characters from position 4.
  request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
  std::size_t at = first_end + 2;
  while (true) {
    const std::size_t end = data.find("\r\n", at);
    // An empty line, where the next break is right at `at`, ends the headers.
    if (end == at || end == std::string::npos) break;
    const std::string header = data.substr(at, end - at);
    const std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string value = header.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A header sent twice keeps its last value.
      request.headers[lower(header.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  // Without a Host header this leaves `host` empty and adds an empty "host" entry to the map.
  request.host = request.headers["host"];
  return request;
}

std::string query_value(const std::string& target, const std::string& key) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return {};
  std::string query = target.substr(question + 1);
  std::size_t at = 0;
  // For "name=a&type=A", 13 characters long, the pairs start at 0 and 7; then `at` becomes 14 and
  // the loop ends.
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    // Compared at the start of the pair only, so "name" does not match "xname=a".
    if (pair.rfind(key + "=", 0) == 0) {
      std::string value;
      for (std::size_t i = key.size() + 1; i < pair.size(); ++i) {
        if (pair[i] == '+') {
          value.push_back(' ');
        } else if (pair[i] == '%' && i + 2 < pair.size()) {
          // In "name=a%2Eb" the digits "2E" give 46, a dot, and the value is "a.b". A '%' with
          // fewer than two characters after it is kept as it is.
          value.push_back(static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          value.push_back(pair[i]);
        }
      }
      return value;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

// ---- TestCa ----

TestCa::TestCa(const std::vector<std::string>& more_names) {
  const std::string d = dir_.path();
  ca_file_ = d + "/ca.pem";
  cert_file_ = d + "/server.pem";
  key_file_ = d + "/server.key";
  // -nodes leaves the new keys unencrypted, so neither openssl nor the server has to ask for a
  // passphrase.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The authority comes first, as its key signs the server certificate below. Clients have to be
  // given ca_file() to accept that certificate.
  run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + ca_file_ +
      " -days 2 -subj '/CN=Hollyfern Test CA'" + " -addext 'basicConstraints=critical,CA:TRUE'" +
      " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  run("openssl req -new" + ec + " -keyout " + key_file_ + " -out " + d +
      "/server.csr -subj '/CN=example.com'");
  // Clients match the host against these names. The IP entry lets them connect by address, as
  // FakeResolver::url() does.
  std::string names = "DNS:example.com,DNS:*.example.com,IP:127.0.0.1";
  for (const std::string& name : more_names)
    names += ",DNS:" + name;
  // The extensions go in a file given to the signing step, since the request made above carries
  // none.
  write_file(d + "/ext.cnf", "subjectAltName=" + names +
                                 "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run("openssl x509 -req -in " + d + "/server.csr -CA " + ca_file_ + " -CAkey " + d +
      "/ca.key -CAcreateserial -out " + cert_file_ + " -days 2 -extfile " + d + "/ext.cnf");
}

// ---- answers ----

HttpAnswer html(const std::string& body, const std::string& content_type) {
  // Status 200 and the length mode come from the defaults of HttpAnswer.
  HttpAnswer answer;
  answer.headers = {{"Content-Type", content_type}};
  answer.body = body;
  return answer;
}

HttpAnswer redirect_to(const std::string& location, int status) {
  // The body stays empty, so the answer goes out with Content-Length 0.
  HttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Location", location}};
  return answer;
}

// ---- LocalServer ----

bool ipv6_loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // Binding to port 0 takes whichever port is free, so failure points to the address rather than
  // to a port in use.
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

LocalServer::LocalServer(Handler handler, const TestCa* ca, Family family)
    : handler_(std::move(handler)) {
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-body must not end the test
  // Without a CA tls_ stays null, and each Line then speaks plain HTTP.
  if (ca) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, ca->cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, ca->key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("the test certificate does not load");
    }
  }
  const bool v6 = family == Family::ipv6;
  listener_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one; getsockname writes it back into the same
  // structure, where port_ is read from.
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = in6addr_loopback;
  auto* address = v6 ? reinterpret_cast<sockaddr*>(&in6) : reinterpret_cast<sockaddr*>(&in);
  socklen_t length = v6 ? sizeof in6 : sizeof in;
  if (listener_ < 0 || bind(listener_, address, length) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, address, &length) != 0) {
    throw std::runtime_error("no loopback port");
  }
  port_ = ntohs(v6 ? in6.sin6_port : in.sin_port);
  // Started last, when the members the loop uses are set. The socket listens already, so clients
  // can connect as soon as the constructor returns.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalServer::~LocalServer() {
  // The acceptor goes first: it alone adds to workers_, so after its join the list can be walked
  // without a lock. The listener and the TLS context are released only when no thread uses them.
  stopping_ = true;
  acceptor_.join();
  for (std::thread& worker : workers_)
    worker.join();
  close(listener_);
  if (tls_) SSL_CTX_free(tls_);
}

std::vector<HttpRequest> LocalServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalServer::accept_loop() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // The short wait lets the loop notice stopping_ within about 50 ms even when nobody connects.
    if (poll(&ready, 1, 50) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the handshake, so connections that fail it are included.
    ++connections_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LocalServer::serve(int fd) {
  // Owns the descriptor from here on and closes it on every return below.
  Line line(fd, tls_);
  if (line.broken()) return;
  auto request = read_request(line);
  if (!request) return;
  {
    // Recorded before the handler runs, so a client that has its answer finds its request in
    // requests(). The lock is released first, which lets a handler call requests() itself.
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
  }
  const HttpAnswer answer = handler_(*request);
  auto hold = [&] {
    // Until the client hangs up or the server stops.
    char scratch[512];
    while (!stopping_) {
      pollfd ready{line.fd(), POLLIN, 0};
      // Whatever the client still sends is read and thrown away; only a read that yields nothing
      // ends the hold.
      if (poll(&ready, 1, 50) > 0 && line.read_some(scratch, sizeof scratch) <= 0) return;
    }
  };
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                     "\r\nConnection: close\r\n";
  for (const auto& [name, value] : answer.headers)
    head += name + ": " + value + "\r\n";
  switch (answer.mode) {
    case HttpAnswer::Mode::silent:
      return hold();
    case HttpAnswer::Mode::head_only:
      // The blank line completes the head but no body follows, so a Content-Length among the
      // headers stays unfulfilled.
      line.write_all(head + "\r\n");
      return hold();
    case HttpAnswer::Mode::length:
      // The length is added here, so the answer's own headers should not carry one.
      line.write_all(head + "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" +
                     answer.body);
      return;
    case HttpAnswer::Mode::until_close:
      // With no length given, the client has to take the closing of the connection as the end of
      // the body.
      line.write_all(head + "\r\n" + answer.body);
      return;
    case HttpAnswer::Mode::stream: {
      if (!line.write_all(head + "\r\n")) return;
      const std::string chunk(16384, 'x');
      // Sends whole chunks, so the total is rounded up: 20000 bytes asked for become two chunks,
      // 32768 bytes.
      for (std::size_t sent = 0; sent < answer.stream_bytes && !stopping_; sent += chunk.size()) {
        if (!line.write_all(chunk)) return;
      }
      return;
    }
  }
}

// ---- FakeResolver ----

FakeResolver::FakeResolver(const TestCa& ca)
    : server_([this](const HttpRequest& request) { return answer(request); }, &ca) {}

void FakeResolver::add(const std::string& name, Records records) {
  // The lock allows names to be added while the server is answering; adding a name again replaces
  // its records.
  std::lock_guard lock(mutex_);
  records_[name] = std::move(records);
}

void FakeResolver::add_raw(const std::string& name, HttpAnswer answer) {
  std::lock_guard lock(mutex_);
  raw_[name] = std::move(answer);
}

std::string FakeResolver::url() const {
  return "https://127.0.0.1:" + std::to_string(server_.port()) + "/dns-query";
}

std::vector<std::string> FakeResolver::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

HttpAnswer FakeResolver::answer(const HttpRequest& request) {
  const std::string name = query_value(request.target, "name");
  const std::string type = query_value(request.target, "type");
  std::lock_guard lock(mutex_);
  // Noted before the checks below, so refused requests are listed too.
  questions_.push_back(name + " " + type);
  if (request.target.rfind("/dns-query?", 0) != 0 || request.headers.count("accept") == 0 ||
      request.headers.at("accept") != "application/dns-json") {
    HttpAnswer refused;
    refused.status = 400;
    return refused;
  }
  // A raw answer wins over records of the same name, whatever type was asked for.
  if (auto raw = raw_.find(name); raw != raw_.end()) return raw->second;
  nlohmann::json body = {{"Status", 3}, {"TC", false}};
  if (auto known = records_.find(name); known != records_.end()) {
    // A known name without records of the asked type gets Status 0 and no "Answer": with only an A
    // record added, an AAAA question ends this way.
    body["Status"] = 0;
    nlohmann::json list = nlohmann::json::array();
    const bool a = type == "A";
    for (const std::string& data : a ? known->second.a : known->second.aaaa) {
      // 1 and 28 are the DNS type numbers of A and AAAA; any type other than "A" is answered from
      // the AAAA list.
      list.push_back({{"name", name + "."}, {"type", a ? 1 : 28}, {"TTL", 60}, {"data", data}});
    }
    if (!list.empty()) body["Answer"] = list;
  }
  return html(body.dump(), "application/dns-json");
}

}  // namespace hollyfern::testing
