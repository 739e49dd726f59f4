#include "updater/install.hpp"

#include "files/transfer.hpp"
#include "launcher/child_environment.hpp"
#include "platform/log/log.hpp"
#include "platform/sys/unique_fd.hpp"
#include "platform/text/ascii.hpp"
#include "retry/retry.hpp"
#include "updater/appimage.hpp"
#include "updater/appimage_header.hpp"
#include "updater/leftovers.hpp"
#include "updater/relaunch.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::updater {

namespace {

// The installer may be large; its request alone gets ten minutes instead of the client's 30 s.
constexpr std::chrono::seconds INSTALLER_TIMEOUT{600};

std::atomic<std::uint64_t> g_installer_limit{INSTALLER_LIMIT};

// One download attempt into `temp`, digest computed on the way; blocking.
Result<void> download_once(const http::Client& client, const LauncherUpdate& info, const std::string& temp) {
    ::unlink(temp.c_str());
    files::TransferRequest request;
    request.url = info.installer_url;
    request.temporary = temp;
    request.expected_sha256 = text::lower_ascii(info.installer_sha256);
    request.options.total_timeout = INSTALLER_TIMEOUT;
    // The new AppImage must be on the disk before it replaces the running one.
    request.sync = true;
    // The name was just removed: anything found there now was planted, and is not written through.
    request.exclusive = true;
    request.limit = installer_limit();
    auto outcome = files::transfer(client, request);
    if (!outcome) {
        return Unexpected(std::move(outcome.error()));
    }
    if (outcome->overlong) {
        // No other attempt would fare better: the refusal is not retryable.
        log::warn(APPIMAGE_LOG_TARGET, "installer larger than {} bytes, download stopped and removed",
                  *request.limit);
        return Unexpected(LauncherError::launcher_update_manual(too_large_reason(*request.limit)));
    }
    if (!outcome->matched) {
        return Unexpected(
            LauncherError::hash_mismatch(temp, request.expected_sha256, std::move(outcome->got)));
    }
    return {};
}

Result<void> fail_and_remove(const std::string& temp, LauncherError error) {
    ::unlink(temp.c_str());
    return Unexpected(std::move(error));
}

// Check, chmod, then rename over the AppImage; the temporary file never outlives a failure. A file that
// could never run here (a wrong file published with its own digest, or one the server cut short) would
// leave no launcher to start again. The file is opened once: the one judged is the one given the mode.
Result<void> replace_appimage(const std::string& temp, const std::string& appimage, mode_t mode) {
    sys::UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return fail_and_remove(temp, errors::from_errno(errno));
    }
    auto whole = is_whole_x86_64_appimage(fd.get());
    if (!whole) {
        return fail_and_remove(temp, std::move(whole.error()));
    }
    if (!*whole) {
        log::warn(APPIMAGE_LOG_TARGET, "installer is not an AppImage for Linux x86-64, removed");
        return fail_and_remove(temp, LauncherError::launcher_update_manual(std::string(NOT_AN_APPIMAGE)));
    }
    if (::fchmod(fd.get(), mode) != 0) {
        return fail_and_remove(temp, errors::from_errno(errno));
    }
    fd.reset();
    if (::rename(temp.c_str(), appimage.c_str()) != 0) {
        return fail_and_remove(temp, errors::from_errno(errno));
    }
    return {};
}

std::optional<std::string> working_folder() {
    const char* owd = std::getenv("OWD");
    struct stat st {};
    if (owd != nullptr && ::stat(owd, &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::string(owd);
    }
    return std::nullopt;
}

} // namespace

std::uint64_t installer_limit() {
    return g_installer_limit.load();
}

void override_installer_limit(std::uint64_t bytes) {
    g_installer_limit.store(bytes);
}

std::string too_large_reason(std::uint64_t limit) {
    constexpr std::uint64_t GIB = 1ull << 30;
    constexpr std::uint64_t MIB = 1ull << 20;
    if (limit != 0 && limit % GIB == 0) {
        return fmt::format("the installer is larger than {} GiB", limit / GIB);
    }
    if (limit != 0 && limit % MIB == 0) {
        return fmt::format("the installer is larger than {} MiB", limit / MIB);
    }
    return fmt::format("the installer is larger than {} bytes", limit);
}

// Every callable and text handed to co_await is a named local: GCC 12 destroys owning temporaries of a
// co_await expression twice.
runtime::Task<Result<void>> install_update(http::Client client, LauncherUpdate info) {
    auto target = locate_appimage(std::getenv("APPIMAGE"));
    if (!target) {
        co_return Unexpected(target.error());
    }
    auto examine = [&path = target->path]() -> Result<mode_t> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            int err = errno;
            return Unexpected(LauncherError::launcher_update_manual(
                fmt::format("{}: {}", path, errors::os_error_text(err))));
        }
        return replacement_mode(st.st_mode);
    };
    auto mode = co_await runtime::blocking(std::move(examine));
    if (!mode) {
        co_return Unexpected(mode.error());
    }

    const std::string temp =
        temp_file_path(*target, static_cast<long>(::getpid()), TEMP_COUNTER.fetch_add(1));
    auto create = [&] { return create_temp_file(temp, target->folder); };
    auto created = co_await runtime::blocking(std::move(create));
    if (!created) {
        co_return Unexpected(created.error());
    }
    auto clean = [&target = *target] { return remove_ended_leftovers(target); };
    if (const std::size_t removed = co_await runtime::blocking(std::move(clean)); removed > 0) {
        log::info(APPIMAGE_LOG_TARGET, "removed {} update files left by ended launchers", removed);
    }

    std::string label = "download launcher update";
    auto attempt = [&]() -> runtime::Task<Result<void>> {
        auto download = [&] { return download_once(client, info, temp); };
        co_return co_await runtime::blocking(std::move(download));
    };
    auto downloaded = co_await retry::with_retry(std::move(label), std::move(attempt));
    if (!downloaded) {
        auto remove = [&] { ::unlink(temp.c_str()); };
        co_await runtime::blocking(std::move(remove));
        co_return Unexpected(downloaded.error());
    }
    auto replace = [&] { return replace_appimage(temp, target->path, *mode); };
    auto replaced = co_await runtime::blocking(std::move(replace));
    if (!replaced) {
        co_return Unexpected(replaced.error());
    }
    log::info(APPIMAGE_LOG_TARGET, "Launcher AppImage replaced by v{}: {}", info.version, target->path);

    ChildCommand command{target->path, launcher::clean_child_environment(), working_folder()};
    Spawner spawner = spawn_detached;
    co_return co_await relaunch(std::move(command), std::move(info.version), std::move(spawner));
}

} // namespace app_lib::updater
