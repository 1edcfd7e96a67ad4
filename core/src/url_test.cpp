#include "hollyfern/url.h"

#include "hollyfern/text.h"

#include <gtest/gtest.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hollyfern::url {

// Readable failures for the host kinds.
void PrintTo(const Host& host, std::ostream* os) {
  static constexpr const char* kKinds[] = {"domain", "ipv4", "ipv6", "opaque", "empty"};
  *os << kKinds[host.index()] << " " << serialize(host);
}

}  // namespace hollyfern::url

namespace hollyfern {
namespace {

using nlohmann::json;

// ---- reading the web-platform-tests data ----

std::optional<unsigned> utf16_escape_at(const std::string& text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    char ch = text[k];
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      digit = ch - 'A' + 10;
    else
      return std::nullopt;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The data holds lone surrogate escapes ("\uD800"), which nlohmann-json refuses. The browser
// harness reads them as JavaScript strings, and the URL parser then sees each lone surrogate
// as U+FFFD (the USVString conversion); the same replacement is made here, on the JSON text.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    auto unit = utf16_escape_at(text, i);
    if (!unit) {
      out.append(text, i, 2);  // any other escape, "\\" included
      i += 2;
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      auto low = utf16_escape_at(text, i + 6);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    if (*unit >= 0xD800 && *unit <= 0xDFFF)
      out += "\\uFFFD";
    else
      out.append(text, i, 6);
    i += 6;
  }
  return out;
}

json load_test_data(const std::string& name) {
  std::ifstream file(std::string(HOLLYFERN_TESTDATA_DIR) + "/url/" + name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return json::parse(replace_lone_surrogates(content.str()));
}

// The components the data gives for each case, as the URL API of a browser exposes them.
struct Components {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
  bool operator==(const Components&) const = default;
};

void PrintTo(const Components& c, std::ostream* os) {
  *os << "{href " << c.href << ", protocol " << c.protocol << ", username " << c.username
      << ", password " << c.password << ", host " << c.host << ", hostname " << c.hostname
      << ", port " << c.port << ", pathname " << c.pathname << ", search " << c.search << ", hash "
      << c.hash << "}";
}

Components components_of(const url::Url& u) {
  std::string port = u.port ? std::to_string(*u.port) : "";
  auto prefixed = [](char mark, const std::optional<std::string>& part) {
    return part && !part->empty() ? mark + *part : std::string();
  };
  return {u.href(),
          u.scheme + ":",
          u.username,
          u.password,
          u.hostname() + (port.empty() ? "" : ":" + port),
          u.hostname(),
          port,
          u.pathname(),
          prefixed('?', u.query),
          prefixed('#', u.fragment)};
}

Components expected_components(const json& c) {
  return {c["href"],     c["protocol"], c["username"], c["password"], c["host"],
          c["hostname"], c["port"],     c["pathname"], c["search"],   c["hash"]};
}

void expect_case(const json& c) {
  std::string input = c["input"];
  SCOPED_TRACE("input: " + input);
  auto parsed = url::parse(input);
  if (c.value("failure", false)) {
    EXPECT_FALSE(parsed) << "parsed as " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed);
  EXPECT_EQ(components_of(*parsed), expected_components(c));
}

// The scheme an input starts with, read as the parser's first steps read it (surrounding C0
// controls and spaces dropped, tabs and newlines removed), and what follows its colon.
struct LeadingScheme {
  std::string scheme;
  std::string rest;
};

std::optional<LeadingScheme> leading_scheme(std::string_view input) {
  std::string s;
  for (char ch : input) {
    if (ch != '\t' && ch != '\n' && ch != '\r') s.push_back(ch);
  }
  auto is_c0_or_space = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
  while (!s.empty() && is_c0_or_space(s.front()))
    s.erase(s.begin());
  auto alpha = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  if (s.empty() || !alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (alpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' ||
                          s[i] == '-' || s[i] == '.')) {
    ++i;
  }
  if (i == s.size() || s[i] != ':') return std::nullopt;
  std::string scheme = s.substr(0, i);
  for (char& ch : scheme)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return LeadingScheme{scheme, s.substr(i + 1)};
}

// The base of a case takes part in parsing only when the input has no scheme, or when the
// input's special scheme equals the base's and the input does not go on with two slashes
// ("http:foo" against "http://a/" is relative; "http://foo" and "ftp:foo" are not).
bool base_cannot_matter(const std::string& input, const std::string& base) {
  auto in = leading_scheme(input);
  if (!in) return false;
  if (!url::is_special_scheme(in->scheme)) return true;
  auto of_base = leading_scheme(base);
  if (!of_base || of_base->scheme != in->scheme) return true;
  auto slash = [](char ch) { return ch == '/' || ch == '\\'; };
  return in->rest.size() >= 2 && slash(in->rest[0]) && slash(in->rest[1]);
}

bool has_no_base(const json& c) {
  return c["base"].is_null() || c["base"] == "about:blank";
}

// Cases among those without a base that this parser does not run, and why.
struct Skipped {
  const char* input;
  const char* why;
};
const Skipped kSkippedWithoutBase[] = {
    {"#x",
     "a fragment-only reference resolved against the base about:blank; without a base it does "
     "not parse, which is what the callers want"},
};

const Skipped* skipped_without_base(const std::string& input) {
  for (const auto& s : kSkippedWithoutBase) {
    if (input == s.input) return &s;
  }
  return nullptr;
}

TEST(UrlConformance, CasesWithoutBase) {
  json data = load_test_data("urltestdata.json");
  int ran = 0;
  int special = 0;
  std::size_t skips_seen = 0;
  for (const auto& c : data) {
    if (!c.is_object() || !has_no_base(c)) continue;
    if (skipped_without_base(c["input"]) != nullptr) {
      ++skips_seen;
      continue;
    }
    expect_case(c);
    ++ran;
    auto scheme = leading_scheme(c["input"].get<std::string>());
    if (scheme && url::is_special_scheme(scheme->scheme)) ++special;
  }
  // A skip that no longer names a case of the data is a stale entry.
  EXPECT_EQ(skips_seen, std::size(kSkippedWithoutBase));
  std::printf("URL cases without a base: %d run (%d with a special scheme), %zu skipped\n", ran,
              special, skips_seen);
}

// Cases that come with a real base, but whose base the algorithm never consults: the
// parser without a base must give the same answer.
TEST(UrlConformance, CasesWhoseBaseCannotMatter) {
  json data = load_test_data("urltestdata.json");
  int ran = 0;
  for (const auto& c : data) {
    if (!c.is_object() || has_no_base(c)) continue;
    std::string base = c["base"];
    if (!base_cannot_matter(c["input"], base)) continue;
    ASSERT_TRUE(url::parse(base)) << base;
    expect_case(c);
    ++ran;
  }
  std::printf("URL cases whose base cannot matter: %d run\n", ran);
}

// The IDNA data follows UTS #46 for Unicode 16.0; ICU before 76 carries an older mapping table,
// in which these code points are disallowed, while since Unicode 15.1 or 16.0 they are mapped
// (U+1E9E to U+00DF, Georgian capitals to small letters, U+2132, U+2183, U+04C0 and five CJK
// compatibility ideographs to their new targets) or ignored (Hangul fillers, U+17B4, U+17B5,
// musical format controls). An input holding one of them fails with the older ICU, or (U+1E9E)
// maps to "ss".
constexpr bool kIcuBeforeUnicode16 = U_ICU_VERSION_MAJOR_NUM < 76;

bool accepted_since_unicode_15(char32_t c) {
  return c == 0x04C0 || (c >= 0x10A0 && c <= 0x10C5) || c == 0x10C7 || c == 0x10CD || c == 0x115F ||
         c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x1E9E || c == 0x2132 || c == 0x2183 ||
         c == 0x3164 || c == 0xFFA0 || (c >= 0x1D173 && c <= 0x1D17A) || c == 0x2F868 ||
         c == 0x2F874 || c == 0x2F91F || c == 0x2F95F || c == 0x2F9BF;
}

bool needs_newer_idna_table(const std::string& input) {
  auto code_points = text::decode(input);
  return kIcuBeforeUnicode16 && code_points &&
         std::any_of(code_points->begin(), code_points->end(), accepted_since_unicode_15);
}

// UTS #46 cases, run as the browser harness runs them: as the host of "https://{input}/x".
// They check the ICU options (nontransitional, CheckBidi, CheckJoiners, no hyphen or length
// checks) and the forbidden code points after the mapping.
TEST(UrlConformance, IdnaCases) {
  json data = load_test_data("IdnaTestV2.json");
  int ran = 0;
  int answered_by_older_table = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    std::string input = c["input"];
    if (input.empty()) continue;  // "https:///x" has no host to test
    SCOPED_TRACE("input: " + input + " " + c.value("comment", ""));
    auto parsed = url::parse("https://" + input + "/x");
    ++ran;
    if (c["output"].is_null()) {
      EXPECT_FALSE(parsed) << "parsed as " << parsed->href();
      continue;
    }
    std::string output = c["output"];
    if ((!parsed || parsed->hostname() != output) && needs_newer_idna_table(input)) {
      ++answered_by_older_table;
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "does not parse";
      continue;
    }
    EXPECT_EQ(parsed->hostname(), output);
    EXPECT_EQ(parsed->href(), "https://" + output + "/x");
  }
  std::printf("IDNA cases: %d run, %d answered by ICU's older table and not compared\n", ran,
              answered_by_older_table);
}

// ---- what the callers read ----

struct ComponentCase {
  const char* what;
  std::string input;
  std::string scheme;
  std::optional<url::Host> host;
  std::optional<std::uint16_t> port_or_default;
  bool has_credentials;
  std::string href_without_fragment;
};

const ComponentCase kComponentCases[] = {
    {"hexadecimal and short IPv4 forms", "http://0x7f.1/", "http", url::Ipv4{0x7F000001}, 80, false,
     "http://127.0.0.1/"},
    {"IPv6 with an embedded IPv4 tail", "http://[::FFFF:1.2.3.4]:8080/a", "http",
     url::Ipv6{{0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}}, 8080, false,
     "http://[::ffff:102:304]:8080/a"},
    {"scheme and host lower-cased, default port dropped", "HTTPS://EXAMPLE.com.:443", "https",
     url::Domain{"example.com."}, 443, false, "https://example.com./"},
    {"non-ASCII domain mapped without transitional processing", "http://fa\u00DF.de/", "http",
     url::Domain{"xn--fa-hia.de"}, 80, false, "http://xn--fa-hia.de/"},
    {"fragment removed", "http://x/p?q#frag", "http", url::Domain{"x"}, 80, false, "http://x/p?q"},
    {"user name", "https://user@x/", "https", url::Domain{"x"}, 443, true, "https://user@x/"},
    {"password alone", "https://:secret@x/", "https", url::Domain{"x"}, 443, true,
     "https://:secret@x/"},
    {"an empty user info is no credential", "https://:@x/", "https", url::Domain{"x"}, 443, false,
     "https://x/"},
    {"ftp parses, with its own default port", "ftp://x", "ftp", url::Domain{"x"}, 21, false,
     "ftp://x/"},
    {"opaque host of a non-special scheme", "sc://Host:5/", "sc", url::OpaqueHost{"Host"}, 5, false,
     "sc://Host:5/"},
    {"empty host of a non-special scheme", "sc:///p", "sc", url::EmptyHost{}, std::nullopt, false,
     "sc:///p"},
    {"mailto has no host and an opaque path", "mailto:x", "mailto", std::nullopt, std::nullopt,
     false, "mailto:x"},
    {"file host localhost is the empty host", "file://localhost/etc", "file", url::EmptyHost{},
     std::nullopt, false, "file:///etc"},
};

TEST(UrlParse, ComponentsTheCallersRead) {
  for (const auto& c : kComponentCases) {
    SCOPED_TRACE(c.what);
    auto parsed = url::parse(c.input);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, c.scheme);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port_or_default(), c.port_or_default);
    EXPECT_EQ(parsed->has_credentials(), c.has_credentials);
    EXPECT_EQ(parsed->href_without_fragment(), c.href_without_fragment);
    // The serialization parses back to the same record.
    EXPECT_EQ(url::parse(parsed->href()), parsed);
  }
}

// Inputs the conformance data does not cover: the file scheme, and text that is not a clean
// string of scalar values.
struct HrefCase {
  const char* what;
  std::string input;
  std::optional<std::string> href;
};

const HrefCase kHrefCases[] = {
    {"a bare word is no URL", "example.com", std::nullopt},
    {"a host and port reads as scheme and opaque path", "localhost:8080", "localhost:8080"},
    {"only C0 controls and spaces are stripped", "\u3000http://x/", std::nullopt},
    {"invalid UTF-8 reads as U+FFFD", "http://x/\xFF?\xC3", "http://x/%EF%BF%BD?%EF%BF%BD"},
    {"an embedded NUL is encoded", std::string("http://x/a\0b", 12), "http://x/a%00b"},
    {"IPv6 may not end in a single colon", "http://[1::2:]/", std::nullopt},
    {"a right-to-left label", "http://\u05D0\u05D1.com/", "http://xn--4dbc.com/"},
    {"bidi rule: a left-to-right label may not hold Hebrew", "http://a\u05D0/", std::nullopt},
    {"file: alone", "file:", "file:///"},
    {"file dot segments stop at the root", "file:///a/../../..", "file:///"},
    {"file drive letter survives \"..\"", "file:///C|/../x", "file:///C:/x"},
    {"file drive letter without slashes", "file:c:\\x", "file:///c:/x"},
    {"file drive letter in the host position", "file://C|/x", "file:///C:/x"},
    {"file drive letter kept at the path's start", "file:/C:/../..", "file:///C:/"},
    {"file backslashes", "file:\\\\server\\share\\x", "file://server/share/x"},
    {"file host percent-decoded and lower-cased", "file://ex%41mple/a/./b/../c",
     "file://example/a/c"},
    {"file host as IPv4", "FILE://0x7f.1/x?q#f", "file://127.0.0.1/x?q#f"},
    {"file host takes no port", "file://a:1/", std::nullopt},
};

TEST(UrlParse, HrefCases) {
  for (const auto& c : kHrefCases) {
    SCOPED_TRACE(c.what);
    auto parsed = url::parse(c.input);
    EXPECT_EQ(parsed ? std::optional(parsed->href()) : std::nullopt, c.href);
  }
}

// ---- serializing and parsing again ----

// Parse, serialize, parse: the second parse gives the same URL and the same text. Run on every
// input of the conformance data that parses without a base, on every expected href (absolute
// URLs, whatever base the case had) and on every IDNA case as a host.
TEST(UrlRoundTrip, ASerializedUrlParsesToTheSameUrl) {
  std::vector<std::string> inputs;
  for (const auto& c : load_test_data("urltestdata.json")) {
    if (!c.is_object()) continue;
    inputs.push_back(c["input"]);
    if (c.contains("href")) inputs.push_back(c["href"]);
  }
  for (const auto& c : load_test_data("IdnaTestV2.json")) {
    if (c.is_object()) inputs.push_back("https://" + c["input"].get<std::string>() + "/x");
  }
  int parsed_inputs = 0;
  for (const std::string& input : inputs) {
    const auto first = url::parse(input);
    if (!first) continue;
    ++parsed_inputs;
    SCOPED_TRACE("input: " + input + " href: " + first->href());
    const auto again = url::parse(first->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(again->href(), first->href());
  }
  EXPECT_GT(parsed_inputs, 1000);
  std::printf("URL round trips: %d of %zu inputs parse and were checked\n", parsed_inputs,
              inputs.size());
}

}  // namespace
}  // namespace hollyfern
