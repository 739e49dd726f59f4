#include "settings/data_file.hpp"

#include "platform/sys/pid_tagged_name.hpp"
#include "platform/sys/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::settings {

namespace {

using sys::UniqueFd;

int write_all(int fd, std::string_view text) {
    return sys::write_all(fd, text.data(), text.size());
}

// Reserves the blocks that `size` bytes from the start need, without changing what the file holds, so
// that overwriting the old text cannot run out of space halfway. Answers 0 or the errno.
int reserve(int fd, off_t size, off_t old_size) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    // No fallocate (ramfs, NFSv3, sshfs, many FUSE file systems). The old text's blocks are in place (we
    // write our files whole, never sparse): zeros written past its end take the rest. The C library's
    // emulation would read each block back, which a descriptor opened for writing alone cannot.
    static constexpr std::array<char, 16384> ZEROS{};
    for (off_t at = old_size; at < size;) {
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(size - at, ZEROS.size()));
        const ssize_t n = ::pwrite(fd, ZEROS.data(), chunk, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            (void)::ftruncate(fd, old_size);
            return err;
        }
        at += n;
    }
    return 0;
}

// Overwrites the file where it stands. The old text is cut only once the new one is written, into
// space reserved first: a full disk refuses the save and keeps the old file whole.
Result<void> write_in_place(const std::filesystem::path& path, std::string_view text) {
    // Non-blocking: a link to a FIFO with no reader fails at once instead of holding the file lock.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return Unexpected(errors::from_errno(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    const bool regular = S_ISREG(info.st_mode);
    const auto size = static_cast<off_t>(text.size());
    if (regular) {
        if (int err = reserve(fd.get(), size, info.st_size); err != 0) {
            return Unexpected(errors::from_errno(err));
        }
    }
    if (int err = write_all(fd.get(), text); err != 0) {
        return Unexpected(errors::from_errno(err));
    }
    if (regular && ::ftruncate(fd.get(), size) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    return {};
}

struct Temporary {
    std::filesystem::path path;
    std::uint64_t number = 0;
};

// ".<name>.<pid>-<number>.tmp" beside the file: the pid says whose it is, the number which of its saves.
Temporary temporary_beside(const std::filesystem::path& path) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t number = counter.fetch_add(1);
    auto name = fmt::format(".{}.{}-{}.tmp", path.filename().native(), ::getpid(), number);
    return {path.parent_path() / name, number};
}

// A save killed between creating its temporary file and renaming it leaves that file behind. Another
// process's file goes only once that process is gone, as a live one may be about to rename it. With our
// pid, a number up to the current save's is stale: saves of one file take turns within the process, so
// only an earlier process with the same pid can have left it (and one with our number would refuse ours).
void remove_stale_temporaries(const std::filesystem::path& path, std::uint64_t own_number) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const pid_t own_pid = ::getpid();
    const std::string prefix = fmt::format(".{}.", path.filename().native());
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto found = sys::parse_pid_tagged(it->path().filename().native(), prefix, ".tmp");
        if (!found) {
            continue;
        }
        const bool stale =
            found->pid == own_pid ? found->number <= own_number : !sys::process_runs(found->pid);
        std::error_code type_ec;
        if (stale && it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) {
            ::unlink(it->path().c_str());
        }
    }
}

} // namespace

std::optional<std::string> read_data_file(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO with no writer returns at once; only then is the type known.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > MAX_DATA_FILE_BYTES) {
        return std::nullopt;
    }
    std::string content;
    std::array<char, 16384> buffer{};
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n == 0) {
            return content;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
        // The file may grow while it is read.
        if (content.size() > MAX_DATA_FILE_BYTES) {
            return std::nullopt;
        }
    }
}

Result<void> write_data_file(const std::filesystem::path& path, std::string_view text) {
    // The reader would take a longer file for a damaged one and lose everything in it; the old file stays.
    if (text.size() > MAX_DATA_FILE_BYTES) {
        return Unexpected(errors::from_errno(EFBIG));
    }
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            return Unexpected(errors::from_io(ec));
        }
    }
    const Temporary temporary = temporary_beside(path);
    remove_stale_temporaries(path, temporary.number);

    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        return write_in_place(path, text);
    }

    // The replacement would succeed where an in-place write is refused: ask the existing file first,
    // and keep its permissions on the new one.
    std::optional<mode_t> mode;
    {
        UniqueFd existing(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (existing.get() < 0 && errno != ENOENT) {
            return Unexpected(errors::from_errno(errno));
        }
        struct stat info {};
        if (existing.get() >= 0 && ::fstat(existing.get(), &info) == 0) {
            mode = info.st_mode & 07777;
        }
    }

    UniqueFd fd(::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // A folder we may not add to can still hold a file we may write: do what we can there.
        if (errno == EACCES || errno == EPERM) {
            return write_in_place(path, text);
        }
        return Unexpected(errors::from_errno(errno));
    }
    const auto fail = [&](int err) {
        ::unlink(temporary.path.c_str());
        return Unexpected(errors::from_errno(err));
    };
    if (mode) {
        ::fchmod(fd.get(), *mode);
    }
    if (int err = write_all(fd.get(), text); err != 0) {
        return fail(err);
    }
    if (::fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (int err = fd.close(); err != 0) {
        return fail(err);
    }
    if (::rename(temporary.path.c_str(), path.c_str()) != 0) {
        return fail(errno);
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return {};
}

} // namespace app_lib::settings
