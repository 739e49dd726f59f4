#pragma once

// Execute bits on the game's launch script and binaries, which archives and downloads can lose.

#include "platform/runtime/runtime.hpp"

#include <filesystem>

namespace app_lib::launcher {

// Gives `path` mode 0o755 when nobody may execute it, and logs "chmod +x {path}". A file with any
// execute bit is left alone; failures are ignored.
runtime::Task<void> make_executable(std::filesystem::path path);
void make_executable_now(const std::filesystem::path& path);

// Applies make_executable to every regular file under the game's Linux and Mac binaries trees, without
// following symbolic links. Folders that cannot be read are passed over silently.
runtime::Task<void> mark_binaries_trees(std::filesystem::path game_folder);

} // namespace app_lib::launcher
