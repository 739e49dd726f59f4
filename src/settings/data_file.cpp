#include "settings/data_file.hpp"
#include "platform/sys/unique_fd.hpp"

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

int write_all(int fd, std::string_view text) { return sys::write_all(fd, text.data(), text.size()); }

Result<void> write_in_place(const std::filesystem::path& path, std::string_view text) {
    // Non-blocking: a link to a FIFO with no reader fails at once instead of holding the file lock.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return Unexpected(errors::from_errno(errno));
    }
    if (int err = write_all(fd.get(), text); err != 0) {
        return Unexpected(errors::from_errno(err));
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    return {};
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto name = fmt::format(".{}.{}-{}.tmp", path.filename().native(), ::getpid(), counter.fetch_add(1));
    return path.parent_path() / name;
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
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            return Unexpected(errors::from_io(ec));
        }
    }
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

    const auto temporary = temporary_beside(path);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // A folder we may not add to can still hold a file we may write: do what we can there.
        if (errno == EACCES || errno == EPERM) {
            return write_in_place(path, text);
        }
        return Unexpected(errors::from_errno(errno));
    }
    const auto fail = [&](int err) {
        ::unlink(temporary.c_str());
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
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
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
