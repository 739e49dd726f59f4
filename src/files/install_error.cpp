#include "files/install_error.hpp"

#include "platform/log/log.hpp"
#include "platform/text/lossy_utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>

namespace app_lib::files {

namespace {
// The conversion belongs to the download's story in the log.
constexpr std::string_view TARGET = "app_lib::download";
} // namespace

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

LauncherError map_install_error(std::string_view manifest_path, std::error_code ec) {
    if (is_refusal_error(ec)) {
        log::warn(TARGET, "{}: access denied ({})", manifest_path, errors::from_io(ec).text);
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
    return text::to_lossy_utf8(path.native());
}

} // namespace app_lib::files
