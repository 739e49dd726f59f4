#pragma once

// The immediate commands that answer from the environment and the build constants.

#include "commands/app_state.hpp"
#include "errors/launcher_error.hpp"
#include "platform/bridge/bridge.hpp"

#include <string>

namespace app_lib::commands {

// The first locale tag of LANGUAGE (each entry), LC_ALL, LC_MESSAGES, LANG; "en" when none is set.
std::string get_os_locale();
std::string get_environment();
std::string get_os_platform();
std::string get_error_report();
void cancel_download(AppState& state);
Result<void> open_url(bridge::UrlOpener& opener, const std::string& url);

} // namespace app_lib::commands
