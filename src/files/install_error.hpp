#pragma once

#include "errors/launcher_error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace app_lib::files {

// EPERM, EACCES, EBUSY, ETXTBSY, EROFS: the system refuses to touch the file.
bool is_refusal_error(std::error_code ec);
// ACCESS_DENIED (with a WARN line) for a refusal, IO for anything else.
LauncherError map_install_error(std::string_view manifest_path, std::error_code ec);

// No space (ENOSPC, EDQUOT, EFBIG), a read-only file system (EROFS), a path component that is not a
// folder (ENOTDIR), a folder where a file must go (EISDIR), a name too long (ENAMETOOLONG), something
// other than a folder where one must be made (EEXIST): failures that no retry can cure.
bool is_unrecoverable_error(std::error_code ec);
// The same test on an IO error, by the system error number it carries (its text is for people).
bool is_unrecoverable(const LauncherError& error);
// IO with the system's text for an unrecoverable failure (a read-only file system included, which
// would otherwise be a refusal), map_install_error for anything else.
LauncherError install_error(std::string_view manifest_path, std::error_code ec);

// A path as text, invalid UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace app_lib::files
