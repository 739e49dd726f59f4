/*
 * Turns the launch command into a call of the launcher's launch_game with the game folder, the
 * saved launch options, AppState's shared game_running flag and the emitter, and answers
 * game_is_running by loading that same flag.
 */
#include "commands/game_commands.hpp"

#include "launcher/launch_game.hpp"
#include "settings/paths.hpp"

namespace app_lib::commands {

runtime::Task<Result<void>> launch_game(AppState& state, bridge::Emitter& emitter) {
    // A named context (GCC 12 rule, platform/runtime/runtime.hpp).
    launcher::LaunchContext context{settings::game_dir(), launcher::saved_launch_options, state.game_running,
                                    &emitter};
    co_return co_await launcher::launch_game(std::move(context));
}

bool game_is_running(AppState& state) {
    return state.game_running->load();
}

} // namespace app_lib::commands
