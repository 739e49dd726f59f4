#pragma once

// Helpers every part of the game installation uses to touch files under game_dir. The placement
// itself lives below the download (files/); the names stay reachable here.

#include "files/digest.hpp"
#include "files/install_error.hpp"
#include "files/safe_join.hpp"
#include "platform/runtime/runtime.hpp"

#include <filesystem>

namespace app_lib::download {

using files::error_text;
using files::HASH_BLOCK;
using files::install_error;
using files::is_refusal_error;
using files::is_unrecoverable;
using files::is_unrecoverable_error;
using files::map_install_error;
using files::path_text;
using files::safe_join;
using files::safe_join_under;
using files::sha256_file;
using files::sha256_file_blocking;
using files::sha256_hex;

// Mode 0o755 for launch scripts and game binaries; every failure is swallowed.
runtime::Task<void> mark_binaries_executable(std::filesystem::path target);
// True when the lower-cased path names a script or lies in a Binaries/Linux or Binaries/Mac tree.
bool is_binary_path(const std::filesystem::path& target);

} // namespace app_lib::download
