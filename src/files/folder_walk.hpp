#pragma once

// Working below the folder a run locked, by descriptor: each folder on the way is opened from the one
// above it, so a game folder moved or replaced under a run cannot send a read, a write, a rename or a
// removal anywhere else. A link the player made below it (a part of the game moved to another disk) is
// followed to reach a listed file; the orphan walk and its removals never pass one.

#include "platform/sys/unique_fd.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace app_lib::files {

template <class T> using SysResult = std::expected<T, std::error_code>;

enum class Links { Follow, Refuse };

// Opens `folders` below the open folder `root`, one at a time: anything but a folder where a folder must
// be is ENOTDIR, and so is a symbolic link with `Links::Refuse`. With `create`, missing folders are made
// (0777 before the umask).
SysResult<sys::UniqueFd> open_folders(int root, std::span<const std::string_view> folders, Links links,
                                      bool create);

// Keeps the last folder it opened for the next call with the same folders: a walk over a manifest, which
// lists a folder's files together, opens each folder once.
class FolderCursor {
  public:
    FolderCursor(int root, Links links) : m_root(root), m_links(links) {}
    // The folder's descriptor (owned by the cursor, valid until the next call), or the system error.
    SysResult<int> open(std::span<const std::string_view> folders);

  private:
    int m_root;
    Links m_links;
    bool m_open = false;
    std::vector<std::string> m_folders;
    sys::UniqueFd m_fd;
};

} // namespace app_lib::files
