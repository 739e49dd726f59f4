/*
 * Checks for and installs launcher updates through a copy of the shared HTTP client. After a
 * successful install, it tells the shell an exit is scheduled and spawns a task that ends the
 * event loop shortly afterwards.
 */
#include "commands/update_commands.hpp"

#include "updater/check.hpp"
#include "updater/install.hpp"

#include <chrono>

namespace app_lib::commands {

namespace {
constexpr std::chrono::milliseconds EXIT_DELAY{800};
}

// Arguments of awaited calls are named locals (GCC 12 rule, platform/runtime/runtime.hpp).
runtime::Task<Result<std::optional<updater::LauncherUpdate>>> check_launcher_update(AppState& state) {
    http::Client client = state.shared_client;
    co_return co_await updater::check_for_update(std::move(client));
}

runtime::Task<Result<void>> install_launcher_update(AppState& state, bridge::ExitRequester& exit,
                                                    updater::LauncherUpdate info) {
    http::Client client = state.shared_client;
    auto installed = co_await updater::install_update(std::move(client), std::move(info));
    if (!installed) {
        co_return Unexpected(installed.error());
    }
    // The exit is announced before the task is spawned, and the command answers success at once
    // while the exit waits 800 ms.
    exit.exit_scheduled();
    runtime::spawn(exit_after_update(exit));
    co_return Result<void>{};
}

runtime::Task<void> exit_after_update(bridge::ExitRequester& exit) {
    co_await runtime::sleep_for(EXIT_DELAY);
    exit.request_exit(0);
}

} // namespace app_lib::commands
