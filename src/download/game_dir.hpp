#pragma once

#include <filesystem>

namespace app_lib::download {

// game_dir as the settings work it out now: the environment is read at every call.
std::filesystem::path current_game_dir();

} // namespace app_lib::download
