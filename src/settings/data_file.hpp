#pragma once

// Reading and writing our own small files (settings.json, state.json) whole. Blocking: call on the
// blocking pool.

#include "errors/launcher_error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::settings {

// Far above any file we write: settings.json and state.json hold a few hundred bytes.
inline constexpr std::size_t MAX_DATA_FILE_BYTES = 1024 * 1024;

// The file's bytes; nullopt when it cannot be read for any reason (missing, refused, a folder), when it
// is not a regular file (a FIFO or a device would block or never end), or when it holds more than
// MAX_DATA_FILE_BYTES. Callers read nullopt as a damaged file.
std::optional<std::string> read_data_file(const std::filesystem::path& path);

// Creates the parent folders, then replaces the file with `text` so that a crash leaves either the old
// or the new content, never an empty or half-written file: a temporary file beside it is written,
// flushed to disk and renamed over it. An existing file that we may not write is refused as such
// (IO "Permission denied (os error 13)"), as writing it in place would be. A symbolic link, and a file
// in a folder where no temporary file may be created, are written in place instead, into space reserved
// before the old text is cut: a text that does not fit is refused and the old file kept. Failures are IO
// with the system's text; a text longer than MAX_DATA_FILE_BYTES, which read_data_file would refuse, is
// refused as "File too large (os error 27)" before anything is touched. Temporary files that earlier
// saves of this file left behind (their process gone) are removed. Saves of one file within a process
// must take turns.
Result<void> write_data_file(const std::filesystem::path& path, std::string_view text);

} // namespace app_lib::settings
