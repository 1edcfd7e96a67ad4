// The fixed application configuration: identity, the one window with its icon, the page files
// with the content security policy of each page document, and the command permissions of the
// window.
// Constant data built once before the event loop starts and only read afterwards; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page_files.h"
#include "protocol.h"

namespace hollyfern {

struct WindowConfig {
  std::string label;
  std::string page;  // a path inside the page files, without the leading slash
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// An image as raw pixels: rows from top to bottom, each pixel four bytes (red, green, blue,
// alpha; 8 bits a channel, not premultiplied).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

// The window icon built into this binary, 32 x 32 (generated at build time by
// hollyfern-embed-icon from the icon set's 32-pixel image).
RgbaImage embedded_window_icon();

// One permission held by the windows whose label equals `window`.
struct Grant {
  std::string window;
  std::string permission;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the application-data folder
  WindowConfig window;
  RgbaImage icon;  // the window icon
  EmbeddedPages pages;
  // The Content-Security-Policy header sent with each page document, by path.
  std::vector<std::pair<std::string, std::string>> document_policies;
  std::vector<Grant> grants;

  // The page file served under exactly this path, or null.
  const PageFile* find_page(std::string_view path) const;
  // Whether a view at `uri` shows one of the page files: the URI is on the page origin and,
  // fragment aside, names a page file exactly.
  bool shows_page_file(std::string_view uri) const;
  // The policy header of a page document; null for every other path.
  const std::string* policy_for(std::string_view path) const;
  // Whether the window may call the command: its exact name must be one of the commands and
  // the window must hold that command's allow permission.
  bool permits(std::string_view window_label, std::string_view command) const;
};

// The bundle identifier: it names the application-data folder and the failure log's folder,
// and is the configuration's `identifier`.
inline constexpr std::string_view kAppIdentifier = "app.hollyfern.desktop";

// The custom scheme and origin that serve the page files; the page's 'self'.
inline constexpr std::string_view kPageScheme = "hollyfern";
inline constexpr std::string_view kPageOrigin = "hollyfern://localhost";

// The page path of a URI on the page origin ("hollyfern://localhost/index.html" gives
// "/index.html"), or nothing for any other URI. The path is not decoded or normalised: only
// exact page-file paths are ever served.
std::optional<std::string_view> page_path(std::string_view uri);

// "allow-" and and the command name with its underscores written as hyphens.
std::string allow_permission(Command command);

// The configured policy with `script_sources` added to script-src.
std::string content_security_policy(std::span<const std::string_view> script_sources);

AppConfig build_app_config(const EmbeddedPages& pages);

}  // namespace hollyfern
