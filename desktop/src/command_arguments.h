// The typed arguments of every command: one struct per argument shape, its members in the
// order the call's keys are read, and `keys()` naming the page's key of each member. A member
// of optional type may be left out by the page, which reads as null. No reading happens here;
// the command frame (command_frame.h) reads a call into the struct its table row names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "hollyfern/model.h"
#include "protocol.h"
#include "wire_schema.h"

namespace hollyfern::arguments {

using wire::field;

struct None {
  static constexpr auto keys() { return std::tuple<>(); }
};

struct Search {
  SearchRequest request;
  std::string session;
  static constexpr auto keys() {
    return std::make_tuple(field("request", &Search::request), field("session", &Search::session));
  }
};

struct Mutate {
  MutationRequest request;
  static constexpr auto keys() { return std::make_tuple(field("request", &Mutate::request)); }
};

struct Language {
  UiLanguage language;
  static constexpr auto keys() { return std::make_tuple(field("language", &Language::language)); }
};

struct Timeline {
  TimelineRequest request;
  static constexpr auto keys() { return std::make_tuple(field("request", &Timeline::request)); }
};

struct Resources {
  ResourceQuery query;
  static constexpr auto keys() { return std::make_tuple(field("query", &Resources::query)); }
};

struct PickRoot {
  UiLanguage language;
  std::optional<SuggestedLocation> suggestion;
  static constexpr auto keys() {
    return std::make_tuple(field("language", &PickRoot::language),
                           field("suggestion", &PickRoot::suggestion));
  }
};

struct PickFiles {
  std::optional<std::string> workspace_id;
  UiLanguage language;
  static constexpr auto keys() {
    return std::make_tuple(field("workspaceId", &PickFiles::workspace_id),
                           field("language", &PickFiles::language));
  }
};

struct SearchPage {
  SearchPageRequest request;
  std::string session;
  static constexpr auto keys() {
    return std::make_tuple(field("request", &SearchPage::request),
                           field("session", &SearchPage::session));
  }
};

struct ImportDrop {
  std::string token;
  std::optional<std::string> workspace_id;
  bool authorize;
  UiLanguage language;
  static constexpr auto keys() {
    return std::make_tuple(
        field("token", &ImportDrop::token), field("workspaceId", &ImportDrop::workspace_id),
        field("authorize", &ImportDrop::authorize), field("language", &ImportDrop::language));
  }
};

struct Token {
  std::string token;
  static constexpr auto keys() { return std::make_tuple(field("token", &Token::token)); }
};

struct PickRelink {
  std::string id;
  UiLanguage language;
  static constexpr auto keys() {
    return std::make_tuple(field("id", &PickRelink::id), field("language", &PickRelink::language));
  }
};

struct CancelSearch {
  std::string session;
  SearchLane lane;
  std::uint32_t request_id;
  static constexpr auto keys() {
    return std::make_tuple(field("session", &CancelSearch::session),
                           field("lane", &CancelSearch::lane),
                           field("requestId", &CancelSearch::request_id));
  }
};

struct Id {
  std::string id;
  static constexpr auto keys() { return std::make_tuple(field("id", &Id::id)); }
};

struct Url {
  std::string url;
  static constexpr auto keys() { return std::make_tuple(field("url", &Url::url)); }
};

}  // namespace hollyfern::arguments
