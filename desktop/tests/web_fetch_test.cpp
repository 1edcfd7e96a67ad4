// The title fetch against real local servers: pages over HTTP and HTTPS (a test CA made at
// test time), a fake DNS-over-HTTPS resolver, redirects, body caps and the deadline. Names
// resolve only through the fake resolver, which answers 127.0.0.1, an address these settings
// count as public; nothing leaves the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"
#include "support/large_pages.h"
#include "support/web_fixture.h"
#include "web_metadata.h"

namespace hollyfern::web_metadata {
namespace {

using namespace std::chrono_literals;
using testing::FakeResolver;
using testing::html;
using testing::HttpAnswer;
using testing::HttpRequest;
using testing::LocalServer;
using testing::redirect_to;
using testing::TestCa;

// The title goes into the page as it stands, without escaping, so callers must pass text that
// holds no markup.
std::string titled(const std::string& title) {
  return "<!doctype html><html><head><title>" + title + "</title></head><body></body></html>";
}

// The title, then 65,461 nested elements: 261,863 bytes, within the size cap.
std::string nested_page() {
  // The title takes 19 bytes and each of the 65,461 tags takes 4, so 19 + 261,844 = 261,863 bytes,
  // 281 short of the 262,144 the fetch accepts. No element is closed, so each one opens inside the
  // one before it.
  std::string body = "<title>Deep</title>";
  for (int i = 0; i < 65'461; ++i)
    body += "<dl>";
  return body;
}

// The title, then one tag holding 37,000 attributes of distinct names: 247,912 bytes.
std::string wide_page() {
  // The opening text is 21 bytes. Each attribute costs two bytes plus its digits: 74,000 for the
  // prefixes and 173,890 for the digits of 0 to 36,999. With the closing bracket that makes
  // 247,912, so the size check lets the page through and the parser has to cope with it.
  std::string body = "<title>Wide</title><p";
  for (int i = 0; i < 37'000; ++i)
    body += " a" + std::to_string(i);
  return body + ">";
}

// A page of exactly `size` bytes with a title.
std::string page_of(std::size_t size) {
  std::string body = titled("Exactly");
  // Pads with spaces after the closing tag, so the title stays intact: the page around "Exactly"
  // is 76 bytes, leaving 262,068 spaces for a size of 262,144. The size must be at least 76, since
  // the subtraction is unsigned and would wrap to a huge count.
  body += std::string(size - body.size(), ' ');
  return body;
}

// Each test gets its own resolver and its own pair of page servers, so request, question and
// connection counts start at zero. The certificate authority is shared by the whole suite. Tests
// pass settings_, or a changed copy of it, to the fetch and then look at what the servers saw.
class TitleFetch : public ::testing::Test {
 protected:
  // GoogleTest runs this before it constructs the first fixture, which the constructor relies on
  // when it dereferences ca_.
  static void SetUpTestSuite() { ca_ = new TestCa({"other.example.org"}); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }

  // Both servers share one handler, so a path gives the same answer over HTTP and HTTPS. The
  // handler captures this while the fixture is still being built, and answer() reads both ports
  // through fill(), so no request may arrive before construction ends.
  TitleFetch()
      : resolver_(*ca_),
        pages_([this](const HttpRequest& r) { return answer(r); }),
        secure_([this](const HttpRequest& r) { return answer(r); }, ca_) {
    for (const char* name : {"example.com", "www.example.com", "other.example.net"}) {
      // The first list answers the A question and the second the AAAA question, so these names
      // have an IPv4 address and no IPv6 one.
      resolver_.add(name, {{"127.0.0.1"}, {}});
    }
    // The private address sits between two that count as public, so a check that looked at just
    // the first or the last address would miss it.
    resolver_.add("mixed.example.com", {{"127.0.0.1", "192.168.1.20", "93.184.216.34"}, {}});
    settings_ = local_settings({resolver_.url(), ca_->ca_file(), "127.0.0.1"}).value();
  }

  // "{http}" and "{https}" in a text become the two servers' origins on example.com.
  std::string fill(std::string text) const {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{http}", http_origin()},
                              {"{https}", https_origin()},
                              {"{port}", std::to_string(pages_.port())},
                              {"{sport}", std::to_string(secure_.port())}}) {
      // Searches from the start after each replacement, so repeated keys are all filled. It ends
      // because no value contains a key.
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }
  std::string http_origin() const { return "http://example.com:" + std::to_string(pages_.port()); }
  std::string https_origin() const {
    return "https://example.com:" + std::to_string(secure_.port());
  }

  HttpAnswer answer(const HttpRequest& request) {
    const std::string& path = request.target;
    // The run of spaces and the line break must come back as one space: the cases expect "Hello
    // title".
    if (path == "/title") return html(titled("Hello  \n  title"));
    // The body is plain ASCII, so the refusal can come only from the charset declared in the
    // header.
    if (path == "/latin1") return html(titled("x"), "text/html; charset=ISO-8859-1");
    if (path == "/untitled") return html("<html><body>none</body></html>");
    if (path == "/json") return html(R"({"title":"no"})", "application/json");
    if (path == "/missing") {
      // The error page carries a title on purpose: a fetch that ignored the status would return
      // "Not found" instead of an error.
      HttpAnswer missing = html(titled("Not found"));
      missing.status = 404;
      return missing;
    }
    if (path == "/exact") return html(page_of(262'144));
    if (path == "/nested") return html(nested_page());
    if (path == "/wide") return html(wide_page());
    for (const testing::LargePage& large : testing::large_pages()) {
      if (path == "/large/" + large.name) return html(large.body);
    }
    if (path == "/exact-unframed") {
      HttpAnswer unframed = html(page_of(262'144));
      // With no declared length, the end of the body is known only when the connection closes, so
      // the fetch has to count bytes as they arrive.
      unframed.mode = HttpAnswer::Mode::until_close;
      return unframed;
    }
    if (path == "/declared-too-long") {
      HttpAnswer head;
      head.headers = {{"Content-Type", "text/html"}, {"Content-Length", "262145"}};
      head.mode = HttpAnswer::Mode::head_only;  // the body never comes: reading it would time out
      return head;
    }
    if (path == "/endless") {
      HttpAnswer endless = html("");
      endless.mode = HttpAnswer::Mode::stream;
      // 10,485,760 bytes, 40 times the cap, and no length to refuse it by beforehand: the fetch
      // has to stop partway through.
      endless.stream_bytes = 10 * 1024 * 1024;
      return endless;
    }
    if (path == "/silent") {
      HttpAnswer silent;
      silent.mode = HttpAnswer::Mode::silent;
      return silent;
    }
    // Three redirects of every kind of reference, then the title.
    if (path == "/r3") return redirect_to("r2", 301);
    // An absolute reference that moves the chain from the plain server to the TLS one. The hop
    // before it, "r2", is relative to the path.
    if (path == "/r2") return redirect_to(fill("{https}/r1"), 307);
    // Without a scheme, the reference takes https from the URL that sent it. The fragment must not
    // survive: the expected final URL ends in "/title".
    if (path == "/r1") return redirect_to(fill("//www.example.com:{sport}/title#top"), 308);
    // Puts one more hop before the chain: r4, r3, r2, r1 is four redirects, one over the limit.
    if (path == "/r4") return redirect_to("/r3", 303);
    if (path == "/to-localhost") return redirect_to(fill("http://localhost:{port}/title"));
    if (path == "/to-loopback") return redirect_to(fill("http://127.0.0.2:{port}/title"));
    if (path == "/to-ftp") return redirect_to("ftp://example.com/file");
    if (path == "/no-location") {
      HttpAnswer bare;
      bare.status = 302;
      return bare;
    }
    if (path == "/bad-location") return redirect_to("/caf\xc3\xa9");
    // An empty reference resolves to the URL it came from, so this path redirects to itself until
    // the redirect limit ends it.
    if (path == "/self") return redirect_to("", 302);
    // A mistyped path yields a page without a title, so a case that expects one fails instead of
    // passing by accident.
    return html("unknown path " + path);
  }

  // Owned by the suite's set-up and tear-down, not by a fixture, so it outlives the servers and
  // resolver that were given it.
  static TestCa* ca_;
  // Members are built in this order and destroyed in reverse, so the settings, which hold the
  // resolver's URL, are filled in last, in the constructor's body.
  FakeResolver resolver_;
  LocalServer pages_;
  LocalServer secure_;
  FetchSettings settings_;
};

TestCa* TitleFetch::ca_ = nullptr;

// One row of the table. URLs may hold the placeholders that fill() replaces, because the ports are
// not known until the servers run. A row with neither title nor error means the fetch succeeds and
// finds no title.
struct FetchCase {
  const char* what;
  std::string url;
  // The outcome: a title (or none) with its final URL, or an error.
  std::optional<std::string> title;
  // Compared only when the fetch should succeed; rows that expect an error leave it empty.
  std::string final_url;
  std::optional<AppError> error;
};

TEST_F(TitleFetch, Cases) {
  std::vector<FetchCase> cases = {
      {"a page over HTTP", "{http}/title#x", "Hello title", "{http}/title", std::nullopt},
      {"a page over HTTPS, checked against the test CA", "{https}/title", "Hello title",
       "{https}/title", std::nullopt},
      {"the host written with a trailing dot", "http://example.com.:{port}/title", "Hello title",
       "http://example.com.:{port}/title", std::nullopt},
      {"an address counted as public is connected to directly", "http://127.0.0.1:{port}/title",
       "Hello title", "http://127.0.0.1:{port}/title", std::nullopt},
      {"three redirects, then the title", "{http}/r3", "Hello title",
       "https://www.example.com:{sport}/title", std::nullopt},
      {"a fourth redirect", "{http}/r4", std::nullopt, "", errors::too_many_redirects()},
      {"a redirect to itself ends as too many", "{http}/self", std::nullopt, "",
       errors::too_many_redirects()},
      {"a redirect to a loopback name", "{http}/to-localhost", std::nullopt, "",
       errors::not_public()},
      {"a redirect to a loopback address", "{http}/to-loopback", std::nullopt, "",
       errors::not_public()},
      {"a redirect to another scheme", "{http}/to-ftp", std::nullopt, "",
       errors::url_not_fetchable()},
      {"a redirect without a Location", "{http}/no-location", std::nullopt, "",
       errors::redirect_invalid()},
      {"a Location with bytes beyond ASCII", "{http}/bad-location", std::nullopt, "",
       errors::redirect_invalid()},
      {"one private address among public ones", "http://mixed.example.com:{port}/title",
       std::nullopt, "", errors::not_public()},
      {"a declared length of 262,145 bytes", "{http}/declared-too-long", std::nullopt, "",
       errors::page_too_large()},
      {"a body of exactly 262,144 bytes", "{http}/exact", "Exactly", "{http}/exact", std::nullopt},
      {"262,144 bytes without a length", "{http}/exact-unframed", "Exactly",
       "{http}/exact-unframed", std::nullopt},
      {"10 MB without a length", "{http}/endless", std::nullopt, "", errors::page_too_large()},
      {"10 MB over HTTPS", "{https}/endless", std::nullopt, "", errors::page_too_large()},
      {"a JSON page", "{http}/json", std::nullopt, "", errors::not_html()},
      {"a 404", "{http}/missing", std::nullopt, "", errors::no_content()},
      {"a page without a title", "{http}/untitled", std::nullopt, "{http}/untitled", std::nullopt},
      {"a page nested 65,461 levels deep", "{http}/nested", "Deep", "{http}/nested", std::nullopt},
      {"a tag holding 37,000 attributes", "{http}/wide", "Wide", "{http}/wide", std::nullopt},
      {"a page in Latin-1", "{http}/latin1", std::nullopt, "", errors::encoding_unsupported()},
      {"a certificate for another name",
       "https://other.example.net:" + std::to_string(secure_.port()) + "/title", std::nullopt, "",
       errors::page_failed()},
      {"an unknown name", "http://nowhere.example.com:{port}/", std::nullopt, "",
       errors::dns_lookup_failed()},
      {"nothing listens on the port", "http://example.com:1/", std::nullopt, "",
       errors::page_failed()},
  };
  // Each of these kept the fetch past its limit, in the walk before the parse or in the parse.
  for (const testing::LargePage& large : testing::large_pages()) {
    const std::string url = "{http}/large/" + large.name;
    // The row keeps a pointer to the text of large.what, not a copy, so that text has to outlive
    // this loop for the trace below to read it.
    cases.push_back({large.what.c_str(), url, large.title, url, std::nullopt});
  }
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto fetched = fetch_metadata(fill(c.url), settings_);
    if (c.error) {
      ASSERT_FALSE(fetched.ok()) << fetched->final_url;
      EXPECT_EQ(fetched.error(), *c.error);
    } else {
      ASSERT_TRUE(fetched.ok()) << fetched.error().message_en;
      // Both sides are optional, so a missing title must be matched by a missing title; an empty
      // string would not do.
      EXPECT_EQ(fetched->title, c.title);
      EXPECT_EQ(fetched->final_url, fill(c.final_url));
    }
  }
}

TEST_F(TitleFetch, PageRequestsCarryTheUserAgentAndAcceptAndLookUpAThenAaaa) {
  ASSERT_TRUE(fetch_metadata(http_origin() + "/title", settings_).ok());
  const auto requests = pages_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& headers = requests[0].headers;
  // The test server stores header names in lower case, hence the keys used here.
  EXPECT_EQ(headers.at("user-agent"), "Hollyfern/0.1 (+local-bookmark-title)");
  EXPECT_EQ(headers.at("accept"), "text/html, application/xhtml+xml");
  EXPECT_EQ(requests[0].host, "example.com:" + std::to_string(pages_.port()));
  EXPECT_EQ(headers.count("cookie"), 0u);
  // Both questions are asked even though the first already gave a usable address, so the addresses
  // of both families can be checked.
  EXPECT_EQ(resolver_.questions(), (std::vector<std::string>{"example.com A", "example.com AAAA"}));
}

TEST_F(TitleFetch, RefusedHostsCauseNoTrafficAtAll) {
  const std::string port = std::to_string(pages_.port());
  for (const char* host :
       {"localhost", "LOCALHOST.", "printer.local", "db.internal", "site.test", "x.invalid",
        "nas.home.arpa", "intranet", "intranet.", "127.0.0.2", "[::1]", "10.1.2.3", "0.0.0.0",
        "[::ffff:127.0.0.1]", "169.254.169.254", "0x7f.0.0.2"}) {
    SCOPED_TRACE(host);
    auto fetched = fetch_metadata("http://" + std::string(host) + ":" + port + "/title", settings_);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), errors::not_public());
  }
  // No question and no connection shows that the refusal comes from the host's text alone, before
  // any lookup.
  EXPECT_TRUE(resolver_.questions().empty());
  EXPECT_EQ(pages_.connections(), 0);
}

TEST_F(TitleFetch, ARedirectToALoopbackNameIsNeverLookedUpNorFollowed) {
  auto fetched = fetch_metadata(http_origin() + "/to-localhost", settings_);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), errors::not_public());
  // The one request is for the redirect itself; following it would have added a second, since the
  // target has this server's port.
  EXPECT_EQ(pages_.requests().size(), 1u);
  for (const std::string& question : resolver_.questions()) {
    // Tests for a prefix. The space after the name makes it match whole, so "example.com A" passes
    // and a longer name would not.
    EXPECT_EQ(question.rfind("example.com ", 0), 0u) << question;
  }
}

TEST_F(TitleFetch, AMixedAnswerConnectsNowhere) {
  auto fetched =
      fetch_metadata("http://mixed.example.com:" + std::to_string(pages_.port()), settings_);
  ASSERT_FALSE(fetched.ok());
  // The first address in the answer is this server's, so a fetch that merely skipped the private
  // one would have connected here.
  EXPECT_EQ(pages_.connections(), 0);
}

TEST_F(TitleFetch, TheResolversAnswersAreChecked) {
  // Builds a resolver reply with a chosen status and content type, so each row can spoil one
  // property of an otherwise good reply.
  auto raw = [](int status, const std::string& type, const std::string& body) {
    HttpAnswer answer = html(body, type);
    answer.status = status;
    return answer;
  };
  const std::string ok = R"({"Status":0,"TC":false,"Answer":[{"type":1,"data":"127.0.0.1"}]})";
  struct ResolverCase {
    const char* name;
    HttpAnswer answer;
    std::optional<AppError> error;  // none: the page's title comes back
  };
  // A parameter after the media type is accepted, but the type itself is compared with case. The
  // oversized row adds 16,384 spaces to valid JSON, so its size is all that is wrong with it. A
  // reply without an Answer list counts as no public address, not as a failed lookup.
  const ResolverCase cases[] = {
      {"charset.example.com", raw(200, "application/dns-json; charset=utf-8", ok), std::nullopt},
      {"json.example.com", raw(200, "application/json", ok), std::nullopt},
      {"capitals.example.com", raw(200, "APPLICATION/DNS-JSON", ok),
       errors::resolver_format_invalid()},
      {"html.example.com", raw(200, "text/html", ok), errors::resolver_format_invalid()},
      {"failing.example.com", raw(500, "application/dns-json", ok), errors::resolver_unavailable()},
      {"huge.example.com", raw(200, "application/dns-json", ok + std::string(16'384, ' ')),
       errors::resolver_too_large()},
      {"private.example.com",
       raw(200, "application/dns-json",
           R"({"Status":0,"TC":false,"Answer":[{"type":1,"data":"10.0.0.1"}]})"),
       errors::not_public()},
      {"empty.example.com", raw(200, "application/dns-json", R"({"Status":0,"TC":false})"),
       errors::not_public()},
  };
  for (const ResolverCase& c : cases) {
    SCOPED_TRACE(c.name);
    resolver_.add_raw(c.name, c.answer);
    auto fetched = fetch_metadata(
        "http://" + std::string(c.name) + ":" + std::to_string(pages_.port()) + "/title",
        settings_);
    if (c.error) {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.error(), *c.error);
    } else {
      ASSERT_TRUE(fetched.ok()) << fetched.error().message_en;
      EXPECT_EQ(fetched->title, "Hello title");
    }
  }
}

TEST_F(TitleFetch, AResolverWithoutTheTestCaIsRefused) {
  FetchSettings untrusted = settings_;
  untrusted.ca_file.clear();  // the system's trust store knows nothing of the test CA
  auto fetched = fetch_metadata(http_origin() + "/title", untrusted);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), errors::resolver_failed());
  // The fetch stops at the resolver: without a verified answer there is no address to connect to.
  EXPECT_EQ(pages_.connections(), 0);
}

TEST_F(TitleFetch, AServerThatNeverAnswersEndsAtTheDeadline) {
  const auto start = Clock::now();
  auto fetched = fetch_metadata(http_origin() + "/silent", settings_);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), errors::timed_out());
  // The lower bound shows that the fetch really waited for its deadline and did not fail early for
  // some other reason.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);  // generous: sanitizer builds on a busy machine
}

TEST_F(TitleFetch, TheAppSettingsNeverCountALoopbackAddressAsPublic) {
  // Whatever the environment holds, the app's values are its constants.
  setenv("HOLLYFERN_TEST_RESOLVER", resolver_.url().c_str(), 1);
  // These are the values the fixture's own settings use, so if app_settings() read them, the fetch
  // below would succeed.
  setenv("HOLLYFERN_TEST_CA", ca_->ca_file().c_str(), 1);
  setenv("HOLLYFERN_TEST_PUBLIC", "127.0.0.1", 1);
  auto fetched = fetch_metadata("http://127.0.0.1:" + std::to_string(pages_.port()) + "/title",
                                app_settings());
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the variables set for later tests.
  unsetenv("HOLLYFERN_TEST_RESOLVER");
  unsetenv("HOLLYFERN_TEST_CA");
  unsetenv("HOLLYFERN_TEST_PUBLIC");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), errors::not_public());
  EXPECT_EQ(pages_.connections(), 0);
}

TEST_F(TitleFetch, AResolverNamedByItsHostIsPinnedToItsFixedAddress) {
  // As the app reaches its resolver: a name, pinned, its certificate checked for that name.
  const std::string port = std::to_string(resolver_.port());
  FetchSettings named = settings_;
  named.resolver_url = "https://dns.example.com:" + port + "/dns-query";
  // Supplies the address directly, since the resolver's own name cannot be looked up through the
  // resolver.
  named.resolver_address = parse_ip("127.0.0.1");
  auto fetched = fetch_metadata(http_origin() + "/title", named);
  ASSERT_TRUE(fetched.ok()) << fetched.error().message_en;
  EXPECT_EQ(fetched->title, "Hello title");

  // Port and pinned address stay the same and only the name differs, so the connection reaches the
  // same resolver and the certificate's name is what fails.
  named.resolver_url = "https://dns.example.net:" + port + "/dns-query";
  auto mismatched = fetch_metadata(http_origin() + "/title", named);
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.error(), errors::resolver_failed());
}

TEST_F(TitleFetch, IPv6AddressesArePinnedToo) {
  if (!testing::ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback address here";
  // A null certificate authority makes this a plain HTTP server, as the http URLs below need.
  LocalServer v6([this](const HttpRequest& r) { return answer(r); }, nullptr,
                 LocalServer::Family::ipv6);
  const std::string port = std::to_string(v6.port());
  resolver_.add("v6.example.com", {{}, {"::1"}});
  FetchSettings both = settings_;
  // Added to a copy, so settings_ still refuses ::1 and the last fetch in this test can show it.
  both.also_public.push_back(*parse_ip("::1"));
  for (const std::string& url :
       {"http://v6.example.com:" + port + "/title", "http://[::1]:" + port + "/title"}) {
    SCOPED_TRACE(url);
    auto fetched = fetch_metadata(url, both);
    ASSERT_TRUE(fetched.ok()) << fetched.error().message_en;
    EXPECT_EQ(fetched->title, "Hello title");
  }
  auto refused = fetch_metadata("http://[::1]:" + port + "/title", settings_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), errors::not_public());
}

// The socket veto holds even where the URL names an address of its own.
TEST_F(TitleFetch, TheClientOpensNoSocketToAnUncheckedAddress) {
  // Calls the HTTP client directly, without the host checks and lookups of fetch_metadata, so that
  // just the client's own address check is at work.
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(pages_.port()) + "/title";
  // The checked address differs from the URL's in the port alone, so the client has to compare the
  // port as well as the IP address.
  request.addresses = {{*parse_ip("127.0.0.1"), static_cast<std::uint16_t>(pages_.port() + 1)}};
  request.deadline = Clock::now() + 5s;
  request.body_limit = 1000;
  auto refused = http::get(request, [](const http::Head&) { return true; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), http::Failure::send);
  EXPECT_EQ(pages_.connections(), 0);

  // The same request with the matching port goes through, which shows that the address list caused
  // the refusal above.
  request.addresses = {{*parse_ip("127.0.0.1"), pages_.port()}};
  auto allowed = http::get(request, [](const http::Head&) { return true; });
  ASSERT_TRUE(allowed.ok());
  EXPECT_EQ(allowed->head.status, 200);
}

}  // namespace
}  // namespace hollyfern::web_metadata
