#pragma once

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace app_lib::download {

// Removes every regular file under game_dir that the release does not list; answers how many went.
// Refuses (removing nothing) when the list is long and the unlisted files outnumber it.
runtime::Task<Result<std::uint64_t>> cleanup_orphans(std::vector<std::string> manifest_paths);

} // namespace app_lib::download
