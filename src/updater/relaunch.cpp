/*
 * Starts the replaced AppImage as a detached process and retries that start a few times. relaunch
 * calls the given Spawner, by default spawn_detached, which turns a ChildCommand into a
 * launcher::SpawnRequest. A nonzero error number is logged with error_kind_name's label. The error
 * then either ends the update with a message naming the new version, or leads to a pause and
 * another attempt. Only permission and busy-executable errors get another attempt; any other error
 * ends it at once.
 */
#include "updater/relaunch.hpp"

#include "launcher/process.hpp"
#include "platform/log/log.hpp"

#include <cerrno>
#include <chrono>
#include <string_view>
#include <unistd.h>

namespace app_lib::updater {

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::updater";
constexpr int MAX_SPAWN_ATTEMPTS = 3;

} // namespace

// The launcher's own process start: no shell, a clean signal state (runtime threads block every
// signal) and none of the launcher's descriptors in the new launcher.
int spawn_detached(const ChildCommand& command) {
    launcher::SpawnRequest request;
    request.program = command.program;
    // An absent working folder goes into the request as an empty string.
    request.working_dir = command.working_folder.value_or("");
    request.environment = launcher::child_environment(command.edits);
    pid_t pid = 0;
    return launcher::start_process(request, pid);
}

std::string_view error_kind_name(int err) {
    switch (err) {
    case ENOENT:
        return "NotFound";
    case EPERM:
    case EACCES:
        return "PermissionDenied";
    case ETXTBSY:
        return "ExecutableFileBusy";
    case E2BIG:
        return "ArgumentListTooLong";
    case EAGAIN:
        return "WouldBlock";
    case ENOMEM:
        return "OutOfMemory";
    case ENOTDIR:
        return "NotADirectory";
    case EISDIR:
        return "IsADirectory";
    case EINVAL:
        return "InvalidInput";
    case ENAMETOOLONG:
        return "InvalidFilename";
    case ELOOP:
        return "FilesystemLoop";
    case EIO:
        return "InputOutputError";
    case EEXIST:
        return "AlreadyExists";
    case EROFS:
        return "ReadOnlyFilesystem";
    case ENOSPC:
        return "StorageFull";
    default:
        return "Uncategorized";
    }
}

runtime::Task<Result<void>> relaunch(ChildCommand command, std::string version, Spawner spawner) {
    auto pause = std::chrono::milliseconds(500);
    // The loop has no bound of its own: it leaves only by a co_return, on success or once a
    // failure may not be retried.
    for (int attempt = 1;; ++attempt) {
        int err = spawner(command);
        if (err == 0) {
            if (attempt >= 2) {
                log::info(LOG_TARGET, "spawn launcher update: succeeded on attempt {}", attempt);
            }
            co_return Result<void>{};
        }
        auto text = errors::os_error_text(err);
        log::warn(LOG_TARGET, "spawn launcher update attempt {}/{} failed: {} (kind={})", attempt,
                  MAX_SPAWN_ATTEMPTS, text, error_kind_name(err));
        // Only EACCES, EPERM and ETXTBSY earn another attempt. With MAX_SPAWN_ATTEMPTS at 3 and
        // the pause doubling from 500 ms, the waits are 500 ms then 1000 ms, and the third failure
        // returns the error.
        bool passing = err == EACCES || err == EPERM || err == ETXTBSY;
        if (attempt >= MAX_SPAWN_ATTEMPTS || !passing) {
            co_return Unexpected(LauncherError::other(
                fmt::format("The launcher was updated to v{}, but it could not restart ({}). Start it again.",
                            version, errors::describe_error(errors::from_errno(err)))));
        }
        co_await runtime::sleep_for(pause);
        pause *= 2;
    }
}

} // namespace app_lib::updater
