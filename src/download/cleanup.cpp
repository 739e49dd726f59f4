#include "download/cleanup.hpp"

#include "files/folder_walk.hpp"
#include "files/install_error.hpp"
#include "files/mount_point.hpp"
#include "paths/pieces.hpp"
#include "platform/log/log.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

namespace app_lib::download {

namespace {
namespace fs = std::filesystem;

constexpr std::string_view TARGET = "app_lib::download";
// Below this many entries the list is trusted whatever it leaves unlisted.
constexpr std::size_t SAFETY_MIN_ENTRIES = 51;

// Lists one folder of the walk: its regular files and its folders, as paths relative to the root.
// Symbolic links, devices, sockets and pipes are passed over; a folder that is a mount point ends the
// walk, so nothing is removed from another file system.
Result<void> list_folder(int root, const files::Mount& mount, const fs::path& game_dir,
                         const std::string& relative, std::vector<std::string>& files,
                         std::vector<std::string>& folders) {
    std::vector<std::string_view> names;
    if (!relative.empty()) {
        names = paths::split(relative); // names on disk never hold a '/'
    }
    auto opened = files::open_folders(root, names, files::Links::Refuse, false);
    if (!opened) {
        return Unexpected(errors::from_io(opened.error()));
    }
    DIR* listing = ::fdopendir(opened->get());
    if (listing == nullptr) {
        return Unexpected(errors::from_errno(errno));
    }
    (void)opened->release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                return Unexpected(errors::from_errno(errno));
            }
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return Unexpected(errors::from_errno(errno));
            }
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type != DT_REG && type != DT_DIR) {
            continue;
        }
        std::string path = relative.empty() ? std::string(name) : relative + '/' + std::string(name);
        if (type == DT_DIR) {
            const auto seen = files::look_at(::dirfd(listing), entry->d_name);
            if (!seen) {
                return Unexpected(errors::from_errno(errno));
            }
            if (files::is_mount_point(*seen, mount)) {
                return Unexpected(files::mount_in_the_way(game_dir / path));
            }
        }
        (type == DT_REG ? files : folders).push_back(std::move(path));
    }
}

// Every regular file below the locked folder that `expected` does not list, depth first from the most
// recently found folder; the listed ones are never kept, so an installation of any size costs only its
// orphans. Each folder is opened from the root down, never through a link. Any listing failure fails
// the whole walk.
Result<std::vector<std::string>> unlisted_files(int root, const fs::path& game_dir,
                                                const std::unordered_set<std::string>& expected) {
    const auto mount = files::look_at(root, "", AT_EMPTY_PATH);
    if (!mount) {
        return Unexpected(errors::from_errno(errno));
    }
    std::vector<std::string> orphans;
    std::vector<std::string> folders{std::string()};
    std::vector<std::string> found;
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        found.clear();
        if (auto listed = list_folder(root, mount->mount, game_dir, folder, found, folders); !listed) {
            return Unexpected(listed.error());
        }
        for (auto& file : found) {
            if (!expected.contains(file)) {
                orphans.push_back(std::move(file));
            }
        }
    }
    return orphans;
}
} // namespace

runtime::Task<Result<std::uint64_t>> cleanup_orphans(const files::InstallLock& lock,
                                                     std::vector<std::string> manifest_paths) {
    // Without the folder there is nothing to clean; a folder another launcher holds is never reached.
    if (!lock.held()) {
        co_return 0;
    }
    const int root = lock.fd();
    const std::size_t listed = manifest_paths.size();
    std::unordered_set<std::string> expected;
    expected.reserve(listed);
    for (auto& p : manifest_paths) {
        expected.insert(paths::plain_form(p));
        std::string().swap(p);
    }
    std::vector<std::string>().swap(manifest_paths);

    auto walk = [root, &lock, &expected] { return unlisted_files(root, lock.game_dir(), expected); };
    auto found = co_await runtime::blocking(std::move(walk));
    if (!found) {
        // Its callers pass its errors over: the line tells why the orphans stay.
        if (found.error().os_error == EXDEV) {
            log::warn(TARGET, "{}", found.error().text);
        }
        co_return Unexpected(found.error());
    }
    std::unordered_set<std::string>().swap(expected);
    std::vector<std::string> orphans = std::move(*found);
    if (orphans.empty()) {
        co_return 0;
    }
    // An empty list is never a real release: a broken upload must not wipe the installation.
    if ((listed >= SAFETY_MIN_ENTRIES && orphans.size() > listed) || listed == 0) {
        log::warn(TARGET,
                  "Orphan cleanup aborted (safety): {} orphans vs {} manifest entries \u2014 manifest may be "
                  "corrupt",
                  orphans.size(), listed);
        co_return 0;
    }
    auto remove_all = [root, game_dir = lock.game_dir(), orphans = std::move(orphans)] {
        std::uint64_t removed = 0;
        files::FolderCursor folders(root, files::Links::Refuse);
        for (const auto& orphan : orphans) {
            // Names on disk are bytes: the line shows what is not UTF-8 as U+FFFD, so the log stays text.
            log::info(TARGET, "cleaning orphan: {}", files::path_text(game_dir / orphan));
            auto names = paths::split(orphan);
            const std::string name(names.back());
            names.pop_back();
            // Removed from inside its folder, reached from the locked one: never anywhere else.
            auto folder = folders.open(names);
            if (folder && ::unlinkat(*folder, name.c_str(), 0) == 0) {
                ++removed;
            }
        }
        return removed;
    };
    co_return co_await runtime::blocking(std::move(remove_all));
}

} // namespace app_lib::download
