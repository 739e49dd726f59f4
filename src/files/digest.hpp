#pragma once

#include "errors/launcher_error.hpp"
#include "platform/sys/sha256.hpp"
#include "platform/sys/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::files {

// Read size of the digest; also the block size of every read that feeds a digest.
inline constexpr std::size_t HASH_BLOCK = 131072;

struct OpenRegular {
    // The folder a relative path starts from (the locked game folder, or one below it).
    int folder = AT_FDCWD;
    bool follow_links = true;
    // Read and write (a temporary file that is resumed), else read only.
    bool writable = false;
};

// Opens a file to be read for a digest: without waiting (a FIFO would block the open) and, unless
// `follow_links`, never through a symbolic link. Anything but a regular file (a FIFO, a device such as
// /dev/zero, a folder) is refused with IO (EINVAL): reading one could last forever.
Result<sys::UniqueFd> open_regular(const std::filesystem::path& path, OpenRegular how = {});

// Feeds the first `length` bytes of the open file, read from its start, into `digest`; a file shorter
// than that is IO (EIO: it changed under us). A resumed transfer starts its digest this way with what
// an earlier attempt left on disk.
Result<void> feed_prefix(int fd, std::uint64_t length, sys::Sha256& digest);

// Lower-case hex SHA-256 of an open file from its start to its end, or IO.
Result<std::string> sha256_fd(int fd);

// Lower-case hex SHA-256 of the whole regular file (links followed), or IO; it blocks the calling thread.
Result<std::string> sha256_file_blocking(const std::filesystem::path& path);

} // namespace app_lib::files
