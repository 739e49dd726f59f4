#pragma once

// Marking placed game files executable. Joining, digests and error mapping live below the download,
// in files/.

#include "platform/runtime/runtime.hpp"

#include <filesystem>

namespace app_lib::download {

// Mode 0o755 for launch scripts and game binaries; every failure is swallowed.
runtime::Task<void> mark_binaries_executable(std::filesystem::path target);
// True when the lower-cased path names a script or lies in a Binaries/Linux or Binaries/Mac tree.
bool is_binary_path(const std::filesystem::path& target);

} // namespace app_lib::download
