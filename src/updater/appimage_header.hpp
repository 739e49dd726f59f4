#pragma once

// What a file must be to replace the running AppImage: a digest proves the file is the one published,
// not that it can run here.

#include "errors/launcher_error.hpp"

#include <span>
#include <string>
#include <string_view>

namespace app_lib::updater {

// The reason LAUNCHER_UPDATE_MANUAL carries when a verified installer is refused.
inline constexpr std::string_view NOT_AN_APPIMAGE = "the installer is not an AppImage for Linux x86-64";

// The first bytes of a file: an x86-64 ELF (64-bit, little-endian, an executable or position-independent
// executable) carrying the type-2 AppImage mark "AI" 0x02 at byte 8.
bool is_x86_64_appimage(std::span<const unsigned char> head);

// Reads the head of the file at `path` (never through a link) and judges it; a file that cannot be read
// is IO. Blocking.
Result<bool> file_is_x86_64_appimage(const std::string& path);

} // namespace app_lib::updater
