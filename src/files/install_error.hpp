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
// other than a folder where one must be made (EEXIST), another file system in the way (EXDEV):
// failures that no retry can cure.
bool is_unrecoverable_error(std::error_code ec);
// The same test on an IO error, by the system error number it carries (its text is for people).
bool is_unrecoverable(const LauncherError& error);
// IO with the system's text for an unrecoverable failure (a read-only file system included, which
// would otherwise be a refusal), map_install_error for anything else.
LauncherError install_error(std::string_view manifest_path, std::error_code ec);

// IO naming the player's link `name` in the open folder `dir` (AT_FDCWD for a path), shown as `link`,
// whose folder is missing (a disk not mounted): the link is never removed and nothing is made in its
// place. Says where the link points, a relative target read from the link's folder, or why the link
// cannot be read. Carries EEXIST, what making the folder there answers.
LauncherError missing_link_folder(int dir, const char* name, const std::filesystem::path& link);
// IO naming a mount point in a tree that was to be removed: nothing of the tree is. Carries EXDEV.
LauncherError mount_in_the_way(const std::filesystem::path& mount_point);

// A path as text, invalid UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace app_lib::files
