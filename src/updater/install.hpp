#pragma once

#include "errors/launcher_error.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "updater/launcher_update.hpp"

#include <cstdint>
#include <string>

namespace app_lib::updater {

// The most bytes an installer may have once decoded: a longer body (an endless one, a compression bomb)
// is stopped there, its temporary file removed, and the update refused as a manual one.
inline constexpr std::uint64_t INSTALLER_LIMIT = 2ull << 30;
// The limit in force; tests lower it so that a refused body stays small.
std::uint64_t installer_limit();
void override_installer_limit(std::uint64_t bytes);
// "the installer is larger than 2 GiB": the reason LAUNCHER_UPDATE_MANUAL carries for `limit`.
std::string too_large_reason(std::uint64_t limit);

// Downloads `info`'s AppImage beside the running one, verifies its digest, moves it over the running
// AppImage and starts it. The new file replaces the old one only once its digest matched and its head
// shows an x86-64 AppImage (LAUNCHER_UPDATE_MANUAL otherwise); update files of ended launchers beside
// it are removed on the way.
runtime::Task<Result<void>> install_update(http::Client client, LauncherUpdate info);

} // namespace app_lib::updater
