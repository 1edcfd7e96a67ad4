// The configuration built from the page files: the page documents' policies and the window's
// command permissions.
#include "app_config.h"

#include <algorithm>

namespace hollyfern {
namespace {

struct Directive {
  std::string_view name;
  std::string_view sources;
};

// The page reaches the back end through the script message handler, which is not a fetch, so
// connect-src names no source at all: the page cannot fetch from anywhere.
constexpr Directive kDirectives[] = {
    {"default-src", "'self'"},   {"script-src", "'self'"},  {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data:"}, {"connect-src", "'none'"}, {"object-src", "'none'"},
    {"frame-src", "'none'"},     {"base-uri", "'self'"},
};

}  // namespace

std::optional<std::string_view> page_path(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return std::nullopt;
  std::string_view path = uri.substr(kPageOrigin.size());
  if (!path.starts_with('/')) return std::nullopt;  // "hollyfern://localhost.evil/", ":8080/"
  return path;
}

std::string allow_permission(Command command) {
  std::string name(command_name(command));
  std::replace(name.begin(), name.end(), '_', '-');
  return "allow-" + name;
}

std::string content_security_policy(std::span<const std::string_view> script_sources) {
  std::string policy;
  for (const Directive& directive : kDirectives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    policy += ' ';
    policy += directive.sources;
    if (directive.name == "script-src") {
      for (std::string_view source : script_sources) {
        policy += ' ';
        policy += source;
      }
    }
  }
  return policy;
}

const PageFile* AppConfig::find_page(std::string_view path) const {
  for (const PageFile& file : pages.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

bool AppConfig::shows_page_file(std::string_view uri) const {
  // A fragment never reaches the scheme handler: the view shows the file without it.
  auto path = page_path(uri.substr(0, uri.find('#')));
  return path && find_page(*path) != nullptr;
}

const std::string* AppConfig::policy_for(std::string_view path) const {
  for (const auto& [document, policy] : document_policies) {
    if (document == path) return &policy;
  }
  return nullptr;
}

bool AppConfig::permits(std::string_view window_label, std::string_view command) const {
  auto known = find_command(command);
  if (!known) return false;
  const std::string permission = allow_permission(*known);
  return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
    return grant.window == window_label && grant.permission == permission;
  });
}

AppConfig build_app_config(const EmbeddedPages& pages) {
  AppConfig config;
  config.product_name = "Hollyfern";
  config.version = "0.1.0";
  config.identifier = kAppIdentifier;
  config.window = {"main", "index.html", "Hollyfern", 1280, 840, 900, 640};
  config.icon = embedded_window_icon();
  config.pages = pages;
  for (const DocumentHashes& document : pages.documents) {
    std::vector<std::string_view> sources(pages.script_hashes.begin(), pages.script_hashes.end());
    sources.insert(sources.end(), document.hashes.begin(), document.hashes.end());
    config.document_policies.emplace_back(std::string(document.path),
                                          content_security_policy(sources));
  }
  for (Command command : kCommands)
    config.grants.push_back({"main", allow_permission(command)});
  return config;
}

}  // namespace hollyfern
