/*
 * Sorts install failures by system error number into launcher errors, and builds the texts for two
 * conditions no retry can cure. Refusals become access denied with a warning line, unrecoverable
 * numbers stay IO with the system's text, and install_error tests unrecoverable first, so EROFS,
 * which is on both lists, ends up IO. missing_link_folder and mount_in_the_way store EEXIST and
 * EXDEV in os_error, so is_unrecoverable, which reads only that number, treats them as final.
 */
#include "files/install_error.hpp"

#include "platform/log/log.hpp"
#include "platform/text/lossy_utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace app_lib::files {

namespace {
// The conversion belongs to the download's story in the log.
constexpr std::string_view TARGET = "app_lib::download";
} // namespace

bool is_refusal_error(std::error_code ec) {
    // Only system and generic codes carry errno values, so only they are matched by number; any
    // other category goes to the condition comparisons below.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        switch (ec.value()) {
        case EPERM:
        case EACCES:
        case EBUSY:
        case ETXTBSY:
        case EROFS:
            return true;
        default:
            return false;
        }
    }
    // A code of another category can still compare equal to these conditions through its
    // category's equivalence rules.
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

LauncherError map_install_error(std::string_view manifest_path, std::error_code ec) {
    if (is_refusal_error(ec)) {
        // The system's text goes to the log line before the refusal is turned into access denied
        // for the manifest path.
        log::warn(TARGET, "{}: access denied ({})", manifest_path, errors::from_io(ec).text);
        return LauncherError::access_denied(std::string(manifest_path));
    }
    return errors::from_io(ec);
}

namespace {
// EEXIST: something that is not a folder (a dangling link) stands where a folder must be created.
// EXDEV: a mount point stands where something must be removed; it stays until the player unmounts it.
constexpr std::array<int, 9> UNRECOVERABLE_ERRNOS = {ENOSPC, EDQUOT,       EFBIG,  EROFS, ENOTDIR,
                                                     EISDIR, ENAMETOOLONG, EEXIST, EXDEV};

bool is_unrecoverable_errno(int err) {
    return std::find(UNRECOVERABLE_ERRNOS.begin(), UNRECOVERABLE_ERRNOS.end(), err) !=
           UNRECOVERABLE_ERRNOS.end();
}
} // namespace

bool is_unrecoverable_error(std::error_code ec) {
    if (ec.category() != std::system_category() && ec.category() != std::generic_category()) {
        return false;
    }
    return is_unrecoverable_errno(ec.value());
}

bool is_unrecoverable(const LauncherError& error) {
    // An IO error that recorded no system number (0) is never counted as unrecoverable.
    return error.code == ErrorCode::Io && error.os_error != 0 && is_unrecoverable_errno(error.os_error);
}

LauncherError install_error(std::string_view manifest_path, std::error_code ec) {
    return is_unrecoverable_error(ec) ? errors::from_io(ec) : map_install_error(manifest_path, ec);
}

LauncherError missing_link_folder(int dir, const char* name, const std::filesystem::path& link) {
    // readlinkat writes no terminating NUL, so the string is cut to the returned length below.
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(dir, name, target.data(), target.size());
    // errno is saved at once, before the string work below can change it.
    const int err = errno;
    std::string text = path_text(link);
    if (length < 0) {
        text += ": the folder this link points to is missing (the link cannot be read: " +
                errors::os_error_text(err) + ")";
    } else {
        target.resize(static_cast<std::size_t>(length));
        const std::filesystem::path points_to(target);
        // A relative target is shown from the link's own folder: a link games/x pointing to
        // ../disk/x is shown as games/../disk/x.
        text += ": the folder this link points to, " +
                path_text(points_to.is_absolute() ? points_to : link.parent_path() / points_to) +
                ", is missing";
    }
    LauncherError e = LauncherError::io(std::move(text));
    // EEXIST makes is_unrecoverable treat this error as final, the same answer making the folder
    // at the link would give.
    e.os_error = EEXIST;
    return e;
}

LauncherError mount_in_the_way(const std::filesystem::path& mount_point) {
    LauncherError e = LauncherError::io(path_text(mount_point) +
                                        ": another file system is mounted here; nothing was removed");
    e.os_error = EXDEV;
    return e;
}

std::string path_text(const std::filesystem::path& path) {
    return text::to_lossy_utf8(path.native());
}

} // namespace app_lib::files
