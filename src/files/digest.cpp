/*
 * Opens files for hashing and feeds their bytes into a SHA-256 digest by positioned reads from
 * offset zero. open_regular opens without waiting, refuses anything but a regular file, then
 * clears O_NONBLOCK. feed_prefix, sha256_fd and sha256_file_blocking all read through feed_from,
 * which stops at a byte limit or at the end of the file. Because pread is used, the descriptor's
 * own offset is left where it was for the caller's later reads or writes.
 */
#include "files/digest.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app_lib::files {

namespace {

// Feeds the file from its start, up to `limit` bytes or to its end, into the digest; answers the bytes
// read. Positioned reads leave the descriptor's offset alone.
Result<std::uint64_t> feed_from(int fd, std::uint64_t limit, sys::Sha256& digest) {
    std::vector<unsigned char> buffer(HASH_BLOCK, 0);
    std::uint64_t done = 0;
    while (done < limit) {
        // want is the smaller of a full buffer and what remains of the limit; e.g. a limit of
        // 200000 with done at 131072 asks for 68928.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - done));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0) {
            // An interrupted read is retried at the same offset, since done has not moved.
            if (errno == EINTR) {
                continue;
            }
            return Unexpected(errors::from_errno(errno));
        }
        // An end of file before the limit ends the loop; callers compare the returned count with
        // what they wanted.
        if (n == 0) {
            break;
        }
        digest.update(buffer.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

} // namespace

Result<sys::UniqueFd> open_regular(const std::filesystem::path& path, OpenRegular how) {
    const int flags =
        (how.writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | (how.follow_links ? 0 : O_NOFOLLOW);
    sys::UniqueFd fd(::openat(how.folder, path.c_str(), flags));
    if (!fd.valid()) {
        return Unexpected(errors::from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return Unexpected(errors::from_errno(EINVAL));
    }
    // Only the open needed it; reads and writes of a regular file block as usual.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    return fd;
}

Result<void> feed_prefix(int fd, std::uint64_t length, sys::Sha256& digest) {
    auto fed = feed_from(fd, length, digest);
    if (!fed) {
        return Unexpected(fed.error());
    }
    // A short file is an error, not a digest of fewer bytes, though those bytes were already fed:
    // length 1000 on a 600-byte file feeds 600, then answers EIO.
    if (*fed != length) {
        return Unexpected(errors::from_errno(EIO));
    }
    return {};
}

Result<std::string> sha256_fd(int fd) {
    sys::Sha256 sha;
    // The largest limit means read to the end of the file.
    if (auto fed = feed_from(fd, std::numeric_limits<std::uint64_t>::max(), sha); !fed) {
        return Unexpected(fed.error());
    }
    return sha.hex();
}

Result<std::string> sha256_file_blocking(const std::filesystem::path& path) {
    auto fd = open_regular(path);
    if (!fd) {
        return Unexpected(fd.error());
    }
    return sha256_fd(fd->get());
}

} // namespace app_lib::files
