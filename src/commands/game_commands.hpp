/*
 * Declares the game commands; launch_game passes AppState's game_running flag to the launcher, and
 * game_is_running only reads it.
 */
#pragma once

// launch_game and game_is_running.

#include "commands/app_state.hpp"
#include "errors/launcher_error.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"

#include <string>

namespace app_lib::commands {

runtime::Task<Result<void>> launch_game(AppState& state, bridge::Emitter& emitter);
bool game_is_running(AppState& state);

} // namespace app_lib::commands
