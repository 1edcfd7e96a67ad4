/*
 * Checks the path of a call from the page: receive_call takes the message text, tests its shape,
 * token, depth and permission, and passes it to a dispatcher, while a Reply carries one answer
 * back through a sink. Recording versions of the sink and the dispatcher stand at both ends, so a
 * test can see what got through and what was answered. The later tests cover the text sent to the
 * page: the answer envelope, JSON strings and the filled-in bridge script.
 */
#include "bridge.h"

#include "call.h"
#include "call_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace hollyfern {
namespace {

using nlohmann::json;

struct Answer {
  bool ok = false;
  std::string json;
};

// Records the answers a reply delivers.
class RecordingSink final : public ReplySink {
 public:
  // Keeps a reference, so the vector must outlive the reply: even a reply that is dropped
  // unanswered still delivers a rejection into it.
  explicit RecordingSink(std::vector<Answer>& answers) : answers_(answers) {}
  void deliver(bool ok, std::string text) override { answers_.push_back({ok, std::move(text)}); }

 private:
  std::vector<Answer>& answers_;
};

Reply recording(std::vector<Answer>& answers) {
  return Reply(std::make_unique<RecordingSink>(answers));
}

// Takes every call and records it; answers nothing itself.
class RecordingDispatcher final : public CommandDispatcher {
 public:
  bool knows = true;
  std::vector<std::pair<std::string, json>> calls;
  // Returning false leaves the reply untouched for the caller to answer. Otherwise the call is
  // recorded and its reply resolved with null, so an accepted call produces one ok answer.
  bool dispatch(Call& call) override {
    if (!knows) return false;
    calls.emplace_back(call.command, call.args);
    std::move(call.reply).resolve("null");
    return true;
  }
};

constexpr std::string_view kToken = "7d4f0c35-6f52-4a8e-9a53-0b1c2d3e4f50";

// The command is a json value so that a test can send a wrong type, such as 7. Without args the
// member is missing altogether, whereas json(nullptr) writes "args":null; receive_call treats the
// two differently.
std::string message(const json& command, const std::optional<json>& args = std::nullopt,
                    std::string_view token = kToken) {
  json m = {{"token", token}, {"command", command}};
  if (args) m["args"] = *args;
  return m.dump();
}

// `levels` arrays, one inside the other (0: null).
json nested_arrays(int levels) {
  json value;
  // Each round wraps the value so far in one more array: two levels give [[null]].
  for (int i = 0; i < levels; ++i)
    value = json::array({std::move(value)});
  return value;
}

// A call whose arguments hold `levels` nested arrays, written without building them.
std::string with_deep_arguments(int levels) {
  std::string text = message("overview", json{{"deep", nullptr}});
  const std::string deep = std::string(static_cast<std::size_t>(levels), '[') +
                           std::string(static_cast<std::size_t>(levels), ']');
  // Replaces the four characters of the placeholder null, which occurs once in the message. With
  // two levels, "deep":null becomes "deep":[[]].
  return text.replace(text.find("null"), 4, deep);
}

struct CallCase {
  const char* what;
  std::string window;
  std::string text;
  // Expected: the dispatcher receives these arguments, or the call is rejected with a string
  // containing `rejection`.
  std::optional<json> dispatched_args;
  std::string rejection;
};

TEST(ReceiveCall, ChecksEveryCallBeforeTheDispatcherSeesIt) {
  const AppConfig config = build_app_config(embedded_pages());
  // The message object is the first level and args the second, so kMaxMessageDepth - 2 nested
  // arrays reach the bound exactly and one more exceeds it. The repeated key is written as raw
  // text because a json object cannot hold a key twice; that token is an argument, separate from
  // the message's own. The two cases of 100,000 brackets differ only in where these stand: as
  // arrays they count as depth, inside a string they do not.
  const CallCase cases[] = {
      {"a permitted call with arguments", "main", message("pick_files", json{{"language", "zh"}}),
       json{{"language", "zh"}}, ""},
      {"arguments left out read as an empty object", "main", message("overview"), json::object(),
       ""},
      {"an empty argument object", "main", message("rescan", json::object()), json::object(), ""},
      {"a repeated key keeps its last value", "main",
       R"({"token":")" + std::string(kToken) +
           R"(","command":"cancel_drop","args":{"token":"a","token":"b"}})",
       json{{"token", "b"}}, ""},
      {"letter case differs", "main", message("Overview"), std::nullopt,
       "\"Overview\" is not allowed"},
      {"trailing blank", "main", message("overview "), std::nullopt,
       "\"overview \" is not allowed"},
      {"hyphens for underscores", "main", message("open-resource"), std::nullopt,
       "\"open-resource\" is not allowed"},
      {"an unknown name", "main", message("quit"), std::nullopt, "\"quit\" is not allowed"},
      {"another window", "settings", message("overview"), std::nullopt, "is not allowed"},
      {"arguments as an array", "main", message("overview", json::array({1})), std::nullopt,
       "must be an object"},
      {"arguments as null", "main", message("overview", json(nullptr)), std::nullopt,
       "must be an object"},
      {"a command that is not a string", "main", message(json(7)), std::nullopt, "malformed"},
      {"no command", "main", json{{"token", kToken}}.dump(), std::nullopt, "malformed"},
      {"a wrong token", "main", message("overview", std::nullopt, "guess"), std::nullopt,
       "malformed"},
      {"no token", "main", json{{"command", "overview"}}.dump(), std::nullopt, "malformed"},
      {"not JSON", "main", "{\"command\":", std::nullopt, "malformed"},
      {"not an object", "main", "[\"overview\"]", std::nullopt, "malformed"},
      {"arguments as deep as the bound allows", "main",
       message("overview", json{{"deep", nested_arrays(kMaxMessageDepth - 2)}}),
       json{{"deep", nested_arrays(kMaxMessageDepth - 2)}}, ""},
      {"one level deeper than the bound", "main",
       message("overview", json{{"deep", nested_arrays(kMaxMessageDepth - 1)}}), std::nullopt,
       "nested too deeply"},
      {"100,000 arrays deep", "main", with_deep_arguments(100'000), std::nullopt,
       "nested too deeply"},
      {"brackets inside a text do not nest", "main",
       message("overview", json{{"text", std::string(100'000, '[')}}),
       json{{"text", std::string(100'000, '[')}}, ""},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDispatcher dispatcher;
    std::vector<Answer> answers;
    receive_call(config, c.window, kToken, c.text, dispatcher, recording(answers));
    // Holds for accepted and rejected calls alike: one answer, neither none nor two. The reads of
    // answers[0] below rely on it.
    ASSERT_EQ(answers.size(), 1u);
    if (c.dispatched_args) {
      ASSERT_EQ(dispatcher.calls.size(), 1u);
      EXPECT_EQ(dispatcher.calls[0].second, *c.dispatched_args);
      EXPECT_TRUE(answers[0].ok);
    } else {
      EXPECT_TRUE(dispatcher.calls.empty());
      EXPECT_FALSE(answers[0].ok);
      // The rejection arrives as a JSON string in which inner quotes are escaped, so it is decoded
      // before the search for a text such as "Overview" with its quotes.
      json rejection = json::parse(answers[0].json);
      ASSERT_TRUE(rejection.is_string());
      EXPECT_NE(rejection.get<std::string>().find(c.rejection), std::string::npos)
          << rejection.get<std::string>();
    }
  }
}

TEST(ReceiveCall, ACallTheDispatcherDoesNotKnowIsRejectedByTheShell) {
  const AppConfig config = build_app_config(embedded_pages());
  RecordingDispatcher dispatcher;
  // The call passes the permission check and fails only at the dispatcher. The answer must name
  // the command, unlike the fixed text of a reply that is merely dropped.
  dispatcher.knows = false;
  std::vector<Answer> answers;
  receive_call(config, "main", kToken, message("overview"), dispatcher, recording(answers));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(json::parse(answers[0].json), "未知命令“overview” / Unknown command \"overview\".");
}

TEST(Reply, IsAnsweredOnceAndADroppedReplyRejectsWithTheShellsText) {
  std::vector<Answer> answers;
  {
    Reply reply = recording(answers);
    Reply moved = std::move(reply);
    std::move(moved).resolve(R"({"id":"x"})");
    // Reading the variable after std::move is intended here: resolving must leave it with nothing
    // pending, so that its destructor does not answer again.
    EXPECT_FALSE(moved.pending());
  }
  { Reply dropped = recording(answers); }
  {
    Reply replaced = recording(answers);
    replaced = recording(answers);  // the first one is dropped unanswered
    std::move(replaced).reject(R"({"code":"conflict","message":"冲突","message_en":"Conflict"})");
  }
  // One answer from the resolved reply, one from the dropped one, one from the reply overwritten
  // by assignment and one from the explicit reject. Replies that were moved from add none.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"({"id":"x"})");
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(json::parse(answers[1].json), shell_text::not_answered());
  EXPECT_FALSE(answers[2].ok);
  EXPECT_EQ(json::parse(answers[2].json), shell_text::not_answered());
  EXPECT_FALSE(answers[3].ok);
  EXPECT_EQ(json::parse(answers[3].json)["code"], "conflict");
}

TEST(Envelope, CarriesTheValueOrTheErrorUnchanged) {
  const std::string values[] = {
      "null",
      "true",
      "0",
      "1e-05",
      R"("文本 \"quoted\"\n")",
      R"({"code":"invalid_input","message":"名称须为 1–200 个字符","message_en":"Use a name."})",
      R"([{"a":[]},{}])"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const json ok = json::parse(envelope(true, value));
    // Comparing parsed values ignores how a number is spelled, which is why the last check of this
    // test compares the text itself.
    EXPECT_EQ(ok, (json{{"ok", true}, {"value", json::parse(value)}}));
    const json failed = json::parse(envelope(false, value));
    EXPECT_EQ(failed, (json{{"ok", false}, {"error", json::parse(value)}}));
  }
  // The value's own text is kept byte for byte (number forms included).
  EXPECT_EQ(envelope(true, "1e-05"), R"({"ok":true,"value":1e-05})");
}

TEST(JsonString, EscapesAndReplacesInvalidUtf8) {
  struct Case {
    std::string in;
    std::string out;  // the text the page reads back
  };
  // The length 12 carries the string past its NUL: four characters, the NUL, then seven more. The
  // lone byte \xff is not valid UTF-8 and comes back as U+FFFD, whose UTF-8 bytes are EF BF BD.
  const Case cases[] = {
      {"plain", "plain"},
      {"quote \" backslash \\ newline \n", "quote \" backslash \\ newline \n"},
      {"未知命令“x”", "未知命令“x”"},
      {std::string("nul \0 inside", 12), std::string("nul \0 inside", 12)},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    const json parsed = json::parse(json_string(c.in));
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get<std::string>(), c.out);
  }
}

// The script comes from bridge_script.js: every placeholder becomes its value as a JSON string,
// a value is never filled in again (a token may look like a placeholder), and the file's header
// comment stays out of the page.
TEST(BridgeScript, FillsEachPlaceholderOnceWithItsJsonString) {
  const std::string placeholders[] = {"HOLLYFERN_MESSAGE_HANDLER", "HOLLYFERN_BRIDGE_TOKEN",
                                      "HOLLYFERN_BRIDGE_GLOBAL", "HOLLYFERN_EVENT_DELIVERY"};
  for (const std::string token : {"0f3a9c", "quote \" backslash \\", "HOLLYFERN_BRIDGE_GLOBAL"}) {
    SCOPED_TRACE(token);
    const std::string script = bridge_script(token);
    EXPECT_TRUE(script.starts_with("(() => {\n  \"use strict\";\n"));
    EXPECT_TRUE(script.ends_with("\n})();\n"));
    EXPECT_NE(script.find("handlers[\"hollyfern\"];"), std::string::npos);
    // The token is escaped on its way in, so a quote or backslash in it cannot end the script's
    // string early.
    EXPECT_NE(script.find("const token = " + json_string(token) + ";\n"), std::string::npos);
    EXPECT_NE(script.find("seal(\"__HOLLYFERN__\", Object.freeze({ invoke, listen }));"),
              std::string::npos);
    EXPECT_NE(script.find("seal(\"__hollyfernDeliver\", deliver);"), std::string::npos);
    for (const std::string& name : placeholders) {
      // A placeholder's name may remain only where it is the token itself. For the token
      // HOLLYFERN_BRIDGE_GLOBAL the name stays in the token's line, while the real placeholder has
      // still become "__HOLLYFERN__", as checked above.
      EXPECT_EQ(script.find(name) != std::string::npos, name == token) << name;
    }
  }
}

}  // namespace
}  // namespace hollyfern
