#pragma once

// check_launcher_update and install_launcher_update.

#include "commands/app_state.hpp"
#include "errors/launcher_error.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"
#include "updater/launcher_update.hpp"

#include <optional>
#include <string>

namespace app_lib::commands {

// The update document when a newer launcher is published, nullopt otherwise.
runtime::Task<Result<std::optional<updater::LauncherUpdate>>> check_launcher_update(AppState& state);
runtime::Task<Result<void>> install_launcher_update(AppState& state, bridge::ExitRequester& exit,
                                                    updater::LauncherUpdate info);

// Gives the page time to hear the answer, then asks the shell to end the event loop with status 0.
runtime::Task<void> exit_after_update(bridge::ExitRequester& exit);

} // namespace app_lib::commands
