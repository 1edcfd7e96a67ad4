// The pure checks of the title fetch: which URLs may be fetched, which addresses count as
// public, how a resolver answer reads, how a page's title is taken, how a redirect target
// reads against the page that sent it, and the settings the test host builds.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/large_pages.h"
#include "web_metadata.h"

namespace hollyfern::web_metadata {

// gtest finds this printer by argument-dependent lookup, which doesn't look into an unnamed
// namespace, so it stands beside ParseRange and outside the one below. A failed comparison then
// shows a half-open range such as [0, 16) in place of raw bytes.
void PrintTo(const ParseRange& range, std::ostream* out) {
  *out << "[" << range.begin << ", " << range.end << ")";
}

namespace {

std::string describe(const AppError& error) {
  return error.message_en;
}

// The reserve makes the string grow in one allocation, which counts for the tests that repeat a
// tag tens of thousands of times. Zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// ---- validate_url ----

struct UrlCase {
  const char* what;
  std::string input;
  std::optional<std::string> href;  // none: refused with `error`
  AppError error = {};
};

TEST(ValidateUrl, Cases) {
  // The host part is 19 bytes long, so the length cases add 8173 letters to reach exactly 8192
  // bytes and 8174 to go one past it.
  const std::string host = "http://example.com/";
  // The length is judged on the raw input: 8000 blanks, 19 bytes of URL and 200 blanks make 8219
  // bytes, which are refused though trimming would leave 19. The two refusals differ as well: text
  // that doesn't parse as a URL, such as a host name without a scheme, is url_invalid, while a URL
  // that parses but has another scheme or carries credentials is url_not_fetchable.
  const UrlCase cases[] = {
      {"blanks around and a fragment", "  https://Example.COM/a?b#frag \n",
       "https://example.com/a?b"},
      {"8192 bytes are parsed", host + std::string(8192 - host.size(), 'a'),
       host + std::string(8192 - host.size(), 'a')},
      {"8193 bytes are too long", host + std::string(8193 - host.size(), 'a'), std::nullopt,
       errors::url_too_long()},
      {"too long before trimming", std::string(8000, ' ') + host + std::string(200, ' '),
       std::nullopt, errors::url_too_long()},
      {"Unicode blanks are trimmed", "\u3000http://example.com\u00a0", "http://example.com/"},
      {"ftp", "ftp://example.com/", std::nullopt, errors::url_not_fetchable()},
      {"a user name", "https://user@example.com/", std::nullopt, errors::url_not_fetchable()},
      {"only a password", "https://:secret@example.com/", std::nullopt,
       errors::url_not_fetchable()},
      {"a bare host name", "example.com", std::nullopt, errors::url_invalid()},
      {"not a URL", "http://exa mple.com/", std::nullopt, errors::url_invalid()},
      {"javascript", "javascript:alert(1)", std::nullopt, errors::url_not_fetchable()},
      {"an IPv6 literal", "http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"the default port is dropped", "https://example.com:443/", "https://example.com/"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = validate_url(c.input);
    if (c.href) {
      // The message after << is evaluated only when the assertion fails, so error() isn't asked of
      // a successful result. The ASSERT form leaves the test at once, which keeps the next lines
      // from reading a URL that isn't there, and also means that the cases after a failed one
      // don't run.
      ASSERT_TRUE(checked.ok()) << describe(checked.error());
      EXPECT_EQ(checked->href(), *c.href);
      // The fragment has to be unset in the parsed URL itself, for inputs that never had one as
      // well as for the one with #frag.
      EXPECT_FALSE(checked->fragment.has_value());
    } else {
      ASSERT_FALSE(checked.ok()) << checked->href();
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// ---- public_ip ----

struct AddressCase {
  const char* address;
  bool is_public;
};

TEST(PublicIp, Ipv4) {
  const AddressCase cases[] = {
      {"0.0.0.0", false},         {"0.255.1.1", false},       {"10.1.2.3", false},
      {"100.64.0.1", false},      {"100.127.255.255", false}, {"100.128.0.1", true},
      {"100.63.255.255", true},   {"127.0.0.1", false},       {"127.255.0.9", false},
      {"169.254.169.254", false}, {"169.255.0.1", true},      {"172.15.255.255", true},
      {"172.16.0.1", false},      {"172.31.0.1", false},      {"172.32.0.1", true},
      {"192.0.0.1", false},       {"192.0.1.1", false},       {"192.0.2.1", false},
      {"192.1.0.1", true},        {"192.88.99.1", false},     {"192.88.98.1", true},
      {"192.168.1.1", false},     {"198.18.0.1", false},      {"198.19.0.1", false},
      {"198.20.0.1", true},       {"198.51.100.7", false},    {"198.51.101.7", true},
      {"203.0.113.9", false},     {"203.0.114.9", true},      {"224.0.0.1", false},
      {"239.255.255.250", false}, {"240.0.0.1", false},       {"255.255.255.255", false},
      {"1.1.1.1", true},          {"8.8.8.8", true},          {"223.255.255.255", true},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.address);
    auto ip = parse_ip(c.address);
    // public_ip takes a parsed address, so a literal that doesn't parse has to end the test here,
    // before the empty optional is dereferenced.
    ASSERT_TRUE(ip);
    EXPECT_EQ(public_ip(*ip), c.is_public);
  }
}

TEST(PublicIp, Ipv6) {
  const AddressCase cases[] = {
      {"::", false},                                    // unspecified
      {"::1", false},                                   // loopback
      {"::ffff:8.8.8.8", false},                        // IPv4-mapped, even of a public address
      {"::ffff:127.0.0.1", false},                      // IPv4-mapped loopback
      {"::127.0.0.1", false},                           // IPv4-compatible
      {"::8.8.8.8", false},                             // IPv4-compatible of a public address
      {"64:ff9b::7f00:1", false},                       // NAT64 of 127.0.0.1
      {"64:ff9b::808:808", false},                      // NAT64 of a public address
      {"64:ff9b:1::a00:1", false},                      // local-use NAT64
      {"2002:7f00:1::1", false},                        // 6to4 of 127.0.0.1
      {"2002:c0a8:101::1", false},                      // 6to4 of 192.168.1.1
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", false},  // Teredo hiding 10.0.0.1
      {"2001:db8::1", false},                           // documentation
      {"2001:1ff::1", false},                           // the end of 2001::/23
      {"2001:200::1", true},                            // just above it
      {"3fff:fff::1", false},                           // documentation 3fff::/20
      {"3fff:1000::1", true},                           // just above it
      {"fe80::1", false},                               // link-local
      {"fd00::1", false},                               // unique-local
      {"fc00::1", false},                               // unique-local
      {"fec0::1", false},                               // site-local (deprecated)
      {"ff02::1", false},                               // multicast
      {"100::1", false},                                // discard-only
      {"2400::1", true},
      {"2606:4700:4700::1111", true},
      {"1fff:ffff::1", false},  // below 2000::/3
      {"4000::1", false},       // above it
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.address);
    auto ip = parse_ip(c.address);
    ASSERT_TRUE(ip);
    EXPECT_EQ(public_ip(*ip), c.is_public);
  }
}

TEST(ParseIp, OnlyPlainLiteralsRead) {
  // Nothing is repaired or trimmed: a leading zero, a hexadecimal part, brackets, a zone after %
  // and a trailing blank each make the text unreadable. "::1::2" fails because a second :: would
  // leave the number of zero groups at each place open.
  for (const char* text : {"", "1.2.3", "1.2.3.256", "01.2.3.4", "0x7f.0.0.1", "[::1]",
                           "fe80::1%eth0", "1.2.3.4 ", "example.com", "::1::2"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_ip(text).has_value());
  }
  // The text comes back in the short form, whatever the spelling read: lower case, and the two
  // written zero groups join the ones that :: stands for.
  EXPECT_EQ(ip_text(*parse_ip("2001:DB8:0:0::1")), "2001:db8::1");
  EXPECT_EQ(ip_text(*parse_ip("192.0.2.1")), "192.0.2.1");
}

// ---- parse_dns_addresses ----

struct DnsCase {
  const char* what;
  std::string body;
  std::optional<std::vector<std::string>> addresses;  // none: refused with `error`
  AppError error = {};
};

// The data is a host name, so these entries suit only a type that the parser skips, such as 5
// (CNAME). With type 1 or 28 the same data would be refused as an invalid answer.
std::string answers(int count, int type) {
  std::string body = R"({"Status":0,"TC":false,"Answer":[)";
  for (int i = 0; i < count; ++i) {
    // JSON allows no comma after the last entry, so the comma is put before each entry but the
    // first.
    if (i > 0) body += ",";
    body += R"({"name":"example.com","type":)" + std::to_string(type) +
            R"(,"data":"alias.example.net."})";
  }
  return body + "]}";
}

TEST(ParseDnsAddresses, Cases) {
  using V = std::vector<std::string>;
  // Types 1 (A) and 28 (AAAA) are read. The skipped entries hold data like "x", which would turn
  // the result into an error if it were read, so a plain success shows that they were passed over;
  // even 1.0 isn't taken for type 1. The limit of 64 counts entries before this filtering. One
  // address that isn't public refuses the whole answer instead of being left out, and an address
  // of the wrong family for its record type gets the same not_public error.
  const DnsCase cases[] = {
      {"no Answer", R"({"Status":0,"TC":false})", V{}},
      {"A and AAAA in answer order, duplicates kept",
       R"({"Status":0,"TC":false,"Answer":[{"type":28,"data":"2606:4700::1"},)"
       R"({"type":1,"data":"93.184.216.34"},{"type":1,"data":"93.184.216.34"}]})",
       V{"2606:4700::1", "93.184.216.34", "93.184.216.34"}},
      {"other types and entries without a numeric type are skipped",
       R"({"Status":0,"TC":false,"Answer":[{"type":5,"data":"alias.example.net."},)"
       R"({"type":"1","data":"x"},{"data":"1.2.3.4"},{"type":1.0,"data":"x"},)"
       R"({"type":-1,"data":"x"},{"type":1,"data":"1.2.3.4","TTL":30}]})",
       V{"1.2.3.4"}},
      {"only CNAME records", answers(3, 5), V{}},
      {"64 entries are read", answers(64, 5), V{}},
      {"65 entries are too many, even skipped ones", answers(65, 5), std::nullopt,
       errors::dns_too_many()},
      {"not JSON", "<html>", std::nullopt, errors::dns_lookup_failed()},
      {"not an object", "[]", std::nullopt, errors::dns_lookup_failed()},
      {"Status 2", R"({"Status":2,"TC":false})", std::nullopt, errors::dns_lookup_failed()},
      {"Status 0.0", R"({"Status":0.0,"TC":false})", std::nullopt, errors::dns_lookup_failed()},
      {"Status missing", R"({"TC":false})", std::nullopt, errors::dns_lookup_failed()},
      {"TC true", R"({"Status":0,"TC":true})", std::nullopt, errors::dns_lookup_failed()},
      {"TC missing", R"({"Status":0})", std::nullopt, errors::dns_lookup_failed()},
      {"TC as 0", R"({"Status":0,"TC":0})", std::nullopt, errors::dns_lookup_failed()},
      {"Answer not an array", R"({"Status":0,"TC":false,"Answer":{}})", std::nullopt,
       errors::dns_answer_invalid()},
      {"data missing", R"({"Status":0,"TC":false,"Answer":[{"type":1}]})", std::nullopt,
       errors::dns_answer_invalid()},
      {"data not an address",
       R"({"Status":0,"TC":false,"Answer":[{"type":1,"data":"example.com"}]})", std::nullopt,
       errors::dns_answer_invalid()},
      {"data in brackets", R"({"Status":0,"TC":false,"Answer":[{"type":28,"data":"[::1]"}]})",
       std::nullopt, errors::dns_answer_invalid()},
      {"a private address", R"({"Status":0,"TC":false,"Answer":[{"type":1,"data":"10.0.0.1"}]})",
       std::nullopt, errors::not_public()},
      {"one private address among public ones",
       R"({"Status":0,"TC":false,"Answer":[{"type":1,"data":"1.2.3.4"},)"
       R"({"type":1,"data":"192.168.0.10"},{"type":1,"data":"5.6.7.8"}]})",
       std::nullopt, errors::not_public()},
      {"IPv6 in an A record", R"({"Status":0,"TC":false,"Answer":[{"type":1,"data":"2400::1"}]})",
       std::nullopt, errors::not_public()},
      {"IPv4 in an AAAA record",
       R"({"Status":0,"TC":false,"Answer":[{"type":28,"data":"1.2.3.4"}]})", std::nullopt,
       errors::not_public()},
      {"an IPv4-mapped AAAA record",
       R"({"Status":0,"TC":false,"Answer":[{"type":28,"data":"::ffff:1.2.3.4"}]})", std::nullopt,
       errors::not_public()},
  };
  for (const DnsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The answer holds no port. The one passed here has to appear on each address that comes back,
    // which the loop below checks.
    auto parsed = parse_dns_addresses(c.body, 8443);
    if (c.addresses) {
      ASSERT_TRUE(parsed.ok()) << describe(parsed.error());
      std::vector<std::string> texts;
      for (const SocketAddress& address : *parsed) {
        EXPECT_EQ(address.port, 8443);
        texts.push_back(ip_text(address.ip));
      }
      // Comparing the whole vectors checks order and duplicates too, not just which addresses were
      // found.
      EXPECT_EQ(texts, *c.addresses);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(ParseDnsAddresses, AddressesCountedAsPublicPassOnlyWhenListed) {
  const std::string body = R"({"Status":0,"TC":false,"Answer":[{"type":1,"data":"127.0.0.1"},)"
                           R"({"type":1,"data":"127.0.0.2"}]})";
  const IpAddress loopback = *parse_ip("127.0.0.1");
  // The span only borrows `loopback`, a list of one element without a vector, so the variable has
  // to outlive the call.
  auto refused = parse_dns_addresses(body, 80, std::span(&loopback, 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), errors::not_public());

  const std::string one = R"({"Status":0,"TC":false,"Answer":[{"type":1,"data":"127.0.0.1"}]})";
  auto accepted = parse_dns_addresses(one, 80, std::span(&loopback, 1));
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->size(), 1u);
}

// ---- extract_title ----

struct TitleCase {
  const char* what;
  std::string body;
  std::string content_type;
  std::optional<std::string> title;
  bool encoding_error = false;
};

std::string page(const std::string& title) {
  return "<!doctype html><html><head><title>" + title + "</title></head><body>x</body></html>";
}

TEST(ExtractTitle, Cases) {
  // The change of letter after 125 shows which part survives the cut: the first 200 characters are
  // 125 a's and 75 b's.
  const std::string letters250 = std::string(125, 'a') + std::string(125, 'b');
  // 201 characters of three bytes each: the cut falls on a character, never inside one.
  std::string han201;
  for (int i = 0; i < 201; ++i)
    han201 += "题";
  std::string han200;
  for (int i = 0; i < 200; ++i)
    han200 += "题";
  const TitleCase cases[] = {
      {"plain", page("Hello"), "text/html", "Hello"},
      {"charset in capitals", page("Hi"), "TEXT/HTML; CHARSET=UTF-8", "Hi"},
      {"charset utf8 in double quotes", page("Hi"), "text/html; charset=\"utf8\"", "Hi"},
      {"charset in single quotes", page("Hi"), "text/html;charset='us-ascii'", "Hi"},
      {"no charset", page("Hi"), "text/html", "Hi"},
      {"no content type at all", page("Hi"), "", "Hi"},
      {"iso-8859-1 is refused", page("Hi"), "text/html; charset=iso-8859-1", std::nullopt, true},
      {"an empty charset is refused", page("Hi"), "text/html; charset=", std::nullopt, true},
      {"only the first charset counts", page("Hi"), "text/html; charset=utf-8; charset=iso-8859-1",
       "Hi"},
      {"the first charset refuses", page("Hi"), "text/html; charset=latin1; charset=utf-8",
       std::nullopt, true},
      {"blanks around the equals sign are no charset", page("Hi"), "text/html; charset = latin1",
       "Hi"},
      {"bytes that are not UTF-8", page("caf\xe9"), "text/html", std::nullopt, true},
      {"two titles: the first", "<title>One</title><title>Two</title>", "text/html", "One"},
      {"line breaks, tabs and runs of blanks", page("  Two \n\t  words\r\n  and\u00a0\u3000more  "),
       "text/html", "Two words and more"},
      {"only blanks", page(" \n\t "), "text/html", std::nullopt},
      {"no title element", "<html><body><h1>Heading</h1></body></html>", "text/html", std::nullopt},
      {"250 letters give 200", page(letters250), "text/html",
       std::string(125, 'a') + std::string(75, 'b')},
      {"cut at a character, not a byte", page(han201), "text/html", han200},
      {"a space as the 200th character stays", page(std::string(199, 'x') + " y"), "text/html",
       std::string(199, 'x') + " "},
      {"control characters are dropped, white space controls split",
       page("a\x01\x7f"
            "b\u0085c\u009fd\x0b"
            "e"),
       "text/html", "ab cd e"},
      {"noncharacters are text", page("x\uFDD0y"), "text/html", "x\uFDD0y"},
      {"entities are decoded", page("Tom &amp; Jerry &lt;3"), "text/html", "Tom & Jerry <3"},
      {"markup inside a title is text", page("<b>bold</b>"), "text/html", "<b>bold</b>"},
      {"a title in the body", "<p>text</p><title>Late</title>", "text/html", "Late"},
      {"an SVG title is not the page's",
       "<body><svg><title>Icon</title></svg><p>no title</p></body>", "text/html", std::nullopt},
      {"an SVG title before the page's", "<svg><title>Icon</title></svg><title>Page</title>",
       "text/html", "Page"},
      {"an XHTML page", page("X"), "application/xhtml+xml; charset=utf-8", "X"},
      {"a title the parse's cut falls inside keeps all its text",
       "<svg></svg>" + repeated("<p>", 250) + "<title>" + repeated("x<y", 300) + "</title>",
       "text/html", repeated("x<y", 67).substr(0, 200)},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto title = extract_title(c.body, c.content_type);
    if (c.encoding_error) {
      ASSERT_FALSE(title.ok());
      EXPECT_EQ(title.error(), errors::encoding_unsupported());
    } else {
      ASSERT_TRUE(title.ok()) << describe(title.error());
      // This compares two optionals, so a case without a title demands an empty result and
      // wouldn't accept an empty string.
      EXPECT_EQ(*title, c.title);
    }
  }
}

// A hostile page nests elements as deep as the size limit lets it. The parser must not keep
// an error record (a copy of every open element) per tag, nor the walk recurse per level.
TEST(ExtractTitle, AVeryDeeplyNestedPageIsReadInBoundedMemoryAndStack) {
  std::string body = "<html><body>";
  // The elements take 100,000 bytes and are never closed, which puts the title far past the limit
  // on start tags. It is still found because title_parse_range picks out a late title to be parsed
  // alone, without the nesting before it.
  for (int i = 0; i < 20000; ++i)
    body += "<div>";
  body += "<title>Deep</title>";
  auto title = extract_title(body, "text/html");
  ASSERT_TRUE(title.ok()) << describe(title.error());
  EXPECT_EQ(*title, std::optional<std::string>("Deep"));
}

// ---- title_parse_range ----

struct RangeCase {
  std::string what;
  std::string page;
  std::size_t begin = 0;
  std::size_t end = std::string::npos;  // npos: to the end of the page
};

TEST(TitleParseRange, Cases) {
  constexpr std::size_t kMax = kMaxParsedStartTags;
  // This holds 44 more start tags than the limit, so it works as a probe: where its tags are
  // counted the range stops inside it, and where they are hidden the page is read to its end.
  const std::string dls = repeated("<dl>", kMax + 44);
  // Where the range stops: at the repeated <dl> that is one start tag too many, after `before`
  // with its `opened` start tags.
  auto cut = [](const std::string& before, std::size_t opened) {
    // Each <dl> is 4 bytes long, and the tag that goes past the limit is left out whole. For
    // "<noscript>", 10 bytes with one start tag, the range ends at 10 + (kMax - 1) * 4.
    return before.size() + (kMax - opened) * 4;
  };
  std::vector<RangeCase> cases;
  for (std::string_view tag : {"<dl>", "<ol>", "<ul>", "<div>"}) {
    const std::string title = "<title>Deep</title>";
    // The title is 19 bytes long and uses up one start tag, so kMax - 1 of the nested tags still
    // fit. For <dl> the end is 19 + (kMax - 1) * 4.
    cases.push_back({"a title, then " + std::string(tag) + " nested 65,461 times",
                     title + repeated(tag, 65'461), 0, title.size() + (kMax - 1) * tag.size()});
  }
  // The page has 244 start tags that count: html, head, title and body, and a p and a b in each of
  // the 120 paragraphs. The meta, the link and the 120 br are void elements and don't count.
  const std::string ordinary =
      "<!doctype html><html><head><meta charset=utf-8><title>T</title>"
      "<link rel=stylesheet href=a.css></head><body>" +
      repeated("<p>Some <b>text</b><br></p>", 120) + "</body></html>";
  // A case without an end expects the page to be read to its end. End tags give nothing back:
  // "<a><div></a>" is 12 bytes with two start tags, so the limit is reached after kMax / 2
  // repeats. The late title starts at 20,000 * 5 = 100,000 and is 19 bytes long. After an <svg>
  // each '<' before a letter counts, in text too, so the 300 "x<y" go past the limit inside the
  // title; it is then read alone, from byte 11 where "<svg></svg>" ends.
  cases.insert(
      cases.end(),
      {
          {"an ordinary page is read whole", ordinary},
          {"void elements open nothing", repeated("<br><img src=x><input>", 1000)},
          {"a self-closing slash leaves an HTML element open", repeated("<dl/>", kMax + 1), 0,
           kMax * 5},
          {"end tags close nothing in the count", repeated("<a><div></a>", kMax), 0, kMax / 2 * 12},
          {"the first title after the cut is read alone",
           repeated("<div>", 20'000) + "<title>Deep</title>", 100'000, 100'019},
          {"a title the cut falls inside is read alone",
           "<svg></svg><title>" + repeated("x<y", 300) + "</title>", 11},

          {"a comment hides tags", "<!--" + dls + "-->"},
          {"a comment may end at once", "<!-->" + dls, 0, cut("<!-->", 0)},
          {"a comment may end at once, with a dash", "<!--->" + dls, 0, cut("<!--->", 0)},
          {"a comment may end with --!>", "<!-- --!>" + dls, 0, cut("<!-- --!>", 0)},
          {"a doctype ends at its first '>', quoted or not", "<!DOCTYPE html \"" + dls, 0,
           cut("<!DOCTYPE html \"<dl>", 0)},
          {"CDATA outside SVG ends at its first '>'", "<![CDATA[>" + dls + "]]>", 0,
           cut("<![CDATA[>", 0)},

          {"a quoted attribute value hides tags", "<p title=\"" + dls + "\">"},
          {"a single-quoted value runs past '>'", "<p title='>" + dls + "'>"},
          {"an end tag's attribute value hides tags", "</p title=\"" + dls + "\">"},
          {"a quote in an unquoted value opens nothing", "<p title=a\"b>" + dls, 0,
           cut("<p title=a\"b>", 1)},
          {"quotes in text open nothing", "it's \"quoted" + dls, 0, cut("it's \"quoted", 0)},

          {"a script hides tags", "<script>" + dls + "</script>"},
          {"a script ends only at its own end tag", "<script></scripts>" + dls + "</script>"},
          {"a script's end tag inside an escaped <script> is text",
           "<script><!--<script></script>" + dls + "--></script>"},
          {"an escaped script still ends at its end tag", "<script><!--</script>" + dls, 0,
           cut("<script><!--</script>", 1)},
          {"markup follows a script that leaves its escape",
           "<script><!--<script></script>--></script>" + dls, 0,
           cut("<script><!--<script></script>--></script>", 1)},
          {"a style hides tags, whatever the case of its end tag", "<STYLE>" + dls + "</Style >"},
          {"markup follows a style", "<style></style>" + dls, 0, cut("<style></style>", 1)},
          {"plaintext hides everything after it", "<plaintext>" + dls},
          {"noscript is markup", "<noscript>" + dls, 0, cut("<noscript>", 1)},
          // A style there is no raw text, and the nested tags leave the drawing or the list.
          {"every '<' before a letter counts after SVG", "<svg><style>" + dls, 0,
           cut("<svg><style>", 2)},
          {"every '<' before a letter counts after a select", "<select><style></select>" + dls, 0,
           cut("<select><style></select>", 2)},
      });
  // Attributes of distinct names, the kind the parser compares with each other.
  auto attributes = [](std::size_t count) {
    // Each name comes with a blank before it, so the list can follow a tag name directly:
    // attributes(3) gives " a0 a1 a2".
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
      list += " a" + std::to_string(i);
    return list;
  };
  // One attribute more than a single tag may hold, the smallest list that makes a tag too wide.
  const std::string wide = attributes(kMaxParsedAttributes + 1);
  // More open elements than the limit, so whatever follows lies past the cut at kMax * 5 and can
  // only be reached as a late title.
  const std::string late = repeated("<div>", kMax + 10);
  // A tag that is too wide is left out whole, and the range ends where it starts: 16 after
  // "<title>T</title>", 8 after "<title>T", and 0 when the page begins with it, which gives an
  // empty range. In the SVG case 4096 words fit: 5 bytes of "<svg>", 4096 * 2 for the words, and
  // the blank before word 4097 make 8198.
  cases.insert(
      cases.end(),
      {
          {"a tag may hold as many attributes as allowed",
           "<title>T</title><p" + attributes(kMaxParsedAttributes) + "><p>"},
          {"a start tag too wide is cut off", "<title>T</title><p" + wide + "><p>", 0, 16},
          {"an end tag too wide is cut off", "<title>T</title></p" + wide + "><p>", 0, 16},
          {"a void element too wide is cut off", "<br" + wide + ">", 0, 0},
          {"a title whose start tag is too wide is not read", "<title" + wide + ">T</title>", 0, 0},
          {"a title whose end tag is too wide is read up to it", "<title>T</title" + wide + ">", 0,
           8},
          {"a late title whose end tag is too wide is read alone up to it",
           late + "<title>T</title" + wide + ">", late.size(), late.size() + 8},
          {"a late title whose start tag is too wide is not read",
           late + "<title" + wide + ">T</title>", 0, kMax * 5},
          {"past SVG every word counts", "<svg>" + repeated(" w", 4097), 0, 5 + 4096 * 2 + 1},
      });
  // As many attributes as the page may hold, in tags of the most each may hold.
  const std::size_t widest = kMaxParsedPageAttributes / kMaxParsedAttributes;
  const std::string full = repeated("<p" + attributes(kMaxParsedAttributes) + ">", widest);
  const std::string merged = repeated("<html" + attributes(kMaxParsedAttributes) + ">", widest);
  // The offsets are counted from the end of `full`. "<p a>" is 5 bytes, so the late title runs
  // from 5 to 21, and "<title a>T</title>" is 18 bytes. That last title is read although its own
  // attribute is the one too many, because a title read alone doesn't carry the attributes before
  // it.
  cases.insert(cases.end(), {
                                {"the page's tags may hold as many attributes as allowed in all",
                                 "<title>T</title>" + full + "<p>"},
                                {"the tag that takes them past it is cut off",
                                 "<title>T</title>" + full + "<br a><p>", 0, 16 + full.size()},
                                {"end tags' attributes count too",
                                 "<title>T</title>" + full + "</p a>", 0, 16 + full.size()},
                                {"html tags, whose attributes are merged, are cut off alike",
                                 "<title>T</title>" + merged + "<html a>", 0, 16 + merged.size()},
                                {"a late title past the cut is read alone",
                                 full + "<p a><title>T</title>", full.size() + 5, full.size() + 21},
                                {"a title that takes them past it is read alone",
                                 full + "<title a>T</title>", full.size(), full.size() + 18},
                            });
  // Tags inside these elements are text, so the whole page is expected each time, though `dls`
  // holds more tags than the limit.
  for (const char* element : {"iframe", "noembed", "noframes", "textarea", "title", "xmp"}) {
    const std::string name(element);
    cases.push_back({"a " + name + " hides tags", "<" + name + ">" + dls + "</" + name + ">"});
  }
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // npos stands for the page's size and is turned into it here, since the function answers with
    // real offsets.
    const std::size_t end = c.end == std::string::npos ? c.page.size() : c.end;
    EXPECT_EQ(title_parse_range(c.page), (ParseRange{c.begin, end}));
  }
}

// ---- walk_title_range ----

DeadlinePassed never() {
  return [] { return false; };
}

// The walk goes through each of these pages to its end (or to the cut it finds), and every
// construct's end is looked for only once: a comment's "-->" and "--!>" searched from every
// comment to the end of the page took seconds.
TEST(TitleWalk, LooksAtEachByteOfALargePageABoundedNumberOfTimes) {
  for (const testing::LargePage& large : testing::large_pages()) {
    SCOPED_TRACE(large.what);
    const TitleWalk walk = walk_title_range(large.body, never());
    // A range that isn't set means the deadline passed. That can't happen with never(), so it ends
    // the test before the range is read.
    ASSERT_TRUE(walk.range);
    // Pages that are cut may take fewer steps than they have bytes. For the ones read whole, at
    // least one step per byte is demanded, so that the upper bound below can't be met by a walk
    // that skips parts of the page or doesn't count its work.
    if (large.parsed_whole) {
      EXPECT_EQ(*walk.range, (ParseRange{0, large.body.size()}));
      EXPECT_GE(walk.steps, large.body.size());
    }
    EXPECT_LE(walk.steps, kMaxWalkStepsPerByte * large.body.size());
  }
}

// However it walks a page, the walk asks the deadline at its steps' pace, and once it has
// passed looks at no byte more and answers no range.
TEST(TitleWalk, AsksTheDeadlineEverySoManyStepsAndStopsWhenItHasPassed) {
  for (const testing::LargePage& large : testing::large_pages()) {
    SCOPED_TRACE(large.what);
    std::size_t asked = 0;
    const TitleWalk whole = walk_title_range(large.body, [&asked] {
      ++asked;
      return false;
    });
    // One question comes on top of those at the steps' pace, so even a page with fewer steps than
    // the spacing asks once, and one of two and a half spacings asks three times.
    EXPECT_EQ(asked, whole.steps / kStepsBetweenDeadlineChecks + 1);

    std::size_t asked_until_late = 0;
    // The answer is true for the third question only. A walk that went on asking afterwards would
    // hear false again and push the count past 3, which the check of asked_until_late would show.
    const TitleWalk late =
        walk_title_range(large.body, [&asked_until_late] { return ++asked_until_late == 3; });
    // A walk that asks fewer than three times ends before the deadline passes.
    EXPECT_EQ(late.range.has_value(), asked < 3);
    // The template argument is spelled out because 3 is an int and `asked` a size_t, between which
    // std::min can't deduce one type.
    EXPECT_EQ(asked_until_late, std::min<std::size_t>(3, asked));
    // The steps have to stay within three spacings however large the page is, so the work done
    // before stopping depends on the deadline and not on the page.
    EXPECT_LE(late.steps, 3 * kStepsBetweenDeadlineChecks);
  }
}

TEST(ExtractTitle, ADeadlinePassedDuringTheWalkAnswersTheTimeOut) {
  const testing::LargePage& comments = testing::large_pages().front();
  std::size_t asked = 0;
  // The deadline passes at the second question, so this needs a page long enough for the walk to
  // ask twice. A shorter one would end in time and give its title.
  auto late = extract_title(comments.body, "text/html", [&asked] { return ++asked == 2; });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), errors::timed_out());
  // The count shows that extract_title gives up at the first true answer and doesn't ask again.
  EXPECT_EQ(asked, 2u);

  // The same page gives its title when the deadline never passes, so the error above came from the
  // deadline and not from the page.
  auto in_time = extract_title(comments.body, "text/html", never());
  ASSERT_TRUE(in_time.ok()) << describe(in_time.error());
  EXPECT_EQ(*in_time, std::optional<std::string>(comments.title));
}

// ---- read_title ----

TEST(ReadTitle, AParseThatEndsPastTheDeadlineTimesOut) {
  using namespace std::chrono_literals;
  const std::string body = page("Hello");
  // An hour leaves room for a slow machine, and the second call's deadline has already passed when
  // it starts, so neither result depends on how fast the test runs.
  auto in_time = read_title(body, "text/html", Clock::now() + 1h);
  ASSERT_TRUE(in_time.ok()) << describe(in_time.error());
  EXPECT_EQ(*in_time, std::optional<std::string>("Hello"));
  auto late = read_title(body, "text/html", Clock::now() - 1ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), errors::timed_out());
}

// ---- resolve_reference ----

TEST(ResolveReference, ReadsLikeTheUrlParser) {
  // The base has a port other than its scheme's default, a directory and a query, so that each
  // case shows which of these parts a reference keeps and which it replaces.
  const url::Url base = *url::parse("https://example.com:8443/dir/page?q=1");
  // A relative path replaces what follows the last slash: "./a/./b/../c" goes from /dir/ to a and
  // b, back out of b, and on to c, which gives /dir/a/c. A query alone keeps the path, a fragment
  // alone keeps the query too, and a new host drops port 8443. Backslashes read as slashes, and
  // "https:" without slashes is relative because the base has the same scheme. The loopback target
  // resolves as well: nothing is refused for its address at this step.
  const std::pair<const char*, const char*> cases[] = {
      {"next", "https://example.com:8443/dir/next"},
      {"../up", "https://example.com:8443/up"},
      {"./a/./b/../c", "https://example.com:8443/dir/a/c"},
      {"/root", "https://example.com:8443/root"},
      {"\\back", "https://example.com:8443/back"},
      {"?other", "https://example.com:8443/dir/page?other"},
      {"#part", "https://example.com:8443/dir/page?q=1#part"},
      {"", "https://example.com:8443/dir/page?q=1"},
      {"//other.example/x", "https://other.example/x"},
      {"\\\\other.example\\x", "https://other.example/x"},
      {"https:same-scheme", "https://example.com:8443/dir/same-scheme"},
      {"HTTPS://Other.Example:443/", "https://other.example/"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"  \t/trimmed\t  ", "https://example.com:8443/trimmed"},
      {"space here", "https://example.com:8443/dir/space%20here"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    auto resolved = resolve_reference(base, reference);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->href(), expected);
  }
  // A blank in the host and an empty host are the failures here; a blank in a path is only
  // encoded, as the last case above shows.
  EXPECT_FALSE(resolve_reference(base, "http://exa mple.com/"));
  EXPECT_FALSE(resolve_reference(base, "//"));
  // A scheme of its own makes a URL the check refuses later.
  EXPECT_EQ(resolve_reference(base, "ftp://example.com/")->scheme, "ftp");
}

// ---- settings ----

TEST(FetchSettings, TheAppAsksCloudflarePinnedToItsAddress) {
  const FetchSettings settings = app_settings();
  EXPECT_EQ(settings.resolver_url, "https://cloudflare-dns.com/dns-query");
  ASSERT_TRUE(settings.resolver_address);
  EXPECT_EQ(ip_text(*settings.resolver_address), "1.1.1.1");
  EXPECT_TRUE(settings.ca_file.empty());
  EXPECT_TRUE(settings.also_public.empty());
}

TEST(FetchSettings, LocalValuesReplaceOnlyTheirOwn) {
  // The fragment #x is dropped from the URL. The address list is split at commas, blanks around
  // entries are trimmed and the empty piece after the last comma is ignored, which leaves two
  // addresses.
  auto local =
      local_settings({"https://127.0.0.1:8443/dns-query#x", "/tmp/ca.pem", " 127.0.0.1 , ::1,"});
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_EQ(local->resolver_url, "https://127.0.0.1:8443/dns-query");
  // The built-in address belongs to the built-in URL. Kept beside a URL of one's own, it would
  // point that URL's host at 1.1.1.1.
  EXPECT_FALSE(local->resolver_address);
  EXPECT_EQ(local->ca_file, "/tmp/ca.pem");
  // The size is asserted before the second element is read, since an index past the end of a
  // vector is undefined.
  ASSERT_EQ(local->also_public.size(), 2u);
  EXPECT_EQ(ip_text(local->also_public[1]), "::1");

  // With no values given, the result has to match app_settings() field by field, the resolver's
  // address included.
  auto none = local_settings({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->resolver_url, app_settings().resolver_url);
  EXPECT_EQ(none->resolver_address, app_settings().resolver_address);
  EXPECT_TRUE(none->ca_file.empty());
  EXPECT_TRUE(none->also_public.empty());

  // A certificate file on its own leaves the built-in resolver URL in place: the values are
  // independent and needn't be given together.
  auto only_ca = local_settings({std::nullopt, "/tmp/ca.pem", std::nullopt});
  ASSERT_TRUE(only_ca.ok());
  EXPECT_EQ(only_ca->resolver_url, app_settings().resolver_url);
  EXPECT_EQ(only_ca->ca_file, "/tmp/ca.pem");

  // One bad value refuses the settings as a whole; there is no falling back to the built-in ones.
  // Refused are plain http, a resolver named by host name instead of an address, text that isn't a
  // URL, and a list in which one of two entries, localhost, isn't an address.
  for (const LocalValues& bad : {
           LocalValues{"http://127.0.0.1:8080/dns-query", std::nullopt, std::nullopt},
           LocalValues{"https://resolver.example/dns-query", std::nullopt, std::nullopt},
           LocalValues{"not a url", std::nullopt, std::nullopt},
           LocalValues{std::nullopt, std::nullopt, "127.0.0.1,localhost"},
       }) {
    EXPECT_FALSE(local_settings(bad).ok());
  }
}

}  // namespace
}  // namespace hollyfern::web_metadata
