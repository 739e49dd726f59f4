#include "commands/preference_commands.hpp"

namespace app_lib::commands {

namespace {
runtime::Task<Result<std::string>> pending() { co_return Unexpected(LauncherError::other("not implemented yet")); }
} // namespace

runtime::Task<Result<std::string>> get_theme() { return pending(); }
runtime::Task<Result<std::string>> set_theme(std::string) { return pending(); }
runtime::Task<Result<std::string>> get_sound() { return pending(); }
runtime::Task<Result<std::string>> set_sound(bool, double) { return pending(); }
runtime::Task<Result<std::string>> get_locale() { return pending(); }
runtime::Task<Result<std::string>> set_locale(std::string) { return pending(); }
runtime::Task<Result<std::string>> get_launch_options() { return pending(); }
runtime::Task<Result<std::string>> set_launch_options(nlohmann::json) { return pending(); }

} // namespace app_lib::commands
