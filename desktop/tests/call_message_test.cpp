/*
 * Checks which texts parse_message accepts and which fault, too_deep or not_json, it reports for
 * the others. Each row pairs a text, built by a helper or written out, with its expected fault; a
 * text that should parse must also give the same value as nlohmann::json::parse.
 */
#include "call_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hollyfern {
namespace {

std::string brackets(std::size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

// `levels` objects, one inside the other under the key "k".
std::string nested_objects(std::size_t levels) {
  std::string text;
  // The innermost object stays empty, so three levels give {"k":{"k":{}}}.
  for (std::size_t i = 0; i < levels; ++i)
    text += i + 1 < levels ? R"({"k":)" : "{";
  return text + std::string(levels, '}');
}

struct MessageCase {
  const char* what;
  std::string text;
  std::optional<MessageFault> fault;  // none: the message parses
};

TEST(ParseMessage, RefusesMessagesNestedBeyondTheBoundAndNothingElse) {
  const std::size_t bound = kMaxMessageDepth;
  // Depth counts arrays and objects together: the later-member row puts bound arrays inside one
  // object, which is bound + 1 levels, while the scalar row reaches exactly bound. The unclosed
  // row is malformed as well, and must still be reported as too_deep.
  const MessageCase cases[] = {
      {"arrays at the bound", brackets(bound, '[', ']'), std::nullopt},
      {"arrays one past the bound", brackets(bound + 1, '[', ']'), MessageFault::too_deep},
      {"objects at the bound", nested_objects(bound), std::nullopt},
      {"objects one past the bound", nested_objects(bound + 1), MessageFault::too_deep},
      {"100,000 arrays", brackets(100'000, '[', ']'), MessageFault::too_deep},
      {"deep and unclosed", std::string(100'000, '['), MessageFault::too_deep},
      {"deep inside a later member", R"({"a":1,"b":)" + brackets(bound, '[', ']') + "}",
       MessageFault::too_deep},
      {"brackets in a text", "[\"" + std::string(100'000, '[') + "\"]", std::nullopt},
      {"a scalar adds no level", "[" + brackets(bound - 1, '[', ']') + ",1]", std::nullopt},
      {"not JSON", R"({"a":)", MessageFault::not_json},
      {"trailing text", "{} x", MessageFault::not_json},
      {"empty", "", MessageFault::not_json},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse_message(c.text);
    if (c.fault) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), *c.fault);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
    }
  }
}

}  // namespace
}  // namespace hollyfern
