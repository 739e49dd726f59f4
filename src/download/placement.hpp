#pragma once

// Marking placed game files executable. Joining, digests and error mapping live below the download,
// in files/.

#include "platform/runtime/runtime.hpp"

#include <filesystem>

namespace app_lib::download {

// Mode 0o755 for launch scripts and game binaries; every failure is swallowed. The rule reads the whole
// `target` path; the file changed is its name inside the open `folder`, never reached through a link.
runtime::Task<void> mark_binaries_executable(int folder, std::filesystem::path target);
// True when the lower-cased path names a script or lies in a Binaries/Linux or Binaries/Mac tree.
bool is_binary_path(const std::filesystem::path& target);

} // namespace app_lib::download
