#include "files/folder_walk.hpp"
#include "files/install_error.hpp"
#include "files/safe_join.hpp"
#include "install_guard/install_guard.hpp"
#include "paths/pieces.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace app_lib::install_guard {

namespace {
namespace fs = std::filesystem;

constexpr std::string_view TARGET = "app_lib::install_guard";

bool is_existing_folder(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Nearest existing folder at or above `folder`; `folder` itself when none is found. It walks up the text,
// as parent_path would: a path made of each ancestor in turn costs time in the square of the depth.
fs::path nearest_existing(const std::string& folder) {
    std::string current = folder;
    while (!is_existing_folder(current)) {
        const auto slash = current.find_last_of('/');
        if (slash == std::string::npos) {
            return folder;
        }
        // Without the last name and the separators before it; of an absolute path, at least the root.
        const auto end = current.find_last_not_of('/', slash);
        const std::size_t length = end == std::string::npos ? 1 : end + 1;
        if (length == current.size()) {
            return folder;
        }
        current.resize(length);
    }
    return current;
}

void sort_unique(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// The tests of one process share the file name: they take turns, so that none removes the file another
// has just made before it is written.
std::mutex g_probe_turns;

// The folder under test, open. Below the locked game folder it is reached from the lock's descriptor, so
// a folder swapped in at the path never gets the test file; elsewhere by its path.
files::SysResult<sys::UniqueFd> open_tested_folder(const fs::path& folder, const files::InstallLock* lock) {
    if (lock != nullptr && lock->held()) {
        const std::string& game = lock->game_dir().native();
        const std::string& text = folder.native();
        const bool below = text.size() > game.size() && text.starts_with(game) &&
                           (game.ends_with('/') || text[game.size()] == '/');
        if (text == game || below) {
            const paths::Pieces pieces = paths::split_pieces(std::string_view(text).substr(game.size()));
            std::vector<std::string_view> folders = pieces.folders;
            if (!pieces.name.empty()) {
                folders.push_back(pieces.name);
            }
            return files::open_folders(lock->fd(), folders, files::Links::Follow, false);
        }
    }
    sys::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return fd;
}

// errno of the failed test, 0 on success. The file is made new: a name left over, or a link planted
// there, is removed as a name first and never written through.
int write_probe(const fs::path& folder, const files::InstallLock* lock, const std::string& name) {
    auto opened = open_tested_folder(folder, lock);
    if (!opened) {
        return opened.error().value();
    }
    const int dir = opened->get();
    std::lock_guard turn(g_probe_turns);
    (void)::unlinkat(dir, name.c_str(), 0);
    sys::UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        return errno;
    }
    int err = 0;
    if (::write(fd.get(), "ok", 2) != 2) {
        err = errno != 0 ? errno : EIO;
    }
    if (const int closed = fd.close(); closed != 0 && err == 0) {
        err = closed;
    }
    // Made by this test, so removed whatever the write answered: a full disk keeps no empty file.
    (void)::unlinkat(dir, name.c_str(), 0);
    return err;
}

runtime::Task<std::optional<fs::path>> check_folders(std::vector<fs::path> folders,
                                                     const files::InstallLock* lock) {
    const std::string name = write_probe_name();
    for (auto& folder : folders) {
        auto write = [&folder, lock, &name] { return write_probe(folder, lock, name); };
        const int err = co_await runtime::blocking(std::move(write));
        if (err != 0) {
            log::warn(TARGET, "folder not writable: {} ({})", folder.native(), errors::os_error_text(err));
            co_return std::move(folder);
        }
    }
    co_return std::nullopt;
}
} // namespace

std::vector<fs::path> target_directories(const fs::path& game_dir,
                                         const std::vector<manifest::FileEntry>& entries) {
    // Each folder once as it is met, kept only as the existing folder that stands for it: a path per
    // entry, or per deep folder, costs far more than the entries.
    std::unordered_set<std::string> seen;
    std::vector<fs::path> folders;
    for (const auto& entry : entries) {
        const fs::path target = files::safe_join_under(game_dir, entry.path);
        if (!target.has_parent_path()) {
            continue;
        }
        std::string parent = target.parent_path().native();
        if (!seen.contains(parent)) {
            folders.push_back(nearest_existing(parent));
            seen.insert(std::move(parent));
        }
    }
    sort_unique(folders);
    return folders;
}

std::string write_probe_name() {
    return fmt::format(".qvln-write-test-{}", ::getpid());
}

runtime::Task<std::optional<fs::path>> check_writable(std::vector<fs::path> folders) {
    return check_folders(std::move(folders), nullptr);
}

runtime::Task<std::optional<fs::path>> check_writable(std::vector<fs::path> folders,
                                                      const files::InstallLock& lock) {
    return check_folders(std::move(folders), &lock);
}

} // namespace app_lib::install_guard
