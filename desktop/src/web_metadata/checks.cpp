// The pure half of the title fetch: URL check and redirect reading, address tests, the
// resolver's answers, the title of a page, and the fixed settings. No I/O.
#include <arpa/inet.h>
#include <gumbo.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include "hollyfern/text.h"
#include "web_metadata.h"

namespace hollyfern::web_metadata {

namespace errors {

namespace {
// Does the work of a title fetch that needs no network. validate_url admits the address to fetch,
// resolve_reference turns a redirect's location into the next URL, parse_dns_addresses turns the
// resolver's JSON answer into socket addresses, and extract_title finds and cleans the page's
// title. Their AppErrors share one code and differ only in the Chinese and English text.
// app_settings gives the defaults, and local_settings lays local values over them. Only the
// constant parser options outlive a call.
AppError unavailable(std::string zh, std::string en) {
  return {ErrorCode::web_metadata_unavailable, std::move(zh), std::move(en)};
}
}  // namespace

AppError url_too_long() {
  return unavailable("网址过长，请手动填写标题",
                     "The URL is too long to fetch. Enter the title manually.");
}
AppError url_invalid() {
  return unavailable("请输入有效的 http/https 网址", "Enter a valid HTTP/HTTPS URL.");
}
AppError url_not_fetchable() {
  return unavailable("仅支持不含登录凭据的 http/https 网址",
                     "Only HTTP/HTTPS URLs without login credentials are supported.");
}
AppError dns_lookup_failed() {
  return unavailable("网页域名解析失败，可手动填写标题",
                     "The website DNS lookup failed. Enter the title manually.");
}
AppError dns_answer_invalid() {
  return unavailable("网页域名解析结果无效", "The website DNS response is invalid.");
}
AppError dns_too_many() {
  return unavailable("网页域名解析结果过多",
                     "The website DNS response contains too many addresses.");
}
AppError not_public() {
  return unavailable(
      "仅自动获取公网网页标题，其他网址可手动填写",
      "Only public web page titles are fetched automatically. Enter other titles manually.");
}
AppError encoding_unsupported() {
  return unavailable("该网页编码暂不支持，可手动填写标题",
                     "This page encoding is not supported. Enter the title manually.");
}
AppError no_host() {
  return unavailable("网址缺少主机名称", "The URL has no hostname.");
}
AppError port_invalid() {
  return unavailable("网址端口无效", "The URL port is invalid.");
}
AppError timed_out() {
  return unavailable("获取标题超时，可手动填写",
                     "Fetching the title timed out. Enter it manually.");
}
AppError client_failed() {
  return unavailable("无法建立网页请求，可手动填写标题",
                     "The web request could not be created. Enter the title manually.");
}
AppError page_failed() {
  return unavailable("无法获取网页，可手动填写标题",
                     "The web page could not be fetched. Enter the title manually.");
}
AppError too_many_redirects() {
  return unavailable("网页跳转过多，可手动填写标题",
                     "The website redirected too many times. Enter the title manually.");
}
AppError redirect_invalid() {
  return unavailable("网页跳转地址无效，可手动填写标题",
                     "The website redirect URL is invalid. Enter the title manually.");
}
AppError not_html() {
  return unavailable("该网址不是 HTML 网页，可手动填写标题",
                     "This URL is not an HTML page. Enter the title manually.");
}
AppError no_content() {
  return unavailable("网页没有返回可用内容，可手动填写标题",
                     "The website returned no usable content. Enter the title manually.");
}
AppError page_too_large() {
  return unavailable("网页内容过大，可手动填写标题",
                     "The web page is too large. Enter the title manually.");
}
AppError page_unreadable() {
  return unavailable("读取网页失败，可手动填写标题",
                     "The web page could not be read. Enter the title manually.");
}
AppError resolver_client_failed() {
  return unavailable("无法建立网页域名解析请求", "The website DNS request could not be created.");
}
AppError resolver_failed() {
  return unavailable("无法解析网页域名，可手动填写标题",
                     "The website domain could not be resolved. Enter the title manually.");
}
AppError resolver_unavailable() {
  return unavailable("网页域名解析服务不可用，可手动填写标题",
                     "The website DNS service is unavailable. Enter the title manually.");
}
AppError resolver_format_invalid() {
  return unavailable("网页域名解析结果格式无效", "The website DNS response format is invalid.");
}
AppError resolver_unreadable() {
  return unavailable("读取域名解析结果失败", "The website DNS response could not be read.");
}
AppError resolver_too_large() {
  return unavailable("网页域名解析结果过大", "The website DNS response is too large.");
}

}  // namespace errors

namespace {

constexpr std::size_t kMaxUrlBytes = 8192;
constexpr std::size_t kMaxAnswers = 64;
constexpr std::size_t kMaxTitleChars = 200;

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool slash(char c) {
  return c == '/' || c == '\\';
}

bool in_list(const IpAddress& address, std::span<const IpAddress> list) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

// ---- public_ip ----

bool public_ipv4(std::uint32_t address) {
  const unsigned a = address >> 24, b = (address >> 16) & 0xff, c = (address >> 8) & 0xff;
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  // Link-local addresses.
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && (b == 0 || b == 168 || (b == 88 && c == 99))) return false;
  if (a == 198 && (b == 18 || b == 19 || (b == 51 && c == 100))) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return true;
}

bool public_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  const std::uint16_t first = pieces[0], second = pieces[1];
  // The mask keeps the top three bits. Loopback ::1, link-local fe80::, unique local fc00:: and
  // IPv4-mapped ::ffff:0:0 addresses all fail here, so the tests below deal only with exceptions
  // inside 2000::/3.
  if ((first & 0xe000) != 0x2000) return false;           // outside 2000::/3
  // A /23 fixes the first piece and the top seven bits of the second, which leaves 0x0000 to
  // 0x01ff; Teredo's 2001::/32 is among them.
  if (first == 0x2001 && second < 0x0200) return false;   // 2001::/23
  if (first == 0x2001 && second == 0x0db8) return false;  // 2001:db8::/32
  // 6to4 addresses carry an IPv4 address in the next two pieces, which these tests would not look
  // at.
  if (first == 0x2002) return false;                      // 2002::/16
  if (first == 0x3fff && second < 0x1000) return false;   // 3fff::/20
  return true;
}

// ---- extract_title ----

const GumboVector* children_of(const GumboNode* node) {
  // gumbo keeps a node's data in a union, so the type has to be checked before a member is read.
  // Null means a node that cannot have children.
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node->v.element.children;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_COMMENT:
      return nullptr;
  }
  return nullptr;
}

// Visits `root` and its descendants in document order until `visit` returns true. The walk
// keeps its own stack: a hostile page may nest elements tens of thousands deep, and a
// recursive walk would overflow the thread's stack.
template <typename Visit>
void walk_in_order(const GumboNode* root, Visit visit) {
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (visit(node)) return;
    if (const GumboVector* children = children_of(node)) {
      // Children go on the stack last to first, so the first is popped next: for children A and B,
      // B is pushed, then A, and A with all its descendants is visited before B.
      for (unsigned i = children->length; i > 0; --i)
        pending.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
}

// The first element named title in the HTML namespace, in document order. A title inside
// an SVG drawing is the drawing's own caption and does not count.
const GumboNode* first_title(const GumboNode* document) {
  const GumboNode* found = nullptr;
  walk_in_order(document, [&found](const GumboNode* node) {
    // The element member of the union is valid only for these two types, so this test has to come
    // before the tag is read.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
    if (node->v.element.tag != GUMBO_TAG_TITLE ||
        node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
      return false;
    }
    found = node;
    return true;
  });
  return found;
}

// The visitor returns false for every node, so the walk covers the whole subtree and joins its
// text in document order. Comments add nothing.
void append_text(const GumboNode* title, std::string& out) {
  walk_in_order(title, [&out](const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out += node->v.text.text;
        return false;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_COMMENT:
        return false;
    }
    return false;
  });
}

// Control characters other than white space (the C0 and C1 controls without tab, line feed,
// U+000B, form feed, carriage return and U+0085).
bool dropped_control(char32_t c) {
  return c <= 0x08 || (c >= 0x0e && c <= 0x1f) || (c >= 0x7f && c <= 0x84) ||
         (c >= 0x86 && c <= 0x9f);
}

// gumbo turns control characters and noncharacters into U+FFFD, where the HTML parsing rules
// keep them in the text; they cross the parser as private-use stand-ins instead and are put
// back in the title's text.
constexpr char32_t kStandIns = 0xF0000;
constexpr char32_t kStandInsEnd = kStandIns + 0x222;

// Offsets fall into three blocks: controls at their own value, U+FDD0 to U+FDEF from 0x100, and
// the last two code points of each plane from 0x200. So U+000B becomes U+F000B, U+FDD1 becomes
// U+F0101, and U+1FFFE becomes U+F0202. Tab, line feed, form feed, carriage return and U+0000 get
// none. A change here needs the matching change in original.
std::optional<char32_t> stand_in(char32_t c) {
  if ((c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) ||
      (c >= 0x7F && c <= 0x9F)) {
    return kStandIns + c;
  }
  if (c >= 0xFDD0 && c <= 0xFDEF) return kStandIns + 0x100 + (c - 0xFDD0);
  if ((c & 0xFFFE) == 0xFFFE) return kStandIns + 0x200 + ((c >> 16) << 1) + (c & 1);
  return std::nullopt;
}

// Undoes stand_in block by block: U+F0202 has offset 0x202, whose remainder 2 gives plane 1 and
// low bit 0, hence U+1FFFE. Characters outside the range come back unchanged.
char32_t original(char32_t c) {
  if (c < kStandIns || c >= kStandInsEnd) return c;
  const char32_t offset = c - kStandIns;
  if (offset < 0x100) return offset;
  if (offset < 0x200) return 0xFDD0 + (offset - 0x100);
  return (((offset - 0x200) >> 1) << 16) | 0xFFFE | ((offset - 0x200) & 1);
}

// The body as gumbo should read it, and whether stand-ins were put in. A page that already
// holds one of them is parsed as it is.
std::pair<std::string, bool> parser_text(std::string_view body) {
  // Text that does not decode counts as empty here, so the body is returned as it came.
  // extract_title has already refused invalid UTF-8.
  const std::u32string chars = text::decode(body).value_or(std::u32string());
  bool any = false;
  for (char32_t c : chars) {
    // Mapping such a page would make original turn the page's own character into a control or
    // noncharacter, so false also tells clean_title to leave it alone.
    if (c >= kStandIns && c < kStandInsEnd) return {std::string(body), false};
    any = any || stand_in(c).has_value();
  }
  if (!any) return {std::string(body), false};
  std::u32string mapped;
  mapped.reserve(chars.size());
  for (char32_t c : chars)
    mapped.push_back(stand_in(c).value_or(c));
  return {text::encode(mapped), true};
}

std::optional<std::string> clean_title(std::string_view raw, bool stand_ins) {
  std::u32string kept;
  for (char32_t c : text::decode(text::lossy_utf8(raw)).value_or(std::u32string())) {
    if (stand_ins) c = original(c);
    if (!dropped_control(c)) kept.push_back(c);
  }
  const std::string visible = text::encode(kept);
  std::string joined;
  for (std::string_view word : text::split_white_space(visible)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  auto chars = text::decode(joined).value_or(std::u32string());
  // The limit counts code points, not bytes, and the cut is made on decoded text, so no UTF-8
  // sequence is split: 200 Chinese characters of three bytes each keep all 600 bytes.
  if (chars.size() > kMaxTitleChars) chars.resize(kMaxTitleChars);
  if (chars.empty()) return std::nullopt;
  return text::encode(chars);
}

// The charset parameter decides; none means no charset is required.
bool charset_accepted(std::string_view content_type) {
  // The first charset parameter found settles the answer. For a header of text/html;
  // charset="UTF-8" the second piece, lowered and trimmed, loses its quotes and leaves utf-8,
  // which is accepted.
  const std::string lower = ascii_lower(content_type);
  std::size_t start = 0;
  while (start <= lower.size()) {
    // Without another semicolon, find returns npos and the minimum makes the piece run to the end;
    // start then passes the size and the loop ends.
    const std::size_t end = std::min(lower.find(';', start), lower.size());
    const std::string_view piece = text::trim(std::string_view(lower).substr(start, end - start));
    if (piece.starts_with("charset=")) {
      std::string_view value = piece.substr(8);
      while (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
        value.remove_suffix(1);
      }
      return value == "utf-8" || value == "utf8" || value == "us-ascii";
    }
    start = end + 1;
  }
  return true;
}

// ---- resolve_reference ----

// The end of a leading scheme ("http" of "http:..."), as the URL parser's scheme state reads
// it: a letter, then letters, digits, "+", "-" or ".", then a colon.
std::optional<std::size_t> scheme_colon(std::string_view s) {
  // "http:page" gives 4. "a/b:c" gives nothing because the slash ends the scan before the colon,
  // so a colon inside a path is not taken for a scheme.
  if (s.empty() || !ascii_alpha(s[0])) return std::nullopt;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return std::nullopt;
}

// What the URL parser strips before it reads anything: C0 controls and spaces around the
// text, tabs and newlines inside it.
std::string parser_input(std::string_view s) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the ends of
  // non-ASCII text would be stripped as if they were controls.
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
    s.remove_suffix(1);
  std::string out;
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

// ---- addresses ----

std::optional<IpAddress> parse_ip(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  // Sixteen bytes hold either family; IPv4 fills the first four. Both arrive in network order, so
  // the shifts below build the same value on any machine.
  unsigned char bytes[16];
  if (inet_pton(AF_INET, s.c_str(), bytes) == 1) {
    return url::Ipv4{(std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                     (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]}};
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes) == 1) {
    url::Ipv6 v6;
    for (std::size_t i = 0; i < 8; ++i) {
      v6.pieces[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    return v6;
  }
  return std::nullopt;
}

std::string ip_text(const IpAddress& address) {
  std::string text =
      std::visit([](const auto& ip) { return url::serialize(url::Host(ip)); }, address);
  // A serialized IPv6 host comes in brackets, as in a URL; the bare address is wanted here.
  if (!text.empty() && text.front() == '[') text = text.substr(1, text.size() - 2);
  return text;
}

bool is_ipv4(const IpAddress& address) {
  return std::holds_alternative<url::Ipv4>(address);
}

// The family picks the rules. An IPv4 address written in IPv6's mapped form is judged as IPv6 and
// refused.
bool public_ip(const IpAddress& address) {
  if (const auto* v4 = std::get_if<url::Ipv4>(&address)) return public_ipv4(v4->address);
  return public_ipv6(std::get<url::Ipv6>(address).pieces);
}

// ---- validate_url ----

Result<url::Url> validate_url(std::string_view input) {
  // The limit applies to the bytes as given, before trimming, so overlong input never reaches the
  // parser.
  if (input.size() > kMaxUrlBytes) return errors::url_too_long();
  auto parsed = url::parse(text::trim(input));
  if (!parsed) return errors::url_invalid();
  const bool host = parsed->host && !std::holds_alternative<url::EmptyHost>(*parsed->host);
  if ((parsed->scheme != "http" && parsed->scheme != "https") || !host ||
      parsed->has_credentials()) {
    return errors::url_not_fetchable();
  }
  // A fragment is not part of an HTTP request, so it is dropped from the URL to be fetched.
  parsed->fragment.reset();
  return std::move(parsed).value();
}

// Tells the kinds of reference apart by their first characters, builds a full URL as text and
// parses it. Empty means the result did not parse. Parsing is the only check made here: a location
// with another scheme, such as ftp, comes back as a URL too.
std::optional<url::Url> resolve_reference(const url::Url& base, std::string_view location) {
  std::string reference = parser_input(location);
  if (auto colon = scheme_colon(reference)) {
    // Another scheme makes an absolute URL; the base's own scheme before a relative
    // reference ("http:page") is dropped, as the parser does for special schemes.
    if (ascii_lower(std::string_view(reference).substr(0, *colon)) != base.scheme) {
      return url::parse(reference);
    }
    reference.erase(0, *colon + 1);
  }
  // Two slashes name a new host and keep only the base's scheme. This has to be tested before the
  // single slash, which would take the host for a path. Backslashes count as slashes.
  if (reference.size() >= 2 && slash(reference[0]) && slash(reference[1])) {
    return url::parse(base.scheme + ":" + reference);
  }
  // Built from scheme, host and port alone, so credentials in the base are not carried over.
  std::string origin = base.scheme + "://" + base.hostname();
  if (base.port) origin += ":" + std::to_string(*base.port);
  const std::string query = base.query ? "?" + *base.query : std::string();
  // An empty reference means the base itself, query included but without its fragment.
  if (reference.empty()) return url::parse(origin + base.pathname() + query);
  if (slash(reference[0])) return url::parse(origin + reference);
  // A new query replaces the old one and keeps the path, while a fragment, handled next, keeps
  // both.
  if (reference[0] == '?') return url::parse(origin + base.pathname() + reference);
  if (reference[0] == '#') return url::parse(origin + base.pathname() + query + reference);
  // A path relative to the base's folder: its last segment goes.
  std::string folder = base.pathname();
  // For a base path of /a/b and the reference c, this leaves /a/ and the result is /a/c. Without a
  // slash, rfind returns npos, adding one wraps to 0 and the whole path goes.
  folder.erase(folder.rfind('/') + 1);
  return url::parse(origin + folder + reference);
}

// ---- parse_dns_addresses ----

Result<std::vector<SocketAddress>> parse_dns_addresses(std::string_view body, std::uint16_t port,
                                                       std::span<const IpAddress> also_public) {
  // The false argument turns exceptions off: malformed JSON comes back as a discarded value,
  // tested on the next line.
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return errors::dns_lookup_failed();
  // Status 0 is DNS success and TC marks a truncated answer. Both have to be present with the
  // right type, so an answer lacking either counts as a failed lookup.
  auto status = answer.find("Status");
  auto truncated = answer.find("TC");
  if (status == answer.end() || !status->is_number_integer() || *status != 0 ||
      truncated == answer.end() || !truncated->is_boolean() || truncated->get<bool>()) {
    return errors::dns_lookup_failed();
  }
  std::vector<SocketAddress> addresses;
  auto records = answer.find("Answer");
  // No Answer member is a success with an empty list, so callers have to expect no addresses.
  if (records == answer.end()) return addresses;
  if (!records->is_array()) return errors::dns_answer_invalid();
  // The limit counts records of every type, including those skipped below.
  if (records->size() > kMaxAnswers) return errors::dns_too_many();
  for (const nlohmann::json& record : *records) {
    if (!record.is_object()) continue;
    auto type = record.find("type");
    if (type == record.end() || !type->is_number_unsigned()) continue;
    const auto type_number = type->get<std::uint64_t>();
    // 1 is an A record and 28 an AAAA record. Others, such as the CNAME records that lead to an
    // address, are passed over without an error.
    if (type_number != 1 && type_number != 28) continue;
    auto data = record.find("data");
    if (data == record.end() || !data->is_string()) return errors::dns_answer_invalid();
    auto address = parse_ip(data->get<std::string>());
    if (!address) return errors::dns_answer_invalid();
    const bool family_matches = is_ipv4(*address) == (type_number == 1);
    // One unacceptable address refuses the whole answer instead of being left out, so a returned
    // list holds only addresses that passed. A listed exception lifts the public test but not the
    // family test: an A record holding IPv6 text is still refused.
    if (!family_matches || !(public_ip(*address) || in_list(*address, also_public))) {
      return errors::not_public();
    }
    addresses.push_back({*address, port});
  }
  return addresses;
}

// ---- extract_title ----

Result<std::optional<std::string>> extract_title(std::string_view body,
                                                 std::string_view content_type) {
  // This deadline never passes.
  return extract_title(body, content_type, [] { return false; });
}

Result<std::optional<std::string>> extract_title(std::string_view body,
                                                 std::string_view content_type,
                                                 const DeadlinePassed& deadline_passed) {
  if (!charset_accepted(content_type)) return errors::encoding_unsupported();
  // This has to come before parser_text, which treats undecodable text as empty instead of
  // reporting it.
  if (!text::is_valid_utf8(body)) return errors::encoding_unsupported();
  const auto [input, stand_ins] = parser_text(body);
  // gumbo keeps a copy of the whole open-element stack with every parse error it records, so
  // a page of deeply nested tags would cost memory growing with the square of its depth
  // (gigabytes within the size limit). The title needs no error list: record none.
  static const GumboOptions options = [] {
    GumboOptions quiet = kGumboDefaultOptions;
    quiet.max_errors = 0;
    return quiet;
  }();
  const TitleWalk walk = walk_title_range(input, deadline_passed);
  // A missing range means the deadline passed during the walk, not that the page has no title.
  if (!walk.range) return errors::timed_out();
  const ParseRange range = *walk.range;
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> document(
      gumbo_parse_with_options(&options, input.data() + range.begin, range.end - range.begin),
      [](GumboOutput* output) { gumbo_destroy_output(&options, output); });
  if (!document) return std::optional<std::string>();
  const GumboNode* title = first_title(document->document);
  if (!title) return std::optional<std::string>();
  std::string raw;
  // Copies the text out of the tree, so the cleaning works on a string of its own.
  append_text(title, raw);
  return clean_title(raw, stand_ins);
}

// ---- settings ----

FetchSettings app_settings() {
  // The resolver is named by host here, so its address is given alongside. The empty also_public
  // list grants no exceptions to the public address test.
  return {.resolver_url = "https://cloudflare-dns.com/dns-query",
          .resolver_address = url::Ipv4{0x01010101},  // 1.1.1.1
          .ca_file = {},
          .also_public = {}};
}

// Starts from the app's settings, so a value that is not given keeps its default. The first bad
// value ends the reading with a plain message in place of settings.
Result<FetchSettings, std::string> local_settings(const LocalValues& values) {
  FetchSettings settings = app_settings();
  if (values.resolver_url) {
    auto resolver = url::parse(*values.resolver_url);
    if (!resolver || resolver->scheme != "https" || !resolver->host) {
      return "the resolver URL is not an https URL: " + *values.resolver_url;
    }
    // A local resolver is named by its address: nothing is pinned, nothing looked up.
    if (!std::holds_alternative<url::Ipv4>(*resolver->host) &&
        !std::holds_alternative<url::Ipv6>(*resolver->host)) {
      return "the resolver URL does not name its host by address: " + *values.resolver_url;
    }
    settings.resolver_url = resolver->href_without_fragment();
    // The URL already names its address, so the default resolver's address must not stay behind
    // and be paired with it.
    settings.resolver_address.reset();
  }
  if (values.ca_file) settings.ca_file = *values.ca_file;
  if (values.public_list) {
    const std::string_view list = *values.public_list;
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t end = std::min(list.find(',', start), list.size());
      const std::string_view entry = text::trim(list.substr(start, end - start));
      // Empty entries are skipped, so an empty list, doubled commas and a trailing comma are all
      // accepted.
      if (!entry.empty()) {
        auto address = parse_ip(entry);
        if (!address) return "not an IP address: " + std::string(entry);
        settings.also_public.push_back(*address);
      }
      start = end + 1;
    }
  }
  return settings;
}

}  // namespace hollyfern::web_metadata
