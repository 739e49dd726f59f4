#pragma once

// What a file must be to replace the running AppImage: a digest proves the file is the one published,
// not that it can run here, nor that the server published all of it.

#include "errors/launcher_error.hpp"

#include <span>
#include <string_view>

namespace app_lib::updater {

// The reason LAUNCHER_UPDATE_MANUAL carries when a verified installer is refused.
inline constexpr std::string_view NOT_AN_APPIMAGE = "the installer is not an AppImage for Linux x86-64";

// The first bytes of a file: an x86-64 ELF (64-bit, little-endian, an executable or position-independent
// executable) carrying the type-2 AppImage mark "AI" 0x02 at byte 8.
bool is_x86_64_appimage(std::span<const unsigned char> head);

// The file open at `fd` judged whole, as the AppImage runtime judges itself at start: the head above;
// where the runtime's ELF file ends (its section header table comes last), a SquashFS 4 superblock; and
// the image's recorded size (bytes_used) within the file. A read that fails is IO. Blocking.
Result<bool> is_whole_x86_64_appimage(int fd);

} // namespace app_lib::updater
