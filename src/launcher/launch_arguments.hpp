#pragma once

// The game's command line, built from the player's launch options.

#include "settings/settings.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace app_lib::launcher {

// The engine flags for the options, then the words of `custom_args`. The renderer and high priority
// have no effect on Linux.
std::vector<std::string> build_arguments(const settings::LaunchOptions& options);

} // namespace app_lib::launcher
