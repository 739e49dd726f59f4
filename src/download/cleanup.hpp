#pragma once

#include "errors/launcher_error.hpp"
#include "files/install_lock.hpp"
#include "platform/runtime/runtime.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace app_lib::download {

// Removes every regular file under the locked game folder that the release does not list; answers how
// many went. Refuses (removing nothing) when the list is long and the unlisted files outnumber it, and
// removes nothing when the folder was not there to lock. The walk and every removal work from the lock's
// descriptor down, never through a link, so nothing outside the locked folder is ever removed. A mount
// point below the folder ends it before any removal with the IO error that names it (EXDEV), and a WARN
// line with the same text. The lock is the caller's, held for as long as the caller works.
runtime::Task<Result<std::uint64_t>> cleanup_orphans(const files::InstallLock& lock,
                                                     std::vector<std::string> manifest_paths);

} // namespace app_lib::download
