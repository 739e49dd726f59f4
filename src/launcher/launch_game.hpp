#pragma once

// Starting the installed game and handing it to its watcher.

#include "errors/launcher_error.hpp"
#include "launcher/launch_arguments.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

namespace app_lib::launcher {

struct LaunchContext {
    // The folder holding Quarvelin.sh.
    std::filesystem::path game_dir;
    // Reads the player's launch options; called once the script is known to exist. Empty: the defaults.
    std::function<runtime::Task<settings::LaunchOptions>()> load_options;
    // Set while a game started here runs; shared with its watcher.
    std::shared_ptr<std::atomic<bool>> game_running;
    bridge::Emitter* emitter = nullptr;
};

// The launch options saved in settings.json, or the defaults when none are.
runtime::Task<settings::LaunchOptions> saved_launch_options();

// Starts the launch script with the options' arguments and a cleaned environment, emits game-started
// and leaves a watcher to report game-exited. Answers as soon as the game has started. Saved custom_args
// holding a NUL byte are refused (settings::refuse_nul) and nothing is started.
runtime::Task<Result<void>> launch_game(LaunchContext context);

} // namespace app_lib::launcher
