#pragma once

#include "errors/launcher_error.hpp"
#include "files/install_lock.hpp"
#include "platform/runtime/runtime.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace app_lib::download {

// The files a download placed, by the plain form of their listed path: their SHA-256, in lower case.
using PlacedFiles = std::unordered_map<std::string, std::string>;

// Removes every regular file under the locked game folder that the release does not list; answers how
// many went. Refuses (removing nothing) when the list is long and the unlisted files outnumber it, and
// removes nothing when the folder was not there to lock. The walk and every removal work from the lock's
// descriptor down, never through a link, so nothing outside the locked folder is ever removed. A mount
// point below the folder ends it before any removal with the IO error that names it (EXDEV), and a WARN
// line with the same text. The lock is the caller's, held for as long as the caller works. A file that a
// listed path opens is never an orphan, whatever spelling the walk met it under (a disk that ignores
// letter case). When a listed path that `placed` names and another listed path open one file with other
// bytes listed for each, nothing is removed and the answer is IO naming both.
runtime::Task<Result<std::uint64_t>> cleanup_orphans(const files::InstallLock& lock,
                                                     std::vector<std::string> manifest_paths,
                                                     const PlacedFiles& placed = {});

// Whether an error of cleanup_orphans is the one above (two listed paths held as one file), which no
// caller may pass over, unlike a folder that could not be listed.
bool holds_as_one_file(const LauncherError& error);

} // namespace app_lib::download
