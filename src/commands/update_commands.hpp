#pragma once

// check_launcher_update and install_launcher_update.

#include <string>

#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "errors/launcher_error.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"

namespace app_lib::commands {

runtime::Task<Result<std::string>> check_launcher_update(AppState& state);
runtime::Task<Result<std::string>> install_launcher_update(AppState& state, bridge::ExitRequester& exit,
                                                           nlohmann::json info);

} // namespace app_lib::commands
