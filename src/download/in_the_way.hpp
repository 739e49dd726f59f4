#pragma once

// Clearing the way for a file of a release that reshaped its folders: a file of the last release where
// this one needs a folder, or a folder where it needs a file. What stands in the way goes only when the
// release does not list it, only inside the locked folder, never through a link (a link to a file in
// the way goes as a link; what it points at stays) and never into another file system. Each removal is
// logged as the orphan clean-up logs its own, with the folder a player's link led to when it did.

#include "download/listed_paths.hpp"
#include "errors/launcher_error.hpp"
#include "paths/pieces.hpp"
#include "platform/sys/unique_fd.hpp"

#include <filesystem>
#include <string_view>

namespace app_lib::download {

// The file whose way is cleared.
struct Way {
    const ListedPaths& listed;
    // The game folder as the run resolved it: for the log only, never to reach a file.
    const std::filesystem::path& game_dir;
    std::string_view manifest_path;
};

// Opens the file's folders below the locked folder `root`, making the missing ones. Anything but a
// folder where one must be (a file, a FIFO, a link to a file) goes first, unless the release lists it
// (ENOTDIR then). A link to a folder is followed, as everywhere below the game folder; a link to
// nothing is the player's link to a disk not mounted: it stays, and the error names it (EEXIST). Other
// failures as files::install_error gives them. Blocking.
Result<sys::UniqueFd> open_folders_clearing(int root, const paths::Pieces& pieces, const Way& way);

// Makes room for the final rename in the file's open `folder`: a folder at the file's name goes with
// everything in it, a link to a folder as a link, unless the release lists something below it (EISDIR
// then). A tree with a mount point anywhere in it is left whole and the error names the mount point
// (EXDEV). A file or a link to one is left for the rename to replace. Any depth costs time and memory
// in proportion to the tree and a few descriptors. Blocking.
Result<void> clear_file_place(int folder, const paths::Pieces& pieces, const Way& way);

} // namespace app_lib::download
