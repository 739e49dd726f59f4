#include "download/cleanup.hpp"

#include "files/folder_walk.hpp"
#include "files/install_error.hpp"
#include "files/mount_point.hpp"
#include "paths/pieces.hpp"
#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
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

// A listed path by its plain form: its place in the list, and whether the walk met it under that spelling.
struct Listed {
    std::size_t index;
    bool met = false;
};
using ListedIndex = std::unordered_map<std::string, Listed>;

// Every regular file below the locked folder that `expected` does not list, depth first from the most
// recently found folder; the listed ones are only marked as met, so an installation of any size costs
// only its orphans. Each folder is opened from the root down, never through a link. Any listing failure
// fails the whole walk.
Result<std::vector<std::string>> unlisted_files(int root, const fs::path& game_dir, ListedIndex& expected) {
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
            if (auto listed = expected.find(file); listed != expected.end()) {
                listed->second.met = true;
            } else {
                orphans.push_back(std::move(file));
            }
        }
    }
    return orphans;
}

// Whether a name exists now, asked of the file system itself: a FUSE file system keeps a name it
// removed under another spelling in the kernel's cache for a while.
bool exists_now(int folder, const std::string& name) {
    struct statx st {};
    return ::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_TYPE, &st) == 0;
}

bool exists_now(files::FolderCursor& folders, std::string_view path) {
    auto names = paths::split(path);
    const std::string name(names.back());
    names.pop_back();
    auto folder = folders.open(names);
    return folder && exists_now(*folder, name);
}

// Carries EEXIST, which no listing answers, so that the callers tell it from a listing failure.
LauncherError one_file_error(std::string_view first, std::string_view second) {
    LauncherError error =
        LauncherError::io(fmt::format("this disk holds {} and {} as one file", first, second));
    error.os_error = EEXIST;
    return error;
}

// Two listed paths that the disk holds as one file, by their place in the list.
using OneFile = std::pair<std::size_t, std::size_t>;

// A name of our own that is free in `folder`, never over one that exists: these disks have no rename
// that refuses to replace. One left by a launcher killed mid-probe is passed by.
std::string free_probe_name(int folder, std::string_view kind, std::size_t& next) {
    std::string name;
    do {
        name = fmt::format(".ql-spelling.{}.{}{}", ::getpid(), kind, next++);
    } while (exists_now(folder, name));
    return name;
}

struct Probe {
    std::size_t index;
    std::string path;
    std::string moved_to;
};

// A folder the disk spells otherwise than the release, found by a probe below: renamed to the release's
// spelling (aside first, as these disks rename in case only that way), so the next walk meets its listed
// files and no probe runs again. Only where the pair is plain (one listed path matches the file under
// ASCII case, and no listed path keeps the disk's spelling of that folder): otherwise the folder stays
// and the next run probes again, which costs time and nothing else.
void respell_folders(int root, const ListedIndex& expected, const std::vector<Probe>& probes,
                     const std::vector<std::string>& vanished) {
    struct Respelling {
        std::string parent; // '/'-joined, the same bytes on the disk and in the list
        std::string from;
        std::string to;
        bool plain = true;
    };
    // The probes by their path under ASCII case, with how many share it.
    std::unordered_map<std::string, std::pair<const Probe*, int>> by_folded;
    for (const auto& probe : probes) {
        auto& [match, count] = by_folded[text::lower_ascii(probe.path)];
        match = &probe;
        ++count;
    }
    std::vector<Respelling> respellings;
    for (const auto& orphan : vanished) {
        const auto found = by_folded.find(text::lower_ascii(orphan));
        if (found == by_folded.end() || found->second.second != 1) {
            continue;
        }
        const auto listed = paths::split(found->second.first->path);
        const auto on_disk = paths::split(orphan);
        if (listed.size() != on_disk.size()) {
            continue;
        }
        std::size_t level = 0;
        while (level + 1 < listed.size() && listed[level] == on_disk[level]) {
            ++level;
        }
        if (level + 1 >= listed.size()) {
            continue; // only the file's own name differed, and it is back under the listed one
        }
        std::string parent;
        for (std::size_t i = 0; i < level; ++i) {
            parent += (i == 0 ? "" : "/") + std::string(listed[i]);
        }
        const std::string from(on_disk[level]);
        const std::string to(listed[level]);
        auto same = std::ranges::find_if(
            respellings, [&](const Respelling& r) { return r.parent == parent && r.from == from; });
        if (same == respellings.end()) {
            respellings.push_back(Respelling{parent, from, to});
        } else if (same->to != to) {
            same->plain = false;
        }
    }
    if (respellings.empty()) {
        return;
    }
    // A folder the list spells as the disk does too is left as it is: respelling it would only move the
    // probe to those paths.
    std::unordered_set<std::string> listed_folders;
    for (const auto& entry : expected) {
        for (auto slash = entry.first.find('/'); slash != std::string::npos;
             slash = entry.first.find('/', slash + 1)) {
            listed_folders.insert(entry.first.substr(0, slash));
        }
    }
    for (auto& r : respellings) {
        if (listed_folders.contains((r.parent.empty() ? "" : r.parent + "/") + r.from)) {
            r.plain = false;
        }
    }
    std::size_t next_name = 0;
    for (const auto& r : respellings) {
        if (!r.plain) {
            continue;
        }
        files::FolderCursor folders(root, files::Links::Refuse);
        const auto names = r.parent.empty() ? std::vector<std::string_view>{} : paths::split(r.parent);
        auto folder = folders.open(names);
        if (!folder) {
            continue;
        }
        const std::string aside = free_probe_name(*folder, "f", next_name);
        if (::renameat(*folder, r.from.c_str(), *folder, aside.c_str()) != 0) {
            continue;
        }
        if (::renameat(*folder, aside.c_str(), *folder, r.to.c_str()) == 0) {
            log::info(TARGET, "{}{}: spelled {} as the release lists it",
                      r.parent.empty() ? "" : r.parent + "/", r.from, r.to);
        } else if (::renameat(*folder, aside.c_str(), *folder, r.from.c_str()) != 0) {
            log::warn(TARGET, "could not put {} back from {}", r.from, aside);
        }
    }
}

// On a disk that ignores letter case (exFAT, FAT, case-folded ext4), a listed path that the walk did not
// meet under its own spelling opens a file that the walk met under another one. Which file that is, no
// spelling rule says (each disk folds its own way) and no inode number either (a FUSE file system
// numbers each spelling apart): each such path is moved aside for a moment under a name of our own, and
// what the walk met and is gone meanwhile is what a listed path opens. Such orphans are taken off the
// list; with `pairs`, listed files gone meanwhile make pairs of listed paths held as one file. Every path
// is put back under its listed spelling. Nothing is moved unless such a path exists, which on a disk
// that tells every spelling apart it never does after a complete download.
std::vector<OneFile> settle_spellings(int root, const ListedIndex& expected,
                                      std::vector<std::string>& orphans, bool pairs) {
    std::vector<std::pair<std::size_t, const std::string*>> unmet;
    for (const auto& [path, listed] : expected) {
        if (!listed.met) {
            unmet.emplace_back(listed.index, &path);
        }
    }
    std::sort(unmet.begin(), unmet.end());
    std::vector<Probe> probes;
    std::vector<std::pair<std::size_t, std::string>> gone; // listed, with no probe of their own yet
    files::FolderCursor folders(root, files::Links::Refuse);
    // Every such path is found before any is moved: once one spelling is moved aside, the others of
    // that file are gone too, and are pairs, not paths that never opened a file.
    std::erase_if(unmet, [&folders](const auto& listed) {
        auto names = paths::split(*listed.second);
        const std::string name(names.back());
        names.pop_back();
        auto folder = folders.open(names);
        struct stat st {};
        return !folder || ::fstatat(*folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
               !S_ISREG(st.st_mode);
    });
    std::size_t next_name = 0;
    for (const auto& [index, path] : unmet) {
        auto names = paths::split(*path);
        const std::string name(names.back());
        names.pop_back();
        auto folder = folders.open(names);
        if (!folder) {
            continue;
        }
        std::string moved_to = free_probe_name(*folder, "", next_name);
        if (::renameat(*folder, name.c_str(), *folder, moved_to.c_str()) == 0) {
            probes.push_back(Probe{index, *path, std::move(moved_to)});
        } else if (errno == ENOENT && pairs) {
            gone.emplace_back(index, *path); // moved aside already, by another listed spelling
        }
    }
    if (probes.empty()) {
        return {};
    }
    files::FolderCursor walked(root, files::Links::Refuse);
    std::vector<std::string> vanished;
    std::erase_if(orphans, [&walked, &vanished](const std::string& orphan) {
        if (exists_now(walked, orphan)) {
            return false;
        }
        vanished.push_back(orphan);
        return true;
    });
    if (pairs) {
        for (const auto& [path, listed] : expected) {
            if (listed.met && !exists_now(walked, path)) {
                gone.emplace_back(listed.index, path);
            }
        }
    }
    std::vector<OneFile> one_file;
    for (const auto& probe : probes) {
        auto names = paths::split(probe.path);
        const std::string name(names.back());
        names.pop_back();
        auto folder = folders.open(names);
        if (!folder || ::renameat(*folder, probe.moved_to.c_str(), *folder, name.c_str()) != 0) {
            log::warn(TARGET, "could not put {} back from {}", probe.path, probe.moved_to);
            continue;
        }
        // What comes back with it is the same file.
        std::erase_if(gone, [&](const auto& listed) {
            if (!exists_now(walked, listed.second)) {
                return false;
            }
            one_file.emplace_back(std::min(probe.index, listed.first), std::max(probe.index, listed.first));
            return true;
        });
    }
    if (one_file.empty()) {
        respell_folders(root, expected, probes, vanished);
    }
    return one_file;
}
} // namespace

runtime::Task<Result<std::uint64_t>> cleanup_orphans(const files::InstallLock& lock,
                                                     std::vector<std::string> manifest_paths,
                                                     const PlacedFiles& placed) {
    // Without the folder there is nothing to clean; a folder another launcher holds is never reached.
    if (!lock.held()) {
        co_return 0;
    }
    const int root = lock.fd();
    const std::size_t listed = manifest_paths.size();
    ListedIndex expected;
    expected.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) {
        expected.try_emplace(paths::plain_form(manifest_paths[i]), Listed{i});
        std::string().swap(manifest_paths[i]);
    }
    std::vector<std::string>().swap(manifest_paths);

    std::vector<std::pair<std::string, std::string>> one_file;
    auto walk = [root, &lock, &expected, &placed, &one_file]() -> Result<std::vector<std::string>> {
        auto orphans = unlisted_files(root, lock.game_dir(), expected);
        // Two listed paths held as one file matter only where this run put one of them: the check
        // found every other listed path with its bytes.
        const bool pairs = !placed.empty();
        if (!orphans || (orphans->empty() && !pairs)) {
            return orphans;
        }
        const auto pairs_found = settle_spellings(root, expected, *orphans, pairs);
        if (pairs_found.empty()) {
            return orphans;
        }
        // Named in the error by their listed spelling.
        std::vector<std::pair<std::size_t, const std::string*>> names;
        for (const auto& [path, entry] : expected) {
            names.emplace_back(entry.index, &path);
        }
        std::sort(names.begin(), names.end());
        auto name_of = [&names](std::size_t index) -> const std::string& {
            return *std::ranges::lower_bound(names, index, {},
                                             &std::pair<std::size_t, const std::string*>::first)
                        ->second;
        };
        for (const auto& [a, b] : pairs_found) {
            const std::string& first = name_of(a);
            const std::string& second = name_of(b);
            const auto placed_first = placed.find(first);
            const auto placed_second = placed.find(second);
            // The same bytes under both names is what the release asks for.
            const bool same_bytes = placed_first != placed.end() && placed_second != placed.end() &&
                                    placed_first->second == placed_second->second;
            if ((placed_first != placed.end() || placed_second != placed.end()) && !same_bytes) {
                one_file.emplace_back(first, second);
            }
        }
        return orphans;
    };
    auto found = co_await runtime::blocking(std::move(walk));
    if (!found) {
        // Its callers pass its errors over: the line tells why the orphans stay.
        if (found.error().os_error == EXDEV) {
            log::warn(TARGET, "{}", found.error().text);
        }
        co_return Unexpected(found.error());
    }
    ListedIndex().swap(expected);
    if (!one_file.empty()) {
        co_return Unexpected(one_file_error(one_file.front().first, one_file.front().second));
    }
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

bool holds_as_one_file(const LauncherError& error) {
    return error.code == ErrorCode::Io && error.os_error == EEXIST;
}

} // namespace app_lib::download
