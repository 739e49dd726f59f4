/*
 * An spdlog sink that appends formatted records to launcher.log through a raw descriptor, keeping
 * the file's byte count in `m_size`. `open` creates the folder and the file, and rotates right
 * away when the existing file is already full. For each record, `sink_it_` formats the line,
 * reopens the file if an earlier reopen failed, rotates when the line would push a non-empty file
 * past the limit, and then appends. Rotation only renames the file to a UTC time-stamped name and
 * opens a fresh one; it deletes nothing.
 */
#include "platform/log/keep_all_file_sink.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace app_lib::log {

namespace fs = std::filesystem;

namespace {

std::string os_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

// "launcher_2025-01-02_03-04-05.log": the UTC second of the rotation.
std::string rotated_name(std::chrono::system_clock::time_point when) {
    // gmtime_r fills in UTC fields, so names do not depend on the machine's time zone.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("launcher_{:%Y-%m-%d_%H-%M-%S}.log", utc);
}

} // namespace

KeepAllFileSink::KeepAllFileSink(fs::path folder, std::uint64_t max_size, Clock now)
    : m_folder(std::move(folder)), m_path(m_folder / FILE_NAME), m_max_size(max_size), m_now(std::move(now)) {
}

KeepAllFileSink::~KeepAllFileSink() {
    close_file();
}

std::expected<std::shared_ptr<KeepAllFileSink>, std::string>
KeepAllFileSink::open(const fs::path& folder, std::uint64_t max_size, Clock now) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(
            fmt::format("cannot create the log folder {}: {}", folder.string(), os_text(ec.value())));
    }
    auto sink = std::make_shared<KeepAllFileSink>(folder, max_size, std::move(now));
    if (auto opened = sink->open_file(); !opened) {
        return std::unexpected(opened.error());
    }
    // A file exactly at the limit is also moved aside before the first record.
    if (sink->m_size >= max_size) {
        if (auto reopened = sink->rotate(); !reopened) {
            return std::unexpected(reopened.error());
        }
    }
    return sink;
}

std::expected<void, std::string> KeepAllFileSink::open_file() {
    // 0666 less the umask, like any file the user's programs create.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        return std::unexpected(fmt::format("cannot open the log file {}: {}", m_path.string(), os_text(err)));
    }
    // The starting size comes from the existing contents, so text from earlier runs counts toward
    // the limit.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(
            fmt::format("cannot read the size of the log file {}: {}", m_path.string(), os_text(err)));
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(info.st_size);
    return {};
}

// Resetting `m_size` along with `m_fd` means a failed reopen leaves the sink empty and closed,
// which `sink_it_` detects.
void KeepAllFileSink::close_file() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = 0;
}

std::expected<void, std::string> KeepAllFileSink::rotate() {
    close_file();
    std::error_code ec;
    // If launcher.log is gone, or its existence cannot be checked, nothing is renamed and a new
    // file is simply opened.
    if (fs::exists(m_path, ec)) {
        fs::path target = m_folder / rotated_name(m_now());
        if (fs::is_regular_file(target, ec)) {
            // A second rotation within the same second; a third one replaces this file.
            target += ".bak";
        }
        // When the rename fails, open_file reopens the same full file. The next record that
        // overflows tries the rotation again.
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            // Keep appending to the full file rather than lose lines.
            std::fprintf(stderr, "log rotation failed: %s\n", os_text(errno).c_str());
        }
    }
    return open_file();
}

// Partial writes continue from where they stopped, and EINTR is retried. Any other error drops the
// rest of the line, and `m_size` counts only the bytes actually written.
void KeepAllFileSink::append(std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(m_fd, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        m_size += static_cast<std::uint64_t>(written);
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

void KeepAllFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // m_fd is closed only after a failed reopen; try again for this record.
    if (m_fd < 0 && !open_file()) {
        return;
    }
    // The `m_size > 0` test lets a single line larger than the limit go into an empty file instead
    // of rotating again and again. With the limit at 2,000,000 bytes, a size of 1,999,990 and a
    // 20-byte line, the total is 2,000,010, so the file rotates and the line starts the new file.
    if (m_size > 0 && m_size + line.size() > m_max_size) {
        if (auto reopened = rotate(); !reopened) {
            // The record is dropped, and the closed descriptor makes the next record try to open
            // the file again.
            std::fprintf(stderr, "%s\n", reopened.error().c_str());
            return;
        }
    }
    append(std::string_view(line.data(), line.size()));
}

} // namespace app_lib::log
