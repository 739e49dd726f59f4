#pragma once

// Clearing the way for a file of a release that reshaped its folders: a file of the last release where
// this one needs a folder, or a folder where it needs a file. What stands in the way goes only when the
// release does not list it, only inside the locked folder and never through a link (a link in the way
// goes as a link; what it points at stays). Each removal is logged as the orphan clean-up logs its own.

#include "download/listed_paths.hpp"
#include "files/folder_walk.hpp"
#include "paths/pieces.hpp"
#include "platform/sys/unique_fd.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace app_lib::download {

// The file whose way is cleared.
struct Way {
    const ListedPaths& listed;
    // The game folder as the run resolved it: for the log only, never to reach a file.
    const std::filesystem::path& game_dir;
    std::string_view manifest_path;
};

// Opens the file's folders below the locked folder `root`, making the missing ones. Anything but a
// folder where one must be (a file, a FIFO, a link to anything but a folder, a link to nothing) goes
// first, unless the release lists it (ENOTDIR then). A link to a folder is followed, as everywhere below
// the game folder. Blocking.
files::SysResult<sys::UniqueFd> open_folders_clearing(int root, const paths::Pieces& pieces, const Way& way);

// Makes room for the final rename in the file's open `folder`: a folder at the file's name goes with
// everything in it, a link to a folder as a link, unless the release lists something below it (EISDIR
// then). A file or a link to one is left for the rename to replace. Blocking.
std::error_code clear_file_place(int folder, const paths::Pieces& pieces, const Way& way);

} // namespace app_lib::download
