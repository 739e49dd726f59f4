#pragma once

// Helpers every part of the game installation uses to touch files under game_dir.

#include "errors/launcher_error.hpp"
#include "platform/runtime/runtime.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace app_lib::download {

// Read size of the digest; also the block size of every read that feeds a digest.
inline constexpr std::size_t HASH_BLOCK = 131072;

// The manifest path as a path that always lies inside `base`: empty, ".", ".." pieces and pieces
// holding '\' or ':' are dropped, never resolved.
std::filesystem::path safe_join_under(const std::filesystem::path& base, std::string_view manifest_path);
// The same under the current game_dir (worked out afresh at each call).
std::filesystem::path safe_join(std::string_view manifest_path);

// Lower-case hex SHA-256 of the whole file, or IO. The blocking form is for code already on the
// blocking pool.
Result<std::string> sha256_file_blocking(const std::filesystem::path& path);
// Lower-case hex SHA-256 of bytes in memory.
std::string sha256_hex(std::string_view data);
// Lower-case ASCII, as the manifest's hex digests are compared.
std::string lower_ascii(std::string_view text);
runtime::Task<Result<std::string>> sha256_file(std::filesystem::path path);

// Mode 0o755 for launch scripts and game binaries; every failure is swallowed.
runtime::Task<void> mark_binaries_executable(std::filesystem::path target);
// True when the lower-cased path names a script or lies in a Binaries/Linux or Binaries/Mac tree.
bool is_binary_path(const std::filesystem::path& target);

// EPERM, EACCES, EBUSY, ETXTBSY, EROFS: the system refuses to touch the file.
bool is_refusal_error(std::error_code ec);
// "Permission denied (os error 13)" for a system error; the error's message otherwise.
std::string error_text(std::error_code ec);
// ACCESS_DENIED (with a WARN line) for a refusal, IO for anything else.
LauncherError map_install_error(std::string_view manifest_path, std::error_code ec);

// No space (ENOSPC, EDQUOT, EFBIG), a read-only file system (EROFS), a path component that is not a
// folder (ENOTDIR), a folder where a file must go (EISDIR): failures that no retry can cure.
bool is_unrecoverable_error(std::error_code ec);
// The same test on an IO error, by the "(os error N)" that ends its text.
bool is_unrecoverable(const LauncherError& error);
// IO with the system's text for an unrecoverable failure (a read-only file system included, which
// would otherwise be a refusal), map_install_error for anything else.
LauncherError install_error(std::string_view manifest_path, std::error_code ec);

// A path as text, invalid UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace app_lib::download
