#pragma once

#include "platform/shell/shell.hpp"

#include <expected>
#include <string>

namespace app_lib::lib {

// Run once by the shell after the main window exists: attaches logging (standard output and the log
// file). A failure stops the launcher.
std::expected<void, std::string> setup_hook(shell::App& app);

} // namespace app_lib::lib
