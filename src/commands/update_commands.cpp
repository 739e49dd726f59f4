#include "commands/update_commands.hpp"

#include "platform/log/log.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace app_lib::commands {

namespace {
constexpr std::chrono::milliseconds EXIT_DELAY{800};
}

// Arguments of awaited calls are named locals: GCC 12 destroys owning temporaries of a co_await
// expression twice.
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
    runtime::spawn(exit_after_update(exit));
    co_return Result<void>{};
}

runtime::Task<void> exit_after_update(bridge::ExitRequester& exit) {
    co_await runtime::sleep_for(EXIT_DELAY);
    if (!exit.request_exit(0)) {
        // The event loop is already gone: nothing else will end the process, and the new launcher runs.
        log::error("app_lib::commands", "failed to exit: {}", "the event loop is no longer running");
        std::fflush(stdout);
        std::_Exit(0);
    }
}

} // namespace app_lib::commands
