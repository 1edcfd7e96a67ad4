#include "dispatcher.h"

#include <gtest/gtest.h>

#include "support/headless_harness.h"

namespace hollyfern {
namespace {

using nlohmann::json;
using Harness = testing::HeadlessHarness;

TEST(Dispatcher, AnswersOverviewWithTheStoreSessionOnceTheRuntimeExists) {
  Harness harness;
  auto [early_ok, early] = harness.call("overview");
  EXPECT_FALSE(early_ok);
  ASSERT_TRUE(early.is_string());
  EXPECT_NE(early.get<std::string>().find("not available for the command \"overview\""),
            std::string::npos);

  auto runtime = open_runtime(*harness.shell);
  ASSERT_TRUE(runtime.ok());
  harness.runtime.set(*runtime);
  auto [ok, overview] = harness.call("overview");
  EXPECT_TRUE(ok);
  EXPECT_EQ(overview, (json{{"session", (*runtime)->store->session()}}));
}

TEST(Dispatcher, RejectsTheCommandsNotBuiltYetWithAPlainString) {
  Harness harness;
  auto runtime = open_runtime(*harness.shell);
  ASSERT_TRUE(runtime.ok());
  harness.runtime.set(*runtime);
  for (Command command : kCommands) {
    if (command == Command::overview) continue;
    const std::string name(command_name(command));
    SCOPED_TRACE(name);
    auto [ok, answer] = harness.call(name, json{{"language", "zh"}});
    EXPECT_FALSE(ok);
    ASSERT_TRUE(answer.is_string());
    EXPECT_EQ(answer.get<std::string>(), shell_text::not_available_yet(name));
  }
}

}  // namespace
}  // namespace hollyfern
