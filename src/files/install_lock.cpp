/*
 * Takes an exclusive, non-blocking flock on a game folder's descriptor and keeps a process-wide
 * list of the device and inode of each folder this process holds, so a refused lock can be
 * reported as this launcher's own run or another launcher. Every lock attempt and every release of
 * a listed lock happen under one mutex, which keeps the list and the real flocks in step. When the
 * file system cannot lock, the run keeps the folder open but unlisted and not exclusive.
 * check_in_place later compares the locked descriptor's identity with what the path names.
 */
#include "files/install_lock.hpp"

#include "files/install_error.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace app_lib::files {

namespace {
constexpr std::string_view TARGET = "app_lib::download";

// A nonzero value, set by override_lock_failure, makes every lock attempt fail with that errno.
std::atomic<int> g_lock_failure{0};

// The folders this process holds locked. A lock is taken, and given up, under the mutex, so a refused
// attempt always knows whether the holder is this process.
std::recursive_mutex g_own_mutex;
std::vector<std::pair<dev_t, ino_t>> g_own;

std::optional<std::pair<dev_t, ino_t>> identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return std::pair{st.st_dev, st.st_ino};
}

// Reads g_own, so it must run with g_own_mutex held.
bool held_here(int fd) {
    const auto id = identity(fd);
    return id && std::find(g_own.begin(), g_own.end(), *id) != g_own.end();
}

int lock_folder(int fd) {
    if (const int err = g_lock_failure.load(); err != 0) {
        errno = err;
        return -1;
    }
    // LOCK_NB makes a lock held elsewhere answer EWOULDBLOCK at once instead of waiting.
    return ::flock(fd, LOCK_EX | LOCK_NB);
}
// The player's link on the way to the game folder that points to a missing folder, when that is what
// keeps the folder from being made.
std::optional<LauncherError> missing_link_on_the_way(const std::filesystem::path& game_dir) {
    namespace fs = std::filesystem;
    // Walks from the game folder up through its parents until the root: /a/b/c checks /a/b/c, then
    // /a/b, then /a.
    for (fs::path at = game_dir; at.has_relative_path(); at = at.parent_path()) {
        std::error_code ec;
        // Only a link whose target is missing counts: symlink_status looks at the link itself,
        // status follows it.
        if (!fs::is_symlink(fs::symlink_status(at, ec)) || fs::exists(fs::status(at, ec))) {
            continue;
        }
        return missing_link_folder(AT_FDCWD, at.c_str(), at);
    }
    return std::nullopt;
}
} // namespace

InstallLock::InstallLock(std::filesystem::path game_dir, sys::UniqueFd fd, bool exclusive)
    : m_game_dir(std::move(game_dir)), m_fd(std::move(fd)), m_exclusive(exclusive && m_fd.valid()) {
    if (m_exclusive) {
        const std::lock_guard guard(g_own_mutex);
        // When fstat fails no identity is listed, so a later refusal on this folder is reported as
        // another launcher.
        m_own = identity(m_fd.get());
        if (m_own) {
            g_own.push_back(*m_own);
        }
    }
}

InstallLock::InstallLock(InstallLock&& other) noexcept
    : m_game_dir(std::move(other.m_game_dir)), m_fd(std::move(other.m_fd)), m_exclusive(other.m_exclusive),
      m_own(std::exchange(other.m_own, std::nullopt)), m_moved(std::move(other.m_moved)) {}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        // The current lock is released first, so its entry leaves the list before this object
        // takes over the other's state.
        release();
        m_game_dir = std::move(other.m_game_dir);
        m_fd = std::move(other.m_fd);
        m_exclusive = other.m_exclusive;
        m_own = std::exchange(other.m_own, std::nullopt);
        m_moved = std::move(other.m_moved);
    }
    return *this;
}

void InstallLock::release() {
    // Without a listed identity there is no entry to remove, so the mutex is not needed.
    if (!m_own) {
        m_fd.reset();
        return;
    }
    const std::lock_guard guard(g_own_mutex);
    // Closing and unlisting together under the mutex keeps an attempt from finding the lock still
    // held but no longer listed.
    m_fd.reset();
    if (auto it = std::find(g_own.begin(), g_own.end(), *m_own); it != g_own.end()) {
        g_own.erase(it);
    }
    m_own.reset();
}

void override_lock_failure(int err) {
    g_lock_failure.store(err);
}

Result<void> InstallLock::check_in_place() const {
    if (!m_fd.valid()) {
        return {};
    }
    struct stat locked {};
    struct stat named {};
    // A failing fstat or stat counts as moved too, e.g. a game folder removed during the run.
    if (::fstat(m_fd.get(), &locked) == 0 && ::stat(m_game_dir.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
        return {};
    }
    // exchange returns the old flag, so only the first finding writes the ERROR line.
    if (!m_moved->exchange(true)) {
        log::error(TARGET, "{}: the game folder was moved or replaced during the run, stopping",
                   path_text(m_game_dir));
    }
    return Unexpected(errors::from_errno(ESTALE));
}

Result<InstallLock> lock_installation(const std::filesystem::path& game_dir, MissingFolder missing) {
    if (missing == MissingFolder::Create) {
        std::error_code ec;
        // create_directories reports no error when the folder already exists.
        std::filesystem::create_directories(game_dir, ec);
        if (ec) {
            // When a dangling link on the way is the cause, the error names that link instead of
            // giving the bare system error.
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
            // With Leave, a missing folder yields a lock without a descriptor: held() is false and
            // there is nothing to clean or verify.
            return InstallLock(game_dir, sys::UniqueFd());
        }
        return Unexpected(errors::from_errno(err));
    }
    // The mutex stays held from the attempt through the InstallLock's construction, which lists
    // the identity; it is recursive because the constructor locks it again.
    const std::lock_guard guard(g_own_mutex);
    while (lock_folder(fd.get()) != 0) {
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        // A refusal on a folder this process lists comes from its own run; any other comes from
        // another process.
        if (err == EWOULDBLOCK && held_here(fd.get())) {
            log::info(TARGET, "{}: this launcher is already working on this installation",
                      path_text(game_dir));
            return Unexpected(LauncherError::download_in_progress());
        }
        if (err == EWOULDBLOCK) {
            log::warn(TARGET, "{}: another launcher is changing this installation", path_text(game_dir));
            return Unexpected(LauncherError::download_in_progress());
        }
        // NFS wants a descriptor open for writing (EBADF) or a lock daemon (ENOLCK); others cannot lock
        // at all. Refusing would refuse every check and download there.
        log::warn(TARGET, "{}: the file system cannot lock this installation ({}), going on without the lock",
                  path_text(game_dir), errors::os_error_text(err));
        // Not exclusive, so the constructor lists no identity for it.
        return InstallLock(game_dir, std::move(fd), false);
    }
    return InstallLock(game_dir, std::move(fd));
}

} // namespace app_lib::files
