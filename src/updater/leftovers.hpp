#pragma once

// Temporary files that installs of launchers killed mid-download left beside the AppImage; each can be
// as large as the AppImage itself.

#include "updater/appimage.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace app_lib::updater {

// Removes from the AppImage's folder the regular files named as `temp_file_path` names them for this
// AppImage whose launcher has ended: another pid that no longer runs, or our own pid with a counter
// value this process has not handed out yet (an earlier process that had our pid). The file of a
// launcher that still runs, of an install of ours, anything that is not a regular file, and every name
// not written exactly as ours are left alone; a link is never followed. Answers how many were removed.
// Blocking.
std::size_t remove_ended_leftovers(const AppImageTarget& target);

} // namespace app_lib::updater
