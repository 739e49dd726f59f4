#include "download/download_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/endpoint.hpp"
#include "download/file_address.hpp"
#include "download/placement.hpp"
#include "download/verify.hpp"
#include "errors/client_error.hpp"
#include "install_guard/install_guard.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/sha256.hpp"
#include "platform/sys/unique_fd.hpp"

namespace app_lib::download {

namespace {

constexpr std::string_view TARGET = "app_lib::download";

using sys::Sha256;
using sys::UniqueFd;

std::error_code last_error() { return {errno, std::system_category()}; }

LauncherError io_error(int err) { return errors::from_errno(err); }

// Feeds what an earlier attempt left on disk into the digest.
Result<void> hash_existing(const std::filesystem::path& path, Sha256& sha) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return Unexpected(io_error(errno));
    }
    std::vector<char> block(HASH_BLOCK);
    while (true) {
        ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unexpected(io_error(errno));
        }
        if (n == 0) {
            return {};
        }
        sha.update(block.data(), static_cast<std::size_t>(n));
    }
}

struct Placement {
    std::filesystem::path temporary;
    std::filesystem::path target;
};

// The user's cancel request, or a failure of another file that ends the whole download.
struct Stop {
    commands::SharedFlag cancel;
    commands::SharedFlag halted;
    bool requested() const { return cancel->load() || (halted && halted->load()); }
};

// Everything of one attempt up to the install, on a blocking thread: the temporary file is complete
// and its digest matched when this succeeds.
Result<Placement> fetch_to_temporary(const http::Client& client, const manifest::FileEntry& entry,
                                     std::atomic<std::uint64_t>& bytes_done, const Stop& stop) {
    if (stop.requested()) {
        return Unexpected(LauncherError::cancelled());
    }
    const auto target = safe_join(entry.path);
    const auto temporary = temporary_path(target);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        return Unexpected(install_error(entry.path, ec));
    }
    const std::string expected = lower_ascii(entry.sha256);
    Sha256 sha;
    std::uint64_t offset = 0;

    struct stat st {};
    if (::stat(temporary.c_str(), &st) == 0) {
        const auto length = static_cast<std::uint64_t>(st.st_size);
        if (length == entry.size) {
            auto digest = sha256_file_blocking(temporary);
            if (!digest) {
                return Unexpected(digest.error());
            }
            if (*digest == expected) {
                log::info(TARGET, "{}: existing .dl.tmp at full size with valid hash — skipping download, attempting rename",
                          entry.path);
                return Placement{temporary, target};
            }
            log::warn(TARGET, "{}: existing .dl.tmp at full size has invalid hash, redownloading", entry.path);
            ::unlink(temporary.c_str());
        } else if (length > 0 && length < entry.size) {
            offset = length;
            if (auto hashed = hash_existing(temporary, sha); !hashed) {
                return Unexpected(hashed.error());
            }
        } else {
            ::unlink(temporary.c_str());
        }
    }

    const std::string url = file_url(config::base_url(), entry.path);
    http::RequestOptions options;
    if (offset != 0) {
        options.range_from = offset;
    }
    UniqueFd out;
    std::optional<LauncherError> stopped;
    std::uint64_t in_file = offset;
    bool too_long = false;
    auto on_status = [&](std::uint16_t status) {
        if (status < 200 || status > 299) {
            stopped = LauncherError::network_status(status, url);
            return false;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset != 0 ? O_APPEND : O_TRUNC);
        out.reset(::open(temporary.c_str(), flags, 0666));
        if (out.get() < 0) {
            stopped = install_error(entry.path, last_error());
            return false;
        }
        return true;
    };
    auto on_data = [&](std::span<const char> bytes) {
        if (stop.requested()) {
            stopped = LauncherError::cancelled();
            return false;
        }
        sha.update(bytes.data(), bytes.size());
        // A body longer than the listed size is not this file: stop before a byte beyond it is written.
        if (bytes.size() > entry.size - in_file) {
            too_long = true;
            return false;
        }
        if (int err = sys::write_all(out.get(), bytes.data(), bytes.size()); err != 0) {
            stopped = io_error(err);
            return false;
        }
        in_file += bytes.size();
        bytes_done.fetch_add(bytes.size());
        return true;
    };
    const auto drop_temporary = [&] {
        ::unlink(temporary.c_str());
        const std::uint64_t current = bytes_done.load();
        bytes_done.fetch_sub(std::min(entry.size, current));
    };
    auto outcome = client.stream(url, options, on_status, on_data);
    if (too_long) {
        out.reset();
        drop_temporary();
        log::warn(TARGET, "{}: body longer than the listed {} bytes, temporary file removed", entry.path,
                  entry.size);
        return Unexpected(LauncherError::hash_mismatch(entry.path, expected, sha.hex()));
    }
    if (!outcome) {
        return Unexpected(errors::from_client_error(outcome.error()));
    }
    if (*outcome == http::StreamEnd::StoppedByHandler) {
        return Unexpected(stopped.value_or(LauncherError::other("download stopped")));
    }
    if (int err = out.close(); err != 0) {
        return Unexpected(io_error(err));
    }
    const std::string got = sha.hex();
    if (got != expected) {
        drop_temporary();
        return Unexpected(LauncherError::hash_mismatch(entry.path, expected, got));
    }
    return Placement{temporary, target};
}

runtime::Task<Result<void>> attempt_once(const http::Client& client, const manifest::FileEntry& entry,
                                         std::atomic<std::uint64_t>& bytes_done, const Stop& stop) {
    auto placement = co_await runtime::blocking([&client, &entry, &bytes_done, &stop] {
        return fetch_to_temporary(client, entry, bytes_done, stop);
    });
    if (!placement) {
        co_return Unexpected(placement.error());
    }
    if (auto ec = co_await install_guard::replace_file(placement->temporary, placement->target); ec) {
        co_return Unexpected(install_error(entry.path, ec));
    }
    co_await mark_binaries_executable(placement->target);
    co_return Result<void>{};
}

} // namespace

bool is_retryable_download_error(const LauncherError& error) {
    switch (error.code) {
    case ErrorCode::NetworkTimeout:
    case ErrorCode::NetworkConnect:
    case ErrorCode::NetworkOther:
    case ErrorCode::Io: return !is_unrecoverable(error);
    case ErrorCode::AccessDenied: return true;
    case ErrorCode::NetworkStatus: return error.status >= 500 && error.status <= 599;
    default: return false;
    }
}

runtime::Task<Result<void>> download_file(http::Client client, manifest::FileEntry entry,
                                          std::atomic<std::uint64_t>& bytes_done, commands::SharedFlag cancel,
                                          std::uint64_t base_delay_ms, std::uint32_t attempts,
                                          commands::SharedFlag halted) {
    const Stop stop{std::move(cancel), std::move(halted)};
    std::uint64_t pause = base_delay_ms;
    for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
        if (stop.requested()) {
            co_return Unexpected(LauncherError::cancelled());
        }
        auto result = co_await attempt_once(client, entry, bytes_done, stop);
        if (result) {
            if (attempt >= 2) {
                log::info(TARGET, "download {}: succeeded on attempt {}", entry.path, attempt);
            }
            co_return result;
        }
        const LauncherError& error = result.error();
        if (!is_retryable_download_error(error) || attempt == attempts) {
            co_return result;
        }
        log::warn(TARGET, "download {} attempt {}/{} failed: {} - retry in {}ms", entry.path, attempt, attempts,
                  errors::describe_error(error), pause);
        co_await runtime::sleep_for(std::chrono::milliseconds(
            std::min<std::uint64_t>(pause, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
        pause = pause > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                        : pause * 2;
    }
    co_return Unexpected(LauncherError::network_other("retry exhausted"));
}

void emit_file_completed(bridge::Emitter& emitter, const FileCompleted& payload) {
    nlohmann::ordered_json j;
    j["path"] = payload.path;
    j["files_done"] = payload.files_done;
    j["files_total"] = payload.files_total;
    emitter.emit("file-completed", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace app_lib::download
