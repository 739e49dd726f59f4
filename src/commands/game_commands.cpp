#include "commands/game_commands.hpp"

namespace app_lib::commands {

runtime::Task<Result<std::string>> launch_game(AppState&, bridge::Emitter&) {
    co_return Unexpected(LauncherError::other("not implemented yet"));
}

std::string game_is_running(AppState& state) { return state.game_running->load() ? "true" : "false"; }

} // namespace app_lib::commands
