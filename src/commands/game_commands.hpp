#pragma once

// launch_game and game_is_running.

#include <string>

#include "commands/app_state.hpp"
#include "errors/launcher_error.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"

namespace app_lib::commands {

runtime::Task<Result<std::string>> launch_game(AppState& state, bridge::Emitter& emitter);
// Immediate: "true" or "false".
std::string game_is_running(AppState& state);

} // namespace app_lib::commands
