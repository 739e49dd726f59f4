#include "commands/update_commands.hpp"

namespace app_lib::commands {

runtime::Task<Result<std::string>> check_launcher_update(AppState&) {
    co_return Unexpected(LauncherError::other("not implemented yet"));
}

runtime::Task<Result<std::string>> install_launcher_update(AppState&, bridge::ExitRequester&, nlohmann::json) {
    co_return Unexpected(LauncherError::other("not implemented yet"));
}

} // namespace app_lib::commands
