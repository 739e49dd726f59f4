#include "download/in_the_way.hpp"

#include "files/install_error.hpp"
#include "paths/pieces.hpp"
#include "platform/log/log.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace app_lib::download {

namespace {
namespace fs = std::filesystem;

constexpr std::string_view TARGET = "app_lib::download";
// Looks at one name before giving up: another download of the run may make the same folder meanwhile.
constexpr int ROUNDS = 4;

std::error_code system_error(int err) {
    return {err, std::system_category()};
}

void log_removed(const Way& way, const fs::path& removed) {
    log::info(TARGET, "cleaning in the way of {}: {}", way.manifest_path, files::path_text(removed));
}

std::string joined_key(std::string_view folder_key, std::string_view name) {
    std::string key(folder_key);
    if (!key.empty()) {
        key.push_back('/');
    }
    key.append(name);
    return key;
}

fs::path shown_path(const Way& way, std::string_view key) {
    return key.empty() ? way.game_dir : way.game_dir / std::string(key);
}

// The folder `name` in `parent`, made when missing; anything else at that name goes first when the
// release does not list `key`.
files::SysResult<sys::UniqueFd> open_or_clear(int parent, const std::string& name, const std::string& key,
                                              const Way& way) {
    for (int round = 0; round < ROUNDS; ++round) {
        sys::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid()) {
            return fd;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return std::unexpected(system_error(errno));
        }
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return std::unexpected(system_error(errno));
            }
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return std::unexpected(system_error(errno));
            }
            continue;
        }
        struct stat followed {};
        const bool folder = S_ISDIR(st.st_mode) ||
                            (S_ISLNK(st.st_mode) && ::fstatat(parent, name.c_str(), &followed, 0) == 0 &&
                             S_ISDIR(followed.st_mode));
        if (folder) {
            continue; // made by another download meanwhile
        }
        if (way.listed.lists(key)) {
            return std::unexpected(system_error(ENOTDIR));
        }
        if (::unlinkat(parent, name.c_str(), 0) == 0) {
            log_removed(way, shown_path(way, key));
        } else if (errno != ENOENT) {
            return std::unexpected(system_error(errno));
        }
    }
    return std::unexpected(system_error(ENOTDIR));
}

struct Found {
    std::string name;
    bool folder;
};

// Everything in the open folder, as names and whether each is a folder (links are not).
files::SysResult<std::vector<Found>> entries_of(sys::UniqueFd folder) {
    DIR* listing = ::fdopendir(folder.get());
    if (listing == nullptr) {
        return std::unexpected(system_error(errno));
    }
    (void)folder.release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    std::vector<Found> found;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                return std::unexpected(system_error(errno));
            }
            return found;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(system_error(errno));
            }
            is_folder = S_ISDIR(st.st_mode);
        }
        found.push_back({std::string(name), is_folder});
    }
}

fs::path shown_below(const fs::path& base, const std::vector<std::string>& names) {
    fs::path shown = base;
    for (const auto& name : names) {
        shown /= name;
    }
    return shown;
}

// Removes the folder `name` in `parent` with everything in it, deepest first. Each folder is opened from
// `parent` down, never through a link, as the orphan walk opens them, so no descriptor is held per level.
std::error_code remove_tree(int parent, const std::string& name, const fs::path& shown_parent,
                            const Way& way) {
    std::vector<std::vector<std::string>> pending{{name}};
    while (!pending.empty()) {
        const std::vector<std::string> here = pending.back();
        const std::vector<std::string_view> names(here.begin(), here.end());
        auto opened = files::open_folders(parent, names, files::Links::Refuse, false);
        if (!opened) {
            return opened.error();
        }
        const int fd = opened->get();
        sys::UniqueFd listed_fd(::dup(fd));
        if (!listed_fd.valid()) {
            return system_error(errno);
        }
        auto found = entries_of(std::move(listed_fd));
        if (!found) {
            return found.error();
        }
        bool has_folders = false;
        for (const auto& entry : *found) {
            std::vector<std::string> below = here;
            below.push_back(entry.name);
            if (entry.folder) {
                pending.push_back(std::move(below));
                has_folders = true;
            } else if (::unlinkat(fd, entry.name.c_str(), 0) == 0) {
                log_removed(way, shown_below(shown_parent, below));
            } else if (errno != ENOENT) {
                return system_error(errno);
            }
        }
        if (has_folders) {
            continue; // emptied first; this folder comes back on top after them
        }
        auto above = files::open_folders(parent, std::span(names).first(names.size() - 1),
                                         files::Links::Refuse, false);
        if (!above) {
            return above.error();
        }
        if (::unlinkat(above->get(), here.back().c_str(), AT_REMOVEDIR) == 0) {
            log_removed(way, shown_below(shown_parent, here));
        } else if (errno != ENOENT) {
            return system_error(errno);
        }
        pending.pop_back();
    }
    return {};
}

std::string folder_key(const paths::Pieces& pieces) {
    std::string key;
    for (const auto folder : pieces.folders) {
        key = joined_key(key, folder);
    }
    return key;
}

} // namespace

files::SysResult<sys::UniqueFd> open_folders_clearing(int root, const paths::Pieces& pieces, const Way& way) {
    auto opened = files::open_folders(root, pieces.folders, files::Links::Follow, true);
    if (opened || opened.error() != std::errc::not_a_directory) {
        return opened;
    }
    sys::UniqueFd current;
    int parent = root;
    std::string key;
    for (const auto folder : pieces.folders) {
        key = joined_key(key, folder);
        auto next = open_or_clear(parent, std::string(folder), key, way);
        if (!next) {
            return next;
        }
        current = std::move(*next);
        parent = current.get();
    }
    return current;
}

std::error_code clear_file_place(int folder, const paths::Pieces& pieces, const Way& way) {
    const std::string name(pieces.name);
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return {}; // nothing there, or nothing to tell: the rename answers for itself
    }
    struct stat followed {};
    const bool link_to_folder = S_ISLNK(st.st_mode) && ::fstatat(folder, name.c_str(), &followed, 0) == 0 &&
                                S_ISDIR(followed.st_mode);
    if (!S_ISDIR(st.st_mode) && !link_to_folder) {
        return {};
    }
    const std::string parent_key = folder_key(pieces);
    if (way.listed.lists_below(joined_key(parent_key, name))) {
        return system_error(EISDIR);
    }
    if (link_to_folder) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) {
            log_removed(way, shown_path(way, joined_key(parent_key, name)));
        } else if (errno != ENOENT) {
            return system_error(errno);
        }
        return {};
    }
    return remove_tree(folder, name, shown_path(way, parent_key), way);
}

} // namespace app_lib::download
