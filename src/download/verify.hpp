#pragma once

#include "manifest/manifest.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"

#include <filesystem>
#include <vector>

namespace app_lib::download {

// At most this many files are checked at once by the full verification.
inline constexpr std::size_t VERIFY_CONCURRENCY = 8;

// Checks size and digest of every entry below the open game folder `root` (at most VERIFY_CONCURRENCY at
// once, on the blocking pool), emitting one verify-progress per entry; answers the entries that need a
// download in the order their checks finished. Every file is reached from `root` down; a link the player
// made below it (a folder moved to another disk, a listed file) is followed (see files/folder_walk.hpp).
runtime::Task<std::vector<manifest::FileEntry>> verify_files(bridge::Emitter& emitter, int root,
                                                             std::vector<manifest::FileEntry> entries);

// The quick path: every file present as a regular file (links followed) with its listed size
// (blocking). Metadata only, one file after the other, stopping at the first mismatch; no content is
// read, and each folder is opened once for the files it holds in a row.
bool sizes_match(int root, const std::vector<manifest::FileEntry>& entries);

// Whether the file of `entry` is in place as a regular file with its size and digest (blocking).
// Anything else in its place (a FIFO, a device, a folder) counts as a wrong file, as a missing one does.
bool file_matches(int root, const manifest::FileEntry& entry);

} // namespace app_lib::download
