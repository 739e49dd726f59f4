#include "download/placement.hpp"
#include "platform/sys/sha256.hpp"
#include "platform/sys/unique_fd.hpp"

#include "download/game_dir.hpp"
#include "manifest/manifest.hpp"
#include "platform/json/lossy_utf8.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app_lib::download {

namespace {
constexpr std::string_view TARGET = "app_lib::download";

} // namespace

std::filesystem::path safe_join_under(const std::filesystem::path& base, std::string_view manifest_path) {
    std::filesystem::path out = base;
    std::size_t start = 0;
    while (start <= manifest_path.size()) {
        std::size_t end = manifest_path.find('/', start);
        if (end == std::string_view::npos) {
            end = manifest_path.size();
        }
        std::string_view piece = manifest_path.substr(start, end - start);
        if (manifest::is_name_piece(piece)) {
            out /= std::filesystem::path(std::string(piece));
        }
        start = end + 1;
    }
    return out;
}

std::filesystem::path safe_join(std::string_view manifest_path) {
    return safe_join_under(current_game_dir(), manifest_path);
}

Result<std::string> sha256_file_blocking(const std::filesystem::path& path) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return Unexpected(errors::from_errno(errno));
    }
    sys::Sha256 sha;
    std::vector<unsigned char> buffer(HASH_BLOCK, 0);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unexpected(errors::from_errno(errno));
        }
        if (n == 0) {
            break;
        }
        sha.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return sha.hex();
}

std::string sha256_hex(std::string_view data) { return sys::sha256_hex(data); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

runtime::Task<Result<std::string>> sha256_file(std::filesystem::path path) {
    auto hash = [path = std::move(path)] { return sha256_file_blocking(path); };
    co_return co_await runtime::blocking(std::move(hash));
}

bool is_binary_path(const std::filesystem::path& target) {
    // ASCII folding gives the same answer as the full Unicode lower-case mapping here: the only
    // non-ASCII letter that lower-cases to ASCII is KELVIN SIGN (to 'k'), and no pattern has a 'k'.
    const std::string text = lower_ascii(path_text(target));
    return text.ends_with(".sh") || text.find("/binaries/linux/") != std::string::npos ||
           text.find("/binaries/mac/") != std::string::npos;
}

runtime::Task<void> mark_binaries_executable(std::filesystem::path target) {
    if (!is_binary_path(target)) {
        co_return;
    }
    auto mark = [target = std::move(target)] {
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) {
            return;
        }
        // Exactly 0o755: set-id and sticky bits go, and so does write access for group and others.
        (void)::chmod(target.c_str(), 0755);
    };
    co_await runtime::blocking(std::move(mark));
}

bool is_refusal_error(std::error_code ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        switch (ec.value()) {
        case EPERM:
        case EACCES:
        case EBUSY:
        case ETXTBSY:
        case EROFS:
            return true;
        default:
            return false;
        }
    }
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

std::string error_text(std::error_code ec) {
    return errors::from_io(ec).text;
}

LauncherError map_install_error(std::string_view manifest_path, std::error_code ec) {
    if (is_refusal_error(ec)) {
        log::warn(TARGET, "{}: access denied ({})", manifest_path, error_text(ec));
        return LauncherError::access_denied(std::string(manifest_path));
    }
    return errors::from_io(ec);
}

namespace {
constexpr std::array<int, 6> UNRECOVERABLE_ERRNOS = {ENOSPC, EDQUOT, EFBIG, EROFS, ENOTDIR, EISDIR};
} // namespace

bool is_unrecoverable_error(std::error_code ec) {
    if (ec.category() != std::system_category() && ec.category() != std::generic_category()) {
        return false;
    }
    return std::find(UNRECOVERABLE_ERRNOS.begin(), UNRECOVERABLE_ERRNOS.end(), ec.value()) !=
           UNRECOVERABLE_ERRNOS.end();
}

bool is_unrecoverable(const LauncherError& error) {
    if (error.code != ErrorCode::Io) {
        return false;
    }
    for (const int err : UNRECOVERABLE_ERRNOS) {
        if (error.text.ends_with(fmt::format("(os error {})", err))) {
            return true;
        }
    }
    return false;
}

LauncherError install_error(std::string_view manifest_path, std::error_code ec) {
    return is_unrecoverable_error(ec) ? errors::from_io(ec) : map_install_error(manifest_path, ec);
}

std::string path_text(const std::filesystem::path& path) {
    return json::to_lossy_utf8(path.native());
}

} // namespace app_lib::download
