/*
 * Forwards each call to settings::game_dir, keeping no copy.
 */
#include "download/game_dir.hpp"

#include "settings/paths.hpp"

namespace app_lib::download {

std::filesystem::path current_game_dir() { return settings::game_dir(); }

} // namespace app_lib::download
