#include "download/in_the_way.hpp"

#include "files/folder_walk.hpp"
#include "files/install_error.hpp"
#include "files/mount_point.hpp"
#include "paths/pieces.hpp"
#include "platform/log/log.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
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
// Below this many bytes a removed entry is shown by its whole path; deeper ones by the top and the
// last names, so the log of a deep tree grows with the tree, not with the square of its depth.
constexpr std::size_t SHOWN_IN_FULL = 1024;
constexpr std::size_t SHOWN_TAIL = 256;

std::error_code system_error(int err) {
    return {err, std::system_category()};
}

LauncherError failure(const Way& way, int err) {
    return files::install_error(way.manifest_path, system_error(err));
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

// `rel` ('/'-separated, possibly empty) below `base`, shortened as SHOWN_IN_FULL says.
std::string below(const std::string& base, std::string_view rel) {
    std::string shown = base;
    if (rel.empty()) {
        return shown;
    }
    shown.push_back('/');
    if (rel.size() <= SHOWN_IN_FULL) {
        shown.append(rel);
        return shown;
    }
    std::size_t tail = rel.find('/', rel.size() - SHOWN_TAIL);
    if (tail == std::string_view::npos) {
        tail = rel.rfind('/');
    }
    shown.append(rel.substr(0, rel.find('/')));
    shown.append("/\u2026");
    shown.append(rel.substr(tail));
    return shown;
}

// Where the removals in one open folder are shown: its path in the game folder and, when a player's link
// led elsewhere, the folder it really is (bytes, as the system names them).
struct ShownFolder {
    std::string game;
    std::string real;
};

ShownFolder shown_folder(int fd, const Way& way, std::string_view key) {
    const fs::path game = shown_path(way, key).lexically_normal();
    ShownFolder shown{game.native(), {}};
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string real(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link, real.data(), real.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= real.size()) {
        return shown;
    }
    real.resize(static_cast<std::size_t>(length));
    std::string plain = game.native();
    while (plain.size() > 1 && plain.back() == '/') {
        plain.pop_back();
    }
    if (real != plain) {
        shown.real = std::move(real);
    }
    return shown;
}

void log_removed(const Way& way, const ShownFolder& at, std::string_view rel) {
    const std::string shown = files::path_text(below(at.game, rel));
    if (at.real.empty()) {
        log::info(TARGET, "cleaning in the way of {}: {}", way.manifest_path, shown);
    } else {
        log::info(TARGET, "cleaning in the way of {}: {} (through a link: {})", way.manifest_path, shown,
                  files::path_text(below(at.real, rel)));
    }
}

// The folder `name` in `parent`, made when missing; anything else at that name goes first when the
// release does not list `key`. A link is the player's: followed to a folder, never removed unless it
// names something that is not a folder.
Result<sys::UniqueFd> open_or_clear(int parent, const std::string& name, std::string_view parent_key,
                                    const Way& way) {
    const std::string key = joined_key(parent_key, name);
    for (int round = 0; round < ROUNDS; ++round) {
        sys::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid()) {
            return fd;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return Unexpected(failure(way, errno));
        }
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return Unexpected(failure(way, errno));
            }
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return Unexpected(failure(way, errno));
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            continue; // made by another download meanwhile
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat followed {};
            if (::fstatat(parent, name.c_str(), &followed, 0) != 0) {
                if (errno != ENOENT && errno != ENOTDIR) {
                    return Unexpected(failure(way, errno));
                }
                return Unexpected(files::missing_link_folder(parent, name.c_str(), shown_path(way, key)));
            }
            if (S_ISDIR(followed.st_mode)) {
                continue;
            }
        }
        if (way.listed.lists(key)) {
            return Unexpected(failure(way, ENOTDIR));
        }
        if (::unlinkat(parent, name.c_str(), 0) == 0) {
            log_removed(way, shown_folder(parent, way, parent_key), name);
        } else if (errno != ENOENT) {
            return Unexpected(failure(way, errno));
        }
    }
    return Unexpected(failure(way, ENOTDIR));
}

enum class Pass { Look, Remove };

// Removes a folder with everything in it, deepest first, in two passes over the same walk: the first
// looks for a mount point anywhere in the tree and removes nothing, the second removes. The walk holds
// the folder it is in and climbs back through "..", checking that it is the folder it came from; each
// level keeps its name and the names of the folders still to visit, never a path.
class TreeRemoval {
  public:
    TreeRemoval(int holder, const Way& way, ShownFolder shown, files::Mount mount)
        : m_holder(holder), m_way(way), m_shown(std::move(shown)), m_mount(mount) {}

    Result<void> run(const std::string& top, Pass pass) {
        m_pass = pass;
        m_levels.clear();
        m_rel.clear();
        m_here.reset();
        if (auto entered = enter(m_holder, top); !entered) {
            return entered;
        }
        while (!m_levels.empty()) {
            Level& level = m_levels.back();
            if (!level.folders.empty()) {
                const std::string next = std::move(level.folders.back());
                level.folders.pop_back();
                if (auto entered = enter(m_here.get(), next); !entered) {
                    return entered;
                }
                continue;
            }
            if (auto climbed = climb(); !climbed) {
                return climbed;
            }
        }
        return {};
    }

  private:
    struct Level {
        std::string name;
        dev_t dev = 0;
        ino_t ino = 0;
        std::size_t rel_before = 0;
        std::vector<std::string> folders;
    };

    Result<void> enter(int parent, const std::string& name) {
        sys::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for a link; ELOOP is the other form.
            return Unexpected(failure(m_way, errno == ELOOP ? ENOTDIR : errno));
        }
        const std::size_t rel_before = m_rel.size();
        if (!m_rel.empty()) {
            m_rel.push_back('/');
        }
        m_rel.append(name);
        const auto seen = files::look_at(fd.get(), "", AT_EMPTY_PATH);
        if (!seen) {
            return Unexpected(failure(m_way, errno));
        }
        if (files::is_mount_point(*seen, m_mount)) {
            return Unexpected(files::mount_in_the_way(below(m_shown.game, m_rel)));
        }
        m_levels.push_back(Level{name, seen->mount.dev, seen->ino, rel_before, {}});
        m_here = std::move(fd);
        return list_here();
    }

    // Notes the folders of the folder just entered; the removal pass removes everything else in it.
    Result<void> list_here() {
        sys::UniqueFd listed(::dup(m_here.get()));
        if (!listed.valid()) {
            return Unexpected(failure(m_way, errno));
        }
        DIR* listing = ::fdopendir(listed.get());
        if (listing == nullptr) {
            return Unexpected(failure(m_way, errno));
        }
        (void)listed.release();
        std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
        std::vector<std::string> others;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) {
                    return Unexpected(failure(m_way, errno));
                }
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            bool folder = entry->d_type == DT_DIR;
            if (m_pass == Pass::Look) {
                const auto seen = files::look_at(::dirfd(listing), entry->d_name, 0);
                if (!seen) {
                    return Unexpected(failure(m_way, errno));
                }
                if (files::is_mount_point(*seen, m_mount)) {
                    std::string rel = m_rel;
                    rel.push_back('/');
                    rel.append(name);
                    return Unexpected(files::mount_in_the_way(below(m_shown.game, rel)));
                }
                folder = seen->folder;
            } else if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    return Unexpected(failure(m_way, errno));
                }
                folder = S_ISDIR(st.st_mode);
            }
            if (folder) {
                m_levels.back().folders.emplace_back(name);
            } else if (m_pass == Pass::Remove) {
                others.emplace_back(name);
            }
        }
        closer.reset();
        const std::size_t rel_length = m_rel.size();
        for (const auto& name : others) {
            if (::unlinkat(m_here.get(), name.c_str(), 0) == 0) {
                m_rel.push_back('/');
                m_rel.append(name);
                log_removed(m_way, m_shown, m_rel);
                m_rel.resize(rel_length);
            } else if (errno != ENOENT) {
                return Unexpected(failure(m_way, errno));
            }
        }
        return {};
    }

    // Leaves the folder just emptied (the removal pass removes it) for the one it is in.
    Result<void> climb() {
        Level done = std::move(m_levels.back());
        m_levels.pop_back();
        sys::UniqueFd above;
        int above_fd = m_holder;
        if (!m_levels.empty()) {
            above.reset(::openat(m_here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!above.valid()) {
                return Unexpected(failure(m_way, errno));
            }
            struct stat st {};
            if (::fstat(above.get(), &st) != 0) {
                return Unexpected(failure(m_way, errno));
            }
            // Moved under the walk: ".." is no longer the folder it came from.
            if (st.st_dev != m_levels.back().dev || st.st_ino != m_levels.back().ino) {
                return Unexpected(failure(m_way, ESTALE));
            }
            above_fd = above.get();
        }
        if (m_pass == Pass::Remove) {
            if (::unlinkat(above_fd, done.name.c_str(), AT_REMOVEDIR) == 0) {
                log_removed(m_way, m_shown, m_rel);
            } else if (errno != ENOENT) {
                return Unexpected(failure(m_way, errno));
            }
        }
        m_rel.resize(done.rel_before);
        m_here = std::move(above);
        return {};
    }

    int m_holder;
    const Way& m_way;
    ShownFolder m_shown;
    files::Mount m_mount;
    Pass m_pass = Pass::Look;
    std::vector<Level> m_levels;
    std::string m_rel;
    sys::UniqueFd m_here;
};

Result<void> remove_tree(int holder, const std::string& name, std::string_view holder_key, const Way& way) {
    const auto mount = files::look_at(holder, "", AT_EMPTY_PATH);
    if (!mount) {
        return Unexpected(failure(way, errno));
    }
    TreeRemoval removal(holder, way, shown_folder(holder, way, holder_key), mount->mount);
    if (auto looked = removal.run(name, Pass::Look); !looked) {
        return looked;
    }
    return removal.run(name, Pass::Remove);
}

std::string folder_key(const paths::Pieces& pieces) {
    std::string key;
    for (const auto folder : pieces.folders) {
        key = joined_key(key, folder);
    }
    return key;
}

} // namespace

Result<sys::UniqueFd> open_folders_clearing(int root, const paths::Pieces& pieces, const Way& way) {
    auto opened = files::open_folders(root, pieces.folders, files::Links::Follow, true);
    if (opened) {
        return std::move(*opened);
    }
    if (opened.error() != std::errc::not_a_directory) {
        return Unexpected(files::install_error(way.manifest_path, opened.error()));
    }
    sys::UniqueFd current;
    int parent = root;
    std::string key;
    for (const auto folder : pieces.folders) {
        auto next = open_or_clear(parent, std::string(folder), key, way);
        if (!next) {
            return next;
        }
        key = joined_key(key, folder);
        current = std::move(*next);
        parent = current.get();
    }
    return current;
}

Result<void> clear_file_place(int folder, const paths::Pieces& pieces, const Way& way) {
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
        return Unexpected(failure(way, EISDIR));
    }
    if (link_to_folder) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) {
            log_removed(way, shown_folder(folder, way, parent_key), name);
        } else if (errno != ENOENT) {
            return Unexpected(failure(way, errno));
        }
        return {};
    }
    return remove_tree(folder, name, parent_key, way);
}

} // namespace app_lib::download
