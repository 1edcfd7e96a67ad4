/*
 * Checks the configuration built from the embedded pages: the content security policy, the
 * window's identity and size, the icon's pixels, the page files reachable by URI and the commands
 * a window may call. Each test that needs a configuration builds its own, so no state is shared
 * between tests. A request for a page takes two steps, page_path on the URI and then find_page on
 * its result. The expected values are written out here, so changing a configured value means
 * changing it here too.
 */
#include "app_config.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <utility>

namespace hollyfern {
namespace {

TEST(ContentSecurityPolicy, HasTheEightDirectivesWithHashesAddedToScriptSrc) {
  // With no hashes, script-src ends right after 'self' with no blank before the semicolon. The
  // whole string is compared, so the order of the directives and their separators count too.
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'none'; object-src 'none'; frame-src 'none'; "
            "base-uri 'self'");
  const std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(content_security_policy(hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; "
            "object-src 'none'; frame-src 'none'; base-uri 'self'");
}

TEST(AppConfig, SendsThePolicyWithTheScriptHashWithTheDocumentOnly) {
  const AppConfig config = build_app_config(embedded_pages());
  const std::string* policy = config.policy_for("/index.html");
  ASSERT_NE(policy, nullptr);
  const std::string_view script_hash = embedded_pages().script_hashes[0];
  // The closing semicolon makes this match the whole directive: a second source after the hash
  // would fail it. The hash is copied into a std::string because operator+ does not join a literal
  // and a string_view.
  EXPECT_NE(policy->find("script-src 'self' " + std::string(script_hash) + ";"), std::string::npos)
      << *policy;
  for (const char* other : {HOLLYFERN_PAGE_SCRIPT, HOLLYFERN_PAGE_STYLE, "/", "/missing"}) {
    EXPECT_EQ(config.policy_for(other), nullptr) << other;
  }
}

TEST(AppConfig, HoldsTheIdentityAndTheWindow) {
  const AppConfig config = build_app_config(embedded_pages());
  EXPECT_EQ(config.product_name, "Hollyfern");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "app.hollyfern.desktop");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.page, "index.html");
  EXPECT_EQ(config.window.title, "Hollyfern");
  EXPECT_EQ(config.window.width, 1280);
  EXPECT_EQ(config.window.height, 840);
  EXPECT_EQ(config.window.min_width, 900);
  EXPECT_EQ(config.window.min_height, 640);
}

struct Spot {
  int x;
  int y;
};

// Red, green, blue and alpha of one pixel of the carried icon.
std::array<int, 4> pixel(const RgbaImage& image, Spot at) {
  // Rows follow one another with four bytes to a pixel, so {25, 25} in an image 32 wide starts at
  // (25 * 32 + 25) * 4 = 3300. The range is not checked here: the spot must lie inside the image.
  const std::size_t offset = (static_cast<std::size_t>(at.y) * image.width + at.x) * 4;
  return {image.rgba[offset], image.rgba[offset + 1], image.rgba[offset + 2],
          image.rgba[offset + 3]};
}

TEST(AppConfig, CarriesTheWindowIconAsA32PixelRoundedSquareWithWhiteLayers) {
  const RgbaImage icon = build_app_config(embedded_pages()).icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 * 32 pixels of 4 bytes. As an ASSERT it ends the test on a wrong size, before pixel() could
  // read past the buffer.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Transparent around the square, also just inside its bounding box where the corners round.
  for (Spot at : {Spot{0, 0}, Spot{31, 0}, Spot{0, 31}, Spot{31, 31}, Spot{2, 2}, Spot{29, 29}}) {
    SCOPED_TRACE(::testing::Message() << at.x << "," << at.y);
    EXPECT_EQ(pixel(icon, at)[3], 0);
  }
  // Blue at the upper left (blue first, then green over red), violet at the lower right (blue
  // first, then red over green).
  const auto blue = pixel(icon, {6, 6});
  EXPECT_EQ(blue[3], 255);
  // The margins test the hue and leave the exact shade open: with blue at 200, green must be below
  // 120; with green at 100, red must be below 70.
  EXPECT_GT(blue[2], blue[1] + 80);
  EXPECT_GT(blue[1], blue[0] + 30);
  const auto violet = pixel(icon, {25, 25});
  EXPECT_EQ(violet[3], 255);
  EXPECT_GT(violet[2], violet[0] + 80);
  EXPECT_GT(violet[0], violet[1] + 20);
  // The top layer of the white symbol in the middle.
  for (Spot at : {Spot{12, 12}, Spot{16, 12}, Spot{20, 12}}) {
    SCOPED_TRACE(::testing::Message() << at.x << "," << at.y);
    const auto white = pixel(icon, at);
    EXPECT_EQ(white[3], 255);
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_GE(white[channel], 250);
  }
}

struct UriCase {
  const char* uri;
  std::optional<std::string_view> page;  // the page file served, if any
};

TEST(PageRequests, OnlyExactPageFilePathsOnOurOriginAreServed) {
  const AppConfig config = build_app_config(embedded_pages());
  // The path must match character for character: a query is not cut off, %69 is not decoded to i,
  // and neither a double slash nor /assets/../ is reduced. The origin must match as a whole too,
  // so a suffix or a port after localhost makes it a different one.
  const UriCase cases[] = {
      {"hollyfern://localhost/index.html", "/index.html"},
      {"hollyfern://localhost" HOLLYFERN_PAGE_SCRIPT, HOLLYFERN_PAGE_SCRIPT},
      {"hollyfern://localhost" HOLLYFERN_PAGE_STYLE, HOLLYFERN_PAGE_STYLE},
      {"hollyfern://localhost/", std::nullopt},
      {"hollyfern://localhost/index.html/", std::nullopt},
      {"hollyfern://localhost/INDEX.HTML", std::nullopt},
      {"hollyfern://localhost/index.html?x=1", std::nullopt},
      {"hollyfern://localhost//index.html", std::nullopt},
      {"hollyfern://localhost/assets/../index.html", std::nullopt},
      {"hollyfern://localhost/%69ndex.html", std::nullopt},
      {"hollyfern://localhost/etc/passwd", std::nullopt},
      {"hollyfern://localhost/assets", std::nullopt},
      {"hollyfern://localhost.example/index.html", std::nullopt},
      {"hollyfern://localhost:8080/index.html", std::nullopt},
      {"hollyfern://other/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
      {"file:///index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const UriCase& c : cases) {
    SCOPED_TRACE(c.uri);
    // Either step can refuse, page_path by yielding nothing or find_page by not knowing the path.
    // Both end as nullptr, so the table fixes the outcome and not the step.
    auto path = page_path(c.uri);
    const PageFile* file = path ? config.find_page(*path) : nullptr;
    if (c.page) {
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->path, *c.page);
    } else {
      EXPECT_EQ(file, nullptr);
    }
  }
}

// The bridge answers only while the view shows one of these files: a document of our origin
// that is no page file (the error page of an unknown path) gets no answers and no events.
TEST(PageRequests, TheViewShowsAPageFileOnlyAtAnExactPagePath) {
  const AppConfig config = build_app_config(embedded_pages());
  // A fragment does not affect the match, a query does: /index.html#/timeline shows the page,
  // /index.html?x=1 does not. A page path inside the fragment counts for nothing.
  const std::pair<const char*, bool> cases[] = {
      {"hollyfern://localhost/index.html", true},
      {"hollyfern://localhost/index.html#/timeline", true},
      {"hollyfern://localhost" HOLLYFERN_PAGE_SCRIPT, true},
      {"hollyfern://localhost/missing.html", false},
      {"hollyfern://localhost/missing.html#/index.html", false},
      {"hollyfern://localhost/", false},
      {"hollyfern://localhost#/index.html", false},
      {"hollyfern://localhost/index.html?x=1", false},
      {"hollyfern://localhost.example/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, shown] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(config.shows_page_file(uri), shown);
  }
}

TEST(Permissions, WindowMainHoldsTheAllowPermissionOfEachCommand) {
  const AppConfig config = build_app_config(embedded_pages());
  EXPECT_EQ(allow_permission(Command::fetch_web_metadata), "allow-fetch-web-metadata");
  // The loop below shows that no command lacks its grant; the equal count rules out additional
  // grants.
  ASSERT_EQ(config.grants.size(), kCommands.size());
  for (Command command : kCommands) {
    const std::string name(command_name(command));
    SCOPED_TRACE(name);
    EXPECT_TRUE(config.permits("main", name));
    EXPECT_FALSE(config.permits("other", name));
    EXPECT_FALSE(config.permits("Main", name));
  }
}

TEST(Permissions, RefuseNamesThatOnlyResembleACommand) {
  const AppConfig config = build_app_config(embedded_pages());
  for (const char* name :
       {"open-resource", "Overview", "overview ", " overview", "OVERVIEW", "overview\n", "",
        "allow-overview", "pick_roots", "search_pag", "plugin:dialog|open"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(config.permits("main", name));
  }
  // The explicit length keeps the NUL as the ninth character after the eight of overview. As a
  // plain const char* in the list above, the name would end before it and be permitted.
  EXPECT_FALSE(config.permits("main", std::string_view("overview\0", 9)));
}

}  // namespace
}  // namespace hollyfern
