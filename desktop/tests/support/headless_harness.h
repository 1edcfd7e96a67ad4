// Test fixture: the back end behind a headless shell on a fresh application-data folder
// inside a temporary home, with a helper that runs one call through the bridge checks.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <utility>

#include "dispatcher.h"
#include "headless_shell.h"
#include "support/temp_dir.h"

namespace hollyfern::testing {

// A headless shell on a fresh application-data folder inside a temporary home.
struct HeadlessHarness {
  TempDir home;
  AppConfig config = build_app_config(embedded_pages());
  Executors executors;
  RuntimeSlot runtime;
  Dispatcher dispatcher{runtime, executors};
  std::unique_ptr<HeadlessShell> shell;

  HeadlessHarness() {
    auto folders = prepare_app_folders(config.identifier, {home / "data", std::nullopt});
    EXPECT_TRUE(folders.ok());
    shell = std::make_unique<HeadlessShell>(config, dispatcher, *folders, nullptr);
  }
  std::string data_folder() const { return *shell->app_data_folder(); }

  // Runs one call through the bridge checks and the dispatcher; returns {ok, answer}.
  std::pair<bool, nlohmann::json> call(std::string_view command,
                                       const nlohmann::json& args = nlohmann::json::object()) {
    std::promise<std::pair<bool, nlohmann::json>> answered;
    shell->call(command, args, [&](bool ok, std::string text) {
      answered.set_value({ok, nlohmann::json::parse(text)});
      shell->quit();
    });
    shell->run();
    return answered.get_future().get();
  }
};

}  // namespace hollyfern::testing
