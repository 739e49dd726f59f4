#pragma once

// Replacing the running AppImage: where it is, the temporary file beside it, the write test and the
// mode the new file takes.

#include "errors/launcher_error.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace app_lib::updater {

inline constexpr std::string_view APPIMAGE_LOG_TARGET = "app_lib::updater::appimage";

// Counts installs in this process so two of them never share a temporary file.
inline std::atomic<std::uint32_t> TEMP_COUNTER{0};

inline constexpr std::string_view NOT_FROM_APPIMAGE = "it was not started from its AppImage";

struct AppImageTarget {
    std::string path;      // APPIMAGE unchanged
    std::string folder;    // the folder holding it
    std::string file_name; // its last component, raw bytes
};

// Reads APPIMAGE's value (nullptr when unset); refuses what cannot name an AppImage file with the
// manual-update reason.
Result<AppImageTarget> locate_appimage(const char* value);

// "<folder>/.<file name>.update-<pid>-<counter>", the file name made valid UTF-8.
std::string temp_file_path(const AppImageTarget& target, long pid, std::uint32_t counter);

// The running file's permission bits plus owner execute; set-id and sticky bits are not carried over.
mode_t replacement_mode(mode_t current);

// Creates the temporary file new and closes it: whatever stood at its name (a leftover, a link) is
// removed as a name first, never opened. A folder the process may not write to is a manual update, any
// other failure an IO error.
Result<void> create_temp_file(const std::string& temp_path, const std::string& folder);

} // namespace app_lib::updater
