#include "updater/appimage.hpp"

#include "platform/text/lossy_utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace app_lib::updater {

namespace {

// Drops trailing separators and "." components, as a path's file name ignores them.
std::string_view trim_tail(std::string_view path) {
    for (;;) {
        if (path.size() > 1 && path.ends_with('/')) {
            path.remove_suffix(1);
        } else if (path.size() > 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
        } else {
            return path;
        }
    }
}

} // namespace

Result<AppImageTarget> locate_appimage(const char* value) {
    std::string_view path = value == nullptr ? std::string_view{} : std::string_view{value};
    if (!path.starts_with('/')) {
        return Unexpected(LauncherError::launcher_update_manual(std::string(NOT_FROM_APPIMAGE)));
    }
    std::string_view trimmed = trim_tail(path);
    auto slash = trimmed.rfind('/');
    std::string_view name = trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return Unexpected(LauncherError::launcher_update_manual(std::string(NOT_FROM_APPIMAGE)));
    }
    std::string_view folder = trimmed.substr(0, slash);
    while (folder.size() > 1 && folder.ends_with('/')) {
        folder.remove_suffix(1);
    }
    return AppImageTarget{std::string(path), folder.empty() ? "/" : std::string(folder), std::string(name)};
}

std::string temp_file_path(const AppImageTarget& target, long pid, std::uint32_t counter) {
    auto name = fmt::format(".{}.update-{}", text::to_lossy_utf8(target.file_name),
                            fmt::format("{}-{}", pid, counter));
    return target.folder == "/" ? "/" + name : target.folder + "/" + name;
}

mode_t replacement_mode(mode_t current) {
    return (current & 0777) | S_IXUSR;
}

Result<void> create_temp_file(const std::string& temp_path, const std::string& folder) {
    // Anyone who may add to the folder can plant a link at this guessable name: what stands there goes
    // as a name, and the file is made new, so nothing it pointed to is ever opened.
    ::unlink(temp_path.c_str());
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS) {
            return Unexpected(
                LauncherError::launcher_update_manual(fmt::format("its folder {} is not writable", folder)));
        }
        return Unexpected(errors::from_errno(err));
    }
    ::close(fd);
    return {};
}

} // namespace app_lib::updater
