#include "download/download_file.hpp"

#include "config/endpoint.hpp"
#include "download/file_address.hpp"
#include "download/in_the_way.hpp"
#include "download/placement.hpp"
#include "download/verify.hpp"
#include "errors/client_error.hpp"
#include "files/digest.hpp"
#include "files/folder_walk.hpp"
#include "files/install_error.hpp"
#include "files/replace_file.hpp"
#include "files/safe_join.hpp"
#include "files/transfer.hpp"
#include "paths/pieces.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/unique_fd.hpp"
#include "platform/text/ascii.hpp"
#include "retry/retry.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app_lib::download {

namespace {

constexpr std::string_view TARGET = "app_lib::download";

// A verified temporary file and its target, both in `folder` (the paths are for the log and the
// executable rule).
struct Placement {
    sys::UniqueFd folder;
    std::filesystem::path temporary;
    std::filesystem::path target;
};

// The user's cancel request, or a failure of another file that ends the whole download.
struct Stop {
    runtime::SharedFlag cancel;
    runtime::SharedFlag halted;
    bool requested() const { return runtime::cancel_requested(cancel) || runtime::cancel_requested(halted); }
};

// What an earlier attempt left at the temporary name, opened once: the digest of its prefix and the rest
// of the body go through this descriptor. Anything but a regular file there (a FIFO, a socket, a link, an
// empty folder) is not ours and goes, whatever opening it answered: reading it could last forever, and a
// socket can never be opened at all. Nor is a file with another name (a hard link to a file elsewhere):
// writing it would change that file, so only the name goes. A folder with something in it stays, and the
// error names it (`shown`).
Result<sys::UniqueFd> open_leftover(int folder, const std::string& name, const std::filesystem::path& shown,
                                    std::string_view manifest_path) {
    auto fd = files::open_regular(name, {.folder = folder, .follow_links = false, .writable = true});
    if (fd) {
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) {
            return Unexpected(errors::from_errno(errno));
        }
        if (st.st_nlink <= 1) {
            return fd;
        }
        fd->reset();
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            return Unexpected(
                files::install_error(manifest_path, std::error_code(errno, std::system_category())));
        }
        log::warn(TARGET, "{}: {} has other names (a hard link), removed; fetching the file afresh",
                  manifest_path, files::path_text(shown));
        return sys::UniqueFd();
    }
    if (fd.error().os_error == ENOENT) {
        return sys::UniqueFd();
    }
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        const int how = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
        if (::unlinkat(folder, name.c_str(), how) == 0 || errno == ENOENT) {
            return sys::UniqueFd();
        }
        if (S_ISDIR(st.st_mode)) {
            LauncherError in_the_way = errors::from_errno(EISDIR);
            in_the_way.text = files::path_text(shown) + ": " + in_the_way.text;
            return Unexpected(std::move(in_the_way));
        }
    }
    return Unexpected(fd.error());
}

// Everything of one attempt up to the install, on a blocking thread: the temporary file is complete
// and its digest matched when this succeeds. Every file operation works inside the locked folder, from
// its descriptor down.
Result<Placement> fetch_to_temporary(const http::Client& client, const files::InstallLock& lock,
                                     const Way& way, const manifest::FileEntry& entry,
                                     std::atomic<std::uint64_t>& bytes_done, const Stop& stop) {
    if (stop.requested()) {
        return Unexpected(LauncherError::cancelled());
    }
    // A game folder moved away ends the whole run before another attempt: nothing more is fetched.
    if (!lock.check_in_place()) {
        if (stop.halted) {
            stop.halted->store(true);
        }
        return Unexpected(LauncherError::cancelled());
    }
    const auto target = files::safe_join_under(lock.game_dir(), entry.path);
    const auto temporary = temporary_path(target);
    const paths::Pieces pieces = paths::split_pieces(entry.path);
    if (pieces.name.empty()) {
        return Unexpected(errors::from_errno(EISDIR));
    }
    auto opened = open_folders_clearing(lock.fd(), pieces, way);
    if (!opened) {
        return Unexpected(opened.error());
    }
    sys::UniqueFd folder = std::move(*opened);
    const std::string temporary_name = temporary.filename().string();
    const std::string expected = text::lower_ascii(entry.sha256);
    std::uint64_t offset = 0;

    auto leftover = open_leftover(folder.get(), temporary_name, temporary, entry.path);
    if (!leftover) {
        return Unexpected(leftover.error());
    }
    sys::UniqueFd resumed = std::move(*leftover);
    if (resumed.valid()) {
        struct stat st {};
        if (::fstat(resumed.get(), &st) != 0) {
            return Unexpected(errors::from_errno(errno));
        }
        const auto length = static_cast<std::uint64_t>(st.st_size);
        if (length == entry.size) {
            auto digest = files::sha256_fd(resumed.get());
            if (!digest) {
                return Unexpected(digest.error());
            }
            if (*digest == expected) {
                log::info(TARGET,
                          "{}: existing .dl.tmp at full size with valid hash — skipping download, attempting "
                          "rename",
                          entry.path);
                return Placement{std::move(folder), temporary, target};
            }
            log::warn(TARGET, "{}: existing .dl.tmp at full size has invalid hash, redownloading",
                      entry.path);
            resumed.reset();
            ::unlinkat(folder.get(), temporary_name.c_str(), 0);
        } else if (length > 0 && length < entry.size) {
            offset = length;
        } else {
            resumed.reset();
            ::unlinkat(folder.get(), temporary_name.c_str(), 0);
        }
    }

    files::TransferRequest request;
    request.url = file_url(config::base_url(), entry.path);
    request.folder = folder.get();
    request.temporary = temporary_name;
    request.expected_sha256 = expected;
    request.size = entry.size;
    request.resume_offset = offset;
    request.cancel = stop.cancel;
    request.halt = stop.halted;
    request.on_written = [&bytes_done](std::uint64_t n) { bytes_done.fetch_add(n); };
    request.open_error = [&entry](std::error_code error) { return files::install_error(entry.path, error); };
    auto outcome = files::transfer(client, request, std::move(resumed));
    if (!outcome) {
        return Unexpected(outcome.error());
    }
    if (outcome->overlong) {
        log::warn(TARGET, "{}: body longer than the listed {} bytes, temporary file removed", entry.path,
                  entry.size);
    }
    if (outcome->short_body) {
        log::warn(TARGET, "{}: body ended at {} of the listed {} bytes, temporary file removed", entry.path,
                  outcome->bytes, entry.size);
    }
    if (!outcome->matched) {
        const std::uint64_t current = bytes_done.load();
        bytes_done.fetch_sub(std::min(entry.size, current));
        return Unexpected(LauncherError::hash_mismatch(entry.path, expected, outcome->got));
    }
    return Placement{std::move(folder), temporary, target};
}

runtime::Task<Result<void>> attempt_once(const http::Client& client, const files::InstallLock& lock,
                                         const ListedPaths& listed, const manifest::FileEntry& entry,
                                         std::atomic<std::uint64_t>& bytes_done, const Stop& stop) {
    auto placement = co_await runtime::blocking([&client, &lock, &listed, &entry, &bytes_done, &stop] {
        const Way way{listed, lock.game_dir(), entry.path};
        // Before the transfer, what stands where the file's folders must be goes (its temporary file needs
        // them); a folder at the file's own name goes only once the file is verified.
        auto fetched = fetch_to_temporary(client, lock, way, entry, bytes_done, stop);
        if (fetched) {
            if (auto cleared = clear_file_place(fetched->folder.get(), paths::split_pieces(entry.path), way);
                !cleared) {
                return Result<Placement>(Unexpected(cleared.error()));
            }
        }
        return fetched;
    });
    if (!placement) {
        co_return Unexpected(placement.error());
    }
    const int folder = placement->folder.get();
    if (auto ec = co_await files::replace_file(folder, placement->temporary, placement->target); ec) {
        co_return Unexpected(files::install_error(entry.path, ec));
    }
    co_await mark_binaries_executable(folder, placement->target);
    co_return Result<void>{};
}

} // namespace

bool is_retryable_download_error(const LauncherError& error) {
    switch (error.code) {
    case ErrorCode::NetworkTimeout:
    case ErrorCode::NetworkConnect:
    case ErrorCode::NetworkOther:
    case ErrorCode::Io:
        return !files::is_unrecoverable(error);
    case ErrorCode::AccessDenied:
        return true;
    case ErrorCode::NetworkStatus:
        return error.status >= 500 && error.status <= 599;
    default:
        return false;
    }
}

retry::Policy download_policy(std::uint64_t base_delay_ms, std::uint32_t attempts) {
    constexpr auto LONGEST =
        static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    return retry::Policy{attempts,
                         std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
                             std::min<std::uint64_t>(base_delay_ms, LONGEST))),
                         2, &is_retryable_download_error};
}

runtime::Task<Result<void>> download_file(http::Client client, const files::InstallLock& lock,
                                          const ListedPaths& listed, manifest::FileEntry entry,
                                          std::atomic<std::uint64_t>& bytes_done, runtime::SharedFlag cancel,
                                          std::uint64_t base_delay_ms, std::uint32_t attempts,
                                          runtime::SharedFlag halted) {
    const Stop stop{std::move(cancel), std::move(halted)};
    retry::Narrator narrator;
    narrator.retrying = [&entry](std::uint32_t attempt, std::uint32_t total, const LauncherError& error,
                                 std::chrono::milliseconds pause) {
        log::warn(TARGET, "download {} attempt {}/{} failed: {} - retry in {}ms", entry.path, attempt, total,
                  errors::describe_error(error), pause.count());
    };
    narrator.succeeded = [&entry](std::uint32_t attempt) {
        log::info(TARGET, "download {}: succeeded on attempt {}", entry.path, attempt);
    };
    // Each attempt begins by looking at the stop requests, so one made during a pause ends the loop.
    auto attempt = [&]() { return attempt_once(client, lock, listed, entry, bytes_done, stop); };
    auto policy = download_policy(base_delay_ms, attempts);
    auto task = retry::run(policy, std::move(narrator), std::move(attempt));
    co_return co_await std::move(task);
}

} // namespace app_lib::download
