#include "files/install_lock.hpp"

#include "files/install_error.hpp"
#include "platform/log/log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>

namespace app_lib::files {

namespace {
constexpr std::string_view TARGET = "app_lib::download";

std::atomic<int> g_lock_failure{0};

int lock_folder(int fd) {
    if (const int err = g_lock_failure.load(); err != 0) {
        errno = err;
        return -1;
    }
    return ::flock(fd, LOCK_EX | LOCK_NB);
}
// The player's link on the way to the game folder that points to a missing folder, when that is what
// keeps the folder from being made.
std::optional<LauncherError> missing_link_on_the_way(const std::filesystem::path& game_dir) {
    namespace fs = std::filesystem;
    for (fs::path at = game_dir; at.has_relative_path(); at = at.parent_path()) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec)) || fs::exists(fs::status(at, ec))) {
            continue;
        }
        return missing_link_folder(AT_FDCWD, at.c_str(), at);
    }
    return std::nullopt;
}
} // namespace

void override_lock_failure(int err) {
    g_lock_failure.store(err);
}

Result<void> InstallLock::check_in_place() const {
    if (!m_fd.valid()) {
        return {};
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(m_fd.get(), &locked) == 0 && ::stat(m_game_dir.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
        return {};
    }
    if (!m_moved->exchange(true)) {
        log::error(TARGET, "{}: the game folder was moved or replaced during the run, stopping",
                   path_text(m_game_dir));
    }
    return Unexpected(errors::from_errno(ESTALE));
}

Result<InstallLock> lock_installation(const std::filesystem::path& game_dir, MissingFolder missing) {
    if (missing == MissingFolder::Create) {
        std::error_code ec;
        std::filesystem::create_directories(game_dir, ec);
        if (ec) {
            if (auto gone = missing_link_on_the_way(game_dir)) {
                return Unexpected(std::move(*gone));
            }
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
    while (lock_folder(fd.get()) != 0) {
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err == EWOULDBLOCK) {
            log::warn(TARGET, "{}: another launcher is changing this installation", path_text(game_dir));
            return Unexpected(LauncherError::download_in_progress());
        }
        // NFS wants a descriptor open for writing (EBADF) or a lock daemon (ENOLCK); others cannot lock
        // at all. Refusing would refuse every check and download there.
        log::warn(TARGET, "{}: the file system cannot lock this installation ({}), going on without the lock",
                  path_text(game_dir), errors::os_error_text(err));
        return InstallLock(game_dir, std::move(fd), false);
    }
    return InstallLock(game_dir, std::move(fd));
}

} // namespace app_lib::files
