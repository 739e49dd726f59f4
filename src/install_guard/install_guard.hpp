#pragma once

// Checks that keep the launcher from starting an update it cannot finish.

#include "files/install_lock.hpp"
#include "manifest/manifest.hpp"
#include "platform/runtime/runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace app_lib::install_guard {

// File names of the running executables that lie inside `folder`, sorted, without duplicates.
// Blocks on /proc; never fails.
std::vector<std::string> find_processes_using(const std::filesystem::path& folder);
// The same over another /proc-like root (tests).
std::vector<std::string> find_processes_using_in(const std::filesystem::path& proc_root,
                                                 const std::filesystem::path& folder);
// The text a path is compared by: lossy UTF-8, a leading "\\?\" removed, trailing separators removed.
std::string normalised_path_text(const std::filesystem::path& path);

// The folders downloads of `entries` under `game_dir` would write into, each replaced by its nearest
// existing folder.
std::vector<std::filesystem::path> target_directories(const std::filesystem::path& game_dir,
                                                      const std::vector<manifest::FileEntry>& entries);

// ".qvln-write-test-{pid}".
std::string write_probe_name();
// The first folder that does not accept a new file, or none. The test file is always made new
// (O_EXCL, never through a link); whatever stood at its name is removed as a name first.
runtime::Task<std::optional<std::filesystem::path>>
check_writable(std::vector<std::filesystem::path> folders);
// The same, with folders inside the locked game folder reached from the lock's descriptor: a folder
// moved or swapped in at the path after the run's last look never gets the test file. `lock` must
// outlive the task.
runtime::Task<std::optional<std::filesystem::path>> check_writable(std::vector<std::filesystem::path> folders,
                                                                   const files::InstallLock& lock);

} // namespace app_lib::install_guard
