#include "download/game_dir.hpp"

#include <cstdlib>

namespace app_lib::download {

// Stand-in until the settings module lands.
std::filesystem::path current_game_dir() {
    const char* dir = std::getenv("QUARVELIN_INSTALL_DIR");
    return std::filesystem::path(dir != nullptr ? dir : ".") / "Game" / "data";
}

} // namespace app_lib::download
