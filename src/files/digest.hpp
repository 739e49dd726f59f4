#pragma once

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sys/sha256.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::files {

// Read size of the digest; also the block size of every read that feeds a digest.
inline constexpr std::size_t HASH_BLOCK = 131072;

// Feeds every byte of the file, in order, into `digest`, or IO. A resumed transfer starts its digest
// this way with what an earlier attempt left on disk.
Result<void> feed_file(const std::filesystem::path& path, sys::Sha256& digest);

// Lower-case hex SHA-256 of the whole file, or IO. The blocking form is for code already on the
// blocking pool.
Result<std::string> sha256_file_blocking(const std::filesystem::path& path);
runtime::Task<Result<std::string>> sha256_file(std::filesystem::path path);

} // namespace app_lib::files
