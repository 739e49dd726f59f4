#include "files/install_lock.hpp"

#include "files/install_error.hpp"
#include "platform/log/log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace app_lib::files {

namespace {
constexpr std::string_view TARGET = "app_lib::download";
} // namespace

Result<InstallLock> lock_installation(const std::filesystem::path& game_dir, MissingFolder missing) {
    if (missing == MissingFolder::Create) {
        std::error_code ec;
        std::filesystem::create_directories(game_dir, ec);
        if (ec) {
            return Unexpected(errors::from_io(ec));
        }
    }
    // O_RDONLY is enough for flock, and a folder cannot be opened for writing.
    sys::UniqueFd fd(::open(game_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = errno;
        if (err == ENOENT && missing == MissingFolder::Leave) {
            return InstallLock(game_dir, sys::UniqueFd());
        }
        return Unexpected(errors::from_errno(err));
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err == EWOULDBLOCK) {
            log::warn(TARGET, "{}: another launcher is changing this installation", path_text(game_dir));
            return Unexpected(LauncherError::download_in_progress());
        }
        return Unexpected(errors::from_errno(err));
    }
    return InstallLock(game_dir, std::move(fd));
}

} // namespace app_lib::files
