#include "commands/install_commands.hpp"

namespace app_lib::commands {

namespace {
runtime::Task<Result<std::string>> pending() { co_return Unexpected(LauncherError::other("not implemented yet")); }
} // namespace

runtime::Task<Result<std::string>> check_updates(AppState&, bridge::Emitter&, bool) { return pending(); }
runtime::Task<Result<std::string>> start_download(AppState&, bridge::Emitter&, nlohmann::json, std::vector<std::string>,
                                                  std::string) {
    return pending();
}
runtime::Task<Result<std::string>> reset_local_state() { return pending(); }

} // namespace app_lib::commands
