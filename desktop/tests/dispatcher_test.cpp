/*
 * Checks how a call made of a command name and JSON arguments is routed and answered. The
 * dispatcher leaves unknown names to the shell, and turns a missing runtime or bad arguments into
 * a plain string. Commands need harness.start() first, which some tests leave out on purpose to
 * see the rejection. The reading of arguments is also tested directly, without a harness.
 */
#include "dispatcher.h"

#include <gtest/gtest.h>

#include "commands.h"
#include "support/headless_harness.h"

namespace hollyfern {
namespace {

using nlohmann::json;
using Harness = testing::HeadlessHarness;

// Records the one answer a reply delivers.
struct Answered {
  // Tells a rejection from no answer at all, since `ok` is false in both.
  bool delivered = false;
  bool ok = false;
  std::string json;
};

// The sink is moved into the Reply, so it writes to an Answered that the test owns and that must
// outlive the Reply.
class RecordingSink final : public ReplySink {
 public:
  explicit RecordingSink(Answered& answered) : answered_(answered) {}
  void deliver(bool ok, std::string text) override { answered_ = {true, ok, std::move(text)}; }

 private:
  Answered& answered_;
};

// Names match exactly: another case, a space at either end or an extra character makes a name
// unknown. dispatch takes the call by reference and returns false with the reply still pending, so
// the caller can answer it.
TEST(Dispatcher, LeavesNamesThatAreNoCommandToTheShell) {
  Harness harness;
  harness.start();
  for (const char* name : {"Overview", "overview ", " overview", "OVERVIEW", "", "over_view",
                           "begin_search_session2"}) {
    SCOPED_TRACE(name);
    Answered answered;
    Call call{name, json::object(), Reply(std::make_unique<RecordingSink>(answered))};
    EXPECT_FALSE(harness.dispatcher.dispatch(call));
    EXPECT_TRUE(call.reply.pending());  // untouched: the shell rejects it
    // The test takes the shell's part and answers, so the reply does not go out of scope while
    // pending.
    std::move(call.reply).resolve("null");
  }
}

// start() is left out, so there is no runtime. The arguments lack "request" as well, yet the
// answer is about the runtime, so that check comes first.
TEST(Dispatcher, RejectsACallBeforeTheRuntimeExistsWithAPlainString) {
  Harness harness;
  auto [ok, answer] = harness.call("mutate", json::object());
  EXPECT_FALSE(ok);
  ASSERT_TRUE(answer.is_string());
  EXPECT_EQ(answer.get<std::string>(), shell_text::runtime_unavailable("mutate"));
}

// Every command reaches its own row, and the row starts the call.
TEST(Dispatcher, EveryCommandOfTheTableHasAHandler) {
  for (Command command : kCommands) {
    SCOPED_TRACE(std::string(command_name(command)));
    // Catches a row filed under another command, which a check for a handler alone would let
    // through.
    EXPECT_EQ(command_row(command).command, command);
    EXPECT_NE(command_row(command).start, nullptr);
  }
}

// The expected text is searched for inside the answer, so a row may give just one part of a longer
// message. The last row has a request but an empty mutation, so its error comes from a nested
// field.
TEST(Dispatcher, ArgumentErrorsArePlainStringsNamingTheCommandAndTheKey) {
  Harness harness;
  harness.start();
  struct Case {
    const char* what;
    json args;
    std::string rejection;
  };
  const Case cases[] = {
      {"the key is missing", json::object(),
       "命令“mutate”缺少参数“request” / The command \"mutate\" is missing the argument "
       "\"request\"."},
      {"the request is null", json{{"request", nullptr}},
       "The argument \"request\" of the command \"mutate\" is invalid: invalid type: null, "
       "expected struct MutationRequest"},
      {"the mutation has no type",
       json{{"request", {{"operation_id", "x"}, {"mutation", json::object()}}}},
       "The argument \"request\" of the command \"mutate\" is invalid: missing field `type`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [ok, answer] = harness.call("mutate", c.args);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(answer.is_string());
    EXPECT_NE(answer.get<std::string>().find(c.rejection), std::string::npos) << answer;
  }
  // An argument error runs nothing: no event, no flag.
  for (const auto& entry : harness.timeline.entries())
    EXPECT_EQ(entry.rfind("answer error \"", 0), 0u) << entry;
}

TEST(ReadArguments, FollowsTheTableOrderAndReadsLeftOutOptionalsAsNull) {
  struct Case {
    const char* what;
    json args;
    // The outer optional says whether the arguments are accepted, the inner one is the workspace
    // read. std::nullopt in a row therefore means rejection, while std::optional<std::string>()
    // means accepted with no workspace.
    std::optional<std::optional<std::string>> workspace;  // none: rejected
    std::string rejection;
  };
  // The fourth row has two bad values, 5 and "EN", and must report workspaceId, which shows that
  // reading stops at the first error in table order and not in the order of the JSON.
  const Case cases[] = {
      {"workspaceId left out", json{{"language", "zh"}}, std::optional<std::string>(), ""},
      {"workspaceId null", json{{"workspaceId", nullptr}, {"language", "en"}},
       std::optional<std::string>(), ""},
      {"workspaceId given", json{{"workspaceId", "w1"}, {"language", "en"}},
       std::optional<std::string>("w1"), ""},
      {"workspaceId is read first", json{{"workspaceId", 5}, {"language", "EN"}}, std::nullopt,
       "argument \"workspaceId\" of the command \"pick_files\" is invalid: invalid type: "
       "integer `5`, expected a string"},
      {"an unknown language", json{{"language", "EN"}}, std::nullopt,
       "argument \"language\" of the command \"pick_files\" is invalid: unknown name `EN`"},
      {"the language is missing", json{{"workspaceId", "w1"}}, std::nullopt,
       "is missing the argument \"language\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto values = read_arguments<arguments::PickFiles>(Command::pick_files, c.args);
    if (c.workspace) {
      ASSERT_TRUE(values.ok()) << values.error();
      EXPECT_EQ(values->workspace_id, *c.workspace);
    } else {
      ASSERT_FALSE(values.ok());
      EXPECT_NE(values.error().find(c.rejection), std::string::npos) << values.error();
    }
  }

  // Lane names are case-sensitive: "PAGE" is refused here, while "page" below passes and lets the
  // reading go on to requestId.
  auto cancel = read_arguments<arguments::CancelSearch>(
      Command::cancel_search, json{{"session", "s"}, {"lane", "PAGE"}, {"requestId", 1}});
  ASSERT_FALSE(cancel.ok());
  EXPECT_NE(cancel.error().find("\"lane\""), std::string::npos);
  // JSON keeps 2.0 as a floating-point number, so it is refused as a request id although its value
  // is whole.
  auto counted = read_arguments<arguments::CancelSearch>(
      Command::cancel_search, json{{"session", "s"}, {"lane", "page"}, {"requestId", 2.0}});
  ASSERT_FALSE(counted.ok());
  EXPECT_NE(counted.error().find("\"requestId\""), std::string::npos);
}

}  // namespace
}  // namespace hollyfern
