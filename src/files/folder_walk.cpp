#include "files/folder_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace app_lib::files {

namespace {
std::error_code system_error(int err) {
    return {err, std::system_category()};
}
} // namespace

SysResult<sys::UniqueFd> open_folders(int root, std::span<const std::string_view> folders, Links links,
                                      bool create) {
    const int FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    // A new open of the root rather than a copy of its descriptor: a listing must not share (and move)
    // the root descriptor's reading position.
    if (folders.empty()) {
        sys::UniqueFd self(::openat(root, ".", FLAGS));
        if (!self.valid()) {
            return std::unexpected(system_error(errno));
        }
        return self;
    }
    sys::UniqueFd current;
    int parent = root;
    std::string name;
    for (const auto folder : folders) {
        name.assign(folder);
        int fd = ::openat(parent, name.c_str(), FLAGS);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return std::unexpected(system_error(errno));
            }
            fd = ::openat(parent, name.c_str(), FLAGS);
            if (fd < 0 && errno == ENOENT) {
                errno = ENOTDIR; // a link to nothing stands where the folder must be
            }
        }
        if (fd < 0) {
            // O_NOFOLLOW with O_DIRECTORY already answers ENOTDIR for a link; ELOOP is the other form.
            return std::unexpected(system_error(errno == ELOOP ? ENOTDIR : errno));
        }
        current.reset(fd);
        parent = current.get();
    }
    return current;
}

SysResult<int> FolderCursor::open(std::span<const std::string_view> folders) {
    const bool same =
        m_open && std::equal(folders.begin(), folders.end(), m_folders.begin(), m_folders.end());
    if (!same) {
        m_open = false;
        auto opened = open_folders(m_root, folders, m_links, false);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        m_fd = std::move(*opened);
        m_folders.assign(folders.begin(), folders.end());
        m_open = true;
    }
    return m_fd.get();
}

} // namespace app_lib::files
